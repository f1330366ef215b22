#include "PortDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include "registry/registry.h"

namespace portchannels {
namespace {

int Left(std::chrono::steady_clock::time_point start, unsigned long ms) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return spent >= static_cast<long long>(ms) ? 0 : static_cast<int>(ms - spent);
}

// A string value of an HKLM key; empty when there is none.
std::string MachineText(const char* key, const std::string& name) {
    HKEY k = nullptr;
    std::string text;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return text;
    char buf[1024];
    DWORD type = 0, cb = sizeof buf - 1;
    if (RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        buf[cb] = 0;
        text = buf;
    }
    RegCloseKey(k);
    return text;
}

}  // namespace

std::string ConfiguredDeviceId(const std::string& port) { return MachineText("SOFTWARE\\Corvanne\\Tessaly\\PortDeviceIds", port); }

std::string DevicePathForPort(const std::string& port) {
    std::string path = MachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", port);
    if (!path.empty()) return path;
    if (port.size() > 3 && (port.compare(0, 3, "USB") == 0 || port.compare(0, 3, "usb") == 0)) {
        int n = std::atoi(port.c_str() + 3);
        if (n >= 1) return "/dev/usb/lp" + std::to_string(n - 1);
    }
    return std::string();
}

int OpenDevice(const std::string& path) {
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::isatty(fd)) {
        termios t;
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    return fd;
}

bool WaitDevice(int fd, short events, unsigned long ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, Left(start, ms));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

long ReadDevice(int fd, unsigned char* buffer, unsigned long size, unsigned long ms) {
    if (fd < 0 || !buffer) return -1;
    if (size == 0) return 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // A pty whose other side closed reads EIO: the end of the stream.
        if (errno == EIO) return 0;
        if (errno != EAGAIN) return -1;
        int left = Left(start, ms);
        if (left == 0 || !WaitDevice(fd, POLLIN, left)) return -1;
    }
}

bool WriteDevice(int fd, const unsigned char* data, unsigned long size, unsigned long ms, unsigned long* written) {
    unsigned long done = 0;
    if (written) *written = 0;
    if (fd < 0 || (!data && size)) return false;
    auto start = std::chrono::steady_clock::now();
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<unsigned long>(n);
            if (written) *written = done;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        int left = Left(start, ms);
        if (left == 0 || !WaitDevice(fd, POLLOUT, left)) return false;
    }
    return true;
}

}  // namespace portchannels
