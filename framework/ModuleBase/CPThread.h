// A worker thread an owner starts, asks to stop and waits for. The
// procedure runs in the multithreaded apartment and returns when State()
// reads -1 (or WaitForStop says so). No thread outlives its CPThread: the
// destructor asks for the stop and waits for the procedure to return, since
// a thread cannot be cut off safely in the middle of its work.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include "base/hresult.h"
#include "common/WorkerThread.h"

class CPThread {
public:
    // The owner's context is captured by the procedure itself (a pointer
    // does not fit the 32-bit Result).
    using Procedure = std::function<int32_t(CPThread&)>;

    explicit CPThread(Procedure procedure);
    ~CPThread();
    CPThread(const CPThread&) = delete;
    CPThread& operator=(const CPThread&) = delete;

    // Starts the procedure on a new thread: S_OK; E_FAIL while a thread
    // runs, without a procedure or when no thread can be made.
    HRESULT Start();
    // Asks the procedure to stop and waits up to waitCount x 100 ms for it
    // to return: S_OK once it has (or when none runs), else
    // HRESULT_FROM_WIN32(ERROR_TIMEOUT) with the request left standing.
    HRESULT Stop(uint32_t waitCount = 10);
    // Waits up to timeout for the procedure to return by itself: true once
    // no thread runs.
    bool Wait(std::chrono::milliseconds timeout);

    // 0 idle, -1 start pending or stop requested, 1 running.
    int32_t State() const;
    // Before the run the owner's value; after it what the procedure returned.
    int32_t Result() const;
    void SetResult(int32_t value);
    // The running thread's id, 0 when none.
    uint32_t ThreadId() const { return threadId_.load(); }
    // The running thread's native handle, 0 when none.
    uintptr_t Handle() const { return handle_.load(); }
    bool HasThread() const;

    // For the procedure: true when the stop has been asked for; returns as
    // soon as it is, or after timeout.
    bool WaitForStop(std::chrono::milliseconds timeout);
    bool StopRequested() const { return worker_.StopRequested(); }

    // The members by number, as the shared property scheme reaches them:
    // only Result may be written; any other number, or a write to a
    // read-only one, throws -1.
    enum PropertyId { kState = 1, kResult = 2, kThreadId = 3, kHandle = 4 };
    intptr_t GetProperty(int id) const;
    void PutProperty(int id, intptr_t value);

private:
    void Run();

    Procedure procedure_;
    std::atomic<int32_t> phase_{0};  // 0 idle, -1 pending, 1 running
    std::atomic<uint32_t> threadId_{0};
    std::atomic<uintptr_t> handle_{0};
    int32_t result_ = 0;
    mutable std::mutex lock_;        // result_ and begun_
    bool begun_ = false;             // the thread has its id
    std::condition_variable begunCv_;
    std::mutex control_;             // one owner call at a time
    qv::WorkerThread worker_;        // last: joined before the rest goes
};
