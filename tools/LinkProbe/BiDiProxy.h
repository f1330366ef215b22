// A local socket for a bidirectional channel of the printer: each TCP
// connection to 127.0.0.1 (or the datagrams sent to it, in UDP mode) is
// relayed byte for byte to a channel of its own on the printer: over the USB
// vendor requests, or for a network printer a connection to its address at
// the channel number as port. Only local peers are served, at most the
// connection count at once.
#pragma once
#include <sys/socket.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "IoChannel.h"

namespace linkprobe {

enum Transport { kTcp = 1, kUdp = 2 };

class BiDiProxy {
public:
    BiDiProxy();
    ~BiDiProxy();
    BiDiProxy(const BiDiProxy&) = delete;
    BiDiProxy& operator=(const BiDiProxy&) = delete;

    bool Init(IoChannel* io, unsigned channel, int transport, int connections);
    bool Start();
    bool GetUrl(std::string* url) const;
    // Shows the page in the user's browser and returns when it has ended.
    bool OpenUrl(const std::string& path);
    bool Stop();
    unsigned localPort() const { return localPort_; }
    // The base URL followed by the path, with "/" between them.
    std::string PageUrl(const std::string& path) const;

    struct Slot;

private:
    void AcceptLoop();
    bool OpenSlot(Slot& slot);
    void Reap(Slot& slot);
    void ToClient(Slot& slot);
    void ToDevice(Slot& slot);
    void Leave(Slot& slot);

    bool initialised_ = false;
    std::atomic<bool> started_{false};
    int transport_ = kTcp;
    IoChannel* io_ = nullptr;
    unsigned channel_ = 0;
    int connections_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
    int listener_ = -1;
    std::thread acceptThread_;
    std::atomic<bool> acceptRunning_{false};
    std::string baseUrl_;
    std::string pagePath_;
    unsigned localPort_ = 0;
};

}  // namespace linkprobe
