#include "TimerQueue.h"
#include <pthread.h>

namespace qv {

namespace {
// The queue whose thread this is, so its callbacks neither wait for
// themselves nor start the thread they run on.
thread_local const TimerQueue* tQueue = nullptr;
}  // namespace

TimerQueue::~TimerQueue() { Stop(); }

bool TimerQueue::OnQueueThread() const { return tQueue == this; }

TimerQueue::Id TimerQueue::Schedule(std::chrono::milliseconds delay, Callback callback, std::chrono::milliseconds period) {
    Id id;
    {
        std::lock_guard lock(lock_);
        id = next_++;
        timers_.emplace(id, Timer{std::move(callback), Clock::now() + delay, period});
    }
    if (!OnQueueThread()) {
        std::lock_guard control(control_);
        // A queue stopped by its own callback may still be ending.
        if (worker_.StopRequested()) worker_.Join();
        worker_.Start([this](WorkerThread::Control& c) { Run(c); });  // false while it runs
    }
    worker_.Wake();
    return id;
}

bool TimerQueue::Rearm(Id id, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(lock_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return false;
        it->second.due = Clock::now() + delay;
        if (running_ == id) rearmed_ = true;
    }
    worker_.Wake();
    return true;
}

bool TimerQueue::Cancel(Id id) {
    std::unique_lock lock(lock_);
    if (!timers_.erase(id)) return false;
    if (!OnQueueThread()) returned_.wait(lock, [&] { return running_ != id; });
    return true;
}

void TimerQueue::Stop() {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(lock_);
        timers_.clear();
    }
    // From a callback the thread ends once it returns, and is joined later.
    if (OnQueueThread()) {
        worker_.RequestStop();
        return;
    }
    worker_.Stop();
    // What a last callback scheduled goes too.
    std::lock_guard lock(lock_);
    timers_.clear();
}

void TimerQueue::Run(WorkerThread::Control& control) {
    tQueue = this;
    if (threadName_) pthread_setname_np(pthread_self(), threadName_);
    std::unique_lock lock(lock_);
    while (!control.StopRequested()) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (next == timers_.end() || it->second.due < next->second.due) next = it;
        const auto now = Clock::now();
        if (next == timers_.end() || next->second.due > now) {
            auto wait = WorkerThread::kForever;
            if (next != timers_.end())
                wait = std::chrono::ceil<std::chrono::milliseconds>(next->second.due - now);
            lock.unlock();
            control.WaitForStopOrWake(wait);
            lock.lock();
            continue;
        }
        const Id id = next->first;
        Callback callback = next->second.callback;
        running_ = id;
        rearmed_ = false;
        lock.unlock();
        callback();
        lock.lock();
        auto it = timers_.find(id);
        if (it != timers_.end() && !rearmed_) {
            if (it->second.period.count() > 0) it->second.due = Clock::now() + it->second.period;
            else timers_.erase(it);
        }
        running_ = 0;
        returned_.notify_all();
    }
    tQueue = nullptr;
}

}  // namespace qv
