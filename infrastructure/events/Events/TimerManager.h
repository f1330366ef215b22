// The timer source ("TIM") and the clock of the whole event manager: timer
// subscriptions fire at their start and then every frequency, and the
// subscriptions of every source age out at their end. One worker thread
// sleeps until the earliest node of a sorted schedule and fires it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include "SourceBase.h"
#include "common/WorkerThread.h"

namespace events {

struct ScheduleNode {
    virtual ~ScheduleNode() = default;
    std::u16string identifier;  // a SubscriptionID, or the client identifier of an aged subscription
    uint32_t due = 0xFFFFFFFF;  // timer life at which the node fires
    LocalTime notified;         // the stamp of its last timer event; zero while none was sent
    bool aging = false;
};

// The stamp of the next timer event: the start for the first one; now when
// the clock went back before the last; else the last advanced by whole
// frequencies while not after now (missed periods give one event). False
// when the stamp cannot be made.
bool TimerNotificationTime(const LocalTime& last, const LocalTime& start, const Duration& frequency, const LocalTime& now,
                           LocalTime* out);

class TimerManager final : public SrcManagerBase {
public:
    static TimerManager& Instance();
    ~TimerManager() override;
    const char16_t* Type() const override { return u"TIM"; }
    HRESULT Initialize(const std::list<std::u16string>& subscriptionIds) override;
    HRESULT Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) override;
    HRESULT ReSubscribe(const std::u16string& subscriptionId, const LocalTime& endTime, std::u16string* error) override;
    HRESULT HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) override;
    HRESULT ShutDown() override;
    HRESULT UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) override;
    HRESULT SubscribeForAgingEvent(const std::u16string& clientIdentifier, const LocalTime& end) override;
    HRESULT UnSubscribeForAgingEvent(const std::u16string& clientIdentifier) override;

    // The 32-bit millisecond tick counter the schedule counts in (tests
    // replace it to reach the counter's wrap); null restores the system's.
    void SetTickSource(std::function<uint32_t()> tick);
    // The identifiers in the schedule, in firing order, aging ones marked "!".
    std::list<std::u16string> Scheduled();

private:
    TimerManager() = default;
    bool EnsureInitialized();
    bool Start();
    void Stop();
    void DestroyTimerQueue();
    void InitializeTimerQueue(const std::list<std::u16string>& subscriptionIds, bool agingPass);
    HRESULT UnSchedule(const std::u16string& subscriptionId, bool removeFromStore);
    void OnRun(qv::WorkerThread::Control& control);
    uint32_t RealignNodeList();
    void Refresh(bool reload);
    void AddItem();
    void UpdateHeadNode();
    void SendNotification(std::list<std::unique_ptr<ScheduleNode>>::iterator at);
    bool GetmilliSecondFromDateTime(const LocalTime& when, uint32_t* ms);
    bool UpdateTimerLifeandTickCount();
    void Erase(std::list<std::unique_ptr<ScheduleNode>>::iterator at);
    uint32_t Tick();

    // The turn of adds and removes from callers: taken before a change, given
    // back by the thread once it has applied it, or by the caller when no
    // thread runs. False when it did not come in time.
    bool TakeTurn();
    void GiveTurn();
    void Wake();

    std::recursive_mutex lock_;  // the schedule, the pending node, the aging ends, the timer life
    int state_ = 0;              // 0 not initialised, 3 initialised
    std::u16string lockName_;
    std::unique_ptr<ScheduleNode> pending_;
    std::list<std::unique_ptr<ScheduleNode>> list_;
    ScheduleNode* fired_ = nullptr;  // the schedule node the last wait ended by firing
    std::map<std::u16string, LocalTime> agingEnd_;
    uint32_t life_ = 0, lastTick_ = 0, endOfEpoch_ = 0xFFFFFFFF;
    // The running thread; null while none runs. A stop hands it over to be
    // joined outside lock_, which it takes.
    std::unique_ptr<qv::WorkerThread> worker_;
    std::function<uint32_t()> tick_;

    std::mutex eventLock_;  // the turn
    std::condition_variable turnCv_;
    bool turnFree_ = true;
};

}  // namespace events
