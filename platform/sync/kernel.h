// Kernel objects behind HANDLE, shared by sync, proc and fs (not for
// components). A handle owns a reference to its object, so an object lives
// while any handle, view or waiter still uses it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include "sync/sync.h"

namespace qv::sync {

class Object {
public:
    virtual ~Object() = default;
    virtual bool Waitable() const { return true; }
    // A token taken when a wait starts (manual events: their pulse count).
    virtual uint32_t WaitToken() { return 0; }
    // Takes the object if it is signalled: WAIT_OBJECT_0, WAIT_ABANDONED, or
    // WAIT_TIMEOUT when it is not signalled now.
    virtual DWORD TryAcquire(uint32_t token) = 0;
    // Gives back what TryAcquire took (when WaitForMultipleObjects cannot take all).
    virtual void Undo(DWORD /*result*/) {}
    // The futex word that changes whenever the object may have become signalled.
    virtual std::atomic<uint32_t>* ChangeWord() = 0;
    // Changes that do not touch the change word (an owner's death) need polling.
    virtual bool NeedsPolling() const { return false; }
    // Waiters announce themselves so that state changes wake them only when needed.
    virtual void AddWaiter(int /*delta*/) {}
    // A single wait; the default uses the generic loop.
    virtual DWORD WaitOne(DWORD ms);
};

// Not waitable (file searches, mappings).
class PlainObject : public Object {
public:
    bool Waitable() const override { return false; }
    DWORD TryAcquire(uint32_t) override { return WAIT_FAILED; }
    std::atomic<uint32_t>* ChangeWord() override { return nullptr; }
};

// A new handle for obj; never null.
HANDLE NewHandle(std::shared_ptr<Object> obj);
// The object behind a handle, or null for a closed or invalid handle.
std::shared_ptr<Object> FromHandle(HANDLE h);
template <class T> std::shared_ptr<T> FromHandleAs(HANDLE h) { return std::dynamic_pointer_cast<T>(FromHandle(h)); }
// Drops a handle; false when it was not valid.
bool DropHandle(HANDLE h);

// Futex helpers (shared futexes, so they work in shared memory too).
// Waits while *word == expected, at most until deadlineMs of GetTickCount64
// (UINT64_MAX: no limit).
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint64_t deadlineMs);
void FutexWake(std::atomic<uint32_t>* word);
// Bumps the change word and wakes every waiter on it.
inline void Signal(std::atomic<uint32_t>* word) { word->fetch_add(1); FutexWake(word); }

// Pseudo-handles of GetCurrentThread / GetCurrentProcess.
#define QV_CURRENT_PROCESS ((HANDLE)(intptr_t)-1)
#define QV_CURRENT_THREAD ((HANDLE)(intptr_t)-2)

// Process objects register a maker so DuplicateHandle of GetCurrentProcess() works.
extern std::shared_ptr<Object> (*g_currentProcessObject)();

}  // namespace qv::sync
