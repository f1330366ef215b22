// The handle table, waits, the last-error code and small process-wide calls.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "sync/kernel.h"

namespace qv::sync {

std::shared_ptr<Object> (*g_currentProcessObject)() = nullptr;

namespace {

struct HandleTable {
    std::shared_mutex lock;
    std::unordered_map<HANDLE, std::shared_ptr<Object>> map;
    // Handle values are never reused, so a stale handle stays invalid.
    uintptr_t next = 0x10000;
};

HandleTable& Table() {
    static HandleTable* table = [] {
        auto* t = new HandleTable;  // outlives static destructors
        // Keep the table usable in a child forked while another thread held it.
        // The child has one thread and a new thread id, which an rwlock
        // taken in the parent would not recognise: it gets a fresh lock.
        pthread_atfork([] { Table().lock.lock(); }, [] { Table().lock.unlock(); },
                       [] { new (&Table().lock) std::shared_mutex; });
        return t;
    }();
    return *table;
}

thread_local DWORD t_lastError = 0;

timespec Relative(uint64_t ms) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return ts;
}

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif
struct FutexWaitv {
    uint64_t val;
    uint64_t uaddr;
    uint32_t flags;
    uint32_t reserved;
};
std::atomic<bool> g_noWaitv{false};

// Waits until any word differs from its snapshot or the deadline passes.
void WaitWords(const std::vector<std::atomic<uint32_t>*>& words, const std::vector<uint32_t>& snap, uint64_t deadline) {
    uint64_t now = GetTickCount64();
    if (deadline <= now) return;
    if (words.size() == 1) {
        FutexWait(words[0], snap[0], deadline);
        return;
    }
    if (!g_noWaitv.load(std::memory_order_relaxed)) {
        std::vector<FutexWaitv> v(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            v[i].val = snap[i];
            v[i].uaddr = reinterpret_cast<uint64_t>(words[i]);
            v[i].flags = 2;  // FUTEX2_SIZE_U32, shared
            v[i].reserved = 0;
        }
        timespec abs;
        timespec* pabs = nullptr;
        if (deadline != UINT64_MAX) {
            clock_gettime(CLOCK_MONOTONIC, &abs);
            uint64_t rel = deadline - now;
            abs.tv_sec += static_cast<time_t>(rel / 1000);
            abs.tv_nsec += static_cast<long>((rel % 1000) * 1000000);
            if (abs.tv_nsec >= 1000000000) { abs.tv_sec++; abs.tv_nsec -= 1000000000; }
            pabs = &abs;
        }
        long r = syscall(SYS_futex_waitv, v.data(), static_cast<unsigned>(v.size()), 0u, pabs, CLOCK_MONOTONIC);
        if (r >= 0 || errno != ENOSYS) return;
        g_noWaitv = true;
    }
    // Without futex_waitv: short slices on the first word.
    FutexWait(words[0], snap[0], std::min(deadline, now + 5));
}

struct WaiterScope {
    std::vector<std::shared_ptr<Object>>& objs;
    explicit WaiterScope(std::vector<std::shared_ptr<Object>>& o) : objs(o) { for (auto& x : objs) x->AddWaiter(1); }
    ~WaiterScope() { for (auto& x : objs) x->AddWaiter(-1); }
};

DWORD WaitLoop(std::vector<std::shared_ptr<Object>>& objs, bool all, DWORD ms) {
    uint64_t deadline = ms == INFINITE ? UINT64_MAX : GetTickCount64() + ms;
    std::vector<uint32_t> tokens(objs.size());
    std::vector<std::atomic<uint32_t>*> words(objs.size());
    std::vector<uint32_t> snap(objs.size());
    bool poll = false;
    for (size_t i = 0; i < objs.size(); ++i) {
        tokens[i] = objs[i]->WaitToken();
        words[i] = objs[i]->ChangeWord();
        poll = poll || objs[i]->NeedsPolling();
    }
    WaiterScope scope(objs);
    unsigned pollMs = 1;
    for (;;) {
        for (size_t i = 0; i < objs.size(); ++i) snap[i] = words[i]->load();
        if (!all) {
            for (size_t i = 0; i < objs.size(); ++i) {
                DWORD r = objs[i]->TryAcquire(tokens[i]);
                if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                if (r == WAIT_ABANDONED) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
                if (r == WAIT_FAILED) return WAIT_FAILED;
            }
        } else {
            std::vector<DWORD> got;
            long abandoned = -1;
            bool ok = true;
            for (size_t i = 0; i < objs.size(); ++i) {
                DWORD r = objs[i]->TryAcquire(tokens[i]);
                if (r == WAIT_FAILED || r == WAIT_TIMEOUT) {
                    for (size_t k = got.size(); k-- > 0;) objs[k]->Undo(got[k]);
                    if (r == WAIT_FAILED) return WAIT_FAILED;
                    ok = false;
                    break;
                }
                if (r == WAIT_ABANDONED && abandoned < 0) abandoned = static_cast<long>(i);
                got.push_back(r);
            }
            if (ok) return abandoned >= 0 ? WAIT_ABANDONED_0 + static_cast<DWORD>(abandoned) : WAIT_OBJECT_0;
            // Undoing may have bumped change words; take fresh snapshots so
            // the wait below sleeps until something else changes.
            for (size_t i = 0; i < objs.size(); ++i) snap[i] = words[i]->load();
        }
        uint64_t now = GetTickCount64();
        if (now >= deadline) return WAIT_TIMEOUT;
        uint64_t until = deadline;
        if (poll || all) {
            // An owner's death and racing takers do not show on the change
            // words: look again after a short while, backing off to 50 ms.
            until = std::min(until, now + pollMs);
            pollMs = std::min(pollMs * 2, 50u);
        }
        WaitWords(words, snap, until);
    }
}

}  // namespace

DWORD Object::WaitOne(DWORD ms) {
    std::vector<std::shared_ptr<Object>> objs{std::shared_ptr<Object>(std::shared_ptr<Object>{}, this)};
    return WaitLoop(objs, false, ms);
}

HANDLE NewHandle(std::shared_ptr<Object> obj) {
    auto& t = Table();
    std::unique_lock<std::shared_mutex> g(t.lock);
    HANDLE h = reinterpret_cast<HANDLE>(t.next);
    t.next += 4;
    t.map.emplace(h, std::move(obj));
    return h;
}

std::shared_ptr<Object> FromHandle(HANDLE h) {
    if (!h) return nullptr;
    auto& t = Table();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.map.find(h);
    return it == t.map.end() ? nullptr : it->second;
}

bool DropHandle(HANDLE h) {
    std::shared_ptr<Object> victim;  // destroyed outside the lock
    auto& t = Table();
    std::unique_lock<std::shared_mutex> g(t.lock);
    auto it = t.map.find(h);
    if (it == t.map.end()) return false;
    victim = std::move(it->second);
    t.map.erase(it);
    g.unlock();
    return true;
}

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint64_t deadlineMs) {
    timespec ts;
    timespec* pts = nullptr;
    if (deadlineMs != UINT64_MAX) {
        uint64_t now = GetTickCount64();
        if (deadlineMs <= now) return;
        ts = Relative(deadlineMs - now);
        pts = &ts;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, pts, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace qv::sync

using namespace qv::sync;

extern "C" {

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    auto obj = FromHandle(h);
    if (!obj || !obj->Waitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return obj->WaitOne(ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Object>> objs;
    for (DWORD i = 0; i < count; ++i) {
        auto obj = FromHandle(handles[i]);
        if (!obj || !obj->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (waitAll && std::find(objs.begin(), objs.end(), obj) != objs.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // one object twice
            return WAIT_FAILED;
        }
        objs.push_back(std::move(obj));
    }
    return WaitLoop(objs, waitAll != 0, ms);
}

BOOL CloseHandle(HANDLE h) {
    if (h == QV_CURRENT_PROCESS || h == QV_CURRENT_THREAD) return TRUE;
    if (!DropHandle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        for (;;) pause();
    }
    timespec ts = Relative(ms);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

ULONGLONG GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

}  // extern "C"
