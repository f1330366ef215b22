#include "IoChannel.h"
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include "PortDevice.h"
#include "SnmpChannel.h"
#include "base/strconv.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "sync/sync.h"

namespace linkprobe {

namespace {

// The USB printer class's request for the IEEE 1284 device ID.
#define LINKPROBE_LPIOC_GET_DEVICE_ID(len) _IOC(_IOC_READ, 'P', 1, len)

constexpr int kConnectMs = 10000;
constexpr int kWriteMs = 10000;
constexpr int kReadWaitMs = 1000;

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

PortKind KindOf(const std::string& port) {
    if (port == "FILE:") return PortKind::File;
    for (const char* p : {"LPT1:", "LPT2:", "LPT3:"})
        if (port == p) return PortKind::Parallel;
    for (const char* p : {"COM1:", "COM2:", "COM3:", "COM4:"})
        if (port == p) return PortKind::Serial;
    if (StartsWith(port, "1394_")) return PortKind::Ieee1394;
    if (StartsWith(port, "USB")) return PortKind::Usb;
    return PortKind::Network;
}

// A network port's address and port number from its port monitor.
bool PortAddress(const std::string& port, std::string* address, unsigned* number) {
    std::u16string name = u",XcvPort " + qv::ToUtf16(port);
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(name.data(), &xcv, &defaults)) return false;
    CONFIG_INFO_DATA_1 in{};
    in.dwVersion = 1;
    PORT_DATA_1 pd{};
    DWORD needed = 0, status = 0;
    bool ok = XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, reinterpret_cast<LPBYTE>(&pd),
                       sizeof pd, &needed, &status) &&
              status == ERROR_SUCCESS;
    ClosePrinter(xcv);
    if (!ok) return false;
    std::string ip = qv::ToUtf8(pd.sztIPAddress), host = qv::ToUtf8(pd.sztHostAddress);
    *address = ip.empty() ? host : ip;
    if (pd.dwPortNumber > 0 && pd.dwPortNumber < 65536) *number = pd.dwPortNumber;
    return !address->empty() && address->size() <= kMaxName;
}

using Held = qv::sync::MutexHold;

}  // namespace

bool ListedChannels(const std::string& deviceId, unsigned channel, bool* supported) {
    if (deviceId.empty()) return false;
    *supported = false;
    size_t at = deviceId.find("BD:");
    if (at == std::string::npos) return true;
    const char* p = deviceId.c_str() + at + 3;
    std::vector<unsigned> listed;
    while (*p && *p != ';') {
        unsigned short n = 0;
        int used = 0;
        if (std::sscanf(p, "%hu%n", &n, &used) != 1) break;
        if (listed.size() == 256) return false;
        listed.push_back(n);
        p += used;
        if (*p != ',') break;
        ++p;
    }
    *supported = std::find(listed.begin(), listed.end(), channel) != listed.end();
    return true;
}

IoChannel::~IoChannel() {
    Close();
    if (mutex_) CloseHandle(mutex_);
}

bool IoChannel::InitMutex(const std::string& name) {
    mutex_ = CreateMutexA(nullptr, FALSE, name.c_str());
    return mutex_ != nullptr;
}

bool IoChannel::Init(const std::string& port) {
    if (initialised_ || port.size() > kMaxName) return false;
    PortKind kind = KindOf(port);
    std::string path, address;
    unsigned number = 9100;
    switch (kind) {
    case PortKind::Parallel:
        path = portchannels::DevicePathForPort(port);
        if (path.empty()) path = "/dev/lp" + std::to_string(port[3] - '1');
        break;
    case PortKind::Usb:
        path = portchannels::DevicePathForPort(port);
        if (path.empty() || path.size() > kMaxName) return false;
        break;
    case PortKind::Ieee1394:
        return false;  // no SBP-2 printers here
    case PortKind::Network:
        if (!PortAddress(port, &address, &number)) return false;
        break;
    default:
        break;
    }
    if (!InitMutex("IoChannelMutex-" + port)) return false;
    port_ = port;
    kind_ = kind;
    devicePath_ = path;
    address_ = address;
    tcpPort_ = number;
    initialised_ = true;
    return true;
}

bool IoChannel::InitPrinter(const std::string& printer) {
    if (initialised_ || printer.size() > kMaxName) return false;
    std::u16string name = qv::ToUtf16(printer);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(std::max<DWORD>(needed, sizeof(PRINTER_INFO_2W)));
    bool ok = GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed);
    ClosePrinter(h);
    if (!ok) return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    std::string port = qv::ToUtf8(info->pPortName);
    if (port.empty() || !Init(port)) return false;
    printer_ = printer;
    return true;
}

bool IoChannel::InitAddress(const std::string& text) {
    if (initialised_ || text.size() > kMaxName) return false;
    std::string address = text;
    unsigned number = 9100;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        number = static_cast<unsigned>(std::atoi(text.c_str() + colon + 1));
    }
    if (!InitMutex("IoChannelMutex-Address-" + text)) return false;
    port_.clear();
    devicePath_.clear();
    deviceId_.clear();
    kind_ = PortKind::Network;
    address_ = address;
    tcpPort_ = number;
    initialised_ = true;
    return true;
}

bool IoChannel::Open() {
    Held hold(mutex_);
    if (!initialised_ || open_) return false;
    if (kind_ == PortKind::Parallel || kind_ == PortKind::Usb) {
        fd_ = portchannels::OpenDevice(devicePath_);
        open_ = fd_ >= 0;
    } else if (kind_ == PortKind::Network) {
        // A host name is resolved; each of its addresses is tried in turn.
        int err = 0;
        auto to = qv::net::Resolve(address_, std::to_string(tcpPort_), false, &err);
        open_ = !to.empty() && socket_.ConnectAny(to, kConnectMs) == 0;
        if (!open_) socket_.Close();
    }
    return open_;
}

void IoChannel::CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    socket_.Close();
    open_ = false;
}

bool IoChannel::Close() {
    Held hold(mutex_);
    if (!open_) return false;
    CloseLocked();
    return true;
}

bool IoChannel::Write(const void* data, DWORD* length) {
    Held hold(mutex_);
    if (!open_ || !length) return false;
    if (kind_ == PortKind::Network) {
        int err = 0;
        long n = socket_.Send(data, *length, kWriteMs, &err);
        *length = n > 0 ? static_cast<DWORD>(n) : 0;
        return n >= 0;
    }
    unsigned long written = 0;
    bool ok = portchannels::WriteDevice(fd_, static_cast<const unsigned char*>(data), *length, kWriteMs, &written);
    *length = static_cast<DWORD>(written);
    return ok || written > 0;
}

bool IoChannel::Read(void* buffer, DWORD* length) {
    Held hold(mutex_);
    if (!open_ || !length) return false;
    if (kind_ == PortKind::Network) {
        // A printer that keeps the connection open and says nothing more
        // reads as 0 bytes after the wait, as the device does.
        int err = 0;
        long n = socket_.Recv(buffer, *length, kReadWaitMs, &err);
        if (n < 0 && err != qv::net::kWsaEtimedout) {
            *length = 0;
            return false;
        }
        *length = n > 0 ? static_cast<DWORD>(n) : 0;
        return true;
    }
    long n = portchannels::ReadDevice(fd_, static_cast<unsigned char*>(buffer), *length, kReadWaitMs);
    *length = n > 0 ? static_cast<DWORD>(n) : 0;
    return true;
}

bool IoChannel::Control(DWORD, const void*, DWORD, void*, DWORD* outputLength) {
    Held hold(mutex_);
    // The kernel's USB printer-class node offers no vendor requests.
    if (outputLength) *outputLength = 0;
    return false;
}

std::string IoChannel::GetDeviceId() {
    Held hold(mutex_);
    deviceId_.clear();
    if ((kind_ == PortKind::Parallel || kind_ == PortKind::Usb) && !devicePath_.empty()) {
        int fd = open_ ? fd_ : portchannels::OpenDevice(devicePath_);
        if (fd < 0) return deviceId_;
        unsigned char raw[1024] = {};
        if (::ioctl(fd, LINKPROBE_LPIOC_GET_DEVICE_ID(sizeof raw), raw) == 0) {
            // Two bytes of length (big-endian, counting themselves), then the text.
            size_t len = (static_cast<size_t>(raw[0]) << 8) | raw[1];
            if (len > 2 && len - 2 <= 1023 && len <= sizeof raw) deviceId_.assign(reinterpret_cast<char*>(raw + 2), len - 2);
            deviceId_.resize(std::strlen(deviceId_.c_str()));
        } else if (errno == ENOTTY || errno == EINVAL) {
            deviceId_ = portchannels::ConfiguredDeviceId(port_);
        }
        if (!open_) ::close(fd);
    } else if (kind_ == PortKind::Network) {
        std::string id;
        if (ReadDeviceIdOverSnmp(address_, &id) && !id.empty() && id.size() <= 1022) deviceId_ = id;
    }
    return deviceId_;
}

bool IoChannel::IsThisChannelSupported(unsigned channel, bool* supported) {
    if (!supported) return false;
    return ListedChannels(GetDeviceId(), channel, supported);
}

}  // namespace linkprobe
