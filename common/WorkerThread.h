// qv::WorkerThread: one thread an owner starts with a procedure, asks to
// stop, wakes and waits for. No thread outlives its WorkerThread: the
// destructor asks for the stop and joins. Each start gets a run state of its
// own, shared with its thread, so a thread that stops itself (and is
// detached) never touches a later run's flags. The procedure catches its own
// exceptions, as on any thread. Start, Join and Stop are the owner's, one call
// at a time; the rest may be called from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

class WorkerThread {
public:
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

    // What the procedure sees of its own run.
    class Control {
    public:
        bool StopRequested() const;
        // Returns once the stop is asked for, or after timeout: true when it is.
        bool WaitForStop(std::chrono::milliseconds timeout);
        // Returns once the stop is asked for or the owner wakes the thread, or
        // after timeout: true when stopped or woken. Takes the wake-up, so a
        // wake given while the procedure works ends its next wait at once.
        bool WaitForStopOrWake(std::chrono::milliseconds timeout);

    private:
        friend class WorkerThread;
        template <class Pred>
        bool WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred pred);

        mutable std::mutex lock_;
        std::condition_variable changed_;
        bool stop_ = false;
        bool wake_ = false;
        bool finished_ = false;
        bool started_ = false;  // the owner holds the thread: a stop from it may detach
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
    // detaches, and the thread ends once the procedure returns.
    void Stop();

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

}  // namespace qv
