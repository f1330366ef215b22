// Job change notifications on a queue. Both back ends are polled: each
// watch compares its queue's job list with the last one it saw, so a job that
// came, changed or left signals the watch's event; the scheduler's job list
// is the same source the spooler calls read.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include "spool/spool-private.h"
#include "sync/sync.h"

using namespace qv::spool;

namespace {

// One open notification. Poll fills seen, gone, changed and pending and signals event; Next hands
// them out and empties all but seen. The map in Watches() and the poller's set share ownership of
// it.
struct Watch {
    std::u16string queue;
    DWORD filter = 0;
    std::vector<WORD> fields;  // of FindFirst's options
    HANDLE event = nullptr;
    std::mutex lock;           // what follows
    // The baseline for the next poll. Open fills it first, so jobs already queued at that time are
    // not reported as added.
    std::map<DWORD, Job> seen;
    std::map<DWORD, Job> gone;  // left the queue since the last FindNext
    // Each id here is a key of seen or of gone, which is where Next finds its record.
    std::set<DWORD> changed;
    DWORD pending = 0;
    // Held across the read of the source, so the thread's poll and a refresh cannot overlap and
    // put an older list over a newer one. Taken before lock, not while holding it.
    std::mutex pollLock;       // one poll at a time
    std::chrono::milliseconds interval{5000};
    std::chrono::steady_clock::time_point due;  // under the poller's lock
};

// Guards the map from event handle to watch; released before any of the other locks is taken.
std::mutex watchesLock;
std::map<HANDLE, std::shared_ptr<Watch>>& Watches() {
    static auto* m = new std::map<HANDLE, std::shared_ptr<Watch>>;
    return *m;
}

std::shared_ptr<Watch> Find(HANDLE h) {
    std::lock_guard<std::mutex> guard(watchesLock);
    auto it = Watches().find(h);
    return it == Watches().end() ? nullptr : it->second;
}

// Only these eight fields count as a change; a new statusText or datatype alone raises nothing.
bool SameJob(const Job& a, const Job& b) {
    return a.status == b.status && a.document == b.document && a.user == b.user && a.machine == b.machine &&
           a.position == b.position && a.pagesPrinted == b.pagesPrinted && a.totalPages == b.totalPages &&
           a.priority == b.priority;
}

// Reads the queue's jobs and records what changed; false when they cannot be
// read (nothing is assumed to have changed then).
bool Poll(Watch& w) {
    std::lock_guard<std::mutex> pollGuard(w.pollLock);
    std::vector<Job> now;
    // Read without w.lock, so a slow source does not hold up a Next that wants no refresh. Going
    // on with an empty list after a failure would report every job as deleted.
    if (Source().Jobs(w.queue, now) != ERROR_SUCCESS) return false;
    std::lock_guard<std::mutex> guard(w.lock);
    DWORD bits = 0;
    std::map<DWORD, Job> next;
    for (Job& j : now) {
        auto it = w.seen.find(j.id);
        if (it == w.seen.end()) {
            bits |= PRINTER_CHANGE_ADD_JOB;
            w.changed.insert(j.id);
        } else if (!SameJob(it->second, j)) {
            bits |= PRINTER_CHANGE_SET_JOB;
            w.changed.insert(j.id);
        }
        w.gone.erase(j.id);
        // The move comes last, because the comparison above still reads j.
        next.emplace(j.id, std::move(j));
    }
    for (auto& [id, j] : w.seen)
        if (!next.count(id)) {
            bits |= PRINTER_CHANGE_DELETE_JOB;
            w.changed.insert(id);
            // The queue no longer lists the job, so its last seen record is kept for Next, marked
            // as deleted.
            j.status |= JOB_STATUS_DELETED;
            w.gone[id] = j;
        }
    w.seen = std::move(next);
    // The filter limits what is signalled and put in pending, not what is recorded: with only
    // 0x100 (added) asked for, a deletion still enters changed and gone but wakes nobody.
    bits &= w.filter;
    if (bits) {
        // Bits add up until Next takes them: a job added in one poll and gone in the next leaves
        // 0x100 | 0x400 = 0x500.
        w.pending |= bits;
        SetEvent(w.event);
    }
    return true;
}

// One thread polls every live watch when it is due, so many watched queues
// cost no thread each; it ends when the last watch closes.
struct Poller {
    std::mutex lock;
    std::condition_variable wake;
    std::set<std::shared_ptr<Watch>> watches;
    // Read and written under lock. True from just before the thread starts until its loop has
    // found the set empty, so two loops never run at once.
    bool running = false;
    std::thread thread;
};

Poller& ThePoller() {
    static auto* p = new Poller;  // outlives static destruction: a watch may close late
    return *p;
}

void RunPoller(Poller& p) {
    std::unique_lock<std::mutex> lk(p.lock);
    while (!p.watches.empty()) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& w : p.watches) next = std::min(next, w->due);
        // Sleeps with the lock released until the earliest due time or a notify. A spurious wake
        // does no harm, since the clock decides below what is due.
        p.wake.wait_until(lk, next);
        auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Watch>> due;
        for (const auto& w : p.watches)
            if (w->due <= now) {
                // Counted from now and not from the old due time, so late polls are not made up in
                // a burst: due at 10 s, served at 17 s with a 5 s interval, the next is at 22 s.
                w->due = now + w->interval;
                due.push_back(w);
            }
        // The queues are read without the lock, so adding a watch does not wait for a slow source.
        lk.unlock();
        for (const auto& w : due) Poll(*w);
        due.clear();
        lk.lock();
    }
    // Cleared under the same lock that found the set empty: AddToPoller either inserts before that
    // check and the loop goes on, or sees false and starts a new thread.
    p.running = false;
}

void AddToPoller(const std::shared_ptr<Watch>& w) {
    Poller& p = ThePoller();
    std::lock_guard<std::mutex> guard(p.lock);
    w->due = std::chrono::steady_clock::now() + w->interval;
    p.watches.insert(w);
    if (!p.running) {
        // Assigning to a std::thread that is still joinable would terminate the process. Joining
        // under p.lock cannot deadlock, as the old thread gave up the lock for good before running
        // could be read as false.
        if (p.thread.joinable()) p.thread.join();  // the last one has ended its loop
        p.running = true;
        p.thread = std::thread([&p] { RunPoller(p); });
    }
    // The new watch may be due earlier than the time the thread is sleeping towards.
    p.wake.notify_all();
}

// After this no poll of the watch runs any more.
void RemoveFromPoller(const std::shared_ptr<Watch>& w) {
    Poller& p = ThePoller();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.watches.erase(w);
    }
    // Wakes the thread to look at the set again; without it, the loop would outlast the last watch
    // until that one's due time.
    p.wake.notify_all();
    std::lock_guard<std::mutex> inFlight(w->pollLock);
}

// Joins the fields of all job-type entries in the order given; a field named twice is reported
// twice. Null options or types give an empty list.
std::vector<WORD> JobFields(const void* options) {
    std::vector<WORD> out;
    auto* o = static_cast<const PRINTER_NOTIFY_OPTIONS*>(options);
    if (!o || !o->pTypes) return out;
    for (DWORD t = 0; t < o->Count; ++t) {
        const PRINTER_NOTIFY_OPTIONS_TYPE& type = o->pTypes[t];
        if (type.Type != JOB_NOTIFY_TYPE || !type.pFields) continue;
        out.insert(out.end(), type.pFields, type.pFields + type.Count);
    }
    return out;
}

// One entry's text field, or null for a number field.
const std::u16string* TextField(const Job& j, WORD field, const std::u16string& port) {
    switch (field) {
        case JOB_NOTIFY_FIELD_PRINTER_NAME: return &j.printer;
        case JOB_NOTIFY_FIELD_MACHINE_NAME: return &j.machine;
        case JOB_NOTIFY_FIELD_PORT_NAME: return &port;
        case JOB_NOTIFY_FIELD_USER_NAME: return &j.user;
        case JOB_NOTIFY_FIELD_DATATYPE: return &j.datatype;
        case JOB_NOTIFY_FIELD_DOCUMENT: return &j.document;
        default: return nullptr;
    }
}

DWORD NumberField(const Job& j, WORD field) {
    switch (field) {
        case JOB_NOTIFY_FIELD_STATUS: return j.status;
        case JOB_NOTIFY_FIELD_PRIORITY: return j.priority;
        case JOB_NOTIFY_FIELD_POSITION: return j.position;
        case JOB_NOTIFY_FIELD_TOTAL_PAGES: return j.totalPages;
        case JOB_NOTIFY_FIELD_PAGES_PRINTED: return j.pagesPrinted;
        default: return 0;
    }
}

// Rounds up to a multiple of 8: 10 becomes 16, and 16 stays 16.
size_t Align(size_t n) { return (n + 7) & ~size_t(7); }

// The entries of these jobs' fields in one block that FreePrinterNotifyInfo frees.
PRINTER_NOTIFY_INFO* Pack(const std::vector<Job>& jobs, const std::vector<WORD>& fields, const std::u16string& port) {
    size_t count = jobs.size() * fields.size();
    // The struct already holds one entry, so six entries add five.
    size_t head = Align(sizeof(PRINTER_NOTIFY_INFO) + (count ? count - 1 : 0) * sizeof(PRINTER_NOTIFY_INFO_DATA));
    size_t size = head;
    for (const Job& j : jobs)
        for (WORD f : fields) {
            if (const std::u16string* s = TextField(j, f, port)) size += Align((s->size() + 1) * sizeof(char16_t));
            else if (f == JOB_NOTIFY_FIELD_SUBMITTED) size += Align(sizeof(SYSTEMTIME));
        }
    // Zeroed, so Flags, the Reserved members and adwData[1] need no setting.
    auto* block = static_cast<BYTE*>(std::calloc(1, size));
    if (!block) return nullptr;
    auto* info = reinterpret_cast<PRINTER_NOTIFY_INFO*>(block);
    info->Version = 2;
    info->Count = static_cast<DWORD>(count);
    size_t next = head, i = 0;
    for (const Job& j : jobs)
        for (WORD f : fields) {
            PRINTER_NOTIFY_INFO_DATA& d = info->aData[i++];
            d.Type = JOB_NOTIFY_TYPE;
            d.Field = f;
            d.Id = j.id;
            if (const std::u16string* s = TextField(j, f, port)) {
                size_t cb = (s->size() + 1) * sizeof(char16_t);
                std::memcpy(block + next, s->c_str(), cb);
                d.NotifyData.Data.cbBuf = static_cast<DWORD>(cb);
                d.NotifyData.Data.pBuf = block + next;
                next += Align(cb);
            } else if (f == JOB_NOTIFY_FIELD_SUBMITTED) {
                SYSTEMTIME st = UtcSystemTime(j.submitted);
                std::memcpy(block + next, &st, sizeof st);
                d.NotifyData.Data.cbBuf = sizeof st;
                d.NotifyData.Data.pBuf = block + next;
                next += Align(sizeof st);
            } else {
                d.NotifyData.adwData[0] = NumberField(j, f);
            }
        }
    return info;
}

HANDLE Open(HANDLE printer, DWORD filter, LPVOID options) {
    std::u16string queue;
    if (!QueueOfPrinterHandle(printer, queue)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // At least one job bit is needed; other bits beside it are dropped, so 0x101 is watched as
    // 0x100.
    if (!(filter & PRINTER_CHANGE_JOB)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // only job changes are watched
        return INVALID_HANDLE_VALUE;
    }
    auto w = std::make_shared<Watch>();
    w->queue = queue;
    w->filter = filter & PRINTER_CHANGE_JOB;
    w->fields = JobFields(options);
    std::vector<Job> now;
    DWORD err = Source().Jobs(queue, now);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    for (Job& j : now) w->seen.emplace(j.id, std::move(j));
    // Manual reset: it stays signalled until Next resets it. The event is itself the handle the
    // caller gets and waits on.
    w->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w->event) return INVALID_HANDLE_VALUE;
    w->interval = std::chrono::milliseconds(PollInterval());
    AddToPoller(w);
    std::lock_guard<std::mutex> guard(watchesLock);
    Watches()[w->event] = w;
    return w->event;
}

BOOL Next(HANDLE change, LPDWORD changes, LPVOID options, LPVOID* infoOut) {
    auto w = Find(change);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (infoOut) *infoOut = nullptr;
    auto* o = static_cast<const PRINTER_NOTIFY_OPTIONS*>(options);
    bool refresh = o && (o->Flags & PRINTER_NOTIFY_OPTIONS_REFRESH);
    // Brings seen up to date before it is listed. When the read fails, the pending changes are
    // kept for a later call.
    if (refresh && !Poll(*w)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    std::vector<WORD> fields = o ? JobFields(o) : w->fields;
    std::vector<Job> jobs;
    {
        // Poll sets pending, changed and the event under this lock too, so a change falls wholly
        // before or wholly after this block and its signal is not reset unread.
        std::lock_guard<std::mutex> guard(w->lock);
        if (changes) *changes = w->pending;
        w->pending = 0;
        ResetEvent(w->event);
        if (refresh) {
            for (const auto& [id, j] : w->seen) jobs.push_back(j);
        } else {
            // One record per job in id order, with its latest state however often it changed; a
            // job that came and left between two calls is found in gone.
            for (DWORD id : w->changed) {
                auto it = w->seen.find(id);
                if (it != w->seen.end()) jobs.push_back(it->second);
                else if ((it = w->gone.find(id)) != w->gone.end()) jobs.push_back(it->second);
            }
        }
        w->changed.clear();
        w->gone.clear();
    }
    if (!infoOut || fields.empty()) return TRUE;
    std::u16string port;
    Queue q;
    // Asked for outside the lock; a failure only leaves the port name empty.
    if (Source().Find(w->queue, q) == ERROR_SUCCESS) port = q.port;
    PRINTER_NOTIFY_INFO* info = Pack(jobs, fields, port);
    if (!info) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *infoOut = info;
    return TRUE;
}

BOOL Close(HANDLE change) {
    std::shared_ptr<Watch> w;
    {
        std::lock_guard<std::mutex> guard(watchesLock);
        auto it = Watches().find(change);
        if (it == Watches().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        w = it->second;
        // Once out of the map the handle is unknown to Next, and a second Close fails with
        // ERROR_INVALID_HANDLE.
        Watches().erase(it);
    }
    RemoveFromPoller(w);
    CloseHandle(w->event);
    return TRUE;
}

}  // namespace

extern "C" {
// The third parameter is ignored. Exceptions must not cross the C interface, so whatever is thrown
// becomes ERROR_NOT_ENOUGH_MEMORY, here and in the next two calls.
HANDLE FindFirstPrinterChangeNotification(HANDLE printer, DWORD filter, DWORD, LPVOID printerNotifyOptions) {
    try {
        return Open(printer, filter, printerNotifyOptions);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}
BOOL FindNextPrinterChangeNotification(HANDLE change, LPDWORD changes, LPVOID options, LPVOID* info) {
    try {
        return Next(change, changes, options, info);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
BOOL FindClosePrinterChangeNotification(HANDLE change) {
    try {
        return Close(change);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
// Entries, texts and times share one calloc block, so pBuf pointers end with it. Null is accepted,
// as free ignores it.
BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO info) {
    std::free(info);
    return TRUE;
}
}  // extern "C"
