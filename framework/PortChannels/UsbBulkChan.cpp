// UsbBulkChan: the USB bulk channel of a printer port, one session per
// process (the calls take no handle). Loaded by name; calls return true on
// success.
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include "PortDevice.h"

#define QV_USBBULK_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLock;
int gFd = -1;
unsigned long gTimeout = 30000;
unsigned long gOpenTimeout = 5000;
unsigned long gLastStatus = 0;

}  // namespace

QV_USBBULK_API bool OpenBulk(const char* port) {
    std::lock_guard<std::mutex> g(gLock);
    if (gFd >= 0) return true;
    gFd = port ? portchannels::OpenDevice(portchannels::DevicePathForPort(port)) : -1;
    gLastStatus = gFd >= 0 ? 0 : 1;
    return gFd >= 0;
}

QV_USBBULK_API bool CloseBulk() {
    std::lock_guard<std::mutex> g(gLock);
    if (gFd >= 0) ::close(gFd);
    gFd = -1;
    return true;
}

// *count: bytes wanted in, bytes read out.
QV_USBBULK_API bool ReadBulk(void* buffer, unsigned long* count) {
    std::lock_guard<std::mutex> g(gLock);
    if (!count) return false;
    long n = portchannels::ReadDevice(gFd, static_cast<unsigned char*>(buffer), *count, gTimeout);
    gLastStatus = n < 0;
    *count = n < 0 ? 0 : static_cast<unsigned long>(n);
    return n >= 0;
}

// *count: bytes to write in, bytes written out (also when it fails part-way).
QV_USBBULK_API bool WriteBulk(const void* data, unsigned long* count) {
    std::lock_guard<std::mutex> g(gLock);
    if (!count) return false;
    unsigned long written = 0;
    bool ok = portchannels::WriteDevice(gFd, static_cast<const unsigned char*>(data), *count, gTimeout, &written);
    gLastStatus = !ok;
    *count = written;
    return ok;
}

QV_USBBULK_API bool SetTimeout(unsigned long ms) {
    std::lock_guard<std::mutex> g(gLock);
    gTimeout = ms ? ms : 30000;
    return true;
}

QV_USBBULK_API unsigned long GetTimeout() { return gTimeout; }
QV_USBBULK_API bool SetOpenTimeout(unsigned long ms) {
    gOpenTimeout = ms;
    return true;
}
QV_USBBULK_API unsigned long GetLastStatus() { return gLastStatus; }

// The bytes that can be read at once (0 when the node cannot tell).
QV_USBBULK_API unsigned long BytesAvailable() {
    std::lock_guard<std::mutex> g(gLock);
    int n = 0;
    if (gFd < 0 || ::ioctl(gFd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<unsigned long>(n);
}

QV_USBBULK_API bool FlushBulk() {
    std::lock_guard<std::mutex> g(gLock);
    return gFd >= 0 && ::fsync(gFd) == 0;
}
