#include "Notification.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <system_error>
#include <thread>
#include "Events.h"
#include "SourceBase.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "common/XmlText.h"
#include "com/owners.h"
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

    bool Take(NotifyInfoBlock* out) {
        std::unique_lock<std::mutex> l(lock);
        ready.wait(l, [&] { return shutdown || !blocks.empty(); });
        if (shutdown) return false;
        *out = std::move(blocks.front());
        blocks.pop_front();
        bytes -= Bytes(*out);
        return true;
    }
    static size_t Bytes(const NotifyInfoBlock& b) { return b.text.size() * sizeof(char16_t); }
};

size_t ReadQueueLimit() {
    size_t limit = kDefaultQueueBytes;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventManagerSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return limit;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, kQueueBytesSetting, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value > 0)
        limit = value;
    RegCloseKey(key);
    return limit;
}

std::atomic<int> gRunning{0};

}  // namespace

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
};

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

void DeliverEvent(const NotifyInfoBlock& block) {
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
        QV_LOG(1, "Orphan subscription. ID = %S, Manager = 0x%X", u"", 0u);
        return;
    }
    if (shared.empty()) {
        QV_LOG(1, "No Shared id found for this notification. Asking manager to do the needful...");
        qv::Guard(kOrphanCallBoundary, "DeliverEvent", [&] {
            source->HandleOrphanCallbacks(block.text);
        });
        return;
    }
    QV_LOG(5, "Enumerating client ids for %S", shared.c_str());
    auto clients = ClientCache::Instance().Get(shared);
    if (clients->empty()) return;
    const ClientDocument prepared(std::move(parsed), delivery);  // parsed once for every client
    struct Delivery {
        std::u16string id;
        const NotifyEntry* target;
        ConsumerShelf* shelf;
        size_t slot;
    };
    std::vector<Delivery> all;
    for (const CachedClient& c : *clients) {
        QV_LOG(5, "Getting notification info for %S, %S", shared.c_str(), c.clientId.c_str());
        std::u16string id;
        CreateClientId(shared, c.clientId, &id);
        for (size_t slot = 0; slot < c.info.notify.size(); ++slot) all.push_back({id, &c.info.notify[slot], c.consumers.get(), slot});
    }
    Helpers::Instance().RunAll(all.size(), [&](size_t i) {
        const Delivery& d = all[i];
        qv::Guard(kDeliveryBoundary, "DeliverEvent", [&] {
            std::u16string doc;
            prepared.ForClient(d.id, d.target->cookie, &doc);
            LocalTime renewal;
            DoCallback(*d.target, d.id, doc, 0, &renewal, d.shelf, d.slot);
        });
    });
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
    while (q->Take(&block)) {
        qv::Guard(kDeliveryBoundary, "Run", [&] {
            if (block.kind == 1) DeliverAging(block);
            else DeliverEvent(block);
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
    NotificationMgr() { queue_->limit = ReadQueueLimit(); }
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

HRESULT QueueNotification(NotifyInfoBlock block) {
    try {
        std::lock_guard<std::mutex> l(gManagerLock);
        if (!gManager) {
            auto* m = new NotificationMgr();
            if (!m->Start()) {
                m->Stop();
                delete m;
                QV_LOG(1, "Failed to start notification manager");
                return E_FAIL;
            }
            gManager = m;
        }
        return gManager->Notify(std::move(block)) ? S_OK : E_OUTOFMEMORY;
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
    if (generation == generation_ && !list->empty()) map_[sharedId] = list;
    return list;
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
