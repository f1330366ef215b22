/*
 * Keeps timer subscriptions and the aging ends of client subscriptions in one list of nodes and
 * lets a single worker thread send the notification of the earliest one. Due times are
 * milliseconds on life_, a count that starts at zero with each epoch and ends before the 32-bit
 * tick counter wraps; then the list is rebuilt from the store. A caller that adds a node first
 * takes the turn, leaves the node in pending_ and wakes the thread, which moves it into list_ and
 * gives the turn back. lock_ guards the schedule and eventLock_ the turn. The turn is awaited
 * before lock_ is taken, because the thread needs lock_ to hand the turn back.
 */
#include "TimerManager.h"

#include <chrono>
#include "Notification.h"
#include "TimerPersistence.h"
#include "TimerSubscription.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace events {
namespace {

using Nodes = std::list<std::unique_ptr<ScheduleNode>>;

// How long a caller waits for its turn before it gives up.
constexpr std::chrono::seconds kTurnWait(10);

// Milliseconds from earlier to later, the milliseconds of both counted; a
// clamped count would leave centuries of missed periods to walk one by one.
int64_t MsBetween(const LocalTime& later, const LocalTime& earlier) { return MillisecondsBetween(later, earlier); }

// t advanced by n whole spans of seconds, in steps a duration can hold.
LocalTime AddSeconds(LocalTime t, int64_t seconds) {
    // One step holds at most 65535 days, since the fields are narrowed to 16 bits: 100000 days
    // take a step of 65535 and one of 34465. A time that comes out unset ends the loop and is
    // returned as it is.
    while (seconds > 0 && t.IsSet()) {
        Duration d;
        int64_t days = seconds / 86400;
        if (days >= 65535) {
            d.days = 65535;
            seconds -= 65535LL * 86400;
        } else {
            // For 90061 seconds, days is 1 and rest 3661, which gives 1 hour, 1 minute and 1
            // second.
            int64_t rest = seconds - days * 86400;
            d.days = static_cast<uint16_t>(days);
            d.hours = static_cast<uint16_t>(rest / 3600);
            d.minutes = static_cast<uint16_t>(rest / 60 % 60);
            d.seconds = static_cast<uint16_t>(rest % 60);
            seconds = 0;
        }
        t = AddDurationToTime(t, d);
    }
    return t;
}

}  // namespace

// Finds the time a notification is stamped with: the latest point of the grid last + n * frequency
// that is not after now. The stamp stays on the grid even when the thread runs late, so delays do
// not add up from one period to the next. False means there is no such time.
bool TimerNotificationTime(const LocalTime& last, const LocalTime& start, const Duration& frequency, const LocalTime& now,
                           LocalTime* out) {
    if (!last.IsSet()) {
        QV_LOG(5, "Total Notificication Sent is 0 ,Start Date Time is set as First notification date Time");
        *out = start;
        return start.IsSet();
    }
    // The clock was set back behind the last notification. The grid restarts from now, because
    // otherwise nothing would be due until the clock had caught up with last.
    if (MsBetween(now, last) < 0) {
        QV_LOG(5, "Current Time is less than time last Notify. So Set Last Notification time as cReturn Time");
        *out = now;
        out->milliseconds = 0;
        return true;
    }
    if (!frequency.IsSet()) return false;
    LocalTime s = last;
    s.milliseconds = 0;
    // With last 10:00, a frequency of 10 minutes and now 11:05, span is 600 and periods 6. The
    // jump of 5 periods leads to 10:50, and the loop below takes the last step to 11:00 and stops,
    // since 11:10 is past now. Years and months have no fixed length in seconds, so they are
    // walked step by step.
    if (!frequency.years && !frequency.months) {
        // A fixed span: jump over the missed periods at once.
        const int64_t span = ((frequency.days * 24LL + frequency.hours) * 60 + frequency.minutes) * 60 + frequency.seconds;
        const int64_t periods = MsBetween(now, s) / 1000 / span;
        if (periods > 1) s = AddSeconds(s, (periods - 1) * span);
    }
    for (;;) {
        LocalTime next = AddDurationToTime(s, frequency);
        if (!next.IsSet()) return false;
        // A period that ends exactly now still counts as reached.
        if (MsBetween(next, now) > 0) break;
        s = next;
    }
    *out = s;
    return true;
}

TimerManager& TimerManager::Instance() {
    static auto* instance = new TimerManager();  // lives as long as the process
    return *instance;
}

TimerManager::~TimerManager() { Stop(); }

// The steady clock does not follow changes of the system time. Cut to 32 bits, it wraps after
// about 49.7 days, which UpdateTimerLifeandTickCount has to notice.
uint32_t TimerManager::Tick() {
    if (tick_) return tick_();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TimerManager::SetTickSource(std::function<uint32_t()> tick) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    tick_ = std::move(tick);
    // Due times and lastTick_ were measured with the former source, so a running schedule is
    // rebuilt on the new one.
    if (state_ == 3) Refresh(true);
}

// Claims the single pending_ slot. True obliges the caller to see that the turn comes back, either
// by GiveTurn or by waking the thread, whose next round calls it. False after the wait means that
// nothing was taken and nothing may be given back.
bool TimerManager::TakeTurn() {
    std::unique_lock<std::mutex> l(eventLock_);
    if (!turnCv_.wait_for(l, kTurnWait, [&] { return turnFree_; })) {
        QV_LOG(1, "TimerManager~~ the timer thread did not hand back the turn");
        return false;
    }
    turnFree_ = false;
    return true;
}

void TimerManager::GiveTurn() {
    std::lock_guard<std::mutex> l(eventLock_);
    turnFree_ = true;
    turnCv_.notify_one();
}

void TimerManager::Wake() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // With no thread there is nothing to wake: a new one realigns first.
    if (worker_) worker_->Wake();
}

// state_ is 3 when the manager is ready and 0 otherwise. It becomes 3 only after Refresh has
// succeeded, so a failed attempt is repeated by the next call. The list is not filled here;
// Initialize does that with the IDs it is given.
bool TimerManager::EnsureInitialized() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (state_ == 3) return true;
    try {
        pending_.reset();
        lockName_ = u"TIMER_LOCK_UNLOCK_STRING";
        {
            std::lock_guard<std::mutex> l(eventLock_);
            turnFree_ = true;
        }
        Refresh(false);
        state_ = 3;
        return true;
    } catch (...) {
        QV_LOG(1, "Exception is thrown in Initializing");
        state_ = 0;
        return false;
    }
}

// Callers may hold lock_ here: the new thread blocks on it in OnRun until they let go, and so
// finds their pending_ node in its first round. worker_ is set last, so that a failing start
// leaves it null.
bool TimerManager::Start() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (worker_) return true;
    auto worker = std::make_unique<qv::WorkerThread>();
    worker->Start([this](qv::WorkerThread::Control& control) { OnRun(control); });
    worker_ = std::move(worker);
    return true;
}

// Ends the thread and empties the schedule in memory; the store is not touched. Callers waiting in
// TakeTurn are released, since the thread that would have given them the turn is going away. The
// worker is moved out under lock_ but destroyed after lock_ is released: OnRun needs lock_ before
// it can see the stop request, so joining it under the lock would block both.
void TimerManager::Stop() {
    std::unique_ptr<qv::WorkerThread> ending;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ending = std::move(worker_);
        {
            std::lock_guard<std::mutex> l(eventLock_);
            QV_LOG(5, "Setting TimeOut Event ##################");
            if (ending) ending->RequestStop();
            QV_LOG(5, "      Going to Set Add Remove Event\n\n");
            turnFree_ = true;
            turnCv_.notify_all();
        }
        // The next call starts afresh: the schedule is rebuilt from the store.
        DestroyTimerQueue();
        pending_.reset();
        agingEnd_.clear();
        state_ = 0;
    }
    // Joined, or left to end by itself when the timer thread stops itself.
    ending.reset();
}

void TimerManager::DestroyTimerQueue() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    list_.clear();
    fired_ = nullptr;
}

void TimerManager::Erase(Nodes::iterator at) {
    // fired_ is a bare pointer into list_ and must not outlive its node.
    if (at->get() == fired_) fired_ = nullptr;
    list_.erase(at);
    Wake();
}

std::list<std::u16string> TimerManager::Scheduled() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Sorts pointers, so the order of list_ itself is left alone. Aging entries are marked with a
    // leading "!".
    std::list<const ScheduleNode*> sorted;
    for (const auto& n : list_) sorted.push_back(n.get());
    sorted.sort([](const ScheduleNode* a, const ScheduleNode* b) { return a->due < b->due; });
    std::list<std::u16string> out;
    for (const ScheduleNode* n : sorted) out.push_back(n->aging ? u"!" + n->identifier : n->identifier);
    return out;
}

// Advances life_ by the ticks since the last call; true asks for a new epoch. The subtraction is
// modulo 2^32: from 4294967000 to 200 it yields 496, but the smaller tick still reports the wrap.
bool TimerManager::UpdateTimerLifeandTickCount() {
    const uint32_t t = Tick();
    const bool wrapped = t < lastTick_;
    life_ += t - lastTick_;
    lastTick_ = t;
    if (wrapped) {
        QV_LOG(5, "Max Ticket Surpassed is TRUE");
        return true;
    }
    if (life_ > endOfEpoch_) {
        QV_LOG(5, "TimerLife is more than MAX WAIT need to refresh");
        return true;
    }
    return false;
}

// Turns a date into a delay from now, with 0 for a time already past. False for an unset time or
// one beyond this epoch. With life_ at 5000 and a time 2 seconds ahead the result is 2000, and the
// caller stores 7000 as due. The sum is formed in 64 bits because it can exceed 32.
bool TimerManager::GetmilliSecondFromDateTime(const LocalTime& when, uint32_t* ms) {
    if (!when.IsSet()) return false;
    const int64_t ahead = MsBetween(when, GetLocalSystemTime());
    if (ahead <= 0) {
        *ms = 0;
        return true;
    }
    if (static_cast<uint64_t>(life_) + static_cast<uint64_t>(ahead) > endOfEpoch_) {
        *ms = endOfEpoch_;
        return false;
    }
    *ms = static_cast<uint32_t>(ahead);
    return true;
}

// Starts a new epoch. Old due times mean nothing once life_ is zero, so with reload the list is
// built anew from the store; without it the list is left as it is.
void TimerManager::Refresh(bool reload) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    pending_.reset();
    lastTick_ = Tick();
    life_ = 0;
    // The epoch lasts until the tick counter reaches its maximum: started at tick 1000000, it ends
    // at 4293967295.
    endOfEpoch_ = 0xFFFFFFFFu - lastTick_;
    if (reload) {
        DestroyTimerQueue();
        QV_LOG(2, "Timer Life is again Restarted");
        EventPersistance store;
        std::map<std::u16string, std::list<std::u16string>> types;
        store.GetEventTypeMap(&types);
        for (const auto& [type, ids] : types) {
            for (const std::u16string& id : ids) {
                std::list<std::u16string> clients;
                store.GetClientIds(id, &clients);
                for (const std::u16string& client : clients) {
                    LocalTime end;
                    uint32_t ms = 0;
                    // Clients without a usable end, or with one beyond this epoch, get no node
                    // now; the next reload looks at them again. An end already past gives 0 and is
                    // sent in the thread's next rounds.
                    if (!PersistanceUtilityForTimer::GetAgingEndDateTime(id, client, &end) || !GetmilliSecondFromDateTime(end, &ms))
                        continue;
                    auto n = std::make_unique<ScheduleNode>();
                    CreateClientId(id, client, &n->identifier);
                    n->due = life_ + ms;
                    n->aging = true;
                    list_.push_back(std::move(n));
                }
            }
        }
        // Their aging nodes were made above with those of every other type.
        auto tim = types.find(u"TIM");
        if (tim != types.end()) InitializeTimerQueue(tim->second, false);
    }
    QV_LOG(5, "Setting TimeOut Event ##################");
    Wake();
}

// Makes the nodes of the given timer subscriptions from their stored records. Existing nodes of an
// ID are removed first, so calling it again does not double them. agingPass is false when the
// caller has already made the aging nodes.
void TimerManager::InitializeTimerQueue(const std::list<std::u16string>& subscriptionIds, bool agingPass) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const LocalTime now = GetLocalSystemTime();
    for (const std::u16string& id : subscriptionIds) {
        if (id.empty()) continue;
        for (auto it = list_.begin(); it != list_.end();) {
            auto next = std::next(it);
            if ((*it)->identifier == id) Erase(it);
            it = next;
        }
        auto push = [&](int64_t delay, const LocalTime& notified, bool aging) {
            const uint64_t due = static_cast<uint64_t>(life_) + static_cast<uint64_t>(delay < 0 ? 0 : delay);
            // Not lost: the record stays in the store and the reload at the next epoch considers
            // it again. An overdue time has a negative delay and becomes due at once.
            if (due >= endOfEpoch_) {
                QV_LOG(5, "No need to add it to List");
                return;
            }
            auto n = std::make_unique<ScheduleNode>();
            n->identifier = id;
            n->due = static_cast<uint32_t>(due);
            n->notified = notified;
            n->aging = aging;
            QV_LOG(5, "Pushing back the node to the list");
            list_.push_back(std::move(n));
        };
        LocalTime start;
        if (PersistanceUtilityForTimer::GetStartDateTime(id, &start)) {
            Duration f;
            LocalTime last;
            // Three cases follow. A one-shot timer is due at its start, or is removed when that
            // has passed. A periodic timer that has fired is due one period after its last stamp:
            // last 10:00, 15 minutes, now 10:05 gives 600000 ms. One that has never fired is due
            // at its start.
            if (!PersistanceUtilityForTimer::GetFrequency(id, &f)) {
                if (MsBetween(start, now) < 0) {
                    // A one-shot timer whose time passed while nothing ran.
                    EventPersistance store;
                    store.Remove(id, {}, u"TIM");
                    ClientCache::Instance().Invalidate(id);
                    continue;
                }
                push(MsBetween(start, now), {}, false);
            } else if (PersistanceUtilityForTimer::GetLastNotificationTime(id, &last)) {
                push(MsBetween(AddDurationToTime(last, f), now), last, false);
            } else {
                push(MsBetween(start, now), {}, false);
            }
        }
        LocalTime end;
        uint32_t ms = 0;
        // For a timer the shared ID also serves as the client ID, hence id twice.
        if (agingPass && PersistanceUtilityForTimer::GetAgingEndDateTime(id, id, &end) && GetmilliSecondFromDateTime(end, &ms)) {
            QV_LOG(5, "Case Of Aging list");
            push(ms, {}, true);
        }
    }
}

// The body of the worker thread. Each round brings the list up to date, gives the turn back and
// sleeps until the first node is due. A wake or stop request starts the next round; only a wait
// that runs out sends.
void TimerManager::OnRun(qv::WorkerThread::Control& control) {
    auto alive = [&] { return !control.StopRequested(); };
    for (;;) {
        uint32_t wait = 0;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (!alive()) break;
            wait = RealignNodeList();
            UpdateTimerLifeandTickCount();
            GiveTurn();
        }
        QV_LOG(5, "*****\nGoing to start wait for %ld\n", static_cast<long>(wait));
        if (control.WaitForStopOrWake(std::chrono::milliseconds(wait))) continue;
        // lock_ was free during the wait, so Stop may have emptied the list meanwhile; both the
        // stop request and the list are checked again.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!alive()) break;
        if (!list_.empty()) SendNotification(list_.begin());
    }
}

// Prepares list_ for the next wait and returns its length in milliseconds. The epoch is checked
// first, because a rebuild discards the old nodes together with fired_. The node just sent gets
// its next due time and the pending one is added before sorting, so that both take part in the
// order.
uint32_t TimerManager::RealignNodeList() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    QV_LOG(4, "Realign Node List");
    if (UpdateTimerLifeandTickCount()) {
        QV_LOG(4, "Refresh is TRUE so going to Refresh");
        Refresh(true);
    }
    if (fired_) UpdateHeadNode();
    if (pending_) {
        QV_LOG(4, "Schedule Node is TRUE::Case of Addition");
        AddItem();
    }
    // With nothing scheduled the thread still wakes at the end of the epoch, in time to restart
    // it.
    if (list_.empty()) return endOfEpoch_ - life_;
    QV_LOG(4, "Going to Actually Sort the List");
    list_.sort([](const auto& a, const auto& b) { return a->due < b->due; });  // stable
    const uint32_t due = list_.front()->due;
    return due > life_ ? due - life_ : 0;
}

// Moves the pending node into list_. The end of an aging node comes from agingEnd_, where
// SubscribeForAgingEvent left it; a timer's start is read from the store. The map can be cleared
// whole because the turn admits one pending node at a time.
void TimerManager::AddItem() {
    std::unique_ptr<ScheduleNode> n = std::move(pending_);
    LocalTime when;
    if (n->aging) {
        auto it = agingEnd_.find(n->identifier);
        if (it != agingEnd_.end()) when = it->second;
        agingEnd_.clear();
    } else if (!PersistanceUtilityForTimer::GetStartDateTime(n->identifier, &when)) {
        QV_LOG(5, "Unable to Get Start Date Time for Schedule ID");
        return;
    }
    uint32_t ms = 0;
    if (!GetmilliSecondFromDateTime(when, &ms)) return;  // empty, or due in a later epoch
    n->due = life_ + ms;
    QV_LOG(4, "Going to Add it to List");
    list_.push_back(std::move(n));
}

// Gives the node that was sent last its next due time, counted from its stamp and not from now:
// stamped 10:00 with a period of 15 minutes, at 10:00:02 it is due in 898000 ms. The node is
// looked up by address, and nothing happens when it is no longer in the list.
void TimerManager::UpdateHeadNode() {
    ScheduleNode* node = fired_;
    fired_ = nullptr;
    auto at = list_.begin();
    while (at != list_.end() && at->get() != node) ++at;
    if (at == list_.end()) return;
    Duration f;
    if (!PersistanceUtilityForTimer::GetFrequency(node->identifier, &f)) {
        Erase(at);  // a one-shot timer; its record stays until it is unsubscribed
        return;
    }
    const LocalTime next = AddDurationToTime(node->notified, f);
    if (!next.IsSet()) {
        Erase(at);
        return;
    }
    const int64_t ahead = MsBetween(next, GetLocalSystemTime());
    if (ahead < 0) node->due = life_;
    else if (static_cast<uint64_t>(life_) + static_cast<uint64_t>(ahead) < endOfEpoch_) node->due = life_ + static_cast<uint32_t>(ahead);
    else Erase(at);  // back at the next restart of the epoch
}

// Sends what the node stands for; runs on the worker thread with lock_ held. An exception ends
// here, so the thread lives on.
void TimerManager::SendNotification(Nodes::iterator at) {
    try {
        ScheduleNode* n = at->get();
        if (n->aging) {
            // Copied because Erase destroys the node that owns the identifier.
            const std::u16string id = n->identifier;
            Erase(at);
            events::SendNotification({id, 1});
            return;
        }
        LocalTime stamp;
        Duration f;
        LocalTime start;
        if (!PersistanceUtilityForTimer::GetFrequency(n->identifier, &f) ||
            !PersistanceUtilityForTimer::GetStartDateTime(n->identifier, &start) ||
            !TimerNotificationTime(n->notified, start, f, GetLocalSystemTime(), &stamp))
            stamp = LocalTime{};
        // Stored before sending, so that a schedule rebuilt from the store continues from this
        // stamp. fired_ is also set before the send: if that throws, the next round still moves
        // the node on.
        PersistanceUtilityForTimer::SetLastNotificationTime(n->identifier, stamp);
        n->notified = stamp;
        fired_ = n;
        // HandleCallback recognises the text by this root tag, so the two must change together.
        // Cookie and identifier are escaped because a character such as an ampersand would break
        // the document.
        const std::u16string text = u"<TimerEvent><Properties><ClientCookie>" +
                                    qv::EscapeXml(PersistanceUtilityForTimer::GetClientCookie(n->identifier)) +
                                    u"</ClientCookie><SubscriptionID>" + qv::EscapeXml(n->identifier) +
                                    u"</SubscriptionID></Properties></TimerEvent>";
        events::SendNotification({text, 0});
    } catch (...) {
        QV_LOG(1, "TimerManager::SendNotification()~~Some Exception occurred");
    }
}

// ---- the source's operations ---------------------------------------------------

HRESULT TimerManager::Initialize(const std::list<std::u16string>& subscriptionIds) {
    if (!EnsureInitialized()) return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::list<std::u16string> kept;
    for (const std::u16string& id : subscriptionIds) {
        // A subscription with no registered consumer left has nobody to notify: its record and its
        // nodes go, and it is not scheduled.
        if (!id.empty() && DropUnregisteredClients(id) == 0) {
            EventPersistance store;
            store.Remove(id, {}, u"TIM");
            for (auto it = list_.begin(); it != list_.end();) {
                auto next = std::next(it);
                if ((*it)->identifier == id) Erase(it);
                it = next;
            }
            continue;
        }
        kept.push_back(id);
    }
    InitializeTimerQueue(kept, true);
    Start();
    Wake();
    return S_OK;
}

// Stores the record and queues its node. The locks are taken in the order named lock, turn, lock_.
// On success the turn passes to the thread, which gives it back once it has picked up the node; on
// every failure after TakeTurn it is given back here.
HRESULT TimerManager::Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) {
    if (!EnsureInitialized()) {
        *error = u"Failed";
        return E_UNEXPECTED;
    }
    NamedLock cross(lockName_);
    if (!TakeTurn()) {
        *error = u"Failed";
        return E_UNEXPECTED;
    }
    HRESULT hr = E_FAIL;
    bool handed = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        try {
            TimerSubscription record(request.document);
            if (record.ErrorCode() != S_OK) {
                hr = record.ErrorCode();
                *error = record.ErrorText();
            } else if (!record.Serialize()) {
                hr = E_FAIL;
                *error = u"Failed to Serialize the data";
            } else {
                *agingEnd = record.Client().agingEnd;
                pending_ = std::make_unique<ScheduleNode>();
                pending_->identifier = record.SharedId();
                *id = record.SharedId();
                hr = S_OK;
            }
        } catch (...) {
            QV_LOG(1, "TimerManager::Subscribe ~~Exception is thrown");
            hr = E_FAIL;
        }
        if (hr == S_OK) {
            Start();
            Wake();  // the thread takes the node and hands the turn on
            handed = true;
        }
    }
    if (!handed) GiveTurn();
    QV_LOG(1, "TimerManager::Subscribe   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

// Queues the aging end of a client under its full identifier. The node carries no time, so the end
// travels in agingEnd_ until AddItem reads it.
HRESULT TimerManager::SubscribeForAgingEvent(const std::u16string& clientIdentifier, const LocalTime& end) {
    if (!EnsureInitialized()) return E_UNEXPECTED;
    NamedLock cross(lockName_);
    if (!TakeTurn()) return E_UNEXPECTED;
    std::lock_guard<std::recursive_mutex> g(lock_);
    try {
        pending_ = std::make_unique<ScheduleNode>();
        pending_->identifier = clientIdentifier;
        pending_->aging = true;
        agingEnd_[clientIdentifier] = end;
    } catch (...) {
        // Even with nothing pending the thread is woken, since its round is what gives the turn
        // back.
        pending_.reset();
        Start();
        Wake();
        return E_UNEXPECTED;
    }
    Start();
    Wake();
    return S_OK;
}

HRESULT TimerManager::UnSubscribeForAgingEvent(const std::u16string& clientIdentifier) {
    // This method does not initialize the manager, so lockName_ may still be empty; the literal is
    // the same name that EnsureInitialized sets.
    NamedLock cross(lockName_.empty() ? std::u16string(u"TIMER_LOCK_UNLOCK_STRING") : lockName_);
    if (!TakeTurn()) return E_UNEXPECTED;
    bool handed = false;
    HRESULT hr = kInvalidId;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (worker_) {
            for (auto it = list_.begin(); it != list_.end(); ++it) {
                // Unlike UnSchedule, this ignores ASCII case and takes only the first match. Erase
                // invalidates the iterator, so the loop must end here.
                if ((*it)->aging && qv::EqualsNoCaseAscii((*it)->identifier, clientIdentifier)) {
                    Erase(it);  // wakes the thread, which hands the turn on
                    handed = true;
                    hr = S_OK;
                    break;
                }
            }
        }
    }
    if (!handed) GiveTurn();
    return hr;
}

// Drops every node of the subscription, timer and aging alike, and on request its stored record.
// Without a running thread nothing is touched and the answer is kInvalidId. With one the answer is
// S_OK even if no node matched, as a timer due beyond this epoch has none.
HRESULT TimerManager::UnSchedule(const std::u16string& subscriptionId, bool removeFromStore) {
    NamedLock cross(lockName_);
    if (!TakeTurn()) return E_UNEXPECTED;
    bool handed = false;
    HRESULT hr = kInvalidId;
    try {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (worker_) {
            for (auto it = list_.begin(); it != list_.end();) {
                auto next = std::next(it);
                if ((*it)->identifier == subscriptionId) {
                    if (it->get() == fired_) fired_ = nullptr;
                    list_.erase(it);
                }
                it = next;
            }
            hr = S_OK;
            if (removeFromStore) {
                EventPersistance store;
                hr = store.Remove(subscriptionId, {}, u"TIM") == 0 ? S_OK : E_FAIL;
            }
            // One wake after all removals; it also makes the thread give the turn back, which is
            // why handed is set only now.
            Wake();
            handed = true;
        }
    } catch (...) {
        QV_LOG(1, "TimerManager::UnSchedule~~Exception is thrown");
        hr = E_UNEXPECTED;
    }
    if (!handed) GiveTurn();
    return hr;
}

HRESULT TimerManager::UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) {
    if (!EnsureInitialized()) {
        *error = u"Failed";
        return E_UNEXPECTED;
    }
    HRESULT hr = UnSchedule(subscriptionId, true);
    // The cached clients are dropped only once the record is gone from the store.
    if (hr == S_OK) ClientCache::Instance().Invalidate(subscriptionId);
    else if (hr == kInvalidId) *error = u"Invalid Subscription ID passed";
    else *error = u"Failed";
    QV_LOG(1, "TimerManager::UnSubscribe   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

// Changes the stored aging end only; nodes already in list_ are not touched here, so no turn is
// needed. An unset endTime clears the limit.
HRESULT TimerManager::ReSubscribe(const std::u16string& subscriptionId, const LocalTime& endTime, std::u16string* error) {
    if (!EnsureInitialized()) {
        *error = u"Failed";
        return E_UNEXPECTED;
    }
    try {
        NamedLock cross(lockName_);
        NamedLock own(subscriptionId);
        if (!endTime.IsSet()) {
            PersistanceUtilityForTimer::SetAgingEndDateTime(subscriptionId, {});
            return S_OK;
        }
        LocalTime start;
        if (!PersistanceUtilityForTimer::GetStartDateTime(subscriptionId, &start)) {
            *error = u"Invalid Subscription ID passed";
            return kInvalidId;
        }
        // An end before the start is refused, an equal one passes: start 10:00 and end 9:59 give
        // 60000, which is above 0.
        if (MsBetween(start, endTime) > 0) {
            *error = u"Invalid Aging Duration passed";
            return kInvalidDuration;
        }
        if (!PersistanceUtilityForTimer::SetAgingEndDateTime(subscriptionId, endTime)) {
            QV_LOG(2, "TimerManager::ReSubscribe -Failed to persist the Aging Duration");
            *error = u"Failed to persist the data in registry";
            return kPersistFailed;
        }
        return S_OK;
    } catch (...) {
        QV_LOG(1, "FullResourceSrcManager::ReSubscribe --Unknown exception occurred");
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

HRESULT TimerManager::HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) {
    // With no cookie tag the delivery is the text itself.
    return HandleGenericCallback(u"<TimerEvent>", text, delivery, shared, nullptr);
}

HRESULT TimerManager::ShutDown() {
    Stop();
    return S_OK;
}

}  // namespace events
