// The pool's members apart from the thread's, so that a module using only
// WorkerThread does not carry the queue's code.
#include <algorithm>
#include <iterator>
#include <utility>
#include "WorkerThread.h"

namespace qv {

WorkerPool::WorkerPool(Options options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(Item item) {
    Worker* started = nullptr;
    WorkerList ended;
    {
        std::lock_guard lock(lock_);
        stopped_ = false;
        queue_.push_back(std::move(item));
        ended = TakeEnded();
        if (live_ < options_.maxWorkers && queue_.size() + busy_ > live_) {
            workers_.push_back(std::make_unique<Worker>());
            started = workers_.back().get();
            ++live_;
        }
    }
    changed_.notify_all();
    for (auto& w : ended) w->thread.Join();
    if (!started) return false;
    try {
        started->thread.Start([this, started](WorkerThread::Control&) { Run(*started); });
        return true;
    } catch (const std::system_error&) {
    }
    {
        std::lock_guard lock(lock_);
        --live_;
        workers_.erase(std::find_if(workers_.begin(), workers_.end(), [&](const auto& w) { return w.get() == started; }));
    }
    changed_.notify_all();
    return false;
}

void WorkerPool::Pause() {
    std::lock_guard lock(lock_);
    paused_ = true;
}

void WorkerPool::Resume() {
    {
        std::lock_guard lock(lock_);
        paused_ = false;
    }
    changed_.notify_all();
}

bool WorkerPool::Stop(std::chrono::milliseconds timeout) {
    std::deque<Item> dropped;  // their captures go outside the lock
    WorkerList ended;
    bool none;
    {
        std::unique_lock lock(lock_);
        stopped_ = true;
        dropped.swap(queue_);
        changed_.notify_all();
        const auto allEnded = [&] { return live_ == 0; };
        if (timeout == WorkerThread::kForever) changed_.wait(lock, allEnded);
        else changed_.wait_for(lock, timeout, allEnded);
        ended = TakeEnded();
        none = workers_.empty();
    }
    for (auto& w : ended) w->thread.Join();
    return none;
}

bool WorkerPool::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    const auto stopped = [&] { return stopped_; };
    if (timeout == WorkerThread::kForever) {
        changed_.wait(lock, stopped);
        return true;
    }
    return changed_.wait_for(lock, timeout, stopped);
}

size_t WorkerPool::Workers() const {
    std::lock_guard lock(lock_);
    return live_;
}

WorkerPool::WorkerList WorkerPool::TakeEnded() {
    WorkerList ended;
    auto keep = std::stable_partition(workers_.begin(), workers_.end(), [](const auto& w) { return !w->ended; });
    std::move(keep, workers_.end(), std::back_inserter(ended));
    workers_.erase(keep, workers_.end());
    return ended;
}

void WorkerPool::Serve() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(lock_);
            changed_.wait(lock, [&] { return stopped_ || (!paused_ && !queue_.empty()); });
            if (stopped_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
        }
        item();
        item = nullptr;
        std::lock_guard lock(lock_);
        --busy_;
    }
}

void WorkerPool::Run(Worker& w) {
    if (options_.thread) options_.thread([this] { Serve(); });
    else Serve();
    {
        std::lock_guard lock(lock_);
        --live_;
        w.ended = true;
    }
    changed_.notify_all();
}

}  // namespace qv
