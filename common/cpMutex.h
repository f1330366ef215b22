// CPMutex (a named kernel mutex shared by threads and processes, created on
// first lock), TraceScope (ENTER/EXIT lines with a per-call GUID) and
// SharedCriticalSection (an in-process lock held through counted copies).
#pragma once
#include <string>
#include "com/com.h"
#include "sync/sync.h"

class CPMutex {
public:
    explicit CPMutex(const char* name);
    virtual ~CPMutex();
    CPMutex(const CPMutex&) = delete;
    CPMutex& operator=(const CPMutex&) = delete;
    // Waits without limit; throws the integer E_FAIL when the mutex cannot be made.
    void Lock();
    void Unlock();
    const char* Name() const { return mName.c_str(); }

private:
    std::string mName;
    HANDLE mHandle = nullptr;
};

// Holds a CPMutex for a scope.
class CPMutexLock {
public:
    explicit CPMutexLock(CPMutex& m) : mMutex(m) { mMutex.Lock(); }
    ~CPMutexLock() { mMutex.Unlock(); }
    CPMutexLock(const CPMutexLock&) = delete;
    CPMutexLock& operator=(const CPMutexLock&) = delete;
private:
    CPMutex& mMutex;
};

class TraceScope {
public:
    TraceScope(const char* function, int line, const char* file);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    // Made on first use: a scope whose lines are not written needs none.
    const char16_t* CallId() const;

private:
    mutable char16_t mCallId[256];
    const char* mFunction;
    const char* mFile;
};
#define QV_TRACE_SCOPE(name) TraceScope qvTraceScope_(name, __LINE__, __FILE__)

class SharedCriticalSection {
public:
    SharedCriticalSection();
    SharedCriticalSection(const SharedCriticalSection& o);
    SharedCriticalSection& operator=(const SharedCriticalSection& o);
    virtual ~SharedCriticalSection();
    void Lock() { EnterCriticalSection(mSection); }
    void Unlock() { LeaveCriticalSection(mSection); }
    CRITICAL_SECTION* Section() const { return mSection; }

private:
    void Drop();
    CRITICAL_SECTION* mSection;
    volatile LONG* mRefs;
};
typedef SharedCriticalSection CPSharedCriticalSection;

// The module's global instance that guards its counters of live objects.
SharedCriticalSection& ModuleCriticalSection();
