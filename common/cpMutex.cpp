// Named mutex, trace scope and the shared critical section.
#include "common/cpMutex.h"

#include <cstring>
#include <random>
#include "common/Logging.h"

CPMutex::CPMutex(const char* name) : mName(name ? name : "") {}

CPMutex::~CPMutex() {
    if (mHandle) CloseHandle(mHandle);
}

void CPMutex::Lock() {
    TraceScope scope("CPMutex::Lock", __LINE__, __FILE__);
    QV_LOG(5, "CPMutex::Lock() enter");
    if (!mHandle) {
        QV_LOG(3, "CPMutex::Lock() creating mMutex");
        HANDLE h = CreateMutexA(nullptr, FALSE, mName.c_str());
        if (!h) {
            QV_LOG(2, "CPMutex warning: CreateMutex(%s) failed %08x", mName.c_str(), static_cast<unsigned>(GetLastError()));
            Sleep(1000);
            h = CreateMutexA(nullptr, FALSE, mName.c_str());
            if (!h) {
                QV_LOG(1, "CPMutex error: CreateMutex(%s) failed %08x", mName.c_str(), static_cast<unsigned>(GetLastError()));
                throw static_cast<int32_t>(0x80004005);  // E_FAIL
            }
        }
        // Two threads may race to the first lock: keep one handle.
        HANDLE expected = nullptr;
        if (!__atomic_compare_exchange_n(&mHandle, &expected, h, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) CloseHandle(h);
    }
    DWORD r = WaitForSingleObject(mHandle, INFINITE);
    QV_LOG(3, "CPMutex::Lock() exit after WaitFSO returned %08lx", static_cast<unsigned long>(r));
}

void CPMutex::Unlock() {
    TraceScope scope("CPMutex::Unlock", __LINE__, __FILE__);
    BOOL ok = mHandle ? ReleaseMutex(mHandle) : FALSE;
    QV_LOG(3, "CPMutex::Unlock() exit after ReleaseMutex returned %s.", ok ? "TRUE" : "FALSE");
}

namespace {
// A random (version 4) GUID from a per-thread generator seeded once from the
// system: a call id per traced call without a system call each time.
GUID NewCallId() {
    thread_local std::mt19937_64 gen = [] {
        GUID seed{};
        CoCreateGuid(&seed);
        uint64_t a, b;
        std::memcpy(&a, &seed, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&seed) + 8, 8);
        std::seed_seq seq{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
        return std::mt19937_64(seq);
    }();
    uint64_t hi = gen(), lo = gen();
    GUID g;
    std::memcpy(&g, &hi, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &lo, 8);
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}
}  // namespace

TraceScope::TraceScope(const char* function, int line, const char* file) : mFunction(function ? function : ""), mFile(file ? file : "") {
    mCallId[0] = 0;
    QV_LOG(5, "ENTER %s on line %d in file %s @%S@", mFunction, line, mFile, CallId());
}

TraceScope::~TraceScope() {
    QV_LOG(5, "EXIT: %s @%S@", mFunction, CallId());
}

const char16_t* TraceScope::CallId() const {
    if (mCallId[0] == 0) {
        GUID g = NewCallId();
        if (StringFromGUID2(g, mCallId, 256) == 0) mCallId[0] = 0;
    }
    return mCallId;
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
