// qv::TimerQueue: callbacks run at their due time, one at a time, on one
// worker thread the queue starts on first use and joins when it stops. A
// timer is one-shot or periodic (again each period after its callback
// returns), and may be re-armed or cancelled from any thread, its own
// callback among them. Callbacks catch their own exceptions.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include "WorkerThread.h"

namespace qv {

class TimerQueue {
public:
    using Id = uint64_t;
    using Callback = std::function<void()>;

    TimerQueue() = default;
    // The thread's name (at most 15 characters): without one it keeps the
    // name of the thread that started it.
    explicit TimerQueue(const char* threadName) : threadName_(threadName) {}
    ~TimerQueue();  // Stop(); never from a callback
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Runs callback after delay, and with a period again each period after it
    // returns; timers due together run in the order they were scheduled.
    // Returns the timer's id (never 0). Throws std::system_error when the
    // thread cannot be made.
    Id Schedule(std::chrono::milliseconds delay, Callback callback,
                std::chrono::milliseconds period = std::chrono::milliseconds(0));
    // Moves the next run to delay from now, the period kept; a one-shot timer
    // re-armed from its own callback runs again. False when the timer is gone.
    bool Rearm(Id id, std::chrono::milliseconds delay);
    // The timer does not run again; a run in progress on the queue's thread
    // is waited for unless its own callback cancels. False when it is gone.
    bool Cancel(Id id);
    // Drops every timer and ends the thread once a running callback returns;
    // from a callback it returns at once. Scheduling again starts anew.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Callback callback;
        Clock::time_point due;
        std::chrono::milliseconds period;
    };
    void Run(WorkerThread::Control& control);
    bool OnQueueThread() const;

    std::mutex lock_;                  // the timers and the running one
    std::condition_variable returned_;  // a callback returned
    std::map<Id, Timer> timers_;       // by id, so ties run in scheduling order
    Id next_ = 1;
    Id running_ = 0;                   // whose callback runs now
    bool rearmed_ = false;             // the running one was re-armed meanwhile
    const char* threadName_ = nullptr;
    std::mutex control_;               // the owner's calls on worker_
    WorkerThread worker_;
};

}  // namespace qv
