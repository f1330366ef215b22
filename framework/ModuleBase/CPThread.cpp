#include "CPThread.h"
#include <system_error>
#include "com/com.h"
#include "common/Logging.h"
#include "sync/sync.h"

CPThread::CPThread(Procedure procedure) : procedure_(std::move(procedure)) {}

CPThread::~CPThread() {
    if (Stop(10) == S_OK) return;
    QV_LOG(1, "CPThread::~CPThread: thread procedure ignores the stop request - waiting for it");
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return finished_; });
    ReapLocked(lock);
}

HRESULT CPThread::Start() {
    std::lock_guard control(control_);
    std::unique_lock lock(lock_);
    if (!procedure_) return E_FAIL;
    if (thread_.joinable()) {
        if (!finished_) return E_FAIL;
        ReapLocked(lock);
    }
    stop_ = false;
    phase_ = -1;
    finished_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
        // Run clears it under lock_, which is held here, so never before this.
        handle_ = static_cast<uintptr_t>(thread_.native_handle());
    } catch (const std::system_error&) {
        phase_ = 0;
        finished_ = true;
        return E_FAIL;
    }
    changed_.wait(lock, [&] { return threadId_.load() != 0 || finished_; });
    return S_OK;
}

void CPThread::Run() {
    {
        std::lock_guard lock(lock_);
        threadId_ = GetCurrentThreadId();
    }
    changed_.notify_all();
    int32_t expected = -1;
    phase_.compare_exchange_strong(expected, 1);
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
        const int32_t value = procedure_(*this);
        std::lock_guard lock(lock_);
        result_ = value;
    } catch (...) {
        QV_LOG(1, "CPThread::ThreadProc: error thread procedure threw an exception - terminating!!!");
    }
    if (apartment) CoUninitialize();
    {
        std::lock_guard lock(lock_);
        finished_ = true;
        phase_ = 0;
        threadId_ = 0;
        handle_ = 0;
    }
    changed_.notify_all();
}

void CPThread::ReapLocked(std::unique_lock<std::mutex>&) {
    // The thread touches nothing of ours once finished_ is set.
    if (thread_.joinable()) thread_.join();
}

HRESULT CPThread::Stop(uint32_t waitCount) {
    std::lock_guard control(control_);
    std::unique_lock lock(lock_);
    if (!thread_.joinable()) return S_OK;
    if (!finished_) {
        stop_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(100) * waitCount, [&] { return finished_; });
        if (!finished_) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    ReapLocked(lock);
    return S_OK;
}

bool CPThread::Wait(std::chrono::milliseconds timeout) {
    std::lock_guard control(control_);
    std::unique_lock lock(lock_);
    if (!thread_.joinable()) return true;
    if (!changed_.wait_for(lock, timeout, [&] { return finished_; })) return false;
    ReapLocked(lock);
    return true;
}

int32_t CPThread::State() const {
    const int32_t phase = phase_.load();
    if (phase == 0) return 0;
    return stop_.load() ? -1 : phase;
}

int32_t CPThread::Result() const {
    std::lock_guard lock(lock_);
    return result_;
}

void CPThread::SetResult(int32_t value) {
    std::lock_guard lock(lock_);
    result_ = value;
}

bool CPThread::HasThread() const {
    std::lock_guard lock(lock_);
    return thread_.joinable() && !finished_;
}

bool CPThread::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return stop_.load(); });
}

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
