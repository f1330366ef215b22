#include "BiDiProxy.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include "BiDiChannel.h"
#include "net/socket.h"

extern char** environ;

namespace linkprobe {

namespace {

constexpr int kPollMs = 100;           // how often waiting threads look at the stop flag
constexpr size_t kDeviceRead = 4096;   // one read request
constexpr size_t kDeviceWrite = 4092;  // one write request
constexpr size_t kSocketChunk = 262144;
constexpr int kPipeBytes = 1 << 20;    // asked of the kernel; it may give less
constexpr int kStreamWriteMs = 30000;  // a network printer that takes nothing this long has failed

using Clock = std::chrono::steady_clock;

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsLoopback(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr& x = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&x)) return true;
        return IN6_IS_ADDR_V4MAPPED(&x) && x.s6_addr[12] == 127;
    }
    return false;
}

// The relay cannot know where a request or an answer ends, so it never holds
// a short piece back waiting for an acknowledgement.
void NoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Sleeps ms in short steps; false when stop was set meanwhile.
bool Pause(unsigned ms, const std::atomic<bool>& stop) {
    while (ms > 0 && !stop) {
        unsigned step = std::min<unsigned>(ms, 50);
        SleepMs(step);
        ms -= step;
    }
    return !stop;
}

// Sends everything on a connection; false when it fails or stop is set.
bool SendAll(int fd, const unsigned char* data, size_t size, const std::atomic<bool>& stop) {
    while (size > 0 && !stop) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) < 0 && errno != EINTR) return false;
    }
    return size == 0;
}

enum class Moved { SourceEnded, SinkFailed, Stopped, Unsupported };

// Moves a stream from one socket to another through a pipe, so the bytes
// never pass through this process. Both sockets are non-blocking. Ends when
// the source has ended and all its bytes went on, when the sink fails or
// takes nothing for sinkLimitMs (< 0: no limit), or when going() turns
// false; Unsupported (before any byte moved) when the kernel cannot splice
// these sockets.
template <typename Going>
Moved Splice(int from, int to, int sinkLimitMs, Going going) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Moved::Unsupported;
    int room = ::fcntl(pipe[1], F_SETPIPE_SZ, kPipeBytes);
    if (room <= 0) room = ::fcntl(pipe[1], F_GETPIPE_SZ);
    if (room <= 0) room = 65536;
    const unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    size_t held = 0;
    bool ended = false, movedAny = false;
    Moved result = Moved::Stopped;
    auto sinkSince = Clock::now();
    while (going()) {
        bool progress = false;
        if (!ended && held < static_cast<size_t>(room)) {
            ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, static_cast<size_t>(room) - held, flags);
            if (n > 0) {
                held += static_cast<size_t>(n);
                progress = movedAny = true;
            } else if (n == 0) {
                ended = true;
            } else if (errno == EINVAL && !movedAny) {
                result = Moved::Unsupported;
                break;
            } else if (errno != EAGAIN && errno != EINTR) {
                ended = true;  // a reset source: what it sent still goes on
            }
        }
        if (held > 0) {
            ssize_t n = ::splice(pipe[0], nullptr, to, nullptr, held, flags);
            if (n > 0) {
                held -= static_cast<size_t>(n);
                progress = movedAny = true;
                sinkSince = Clock::now();
            } else if (n < 0 && errno == EINVAL && !movedAny) {
                result = Moved::Unsupported;
                break;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                result = Moved::SinkFailed;
                break;
            } else if (sinkLimitMs >= 0 && Clock::now() - sinkSince > std::chrono::milliseconds(sinkLimitMs)) {
                result = Moved::SinkFailed;
                break;
            }
        } else {
            sinkSince = Clock::now();
        }
        if (ended && held == 0) {
            result = Moved::SourceEnded;
            break;
        }
        if (progress) continue;
        // Nothing moved: wait for the side that holds things up.
        pollfd p[2];
        nfds_t count = 0;
        if (!ended && held < static_cast<size_t>(room)) p[count++] = {from, POLLIN, 0};
        if (held > 0) p[count++] = {to, POLLOUT, 0};
        if (::poll(p, count, kPollMs) < 0 && errno != EINTR) {
            result = Moved::SinkFailed;
            break;
        }
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    return result;
}

// The printer's side of one connection.
class Link {
public:
    virtual ~Link() = default;
    virtual bool Open() = 0;
    // Data (> 0), or -1 when the channel closed or failed.
    virtual long Read(unsigned char* buffer, size_t size, const std::atomic<bool>& stop) = 0;
    // Hands all bytes over (whole: in one piece); false when the channel failed.
    virtual bool Write(const unsigned char* data, size_t size, bool whole, const std::atomic<bool>& stop) = 0;
    // Ends the channel; a reader in another thread returns.
    virtual void Close() = 0;
    // The connected stream socket behind the channel, or -1.
    virtual int StreamFd() const { return -1; }
};

// A channel of a USB printer over the vendor requests.
class UsbLink final : public Link {
public:
    UsbLink(IoChannel* io, unsigned short channel) : io_(io), channel_(channel) {}
    bool Open() override { return bidi_.Init(io_, channel_) && bidi_.Open(); }
    long Read(unsigned char* buffer, size_t size, const std::atomic<bool>& stop) override {
        unsigned pause = 1;
        while (!stop) {
            DWORD n = static_cast<DWORD>(std::min(size, kDeviceRead));
            if (!bidi_.Read(buffer, &n)) return -1;
            if (n > 0) return static_cast<long>(n);
            if (!Pause(pause, stop)) break;
            pause = std::min(pause + 50, 2000u);
        }
        return -1;
    }
    bool Write(const unsigned char* data, size_t size, bool whole, const std::atomic<bool>& stop) override {
        unsigned pause = 1;
        while (size > 0 && !stop) {
            DWORD n = static_cast<DWORD>(std::min(size, kDeviceWrite));
            if (!bidi_.Write(data, &n, whole)) return false;
            data += n;
            size -= n;
            if (n > 0) {
                pause = 1;
            } else {
                if (!Pause(pause, stop)) break;
                pause = std::min(pause + 100, 2000u);
            }
        }
        return size == 0;
    }
    void Close() override {
        SleepMs(1);
        if (bidi_.isOpen()) bidi_.Close();
    }

private:
    IoChannel* io_;
    unsigned short channel_;
    BiDiChannel bidi_;
};

// A network printer's service at its address, the channel number as port.
class NetworkLink final : public Link {
public:
    NetworkLink(std::string host, unsigned port, int transport) : host_(std::move(host)), port_(port), transport_(transport) {}
    ~NetworkLink() override {
        if (udp_ >= 0) ::close(udp_);
    }
    bool Open() override {
        int err = 0;
        auto to = qv::net::Resolve(host_, std::to_string(port_), false, &err);
        if (transport_ == kTcp) {
            if (to.empty() || socket_.ConnectAny(to, 10000) != 0) return false;
            NoDelay(socket_.fd());
            return true;
        }
        for (const auto& a : to) {
            udp_ = ::socket(a.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (udp_ >= 0 && ::connect(udp_, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) return true;
            if (udp_ >= 0) ::close(udp_);
            udp_ = -1;
        }
        return false;
    }
    long Read(unsigned char* buffer, size_t size, const std::atomic<bool>& stop) override {
        while (!stop && !closed_) {
            if (transport_ == kTcp) {
                int err = 0;
                long n = socket_.Recv(buffer, size, kPollMs, &err);
                if (n > 0) return n;
                if (n == 0 || err != qv::net::kWsaEtimedout) return -1;
            } else {
                pollfd p{udp_, POLLIN, 0};
                if (::poll(&p, 1, kPollMs) > 0) {
                    ssize_t n = ::recv(udp_, buffer, size, 0);
                    if (n > 0) return n;
                    if (n < 0 && errno != EINTR && errno != ECONNREFUSED) return -1;
                }
            }
        }
        return -1;
    }
    bool Write(const unsigned char* data, size_t size, bool, const std::atomic<bool>&) override {
        if (closed_) return false;
        if (transport_ == kUdp) return ::send(udp_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
        int err = 0;
        return socket_.SendAll(data, size, 30000, &err) == static_cast<long>(size);
    }
    void Close() override {
        closed_ = true;
        if (transport_ == kTcp) socket_.Shutdown();
    }
    int StreamFd() const override { return transport_ == kTcp ? socket_.fd() : -1; }

private:
    std::string host_;
    unsigned port_;
    int transport_;
    qv::net::Socket socket_;
    int udp_ = -1;
    std::atomic<bool> closed_{false};
};

}  // namespace

struct BiDiProxy::Slot {
    std::atomic<bool> inUse{false};
    std::atomic<bool> socketOpen{false};
    std::atomic<bool> channelOpen{false};
    std::atomic<bool> stop{false};
    std::atomic<int> left{0};  // relay threads that have ended
    int fd = -1;               // the connection (TCP) or the proxy's socket (UDP)
    bool ownsFd = false;
    std::mutex peerLock;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    std::unique_ptr<Link> link;
    std::thread toClient, toDevice;

    void Join() {
        if (toClient.joinable()) toClient.join();
        if (toDevice.joinable()) toDevice.join();
    }
};

// Relays one direction in the kernel where the link allows it; false when it
// does not, and the caller copies instead.
static bool Spliced(BiDiProxy::Slot& slot, int from, int to, int sinkLimitMs, std::atomic<bool>& source,
                    std::atomic<bool>& sink) {
    auto going = [&] { return source && sink && !slot.stop; };
    Moved m = Splice(from, to, sinkLimitMs, going);
    if (m == Moved::SourceEnded) source = false;
    if (m == Moved::SinkFailed) sink = false;
    return m != Moved::Unsupported;
}

BiDiProxy::BiDiProxy() = default;
BiDiProxy::~BiDiProxy() { Stop(); }

bool BiDiProxy::Init(IoChannel* io, unsigned channel, int transport, int connections) {
    if (initialised_ || (transport != kTcp && transport != kUdp) || !io || !io->initialised()) return false;
    PortKind k = io->kind();
    if (k != PortKind::Usb && k != PortKind::Ieee1394 && k != PortKind::Network) return false;
    if (transport == kUdp) connections = 1;
    if (connections < 1) return false;
    io_ = io;
    channel_ = channel;
    transport_ = transport;
    connections_ = connections;
    initialised_ = true;
    return true;
}

bool BiDiProxy::Start() {
    if (!initialised_ || started_) return false;
    try {
        slots_.clear();
        slots_.reserve(static_cast<size_t>(connections_));
        for (int i = 0; i < connections_; ++i) slots_.push_back(std::make_unique<Slot>());
    } catch (const std::bad_alloc&) {
        slots_.clear();
        return false;
    }
    bool network = io_->kind() == PortKind::Network;
    if (!network && !io_->Open()) return false;
    auto fail = [&] {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        if (!network) io_->Close();
        return false;
    };
    listener_ = ::socket(AF_INET, (transport_ == kTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return fail();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A closed relayed connection's port in TIME_WAIT is still free for us;
    // a datagram port is not shared.
    int reuse = 1;
    if (transport_ == kTcp && ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return fail();
    unsigned port = channel_ + 1000;
    for (; port < 65536; ++port) {
        at.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) break;
    }
    if (port >= 65536) return fail();
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return fail();
    size = 65536;
    if (::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return fail();
    len = sizeof size;
    if (::getsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return fail();
    if (transport_ == kTcp && ::listen(listener_, connections_) != 0) return fail();
    localPort_ = port;
    baseUrl_ = "http://localhost:" + std::to_string(port);
    started_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    for (int waited = 0; waited < 2000 && !acceptRunning_; ++waited) SleepMs(1);
    if (!acceptRunning_) {
        Stop();
        return false;
    }
    return true;
}

bool BiDiProxy::GetUrl(std::string* url) const {
    if (!started_ || !url) return false;
    *url = baseUrl_;
    return true;
}

std::string BiDiProxy::PageUrl(const std::string& path) const {
    return baseUrl_ + (!path.empty() && path[0] == '/' ? "" : "/") + path;
}

bool BiDiProxy::OpenUrl(const std::string& path) {
    pagePath_ = path;
    std::thread browser([this] {
        SleepMs(100);
        if (channel_ != 80 && channel_ != 8078) return;
        std::string url = PageUrl(pagePath_);
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        bool desktop = (display && *display) || (wayland && *wayland);
        pid_t pid = -1;
        if (desktop) {
            char* argv[] = {const_cast<char*>("xdg-open"), url.data(), nullptr};
            if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) pid = -1;
        }
        if (pid > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        // No desktop to show it: the user opens it and ends with a line.
        std::printf("%s\n", url.c_str());
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    });
    browser.join();
    return true;
}

bool BiDiProxy::Stop() {
    if (!started_ && !acceptThread_.joinable()) return true;
    started_ = false;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    // Running connections are ended here rather than left behind on freed slots.
    for (auto& s : slots_) {
        s->stop = true;
        if (s->link) s->link->Close();
        if (s->ownsFd && s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
    }
    for (auto& s : slots_) {
        s->Join();
        if (s->ownsFd && s->fd >= 0) ::close(s->fd);
        s->fd = -1;
    }
    slots_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    // The printer gets a moment before its I/O channel closes; a network
    // printer's has nothing to close.
    if (io_ && io_->kind() != PortKind::Network) {
        SleepMs(200);
        if (io_->isOpen()) io_->Close();
    }
    return true;
}

bool BiDiProxy::OpenSlot(Slot& slot) {
    if (io_->kind() == PortKind::Network)
        slot.link = std::make_unique<NetworkLink>(io_->address(), channel_, transport_);
    else
        slot.link = std::make_unique<UsbLink>(io_, static_cast<unsigned short>(channel_));
    if (slot.link->Open()) return true;
    slot.link.reset();
    return false;
}

void BiDiProxy::Reap(Slot& slot) {
    slot.Join();  // the threads of its last connection have ended
    if (slot.ownsFd && slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    slot.link.reset();
}

void BiDiProxy::AcceptLoop() {
    size_t next = 0;
    acceptRunning_ = true;
    while (started_) {
        // Ended connections give their threads and socket back at once, so
        // the next connection reuses the thread stacks.
        for (auto& s : slots_)
            if (!s->inUse) Reap(*s);
        Slot* slot = nullptr;
        for (size_t i = 0; i < slots_.size() && !slot; ++i) {
            size_t k = (next + i) % slots_.size();
            if (!slots_[k]->inUse) {
                slot = slots_[k].get();
                next = k + 1;
            }
        }
        if (!slot) {
            // The datagram relay's one slot is busy while it runs.
            SleepMs(100);
            continue;
        }
        if (transport_ == kTcp) {
            pollfd p{listener_, POLLIN, 0};
            int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                break;
            }
            if (!IsLoopback(peer)) {
                ::close(fd);
                continue;
            }
            NoDelay(fd);
            slot->fd = fd;
            slot->ownsFd = true;
        } else {
            slot->fd = listener_;
            slot->ownsFd = false;
        }
        if (!OpenSlot(*slot)) {
            // The printer refused the channel: this connection ends, the proxy goes on.
            if (slot->ownsFd) {
                ::shutdown(slot->fd, SHUT_RDWR);
                ::close(slot->fd);
                slot->fd = -1;
            }
            if (transport_ == kUdp) break;
            continue;
        }
        slot->inUse = true;
        slot->socketOpen = true;
        slot->channelOpen = true;
        slot->stop = false;
        slot->left = 0;
        slot->peerLength = 0;
        slot->toClient = std::thread([this, slot] { ToClient(*slot); });
        slot->toDevice = std::thread([this, slot] { ToDevice(*slot); });
    }
    acceptRunning_ = false;
}

void BiDiProxy::Leave(Slot& slot) {
    // The other direction ends too: a closed client closes the printer's
    // channel, a closed channel shuts the client's socket.
    if (!slot.socketOpen && slot.channelOpen.exchange(false)) slot.link->Close();
    if (!slot.channelOpen && slot.socketOpen.exchange(false) && slot.ownsFd) ::shutdown(slot.fd, SHUT_RDWR);
    if (++slot.left == 2) slot.inUse = false;
}

void BiDiProxy::ToClient(Slot& slot) {
    int stream = transport_ == kTcp ? slot.link->StreamFd() : -1;
    if (stream >= 0 && Spliced(slot, stream, slot.fd, -1, slot.channelOpen, slot.socketOpen)) {
        Leave(slot);
        return;
    }
    std::vector<unsigned char> buffer(io_->kind() == PortKind::Network ? kSocketChunk : kDeviceRead);
    while (slot.channelOpen && slot.socketOpen && !slot.stop) {
        long n = slot.link->Read(buffer.data(), buffer.size(), slot.stop);
        if (n < 0) {
            slot.channelOpen = false;
            break;
        }
        bool sent = false;
        if (transport_ == kTcp) {
            sent = SendAll(slot.fd, buffer.data(), static_cast<size_t>(n), slot.stop);
        } else {
            std::lock_guard<std::mutex> hold(slot.peerLock);
            // Answers go to whoever sent the last datagram; none came yet: dropped.
            sent = slot.peerLength == 0 ||
                   ::sendto(slot.fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&slot.peer), slot.peerLength) == n;
        }
        if (!sent) {
            slot.socketOpen = false;
            break;
        }
    }
    Leave(slot);
}

void BiDiProxy::ToDevice(Slot& slot) {
    int stream = transport_ == kTcp ? slot.link->StreamFd() : -1;
    if (stream >= 0 && Spliced(slot, slot.fd, stream, kStreamWriteMs, slot.socketOpen, slot.channelOpen)) {
        Leave(slot);
        return;
    }
    std::vector<unsigned char> buffer(io_->kind() == PortKind::Network ? kSocketChunk : kDeviceWrite);
    bool wait = false;  // the last receive found nothing
    while (slot.socketOpen && slot.channelOpen && !slot.stop) {
        if (wait) {
            pollfd p{slot.fd, POLLIN, 0};
            int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                slot.socketOpen = false;
                break;
            }
            if (ready == 0) continue;
        }
        ssize_t n;
        if (transport_ == kTcp) {
            n = ::recv(slot.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } else {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            n = ::recvfrom(slot.fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
            if (n > 0 && !IsLoopback(from)) continue;
            if (n > 0) {
                std::lock_guard<std::mutex> hold(slot.peerLock);
                slot.peer = from;
                slot.peerLength = fromLength;
            }
        }
        wait = n < 0 && errno == EAGAIN;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 && !(transport_ == kUdp && n == 0)) {
            slot.socketOpen = false;
            break;
        }
        if (n > 0 && !slot.link->Write(buffer.data(), static_cast<size_t>(n), transport_ == kUdp, slot.stop)) {
            slot.channelOpen = false;
            break;
        }
    }
    Leave(slot);
}

}  // namespace linkprobe
