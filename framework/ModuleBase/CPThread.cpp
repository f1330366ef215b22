/*
 * Runs a procedure on a worker thread that its owner can start, ask to stop, wait for and start
 * again once it has ended. control_ serialises Start, Stop and Wait, while lock_ guards what Run
 * shares with other threads. phase_ goes from -1 (starting) to 1 (running) to 0 (ended).
 */
#include "CPThread.h"
#include <pthread.h>
#include <system_error>
#include "com/com.h"
#include "common/Logging.h"
#include "sync/sync.h"

CPThread::CPThread(Procedure procedure) : procedure_(std::move(procedure)) {}

// Allows 10 x 100 ms, one second, then waits without limit, because Run still uses this object's
// members.
CPThread::~CPThread() {
    if (Stop(10) == S_OK) return;
    QV_LOG(1, "CPThread::~CPThread: thread procedure ignores the stop request - waiting for it");
    worker_.Join();
}

HRESULT CPThread::Start() {
    std::lock_guard control(control_);
    if (!procedure_ || worker_.Running()) return E_FAIL;
    {
        // Without this reset, a second Start would see the previous run's flag and not wait.
        std::lock_guard lock(lock_);
        begun_ = false;
    }
    phase_ = -1;
    try {
        worker_.Start([this](qv::WorkerThread::Control&) { Run(); });
    } catch (const std::system_error&) {
        phase_ = 0;
        return E_FAIL;
    }
    // Run has recorded its thread id and handle before this wait ends, though a short procedure
    // may already have cleared them again.
    std::unique_lock lock(lock_);
    begunCv_.wait(lock, [&] { return begun_; });
    return S_OK;
}

void CPThread::Run() {
    {
        std::lock_guard lock(lock_);
        threadId_ = GetCurrentThreadId();
        handle_ = static_cast<uintptr_t>(pthread_self());
        begun_ = true;
    }
    begunCv_.notify_all();
    int32_t expected = -1;
    phase_.compare_exchange_strong(expected, 1);
    // CoUninitialize must match a successful call only, and S_FALSE counts as one.
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
        // Runs without lock_, so the procedure may call SetResult, but its return value then
        // overwrites that. If it throws, result_ stays as it was.
        const int32_t value = procedure_(*this);
        std::lock_guard lock(lock_);
        result_ = value;
    } catch (...) {
        QV_LOG(1, "CPThread::ThreadProc: error thread procedure threw an exception - terminating!!!");
    }
    if (apartment) CoUninitialize();
    std::lock_guard lock(lock_);
    phase_ = 0;
    threadId_ = 0;
    handle_ = 0;
}

// Holds control_ for the whole wait, so a concurrent Start or Wait blocks. After a timeout the
// thread is still running.
HRESULT CPThread::Stop(uint32_t waitCount) {
    std::lock_guard control(control_);
    worker_.RequestStop();  // only while the procedure runs
    return worker_.Join(std::chrono::milliseconds(100) * waitCount) ? S_OK : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

bool CPThread::Wait(std::chrono::milliseconds timeout) {
    std::lock_guard control(control_);
    return worker_.Join(timeout);
}

int32_t CPThread::State() const {
    const int32_t phase = phase_.load();
    if (phase == 0) return 0;
    // -1 therefore means either starting or asked to stop.
    return worker_.StopRequested() ? -1 : phase;
}

int32_t CPThread::Result() const {
    std::lock_guard lock(lock_);
    return result_;
}

void CPThread::SetResult(int32_t value) {
    std::lock_guard lock(lock_);
    result_ = value;
}

bool CPThread::HasThread() const { return worker_.Running(); }

bool CPThread::WaitForStop(std::chrono::milliseconds timeout) { return worker_.WaitForStop(timeout); }

intptr_t CPThread::GetProperty(int id) const {
    switch (id) {
    case kState: return State();
    case kResult: return Result();
    case kThreadId: return static_cast<intptr_t>(ThreadId());
    case kHandle: return static_cast<intptr_t>(Handle());
    default: throw -1;
    }
}

void CPThread::PutProperty(int id, intptr_t value) {
    if (id != kResult) throw -1;
    SetResult(static_cast<int32_t>(value));
}
