// The printer behind a port name, a queue name or a network address: the
// raw print path (the port's device node or a TCP connection), the printer's
// IEEE 1284 device ID and the bidirectional channels it lists. Every
// operation on the device or socket holds the port's named mutex, so the
// proxy's threads and other processes do not interleave requests. Calls
// report failure as false.
#pragma once
#include <string>
#include "base/types.h"
#include "net/socket.h"

namespace linkprobe {

enum class PortKind { None = 0, Parallel = 1, Serial = 2, File = 3, Ieee1394 = 4, Usb = 5, Network = 6 };

constexpr size_t kMaxName = 259;  // characters of a name, path or address

class IoChannel {
public:
    IoChannel() = default;
    ~IoChannel();
    IoChannel(const IoChannel&) = delete;
    IoChannel& operator=(const IoChannel&) = delete;

    bool Init(const std::string& port);
    bool InitPrinter(const std::string& printer);
    bool InitAddress(const std::string& address);
    bool Open();
    bool Close();
    // *length: bytes to write in, bytes written out.
    bool Write(const void* data, DWORD* length);
    // *length: room in, bytes read out (0 when nothing came within about 1 s).
    bool Read(void* buffer, DWORD* length);
    // A vendor request of the USB printer class (see BiDiChannel).
    bool Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD* outputLength);
    std::string GetDeviceId();
    bool IsThisChannelSupported(unsigned channel, bool* supported);

    bool initialised() const { return initialised_; }
    bool isOpen() const { return open_; }
    PortKind kind() const { return kind_; }
    const std::string& address() const { return address_; }
    const std::string& portName() const { return port_; }
    unsigned tcpPort() const { return tcpPort_; }

private:
    bool InitMutex(const std::string& name);
    void Lock();
    void Unlock();
    void CloseLocked();

    bool initialised_ = false;
    bool open_ = false;
    PortKind kind_ = PortKind::None;
    std::string printer_, port_, devicePath_, address_, deviceId_;
    unsigned tcpPort_ = 9100;
    HANDLE mutex_ = nullptr;
    int fd_ = -1;  // the device node
    qv::net::Socket socket_;
};

// The channel numbers of a device ID's "BD:" field; false when the ID is
// empty or lists more than 256.
bool ListedChannels(const std::string& deviceId, unsigned channel, bool* supported);

}  // namespace linkprobe
