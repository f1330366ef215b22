#include "WorkerThread.h"
#include <algorithm>
#include <iterator>
#include <utility>
#include "com/object.h"
#include "sync/sync.h"

namespace qv {

template <class Pred>
bool WorkerThread::Control::WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred pred) {
    // A deadline of now + max would overflow the clock.
    if (timeout == kForever) {
        changed_.wait(lock, pred);
        return true;
    }
    return changed_.wait_for(lock, timeout, pred);
}

WorkerThread::Control::~Control() {
    if (stopEvent_) CloseHandle(stopEvent_);
}

bool WorkerThread::Control::StopRequested() const {
    std::lock_guard lock(lock_);
    return stop_;
}

bool WorkerThread::Control::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return WaitLocked(lock, timeout, [&] { return stop_; });
}

bool WorkerThread::Control::WaitForStopOrWake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    const bool ended = WaitLocked(lock, timeout, [&] { return stop_ || wake_; });
    wake_ = false;
    return ended;
}

WorkerThread::Woken WorkerThread::Control::WaitForStopOrEvent(HANDLE event, std::chrono::milliseconds timeout) {
    HANDLE handles[2] = {nullptr, event};
    {
        std::lock_guard lock(lock_);
        if (stop_) return Woken::kStop;
        if (!stopEvent_) stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stopEvent_) return Woken::kFailed;
        handles[0] = stopEvent_;
    }
    const DWORD ms = timeout == kForever ? INFINITE
                                         : static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    // The stop comes first, so it wins when both are set.
    switch (WaitForMultipleObjects(2, handles, FALSE, ms)) {
    case WAIT_OBJECT_0: return Woken::kStop;
    case WAIT_OBJECT_0 + 1:
    case WAIT_ABANDONED_0 + 1: return Woken::kEvent;
    case WAIT_TIMEOUT: return Woken::kTimeout;
    default: return Woken::kFailed;
    }
}

WorkerThread::WorkerThread() : run_(std::make_shared<Control>()) { run_->finished_ = true; }

WorkerThread::~WorkerThread() { Stop(); }

std::shared_ptr<WorkerThread::Control> WorkerThread::Current() const {
    std::lock_guard lock(runLock_);
    return run_;
}

bool WorkerThread::Start(Procedure procedure) {
    if (thread_.joinable()) {
        if (Running()) return false;
        thread_.join();
    }
    // Published first, so a stop or wake right after the start is not lost.
    auto run = std::make_shared<Control>();
    std::shared_ptr<Control> last;
    {
        std::lock_guard lock(runLock_);
        last = std::exchange(run_, run);
    }
    try {
        thread_ = std::thread([run, procedure = std::move(procedure)]() mutable {
            {
                std::unique_lock lock(run->lock_);
                run->changed_.wait(lock, [&] { return run->started_; });
            }
            procedure(*run);
            // What it holds goes before a join returns, and while a detached
            // thread still holds the module.
            procedure = nullptr;
            bool detached;
            {
                std::lock_guard lock(run->lock_);
                run->finished_ = true;
                detached = run->detached_;
            }
            run->changed_.notify_all();
            if (detached) --ModuleLockCount();
        });
    } catch (...) {
        std::lock_guard lock(runLock_);
        run_ = std::move(last);
        throw;
    }
    {
        std::lock_guard lock(run->lock_);
        run->started_ = true;
    }
    run->changed_.notify_all();
    return true;
}

void WorkerThread::Signal(bool Control::*flag) {
    auto run = Current();
    {
        std::lock_guard lock(run->lock_);
        if (run->finished_) return;
        (*run).*flag = true;
        if (flag == &Control::stop_ && run->stopEvent_) SetEvent(run->stopEvent_);
    }
    run->changed_.notify_all();
}

void WorkerThread::RequestStop() { Signal(&Control::stop_); }

void WorkerThread::Wake() { Signal(&Control::wake_); }

bool WorkerThread::Running() const {
    auto run = Current();
    std::lock_guard lock(run->lock_);
    return !run->finished_;
}

bool WorkerThread::Join(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    auto run = Current();
    {
        std::unique_lock lock(run->lock_);
        if (!run->WaitLocked(lock, timeout, [&] { return run->finished_; })) return false;
    }
    thread_.join();
    return true;
}

void WorkerThread::Stop() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return Detach();
    RequestStop();
    Join();
}

void WorkerThread::Detach() {
    RequestStop();
    if (!thread_.joinable()) return;
    auto run = Current();
    {
        std::lock_guard lock(run->lock_);
        if (!run->finished_) {
            ++ModuleLockCount();
            run->detached_ = true;
            thread_.detach();
            return;
        }
    }
    thread_.join();
}

}  // namespace qv
