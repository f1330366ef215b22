#include "Notification.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <set>
#include <system_error>
#include <thread>
#include "Events.h"
#include "SourceBase.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "common/XmlText.h"
#include "com/owners.h"
#include "com/remote.h"
#include "registry/registry.h"

namespace events {
namespace {

constexpr int kNotifiers = 4;
constexpr qv::Boundary kOrphanCallBoundary = AnyFailure(E_FAIL, 1, "Handle orphan callback threw an exception");
constexpr qv::Boundary kDeliveryBoundary =
    AnyFailure(E_FAIL, 1, "Unknown exception occurred in Notifier::SendNotificationAndHandleAging");

// Shared by the manager and its threads, so a thread left running after a
// stop's wait still finds it.
struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::condition_variable ended;
    std::deque<NotifyInfoBlock> blocks;
    size_t bytes = 0;  // of the blocks' texts
    size_t limit = kDefaultQueueBytes;
    bool shutdown = false;
    int running = 0;
    uint64_t taken = 0;  // blocks taken so far: the next one's turn
    // Notifiers start their events' deliveries in the order the events were
    // queued: each waits for its block's turn and passes it when done.
    struct Turns {
        std::mutex lock;
        uint64_t next = 0;
        std::set<uint64_t> early;  // passed before their turn came
        std::map<uint64_t, std::condition_variable*> waiting;  // only the next one is woken
        void Wait(uint64_t turn) {
            std::unique_lock<std::mutex> l(lock);
            if (next == turn) return;
            std::condition_variable mine;
            waiting[turn] = &mine;
            mine.wait(l, [&] { return next == turn; });
            waiting.erase(turn);
        }
        void Pass(uint64_t turn) {
            std::lock_guard<std::mutex> l(lock);
            if (turn != next) {
                early.insert(turn);
                return;
            }
            for (++next; early.erase(next); ++next) {
            }
            auto it = waiting.find(next);
            if (it != waiting.end()) it->second->notify_one();
        }
    } turns;

    bool Take(NotifyInfoBlock* out, uint64_t* turn) {
        std::unique_lock<std::mutex> l(lock);
        ready.wait(l, [&] { return shutdown || !blocks.empty(); });
        if (shutdown) return false;
        *out = std::move(blocks.front());
        blocks.pop_front();
        bytes -= Bytes(*out);
        *turn = taken++;
        return true;
    }
    static size_t Bytes(const NotifyInfoBlock& b) { return b.text.size() * sizeof(char16_t); }
};

// The DWORD setting name of the event manager's key, or fallback when it is missing or 0.
uint32_t ReadSetting(const char16_t* name, uint32_t fallback) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventManagerSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || value == 0)
        value = fallback;
    RegCloseKey(key);
    return value;
}

std::atomic<int> gRunning{0};
// How long a consumer may leave a started delivery unanswered before it
// counts as stalled (kDeliveryTimeoutSetting, read when the notifiers start).
std::atomic<uint32_t> gDeliveryTimeoutMs{kDefaultDeliveryTimeoutMs};

}  // namespace

struct Lane;

struct ConsumerShelf {
    // A consumer made by ProgID and the interface it is called by.
    struct Made {
        std::u16string progId;
        qv::ComPtr<IPUGenericCallback> generic;
        qv::ComPtr<IPUComBaseClient> plain;
    };
    // An idle consumer of target slot made from progId; false when there is none.
    bool Take(size_t slot, const std::u16string& progId, Made* out) {
        std::vector<Made> stale;
        std::lock_guard<std::mutex> l(lock);
        auto it = idle.find(slot);
        if (it == idle.end()) return false;
        std::vector<Made>& v = it->second;
        while (!v.empty()) {
            Made m = std::move(v.back());
            v.pop_back();
            if (m.progId == progId) {
                *out = std::move(m);
                return true;
            }
            stale.push_back(std::move(m));  // the registration changed: made anew
        }
        return false;
    }
    void Put(size_t slot, Made m) {
        std::lock_guard<std::mutex> l(lock);
        idle[slot].push_back(std::move(m));
    }
    std::mutex lock;
    // More than one per target only while deliveries to the client overlap.
    std::map<size_t, std::vector<Made>> idle;
    // Targets whose consumer takes started calls, by slot.
    std::map<size_t, std::shared_ptr<Lane>> lanes;
    std::shared_ptr<Lane> LaneFor(size_t slot);
};

namespace {
constexpr char kSendFailed[] = "Notifier::ExecuteCOMCallback ~~ Failed to send notification to COM client";
// Started deliveries one consumer may leave unanswered, and their bytes (a
// connection's send buffer holds them, so a consumer that stops reading
// holds no writer up); more wait their turn here.
constexpr size_t kMaxUnanswered = 16;
constexpr size_t kMaxUnansweredBytes = 128u << 10;
}  // namespace

// The deliveries to one target whose consumer hands them to another
// process without the notifier waiting: started in the order offered, at
// most kMaxUnanswered ahead of the consumer's answers, the rest kept in
// order until answers come. A consumer that has left a delivery unanswered
// past the delivery time-out is stalled: what waits for it and what comes
// while it stays so fail (logged) instead of piling up.
struct Lane : std::enable_shared_from_this<Lane> {
    // Starts or keeps doc for the consumer of target; false when the
    // consumer cannot take a started call (it is then called).
    bool Offer(const NotifyEntry& target, const std::u16string& doc) {
        std::u16string progId = RegisteredConsumer(target.client);
        std::lock_guard<std::mutex> l(lock);
        if (sync) return false;
        if (progId.empty()) {
            QV_LOG(4, kSendFailed);
            return true;
        }
        if (progId != made.progId) {
            // Made anew, as the shelf does when the registration changed.
            made = {};
            starter = nullptr;
            starts = false;
            qv::ComPtr<IUnknown> consumer;
            if (FAILED(qv::CreateByProgId(progId.c_str(), consumer))) {
                QV_LOG(4, kSendFailed);
                return true;
            }
            made.progId = progId;
            if (FAILED(consumer.As(made.generic))) consumer.As(made.plain);
            if (!made.plain) return !(sync = true);
            if (FAILED(made.plain.As(starter))) starter = nullptr;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!started.empty() && now - started.front() > std::chrono::milliseconds(gDeliveryTimeoutMs.load())) {
            for (size_t n = waiting.size() + 1; n > 0; --n) QV_LOG(4, kSendFailed);
            waiting.clear();
            return true;
        }
        QV_LOG(5, "Sending data %S", doc.c_str());
        if (!waiting.empty() || !Room(doc.size())) {
            waiting.emplace_back(doc.c_str());
            return true;
        }
        qv::Bstr text(doc.c_str());
        return StartLocked(text.get(), now);
    }

    // Whether its consumer has taken a started call and not refused one since.
    bool Starts() {
        std::lock_guard<std::mutex> l(lock);
        return starts && !sync;
    }

private:
    // Under lock: whether a document of n characters may start now.
    bool Room(size_t n) const {
        return started.empty() || (started.size() < kMaxUnanswered && startedBytes + n * sizeof(char16_t) <= kMaxUnansweredBytes);
    }
    // Under lock: starts one delivery; false when the consumer takes no started calls.
    bool StartLocked(BSTR doc, std::chrono::steady_clock::time_point now) {
        void* argv[] = {&doc, nullptr};
        const size_t bytes = SysStringByteLen(doc);
        auto self = shared_from_this();
        qv::rpc::CallDone done = [self, bytes](HRESULT hr) { self->Answered(hr, bytes); };
        started.push_back(now);
        startedBytes += bytes;
        HRESULT hr = qv::rpc::StartCall(made.plain.get(), QV_IID_OF(IPUComBaseClient), kDeliverSlot, argv, done);
        if (hr == E_NOINTERFACE && starter) hr = starter->StartCall(QV_IID_OF(IPUComBaseClient), kDeliverSlot, argv, done);
        if (SUCCEEDED(hr)) return starts = true;
        started.pop_back();
        startedBytes -= bytes;
        if (hr == E_NOTIMPL || hr == E_NOINTERFACE) return starts = false;
        QV_LOG(4, kSendFailed);
        return true;
    }
    void Answered(HRESULT hr, size_t bytes) {
        if (FAILED(hr)) QV_LOG(4, kSendFailed);
        std::lock_guard<std::mutex> l(lock);
        if (!started.empty()) started.pop_front();
        startedBytes -= std::min(bytes, startedBytes);
        while (!waiting.empty() && Room(SysStringLen(waiting.front().get()))) {
            qv::Bstr doc = std::move(waiting.front());
            waiting.pop_front();
            if (!StartLocked(doc.get(), std::chrono::steady_clock::now())) {
                // The consumer no longer takes started calls: what waits is called in order here.
                CallLocked(doc.get());
                while (!waiting.empty()) {
                    CallLocked(waiting.front().get());
                    waiting.pop_front();
                }
            }
        }
    }
    void CallLocked(BSTR doc) {
        BSTR error = nullptr;
        HRESULT hr = made.plain->Deliver(doc, &error);
        SysFreeString(error);
        if (FAILED(hr)) QV_LOG(4, kSendFailed);
    }
    static constexpr short kDeliverSlot = 3;  // IPUComBaseClient::Deliver
    std::mutex lock;
    ConsumerShelf::Made made;
    qv::ComPtr<ICallStarter> starter;
    bool sync = false;  // its consumer is called, never started
    bool starts = false;  // its consumer took the last started call
    std::deque<std::chrono::steady_clock::time_point> started;  // when each unanswered one started, oldest first
    size_t startedBytes = 0;
    std::deque<qv::Bstr> waiting;
};

std::shared_ptr<Lane> ConsumerShelf::LaneFor(size_t slot) {
    std::lock_guard<std::mutex> l(lock);
    std::shared_ptr<Lane>& lane = lanes[slot];
    if (!lane) lane = std::make_shared<Lane>();
    return lane;
}

namespace {

// Calls one consumer once: the one kept on the shelf for the target when
// there is one (none: made for this delivery alone).
HRESULT ExecuteGenericCOMCallback(const NotifyEntry& target, const std::u16string& subscriptionId,
                                  const std::u16string& document, uint32_t kind, LocalTime* renewal,
                                  ConsumerShelf* shelf, size_t slot) {
    QV_LOG(4, "%s - Entering", "Notifier::ExecuteGenericCOMCallback");
    HRESULT hr = E_FAIL;
    try {
        // The address was checked when the subscription was made and restored;
        // it is checked again since the registration may have gone since.
        std::u16string progId = RegisteredConsumer(target.client);
        if (progId.empty()) {
            QV_LOG(4, "Notifier::ExecuteCOMCallback ~~ Failed to send notification to COM client");
            return E_FAIL;
        }
        ConsumerShelf::Made made;
        if (!shelf || !shelf->Take(slot, progId, &made)) {
            qv::ComPtr<IUnknown> consumer;
            hr = qv::CreateByProgId(progId.c_str(), consumer);
            if (FAILED(hr)) {
                QV_LOG(4, "Notifier::ExecuteCOMCallback ~~ Failed to send notification to COM client");
                return hr;
            }
            made.progId = progId;
            if (FAILED(consumer.As(made.generic))) consumer.As(made.plain);
        }
        qv::Bstr id(subscriptionId.c_str()), cookie(target.cookie.c_str()), doc(document.c_str()), empty(u"");
        BSTR error = nullptr;
        if (made.generic) {
            if (kind == 1) {
                BSTR duration = nullptr;
                hr = made.generic->DeliverAging(id.get(), cookie.get(), &duration, &error);
                if (hr == kRenewRequested) {
                    Duration d;
                    if (duration && ParseDuration(duration, &d)) *renewal = AddDurationToTime(GetLocalSystemTime(), d);
                    else QV_LOG(4, "Notifier::ExecuteCOMCallback ~~ Unknown Error");
                }
                SysFreeString(duration);
            } else {
                hr = made.generic->DeliverEvent(id.get(), cookie.get(), doc.get(), empty.get(), &error);
            }
        } else if (made.plain) {
            hr = made.plain->Deliver(doc.get(), &error);
        } else {
            hr = E_NOINTERFACE;
        }
        SysFreeString(error);
        if (shelf && (made.generic || made.plain)) shelf->Put(slot, std::move(made));
        if (FAILED(hr) && hr != kRenewRequested)
            QV_LOG(4, "Notifier::ExecuteCOMCallback ~~ Failed to send notification to COM client");
    } catch (...) {
        QV_LOG(4, "Notifier::ExecuteCOMCallback ~~ Unknown Error");
        hr = E_FAIL;
    }
    QV_LOG(4, "%s - Exiting (hr: %#x)", "Notifier::ExecuteGenericCOMCallback", static_cast<unsigned>(hr));
    return hr;
}

// Threads that run the deliveries of one event beside its notifier: each
// takes the next delivery nobody has taken, so no client waits for the
// answer of the one before it. Process-wide, for every notifier; a helper
// idle for kHelperIdle ends.
constexpr size_t kMaxHelpers = 32;  // more only contend: measured slower at 96
constexpr auto kHelperIdle = std::chrono::seconds(5);

class Helpers {
public:
    static Helpers& Instance() {
        static auto* h = new Helpers();  // helpers may outlive a stop
        return *h;
    }
    // Runs run(0) ... run(count - 1) here and on helpers; returns when every one has returned.
    void RunAll(size_t count, const std::function<void(size_t)>& run) {
        if (count == 0) return;
        auto b = std::make_shared<Batch>();
        b->run = &run;
        b->count = count;
        if (count > 1) Offer(b, count - 1);
        b->Work();
        std::unique_lock<std::mutex> l(b->lock);
        b->finished.wait(l, [&] { return b->done.load() == b->count; });
    }

private:
    struct Batch {
        const std::function<void(size_t)>* run = nullptr;  // valid until every index is done
        size_t count = 0;
        std::atomic<size_t> next{0};
        std::mutex lock;  // only the last one done takes it, to wake the notifier
        std::condition_variable finished;
        std::atomic<size_t> done{0};
        void Work() {
            for (size_t i; (i = next++) < count;) {
                (*run)(i);
                if (++done == count) {
                    std::lock_guard<std::mutex> l(lock);
                    finished.notify_all();
                }
            }
        }
    };
    void Offer(const std::shared_ptr<Batch>& b, size_t wanted) {
        std::lock_guard<std::mutex> l(lock_);
        work_.push_back(b);
        wanted = std::min(wanted, kMaxHelpers);
        for (size_t free = idle_ + starting_; free < wanted && threads_ < kMaxHelpers; ++free) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (const std::system_error&) {
                break;  // the notifier and the helpers there are do the rest
            }
            ++threads_;
            ++starting_;
        }
        if (wanted >= idle_) ready_.notify_all();
        else
            for (size_t i = 0; i < wanted; ++i) ready_.notify_one();
    }
    void Serve() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::unique_lock<std::mutex> l(lock_);
        --starting_;
        for (;;) {
            while (!work_.empty() && work_.front()->next.load() >= work_.front()->count) work_.pop_front();
            if (work_.empty()) {
                ++idle_;
                bool woken = ready_.wait_for(l, kHelperIdle, [&] { return !work_.empty(); });
                --idle_;
                if (!woken) break;
                continue;
            }
            std::shared_ptr<Batch> b = work_.front();
            l.unlock();
            b->Work();
            l.lock();
        }
        --threads_;
        l.unlock();
        CoUninitialize();
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<Batch>> work_;
    size_t threads_ = 0, idle_ = 0, starting_ = 0;
};

HRESULT DoCallback(const NotifyEntry& target, const std::u16string& subscriptionId, const std::u16string& document,
                   uint32_t kind, LocalTime* renewal, ConsumerShelf* shelf = nullptr, size_t slot = 0) {
    QV_LOG(5, "Sending data %S", document.c_str());
    switch (target.callbackType) {
    case kCallbackCom: return ExecuteGenericCOMCallback(target, subscriptionId, document, kind, renewal, shelf, slot);
    case kCallbackDll:
    case kCallbackExe: return E_NOTIMPL;
    }
    QV_LOG(1, "Notifier::DoCallback ~~ Notification type unsupported");
    return E_FAIL;
}

// Passes a block's turn however its delivery ends.
class Turn {
public:
    Turn(Queue::Turns& turns, uint64_t turn) : turns_(turns), turn_(turn) {}
    ~Turn() { Pass(); }
    void Wait() { turns_.Wait(turn_); }
    void Pass() {
        if (!passed_) turns_.Pass(turn_);
        passed_ = true;
    }

private:
    Queue::Turns& turns_;
    uint64_t turn_;
    bool passed_ = false;
};

// An event made ready for its clients: every delivery, and the document
// the clients' own are made from.
struct ReadyEvent {
    struct Delivery {
        std::u16string id;
        const NotifyEntry* target;
        ConsumerShelf* shelf;
        size_t slot;
    };
    std::shared_ptr<const ClientList> clients;  // what the deliveries point into
    std::unique_ptr<ClientDocument> prepared;
    std::vector<Delivery> all;
    std::vector<std::u16string> docs;
};

// Finds the event's source and its clients' deliveries; false when there
// is nothing to deliver. handle: an event of no subscription is handed to
// its source and logged (else left alone, as when it is only looked at).
bool Ready(const NotifyInfoBlock& block, ReadyEvent* e, bool handle) {
    SrcManagerBase* source = nullptr;
    std::u16string delivery, shared;
    qv::ComPtr<IXMLDOMDocument2> parsed;
    for (const char16_t* code : kSourceOrder) {
        SrcManagerBase* s = GetSourceManager(code);
        parsed = nullptr;
        if (s && s->PrepareCallback(block.text, &delivery, &shared, &parsed) == S_OK) {
            QV_LOG(5, "This is a %S notification", code);
            source = s;
            break;
        }
    }
    if (!source) {
        if (handle) QV_LOG(1, "Orphan subscription. ID = %S, Manager = 0x%X", u"", 0u);
        return false;
    }
    if (shared.empty()) {
        if (!handle) return false;
        QV_LOG(1, "No Shared id found for this notification. Asking manager to do the needful...");
        qv::Guard(kOrphanCallBoundary, "DeliverEvent", [&] {
            source->HandleOrphanCallbacks(block.text);
        });
        return false;
    }
    QV_LOG(5, "Enumerating client ids for %S", shared.c_str());
    e->clients = ClientCache::Instance().Get(shared);
    if (e->clients->empty()) return false;
    e->prepared = std::make_unique<ClientDocument>(std::move(parsed), delivery);  // parsed once for every client
    for (const CachedClient& c : *e->clients) {
        QV_LOG(5, "Getting notification info for %S, %S", shared.c_str(), c.clientId.c_str());
        std::u16string id;
        CreateClientId(shared, c.clientId, &id);
        for (size_t slot = 0; slot < c.info.notify.size(); ++slot)
            e->all.push_back({id, &c.info.notify[slot], c.consumers.get(), slot});
    }
    return true;
}

// Each client's document, then every delivery: one thread starts those
// whose consumer takes started calls, events in their queued order; the
// others are called on helpers.
void Deliver(ReadyEvent& e, Turn& turn) {
    const auto& all = e.all;
    e.docs.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        qv::Guard(kDeliveryBoundary, "DeliverEvent", [&] { e.prepared->ForClient(all[i].id, all[i].target->cookie, &e.docs[i]); });
    std::vector<size_t> called;
    turn.Wait();
    qv::ConsumerCheckScope once;  // the registry's state read once for the event, not per delivery
    for (size_t i = 0; i < all.size(); ++i) {
        const ReadyEvent::Delivery& d = all[i];
        bool started = false;
        if (d.target->callbackType == kCallbackCom)
            qv::Guard(kDeliveryBoundary, "DeliverEvent", [&] { started = d.shelf->LaneFor(d.slot)->Offer(*d.target, e.docs[i]); });
        if (!started) called.push_back(i);
    }
    turn.Pass();
    Helpers::Instance().RunAll(called.size(), [&](size_t n) {
        const ReadyEvent::Delivery& d = all[called[n]];
        qv::Guard(kDeliveryBoundary, "DeliverEvent", [&] {
            LocalTime renewal;
            DoCallback(*d.target, d.id, e.docs[called[n]], 0, &renewal, d.shelf, d.slot);
        });
    });
}

void DeliverEvent(const NotifyInfoBlock& block, Turn& turn) {
    ReadyEvent e;
    if (Ready(block, &e, true)) Deliver(e, turn);
}

// At most this many deliveries of an event are started on the poster's
// own thread; more are worth a notifier's wake.
constexpr size_t kDirectMax = 8;

// Starts a small event's deliveries on the poster's thread when nothing is
// queued before it and every consumer is known to take started calls, so
// no notifier is woken; false: it is to be queued.
bool DeliverDirectly(const std::shared_ptr<Queue>& q, const NotifyInfoBlock& block) {
    if (block.kind != 0) return false;
    {
        // A busy queue takes the event anyway: not worth preparing it here first.
        std::lock_guard<std::mutex> l(q->lock);
        if (q->shutdown || !q->blocks.empty()) return false;
    }
    ReadyEvent e;
    try {
        if (!Ready(block, &e, false) || e.all.size() > kDirectMax) return false;
        for (const ReadyEvent::Delivery& d : e.all)
            if (d.target->callbackType != kCallbackCom || !d.shelf->LaneFor(d.slot)->Starts()) return false;
    } catch (...) {
        return false;  // a notifier tries again, and reports it
    }
    uint64_t taken;
    {
        std::lock_guard<std::mutex> l(q->lock);
        if (q->shutdown || !q->blocks.empty()) return false;
        taken = q->taken++;
        ++q->running;  // a stop waits for it as for a notifier
    }
    Turn turn(q->turns, taken);
    qv::Guard(kDeliveryBoundary, "Run", [&] { Deliver(e, turn); });
    std::lock_guard<std::mutex> l(q->lock);
    --q->running;
    q->ended.notify_all();
    return true;
}

// The aging notice of one client: renewed when its consumer asks, else ended.
void DeliverAging(const NotifyInfoBlock& block) {
    QV_LOG(5, "Received notification for aging");
    std::u16string shared, client;
    if (!ExtractIds(block.text, &shared, &client)) return;
    EventPersistance store;
    BaseSubscriptionInfo base;
    ClientSubscriptionInfo info;
    {
        NamedLock lock(shared);
        if (!store.GetBaseSubscriptionInfo(shared, &base)) {
            QV_LOG(1, "Orphan subscription. ID = %S, Manager = 0x%X", shared.c_str(), 0u);
            return;
        }
        NamedLock clientLock(client);
        if (!store.GetClientSpecificSubscriptionInfo(shared, client, &info) && info.agingNotify.empty()) {
            QV_LOG(1, "Failed to get client subscription info for %S, %S", shared.c_str(), client.c_str());
        }
    }
    SrcManagerBase* source = GetSourceManager(base.eventType);
    if (!source) {
        QV_LOG(1, "Orphan subscription. ID = %S, Manager = 0x%X", shared.c_str(), 0u);
        return;
    }
    std::u16string id, error;
    CreateClientId(shared, client, &id);
    if (info.agingNotify.empty()) {
        if (FAILED(source->UnSubscribe(id, &error))) QV_LOG(1, "Failed to unsubscribe for %S", id.c_str());
        return;
    }
    for (const NotifyEntry& target : info.agingNotify) {
        std::u16string doc = u"<EventAged><SubscriptionID>" + qv::EscapeXml(id) + u"</SubscriptionID><ClientCookie>" +
                             qv::EscapeXml(target.cookie) + u"</ClientCookie></EventAged>";
        LocalTime renewal;
        HRESULT hr = DoCallback(target, id, doc, 1, &renewal);
        if (hr == kRenewRequested) {
            if (FAILED(source->ReSubscribe(id, renewal, &error))) {
                QV_LOG(1, "Failed to renew the subscription for %S", id.c_str());
                source->UnSubscribe(id, &error);
            } else if (renewal.IsSet()) {
                // Its aging node has fired and left the schedule: it ages again at the new end.
                if (SrcManagerBase* timer = GetSourceManager(u"TIM")) timer->SubscribeForAgingEvent(id, renewal);
            }
        } else if (FAILED(source->UnSubscribe(id, &error))) {
            QV_LOG(1, "Failed to unsubscribe for %S", id.c_str());
        }
    }
}

void Run(std::shared_ptr<Queue> q) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ++gRunning;
    NotifyInfoBlock block;
    uint64_t taken = 0;
    while (q->Take(&block, &taken)) {
        Turn turn(q->turns, taken);
        qv::Guard(kDeliveryBoundary, "Run", [&] {
            if (block.kind == 1) {
                turn.Pass();
                DeliverAging(block);
            } else {
                DeliverEvent(block, turn);
            }
        });
    }
    QV_LOG(3, "Received shutdown event");
    --gRunning;
    CoUninitialize();
    std::lock_guard<std::mutex> l(q->lock);
    --q->running;
    q->ended.notify_all();
}

class NotificationMgr {
public:
    NotificationMgr() {
        queue_->limit = ReadSetting(kQueueBytesSetting, kDefaultQueueBytes);
        gDeliveryTimeoutMs = ReadSetting(kDeliveryTimeoutSetting, kDefaultDeliveryTimeoutMs);
    }
    bool Start() {
        try {
            QV_LOG(3, "Creating Notifiers");
            for (int i = 0; i < kNotifiers; ++i) {
                QV_LOG(3, "Starting notifier %d", i);
                {
                    std::lock_guard<std::mutex> l(queue_->lock);
                    ++queue_->running;
                }
                threads_.emplace_back(Run, queue_);
            }
            return true;
        } catch (...) {
            QV_LOG(1, "Received exception while attempting to start notifiers");
            return false;
        }
    }
    bool Notify(NotifyInfoBlock block) {
        std::lock_guard<std::mutex> l(queue_->lock);
        const size_t bytes = Queue::Bytes(block);
        // Agings are small and fire once: one refused would leave its subscription for ever.
        if (block.kind == 0 && bytes > queue_->limit - std::min(queue_->limit, queue_->bytes)) {
            QV_LOG(1, "Failed to add notification to queue");
            return false;
        }
        queue_->bytes += bytes;
        queue_->blocks.push_back(std::move(block));
        queue_->ready.notify_one();
        QV_LOG(5, "Successfully added notification to queue");
        return true;
    }
    std::shared_ptr<Queue> queue() const { return queue_; }
    void Stop() {
        std::unique_lock<std::mutex> l(queue_->lock);
        queue_->blocks.clear();
        queue_->bytes = 0;
        queue_->shutdown = true;
        queue_->ready.notify_all();
        queue_->ended.wait_for(l, std::chrono::milliseconds(2000), [&] { return queue_->running == 0; });
        bool all = queue_->running == 0;
        l.unlock();
        for (std::thread& t : threads_) {
            if (all) t.join();
            else t.detach();
        }
        threads_.clear();
    }

private:
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;
};

std::mutex gManagerLock;
NotificationMgr* gManager = nullptr;

}  // namespace

const char16_t kEventManagerSettingsKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\EventManager";
const char16_t kQueueBytesSetting[] = u"queueBytes";
const char16_t kDeliveryTimeoutSetting[] = u"deliveryTimeout";

namespace {
// Under gManagerLock: the process's manager, started on first use; null when it cannot be.
NotificationMgr* Manager() {
    if (!gManager) {
        auto* m = new NotificationMgr();
        if (!m->Start()) {
            m->Stop();
            delete m;
            QV_LOG(1, "Failed to start notification manager");
            return nullptr;
        }
        gManager = m;
    }
    return gManager;
}
}  // namespace

HRESULT QueueNotification(NotifyInfoBlock block) {
    try {
        std::shared_ptr<Queue> q;
        {
            std::lock_guard<std::mutex> l(gManagerLock);
            NotificationMgr* m = Manager();
            if (!m) return E_FAIL;
            q = m->queue();
        }
        if (DeliverDirectly(q, block)) return S_OK;
        std::lock_guard<std::mutex> l(gManagerLock);
        NotificationMgr* m = Manager();
        if (!m) return E_FAIL;
        return m->Notify(std::move(block)) ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        QV_LOG(5, "Exception received from Notification manager's Update method");
        return E_FAIL;
    }
}

bool SendNotification(NotifyInfoBlock block) { return SUCCEEDED(QueueNotification(std::move(block))); }

void StopNotifications() {
    NotificationMgr* m = nullptr;
    {
        std::lock_guard<std::mutex> l(gManagerLock);
        m = gManager;
        gManager = nullptr;
    }
    if (!m) return;
    m->Stop();
    delete m;
}

int RunningNotifiers() { return gRunning.load(); }

ClientCache& ClientCache::Instance() {
    static auto* cache = new ClientCache();  // lives as long as the process
    return *cache;
}

std::shared_ptr<const ClientList> ClientCache::Get(const std::u16string& sharedId) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> l(lock_);
        auto it = map_.find(sharedId);
        if (it != map_.end()) return it->second;
        generation = generation_;
    }
    auto list = std::make_shared<ClientList>();
    {
        NamedLock lock(sharedId);
        EventPersistance store;
        std::list<std::u16string> ids;
        store.GetClientIds(sharedId, &ids);
        for (const std::u16string& id : ids) {
            CachedClient c;
            c.clientId = id;
            c.consumers = std::make_shared<ConsumerShelf>();
            if (!store.GetClientSpecificSubscriptionInfo(sharedId, id, &c.info)) {
                QV_LOG(1, "Failed to get client subscription info for %S, %S", sharedId.c_str(), id.c_str());
                continue;
            }
            list->push_back(std::move(c));
        }
        ++loads_;
    }
    std::lock_guard<std::mutex> l(lock_);
    // A change while reading makes what was read stale: serve it once, keep it not.
    // Names nobody subscribed to are not kept, so posters cannot grow the map.
    if (generation != generation_ || list->empty()) return list;
    // Notifiers that read it at once all take the first one kept: each
    // client's deliveries go through one lane, in order.
    std::shared_ptr<const ClientList>& kept = map_[sharedId];
    if (!kept) kept = std::move(list);
    return kept;
}

void ClientCache::Invalidate(const std::u16string& sharedId) {
    std::lock_guard<std::mutex> l(lock_);
    map_.erase(sharedId);
    ++generation_;
}

void ClientCache::Clear() {
    std::lock_guard<std::mutex> l(lock_);
    map_.clear();
    ++generation_;
}

}  // namespace events

