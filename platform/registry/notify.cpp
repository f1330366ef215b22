// Change notification. Every write transaction records the paths it changed
// in the hive's log table under a change counter; one background thread per
// process polls the counters of the hives that have watches and completes
// the watches a new entry matches, whichever process wrote it. The thread is
// detached and its state never freed, so a pending watch never holds up exit;
// it ends by itself when no watch is left.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "registry/keys.h"
#include "sync/sync.h"

namespace qv::reg {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kIdleExit = std::chrono::seconds(2);

struct Watch {
    uintptr_t handle;
    std::vector<WatchTarget> targets;
    HANDLE event;
    bool async;
    bool done = false;
    std::condition_variable cv;
};

struct Watcher {
    std::mutex mu;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Watch>> watches;
    bool running = false;
    bool poked = false;
};
Watcher*& Current() {
    static Watcher* w = new Watcher;
    return w;
}

struct Entry {
    int64_t seq;
    std::string path;
    int kind;
};
struct Batch {
    int64_t from;    // entries cover counters above this
    int64_t upto;    // ... up to this one
    int64_t pruned;  // history below this is gone
    std::vector<Entry> entries;
};

// a strictly below b
bool Below(const std::string& a, const std::string& b) {
    if (b.empty()) return !a.empty();
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\';
}

bool Matches(const WatchTarget& t, const Entry& e) {
    if (e.kind & kChangeDeleted) {
        // The watched key (or one above it) went away; or, for a subtree watch, a key inside it.
        if (e.path == t.fold || Below(t.fold, e.path)) return true;
        return t.subtree && (t.filter & REG_NOTIFY_CHANGE_NAME) && Below(e.path, t.fold);
    }
    if (!(e.kind & t.filter)) return false;
    return e.path == t.fold || (t.subtree && Below(e.path, t.fold));
}

void Complete(Watch& w, std::vector<HANDLE>& events) {
    w.done = true;
    w.cv.notify_all();
    if (w.async && w.event) events.push_back(w.event);
}

bool ReadBatch(Hive* h, int64_t from, Batch& b) {
    Conn* c = ConnFor(h);
    if (!c) return false;
    b.from = from;
    b.entries.clear();
    {
        Query q(c, kSeq);
        if (q.Step() != SQLITE_ROW) return false;
        b.upto = q.Int(0);
    }
    {
        Query q(c, kPruned);
        b.pruned = q.Step() == SQLITE_ROW ? q.Int(0) : 0;
    }
    if (b.upto <= from) return true;
    Query q(c, kLogSince);
    q.Bind(1, from);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        Entry e{q.Int(0), q.Text(1), (int)q.Int(2)};
        if (e.seq > b.upto) b.upto = e.seq;
        b.entries.push_back(std::move(e));
    }
    return rc == SQLITE_DONE;
}

void Run() {
    Watcher& w = *Current();
    std::unique_lock<std::mutex> lk(w.mu);
    for (;;) {
        if (w.watches.empty()) {
            w.wake.wait_for(lk, kIdleExit, [&] { return !w.watches.empty(); });
            if (w.watches.empty()) {
                w.running = false;
                return;
            }
        }
        std::map<Hive*, int64_t> from;
        for (auto& watch : w.watches)
            for (auto& t : watch->targets) {
                auto it = from.find(t.hive);
                if (it == from.end() || t.since < it->second) from[t.hive] = t.since;
            }
        w.poked = false;
        lk.unlock();
        std::map<Hive*, Batch> batches;
        for (auto& [hive, since] : from) {
            Batch b;
            if (ReadBatch(hive, since, b)) batches.emplace(hive, std::move(b));
        }
        lk.lock();
        std::vector<HANDLE> events;
        for (size_t i = 0; i < w.watches.size();) {
            Watch& watch = *w.watches[i];
            bool fired = false;
            for (auto& t : watch.targets) {
                auto it = batches.find(t.hive);
                if (it == batches.end() || t.since < it->second.from) continue;  // added meanwhile: next round
                const Batch& b = it->second;
                if (t.since < b.pruned) fired = true;  // history lost: tell rather than miss a change
                for (const Entry& e : b.entries)
                    if (!fired && e.seq > t.since && Matches(t, e)) fired = true;
                if (fired) break;
            }
            if (fired) {
                Complete(watch, events);
                w.watches.erase(w.watches.begin() + i);
                continue;
            }
            for (auto& t : watch.targets) {
                auto it = batches.find(t.hive);
                if (it != batches.end() && t.since >= it->second.from && it->second.upto > t.since) t.since = it->second.upto;
            }
            ++i;
        }
        lk.unlock();
        for (HANDLE e : events) SetEvent(e);
        lk.lock();
        if (!w.watches.empty()) w.wake.wait_for(lk, kPollInterval, [&] { return w.poked; });
    }
}

}  // namespace

LONG AddWatch(uintptr_t handle, std::vector<WatchTarget> targets, HANDLE event, bool async) {
    auto watch = std::make_shared<Watch>();
    watch->handle = handle;
    watch->targets = std::move(targets);
    watch->event = event;
    watch->async = async;
    Watcher& w = *Current();
    std::unique_lock<std::mutex> lk(w.mu);
    w.watches.push_back(watch);
    if (!w.running) {
        try {
            std::thread(Run).detach();
        } catch (...) {
            w.watches.pop_back();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        w.running = true;
    }
    w.poked = true;
    w.wake.notify_all();
    if (async) return ERROR_SUCCESS;
    watch->cv.wait(lk, [&] { return watch->done; });
    return ERROR_SUCCESS;
}

void EndWatches(uintptr_t handle) {
    Watcher& w = *Current();
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> lk(w.mu);
        for (size_t i = 0; i < w.watches.size();) {
            if (w.watches[i]->handle == handle) {
                Complete(*w.watches[i], events);
                w.watches.erase(w.watches.begin() + i);
            } else {
                ++i;
            }
        }
    }
    for (HANDLE e : events) SetEvent(e);
}

void PokeWatcher() {
    Watcher& w = *Current();
    std::lock_guard<std::mutex> lk(w.mu);
    if (!w.running || w.watches.empty()) return;
    w.poked = true;
    w.wake.notify_all();
}

void WatcherForkPrepare() { Current()->mu.lock(); }
void WatcherForkParent() { Current()->mu.unlock(); }
// The child has no watcher thread and none of the parent's waits.
void WatcherForkChild() { Current() = new Watcher; }

}  // namespace qv::reg
