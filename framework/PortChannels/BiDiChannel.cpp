#include "BiDiChannel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include "PortDevice.h"

// The USB printer class's request for the IEEE 1284 device id.
#define QV_LPIOC_GET_DEVICE_ID(len) _IOC(_IOC_READ, 'P', 1, len)

IoChannel::IoChannel() { path_[0] = 0; }
IoChannel::~IoChannel() { Close(); }

int IoChannel::Init(char* port) {
    if (!port) return 0;
    std::string path = portchannels::DevicePathForPort(port);
    if (path.empty() || path.size() >= sizeof path_) return 0;
    std::memcpy(path_, path.c_str(), path.size() + 1);
    return 1;
}

int IoChannel::Open() {
    if (fd_ >= 0) return 1;
    fd_ = portchannels::OpenDevice(path_);
    return fd_ >= 0;
}

int IoChannel::Close() {
    if (fd_ < 0) return 1;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

int IoChannel::GetDeviceId(char* buffer, unsigned long size) {
    if (fd_ < 0 || !buffer || size < 3) return 0;
    unsigned char raw[1024];
    if (::ioctl(fd_, QV_LPIOC_GET_DEVICE_ID(sizeof raw), raw) < 0) return 0;
    // Two bytes of length (big-endian, counting themselves), then the text.
    unsigned long len = (static_cast<unsigned long>(raw[0]) << 8) | raw[1];
    if (len < 2) return 0;
    len = std::min<unsigned long>(len - 2, std::min<unsigned long>(sizeof raw - 2, size - 1));
    std::memcpy(buffer, raw + 2, len);
    buffer[len] = 0;
    return 1;
}

BiDiChannel::BiDiChannel() = default;
BiDiChannel::~BiDiChannel() = default;

int BiDiChannel::Init(IoChannel* io, unsigned short channel) {
    if (!io || !io->IsOpen()) return 0;
    io_ = io;
    channel_ = channel;
    return 1;
}

int BiDiChannel::Open() {
    if (!io_ || !io_->IsOpen()) return 0;
    open_ = true;
    return 1;
}

int BiDiChannel::Close() {
    open_ = false;
    return 1;
}

int BiDiChannel::ReadEx(unsigned char* data, unsigned long* count, unsigned long timeout, int) {
    if (!open_ || !count) return 0;
    long n = portchannels::ReadDevice(io_->Descriptor(), data, *count, timeout);
    if (n < 0) {
        *count = 0;
        return 0;
    }
    *count = static_cast<unsigned long>(n);
    return 1;
}

int BiDiChannel::WriteEx(unsigned char* data, unsigned long* count, unsigned long timeout, int) {
    if (!open_ || !count) return 0;
    unsigned long written = 0;
    bool ok = portchannels::WriteDevice(io_->Descriptor(), data, *count, timeout, &written);
    *count = written;
    return ok;
}
