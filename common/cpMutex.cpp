// Named mutex, trace scope and the shared critical section.
#include "common/cpMutex.h"

#include <cstring>
#include "common/Logging.h"

CPMutex::CPMutex(const char* name) : mName(name ? name : "") {}

CPMutex::~CPMutex() {
    if (mHandle) CloseHandle(mHandle);
}

void CPMutex::Lock() {
    TraceScope scope("CPMutex::Lock", __LINE__, __FILE__);
    LogMessage(5, "CPMutex::Lock() enter");
    if (!mHandle) {
        LogMessage(3, "CPMutex::Lock() creating mMutex");
        HANDLE h = CreateMutexA(nullptr, FALSE, mName.c_str());
        if (!h) {
            LogMessage(2, "CPMutex warning: CreateMutex(%s) failed %08x", mName.c_str(), static_cast<unsigned>(GetLastError()));
            Sleep(1000);
            h = CreateMutexA(nullptr, FALSE, mName.c_str());
            if (!h) {
                LogMessage(1, "CPMutex error: CreateMutex(%s) failed %08x", mName.c_str(), static_cast<unsigned>(GetLastError()));
                throw static_cast<int32_t>(0x80004005);  // E_FAIL
            }
        }
        // Two threads may race to the first lock: keep one handle.
        HANDLE expected = nullptr;
        if (!__atomic_compare_exchange_n(&mHandle, &expected, h, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) CloseHandle(h);
    }
    DWORD r = WaitForSingleObject(mHandle, INFINITE);
    LogMessage(3, "CPMutex::Lock() exit after WaitFSO returned %08lx", static_cast<unsigned long>(r));
}

void CPMutex::Unlock() {
    TraceScope scope("CPMutex::Unlock", __LINE__, __FILE__);
    BOOL ok = mHandle ? ReleaseMutex(mHandle) : FALSE;
    LogMessage(3, "CPMutex::Unlock() exit after ReleaseMutex returned %s.", ok ? "TRUE" : "FALSE");
}

TraceScope::TraceScope(const char* function, int line, const char* file) : mFunction(function ? function : ""), mFile(file ? file : "") {
    GUID g{};
    CoCreateGuid(&g);
    if (StringFromGUID2(g, mCallId, 256) == 0) mCallId[0] = 0;
    if (LogLevel() >= 5) LogMessage(5, "ENTER %s on line %d in file %s @%S@", mFunction, line, mFile, mCallId);
}

TraceScope::~TraceScope() {
    if (LogLevel() >= 5) LogMessage(5, "EXIT: %s @%S@", mFunction, mCallId);
}

SharedCriticalSection::SharedCriticalSection() : mSection(new CRITICAL_SECTION), mRefs(new LONG(1)) {
    InitializeCriticalSection(mSection);
}

SharedCriticalSection::SharedCriticalSection(const SharedCriticalSection& o) : mSection(o.mSection), mRefs(o.mRefs) {
    InterlockedIncrement(mRefs);
}

SharedCriticalSection& SharedCriticalSection::operator=(const SharedCriticalSection& o) {
    if (this != &o) {
        InterlockedIncrement(o.mRefs);
        Drop();
        mSection = o.mSection;
        mRefs = o.mRefs;
    }
    return *this;
}

SharedCriticalSection::~SharedCriticalSection() { Drop(); }

void SharedCriticalSection::Drop() {
    if (InterlockedDecrement(mRefs) == 0) {
        DeleteCriticalSection(mSection);
        delete mSection;
        delete mRefs;
    }
}

SharedCriticalSection& ModuleCriticalSection() {
    static SharedCriticalSection section;
    return section;
}
