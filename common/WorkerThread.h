// qv::WorkerThread: one thread an owner starts with a procedure, asks to
// stop, wakes and waits for. No thread outlives its WorkerThread but one let
// go by Detach: the destructor asks for the stop and joins. Each start gets a
// run state of its own, shared with its thread, so a thread that stops itself
// (and is detached) never touches a later run's flags. The procedure catches
// its own exceptions, as on any thread. Start, Join, Stop and Detach are the
// owner's, one call at a time; the rest may be called from any thread.
//
// qv::WorkerPool, below: up to a fixed number of such threads taking queued
// items in order.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "base/types.h"

namespace qv {

class WorkerThread {
public:
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

    // How a wait on a platform event ended.
    enum class Woken { kTimeout, kStop, kEvent, kFailed };

    // What the procedure sees of its own run.
    class Control {
    public:
        ~Control();
        bool StopRequested() const;
        // Returns once the stop is asked for, or after timeout: true when it is.
        bool WaitForStop(std::chrono::milliseconds timeout);
        // Returns once the stop is asked for or the owner wakes the thread, or
        // after timeout: true when stopped or woken. Takes the wake-up, so a
        // wake given while the procedure works ends its next wait at once.
        bool WaitForStopOrWake(std::chrono::milliseconds timeout);
        // Returns once the stop is asked for or event (a kernel event, named
        // or not) is set, or after timeout; the stop wins over a set event,
        // which is then left as it is. kFailed for a handle that cannot be
        // waited on.
        Woken WaitForStopOrEvent(HANDLE event, std::chrono::milliseconds timeout);

    private:
        friend class WorkerThread;
        template <class Pred>
        bool WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred pred);

        mutable std::mutex lock_;
        std::condition_variable changed_;
        bool stop_ = false;
        bool wake_ = false;
        bool finished_ = false;
        bool started_ = false;   // the owner holds the thread: a stop from it may detach
        bool detached_ = false;  // the thread holds the module until the procedure returns
        HANDLE stopEvent_ = nullptr;  // set with stop_; made by the first event wait
    };
    using Procedure = std::function<void(Control&)>;

    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs procedure on a new thread, joining a finished one first: false
    // (nothing started) while the last procedure still runs. Throws
    // std::system_error when no thread can be made.
    bool Start(Procedure procedure);
    // Asks a running procedure to stop; the request stands until the next start.
    void RequestStop();
    void Wake();
    // Waits up to timeout for the procedure to return and joins the thread:
    // true when no thread is left. On the worker thread itself it cannot
    // return true before the timeout.
    bool Join(std::chrono::milliseconds timeout = kForever);
    // Asks for the stop and joins; called on the worker thread itself it
    // detaches, as Detach does.
    void Stop();
    // Asks for the stop and lets a running procedure's thread go without
    // waiting, for an owner that must not wait for it (a procedure whose
    // hand-over may wait for the owner's thread); one that has returned is
    // joined. The procedure must hold what it uses; the thread holds the
    // module until the procedure returns, so its code stays loaded.
    void Detach();

    // A thread was started and is not joined yet (the owner's).
    bool Joinable() const { return thread_.joinable(); }
    // The procedure has not returned yet.
    bool Running() const;
    // For the last run (false before the first).
    bool StopRequested() const { return Current()->StopRequested(); }
    bool WaitForStop(std::chrono::milliseconds timeout) { return Current()->WaitForStop(timeout); }

private:
    std::shared_ptr<Control> Current() const;
    // Raises a flag of a run whose procedure has not returned.
    void Signal(bool Control::*flag);

    mutable std::mutex runLock_;     // guards the pointer run_, not the run
    std::shared_ptr<Control> run_;   // finished before the first start
    std::thread thread_;
};

// Up to a fixed number of worker threads taking queued items in order. A
// worker is started with an item while the items queued and running
// outnumber the workers, and then waits for the next until the pool stops.
// A stop drops the queued items; a later Submit runs the pool again, and a
// worker still busy at the stop then carries on. No worker outlives the
// pool: its destructor stops it and joins them all. Items catch their own
// exceptions; none calls Stop.
class WorkerPool {
public:
    using Item = std::function<void()>;
    struct Options {
        size_t maxWorkers = 1;
        // Runs on each worker thread around serve, which takes items until
        // the pool stops; unset, the thread only serves.
        std::function<void(const std::function<void()>& serve)> thread;
    };

    explicit WorkerPool(Options options);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues item, ending a stop, and starts a worker if one is due: whether
    // one was started (not when no thread can be made; the item stays queued).
    bool Submit(Item item);
    // Holds the queued items back from the workers until Resume.
    void Pause();
    void Resume();
    // Drops the queued items and asks the workers to end, waiting up to
    // timeout: true when none is left. One busy with an item ends after it
    // and is joined by the next Submit or Stop.
    bool Stop(std::chrono::milliseconds timeout = WorkerThread::kForever);
    // For a worker: returns once the pool stops, or after timeout: true when it has.
    bool WaitForStop(std::chrono::milliseconds timeout);
    // Workers started that have not ended.
    size_t Workers() const;

private:
    struct Worker {
        WorkerThread thread;
        bool ended = false;  // its procedure is done: it may be joined
    };
    using WorkerList = std::vector<std::unique_ptr<Worker>>;
    void Serve();
    void Run(Worker& w);
    // The ended workers, taken out of workers_ to be joined outside the lock.
    WorkerList TakeEnded();

    const Options options_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    WorkerList workers_;
    size_t live_ = 0;  // workers not ended
    size_t busy_ = 0;  // workers running an item
    bool stopped_ = false;
    bool paused_ = false;
};

}  // namespace qv
