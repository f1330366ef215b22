// Threads with waitable handles and exit codes, and handle duplication.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "sync/kernel.h"

namespace qv::sync {
namespace {

class ThreadObj final : public Object {
public:
    DWORD TryAcquire(uint32_t) override { return done.load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    std::atomic<uint32_t>* ChangeWord() override { return &seq; }
    void Finish(DWORD code) {
        if (done.load()) return;
        exitCode = code;
        done = 1;
        Signal(&seq);
    }
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> tid{0};
    std::atomic<uint32_t> resumed{1};
    DWORD exitCode = STILL_ACTIVE;
    LPTHREAD_START_ROUTINE fn = nullptr;
    LPVOID param = nullptr;
};

// The object of the running thread: set for threads we started, made on
// demand for others; a thread-exit destructor marks it ended.
struct CurrentThread {
    std::shared_ptr<ThreadObj> obj;
    ~CurrentThread() {
        if (obj) obj->Finish(0);
    }
};
thread_local CurrentThread t_current;

std::shared_ptr<ThreadObj> CurrentObject() {
    if (!t_current.obj) {
        t_current.obj = std::make_shared<ThreadObj>();
        t_current.obj->tid = static_cast<uint32_t>(syscall(SYS_gettid));
    }
    return t_current.obj;
}

struct ExitGuard {
    ThreadObj* obj;
    ~ExitGuard() { obj->Finish(obj->exitCode == STILL_ACTIVE ? 0 : obj->exitCode); }
};

void* ThreadMain(void* arg) {
    auto* holder = static_cast<std::shared_ptr<ThreadObj>*>(arg);
    std::shared_ptr<ThreadObj> self = *holder;
    delete holder;
    t_current.obj = self;
    self->tid = static_cast<uint32_t>(syscall(SYS_gettid));
    FutexWake(&self->tid);
    while (self->resumed.load() == 0) FutexWait(&self->resumed, 0, UINT64_MAX);
    ExitGuard guard{self.get()};
    DWORD code = self->fn(self->param);
    self->exitCode = code;
    return nullptr;
}

}  // namespace
}  // namespace qv::sync

using namespace qv::sync;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack, LPTHREAD_START_ROUTINE fn, LPVOID param, DWORD flags, DWORD* threadId) {
    if (!fn) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    auto obj = std::make_shared<ThreadObj>();
    obj->fn = fn;
    obj->param = param;
    if (flags & CREATE_SUSPENDED) obj->resumed = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) pthread_attr_setstacksize(&attr, stack < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : stack);
    auto* holder = new std::shared_ptr<ThreadObj>(obj);
    pthread_t t;
    int rc = pthread_create(&t, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    while (obj->tid.load() == 0) FutexWait(&obj->tid, 0, UINT64_MAX);
    if (threadId) *threadId = obj->tid.load();
    return NewHandle(obj);
}

DWORD ResumeThread(HANDLE thread) {
    auto t = FromHandleAs<ThreadObj>(thread);
    if (!t) { SetLastError(ERROR_INVALID_HANDLE); return static_cast<DWORD>(-1); }
    DWORD was = t->resumed.exchange(1) ? 0 : 1;
    FutexWake(&t->resumed);
    return was;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
    auto t = thread == QV_CURRENT_THREAD ? CurrentObject() : FromHandleAs<ThreadObj>(thread);
    if (!t || !code) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    *code = t->done.load() ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

namespace {
thread_local DWORD t_tid = 0;
struct TidForkReset {
    TidForkReset() { pthread_atfork(nullptr, nullptr, [] { t_tid = 0; }); }
} g_tidForkReset;
}  // namespace

DWORD GetCurrentThreadId() {
    if (!t_tid) t_tid = static_cast<DWORD>(syscall(SYS_gettid));
    return t_tid;
}

HANDLE GetCurrentThread() { return QV_CURRENT_THREAD; }

void ExitThread(DWORD code) {
    auto self = CurrentObject();
    self->exitCode = code;
    self->Finish(code);
    pthread_exit(nullptr);
}

BOOL DuplicateHandle(HANDLE srcProcess, HANDLE src, HANDLE dstProcess, HANDLE* dst, DWORD, BOOL, DWORD) {
    if (!dst) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    if (srcProcess != QV_CURRENT_PROCESS || dstProcess != QV_CURRENT_PROCESS) {
        SetLastError(ERROR_NOT_SUPPORTED);  // handles do not cross processes here
        return FALSE;
    }
    std::shared_ptr<Object> obj;
    if (src == QV_CURRENT_THREAD) obj = CurrentObject();
    else if (src == QV_CURRENT_PROCESS) obj = g_currentProcessObject ? g_currentProcessObject() : nullptr;
    else obj = FromHandle(src);
    if (!obj) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    *dst = NewHandle(std::move(obj));
    return TRUE;
}

}  // extern "C"
