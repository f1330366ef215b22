// "USBC": the USB bulk channel of a printer port through UsbBulkChan,
// loaded by name. Two named mutexes serialise across processes:
// "USBC_METHOD_MUTEX" around each call, "USBC_ATOMIC_MUTEX" from a
// successful open to close, so one USB session runs at a time.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include "DSServer.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "fs/fs.h"
#include "sync/sync.h"

namespace dsstreams {

struct UsbEntryPoints {
    bool (*OpenBulk)(const char*);
    bool (*CloseBulk)();
    bool (*ReadBulk)(void*, unsigned long*);
    bool (*WriteBulk)(const void*, unsigned long*);
    unsigned long (*BytesAvailable)();
    unsigned long (*GetLastStatus)();
    unsigned long (*GetTimeout)();
    bool (*SetTimeout)(unsigned long);
    bool (*SetOpenTimeout)(unsigned long);
    bool (*FlushBulk)();
};

namespace {

// How long an open waits for another session to give up the channel: the
// stream setting "UsbSessionWait" (ms), 10 s without it.
constexpr int kAtomicWaitMs = 10000;
constexpr int kTries = 3;

std::mutex gAtomicLock;
HANDLE gAtomic = nullptr;  // the process's handle of the atomic mutex, shared by every USB client

template <class F> void Resolve(HMODULE m, const char* name, F& out) { out = reinterpret_cast<F>(GetProcAddress(m, name)); }

// The library's entry points, loaded once; null when it or a required entry is missing.
const UsbEntryPoints* LoadUsb() {
    static std::once_flag once;
    static UsbEntryPoints eps{};
    static bool ok = false;
    std::call_once(once, [] {
        HMODULE m = LoadLibraryA("UsbBulkChan.dll");
        if (!m) return;
        Resolve(m, "OpenBulk", eps.OpenBulk);
        Resolve(m, "CloseBulk", eps.CloseBulk);
        Resolve(m, "ReadBulk", eps.ReadBulk);
        Resolve(m, "WriteBulk", eps.WriteBulk);
        Resolve(m, "BytesAvailable", eps.BytesAvailable);
        Resolve(m, "GetLastStatus", eps.GetLastStatus);
        Resolve(m, "GetTimeout", eps.GetTimeout);
        Resolve(m, "SetTimeout", eps.SetTimeout);
        Resolve(m, "SetOpenTimeout", eps.SetOpenTimeout);
        Resolve(m, "FlushBulk", eps.FlushBulk);
        ok = eps.OpenBulk && eps.CloseBulk && eps.ReadBulk && eps.WriteBulk && eps.SetTimeout && eps.BytesAvailable;
    });
    return ok ? &eps : nullptr;
}

HANDLE AtomicHandle() {
    std::lock_guard<std::mutex> g(gAtomicLock);
    if (!gAtomic) gAtomic = CreateMutexA(nullptr, FALSE, "USBC_ATOMIC_MUTEX");
    if (gAtomic == INVALID_HANDLE_VALUE) gAtomic = nullptr;
    return gAtomic;
}

// Holds the method mutex for one call.
class MethodLock {
public:
    explicit MethodLock(HANDLE m) : m_(m) {
        if (m_) {
            DWORD w = WaitForSingleObject(m_, INFINITE);
            held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        }
    }
    ~MethodLock() {
        if (held_) ReleaseMutex(m_);
    }

private:
    HANDLE m_;
    bool held_ = false;
};

}  // namespace

int UsbSessionWaitMs() { return StreamSettingMs("UsbSessionWait", kAtomicWaitMs); }

DSServerUSBC::~DSServerUSBC() {
    if (holdsAtomic_) close();
    if (methodMutex_) CloseHandle(methodMutex_);
}

DSClient* DSServerUSBC::CreateServer(const char16_t* address) {
    DS_TRACE("DSServerUSBC::CreateServer");
    AtomicHandle();
    methodMutex_ = CreateMutexA(nullptr, FALSE, "USBC_METHOD_MUTEX");
    if (methodMutex_ == INVALID_HANDLE_VALUE) methodMutex_ = nullptr;
    if (!ParseDescription(address) || first_.empty() || second_.empty()) return nullptr;
    port_ = qv::ToUtf8(first_);
    channelText_ = qv::ToUtf8(second_);
    if (channelText_[0] >= '0' && channelText_[0] <= '9') {
        channelNumber_ = std::atol(channelText_.c_str());
        QV_LOG(3, "port name %s, channel number %ld\r\n", port_.c_str(), channelNumber_);
    } else {
        QV_LOG(3, "port name %s, channel name %s\r\n", port_.c_str(), channelText_.c_str());
    }
    usb_ = LoadUsb();
    return usb_ ? this : nullptr;
}

void DSServerUSBC::ReleaseAtomic() {
    if (!holdsAtomic_) return;
    holdsAtomic_ = false;
    if (HANDLE a = AtomicHandle()) ReleaseMutex(a);
}

bool DSServerUSBC::open() {
    DS_TRACE("DSServerUSBC::open");
    if (!usb_) return false;
    if (!holdsAtomic_) {
        HANDLE a = AtomicHandle();
        if (a) {
            // Another session holds the channel: this open fails after the wait,
            // and the process keeps its handle for the next one.
            DWORD w = WaitForSingleObject(a, static_cast<DWORD>(UsbSessionWaitMs()));
            if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
                QV_LOG(1, "DSServerUSBC::open - another USB session holds the channel");
                return false;
            }
            holdsAtomic_ = true;
        }
    }
    bool ok = false;
    {
        MethodLock lock(methodMutex_);
        for (int i = 0; i < kTries && !ok; ++i) {
            try {
                ok = usb_->OpenBulk(port_.c_str());
            } catch (...) {
                QV_LOG(5, "DSServerUSBC::open - Exception! Will try again");
            }
        }
    }
    if (!ok) ReleaseAtomic();
    return ok;
}

int32_t DSServerUSBC::read(unsigned char* buffer, int32_t size, int32_t timeoutMs) {
    DS_TRACE("DSServerUSBC::read");
    if (!usb_ || !buffer || size < 0) return -1;
    bool ok = false;
    unsigned long count = 0;
    {
        MethodLock lock(methodMutex_);
        usb_->SetTimeout(static_cast<unsigned long>(EffectiveTimeout(timeoutMs)));
        unsigned long avail = usb_->BytesAvailable();
        // A node that cannot tell what is waiting is read for up to size bytes.
        unsigned long want = avail ? std::min<unsigned long>(avail, static_cast<unsigned long>(size)) : static_cast<unsigned long>(size);
        for (int i = 0; i < kTries && !ok; ++i) {
            count = want;
            try {
                ok = usb_->ReadBulk(buffer, &count);
            } catch (...) {
                QV_LOG(5, "DSServerUSBC::read - Exception! Will try again");
            }
        }
    }
    if (!ok) {
        ReleaseAtomic();
        return -1;
    }
    return static_cast<int32_t>(count);
}

int32_t DSServerUSBC::write(const unsigned char* data, int32_t size, int32_t timeoutMs) {
    DS_TRACE("DSServerUSBC::write");
    if (!usb_ || (!data && size) || size < 0) return -1;
    unsigned long done = 0;
    bool ok = false;
    {
        MethodLock lock(methodMutex_);
        usb_->SetTimeout(static_cast<unsigned long>(EffectiveTimeout(timeoutMs)));
        // A try that stopped part-way is resumed after what went, never repeated.
        for (int i = 0; i < kTries && !ok; ++i) {
            unsigned long count = static_cast<unsigned long>(size) - done;
            try {
                ok = usb_->WriteBulk(data + done, &count);
            } catch (...) {
                QV_LOG(5, "DSServerUSBC::write - Exception! Will try again");
                count = 0;
            }
            done += std::min<unsigned long>(count, static_cast<unsigned long>(size) - done);
            if (done == static_cast<unsigned long>(size)) ok = true;
        }
    }
    if (!ok) {
        ReleaseAtomic();
        return -1;
    }
    return size;
}

void DSServerUSBC::close() {
    DS_TRACE("DSServerUSBC::close");
    if (usb_) {
        MethodLock lock(methodMutex_);
        bool ok = false;
        for (int i = 0; i < kTries && !ok; ++i) {
            try {
                ok = usb_->CloseBulk();
            } catch (...) {
                QV_LOG(5, "DSServerUSBC::close - Exception! Will try again");
            }
        }
    }
    ReleaseAtomic();
    QV_LOG(5, "DSServerUSBC::close - RELEASE ATOMIC MUTEX.");
}

}  // namespace dsstreams
