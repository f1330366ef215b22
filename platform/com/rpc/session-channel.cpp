// Channels: one connection to the peer, its calls and what arrives on it.
#include "com/rpc/session-private.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace qv::rpc {

// ---- Channel ----------------------------------------------------------------------
Channel::Channel(int fd, std::shared_ptr<Session> s, bool multiplexed)
    : fd_(fd), reader_(fd), session_(std::move(s)), mux_(multiplexed) {
    if (mux_) kick_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
    if (kick_ >= 0) ::close(kick_);
}

bool Channel::Send(Writer& w) {
    std::lock_guard<std::mutex> l(sendMu_);
    return !closed_.load() && SendFrame(fd_, w);
}

bool Channel::Post(Writer& w, uint8_t kind) {
    if (kind != kReply) w.Finish(kind, 0);
    if (Send(w)) return true;
    return false;
}

void Channel::Shutdown() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, p] : pending_) p->cv.notify_one();
    serveCv_.notify_one();
}

namespace {
// Requests served at once on threads of their own, over all connections of
// this process; beyond it a request fails at once.
constexpr int kMaxDispatchThreads = 128;
std::atomic<int> gDispatching{0};

// The next frame; false at the end of the connection or on a malformed one.
bool NextFrame(FrameReader& reader, FrameHeader* h, std::vector<uint8_t>* body) {
    try {
        return reader.Next(h, body);
    } catch (const WireError&) {
        return false;
    }
}

// How long the serving thread of a multiplexed channel leaves the socket to
// callers after the last call: busy, it is never woken for their answers.
constexpr std::chrono::milliseconds kLinger{20};

int64_t SteadyNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void Kick(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
}  // namespace

bool Channel::Answer(uint32_t id, std::vector<uint8_t>& body) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    it->second->body = std::move(body);
    it->second->done = true;
    it->second->cv.notify_one();
    return true;
}

void Channel::PassRole() {
    for (auto& [id, p] : pending_)
        if (!p->done) {
            p->lead = true;
            reading_ = true;
            p->cv.notify_one();
            return;
        }
}

bool Channel::Lead(Pending& p) {
    FrameHeader h;
    std::vector<uint8_t> body;
    if (!NextFrame(reader_, &h, &body)) return false;
    bool kick = false;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (h.kind == kReply) return Answer(h.callId, body);
        // Not an answer: the serving thread serves it and hands the role back.
        handedHead_ = h;
        handedBody_ = std::move(body);
        handed_ = true;
        p.lead = false;
        kick = polling_;
        serveCv_.notify_one();
    }
    if (kick) Kick(kick_);
    return true;
}

HRESULT Channel::Call(Writer& w, uint8_t kind, std::vector<uint8_t>* reply) {
    if (closed_.load()) return RPC_E_DISCONNECTED;
    // The peer would close the connection on it: refused here, the connection stays.
    if (w.bodySize() > kMaxMessage) return E_OUTOFMEMORY;
    uint32_t id = nextId_++;
    w.Finish(kind, id);
    if (mux_) {
        Pending p;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (closed_.load()) return RPC_E_DISCONNECTED;
            pending_[id] = &p;
            // Nobody reads: this caller takes its answer from the socket itself.
            if (!reading_) reading_ = p.lead = true;
        }
        bool sent = Send(w);
        std::unique_lock<std::mutex> l(mu_);
        while (sent && !p.done && !closed_.load()) {
            if (!p.lead) {
                p.cv.wait(l);
                continue;
            }
            l.unlock();
            if (!Lead(p)) Shutdown();
            l.lock();
        }
        pending_.erase(id);
        if (p.lead) {
            reading_ = false;
            PassRole();
            // Frames read ahead are not on the socket the serving thread waits on.
            if (!reading_ && polling_ && reader_.HasBuffered()) Kick(kick_);
        }
        lastCall_ = SteadyNs();
        if (!p.done) return RPC_E_DISCONNECTED;
        *reply = std::move(p.body);
        return S_OK;
    }
    if (!Send(w)) {
        Shutdown();
        return RPC_E_DISCONNECTED;
    }
    for (;;) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (!NextFrame(reader_, &h, &body)) break;
        if (h.kind == kReply) {
            if (h.callId != id) break;
            *reply = std::move(body);
            return S_OK;
        }
        if (!Dispatch(h, body)) break;
    }
    Shutdown();
    return RPC_E_DISCONNECTED;
}

bool Channel::Dispatch(const FrameHeader& h, std::vector<uint8_t>& body) {
    switch (h.kind) {
    case kRequest:
        if (mux_) {
            if (gDispatching.fetch_add(1) < kMaxDispatchThreads) {
                try {
                    std::thread([self = shared_from_this(), h, b = std::move(body)]() mutable {
                        if (!ServeRequest(*self, h, b)) self->Shutdown();
                        --gDispatching;
                    }).detach();
                    return true;
                } catch (const std::system_error&) {
                }
            }
            --gDispatching;
            // Too busy (or no thread to be had): this call fails, the connection stays.
            Writer out;
            out.U32(static_cast<uint32_t>(E_OUTOFMEMORY));
            out.U8(0);
            out.U8(0);
            out.Finish(kReply, h.callId);
            Post(out, kReply);
            return true;
        }
        return ServeRequest(*this, h, body);
    case kRelease:
        return ServeRefs(*session_, body, &Session::Unexport);
    case kTaken:
        return ServeRefs(*session_, body, &Session::Unpin);
    case kActivate:
        return session_->server() && ServeActivate(*this, h, body);
    default:
        return false;
    }
}

void Channel::ServeMultiplexed() {
    std::unique_lock<std::mutex> l(mu_);
    while (!closed_.load()) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (handed_) {
            // A caller read it and handed the role on with it.
            handed_ = false;
            h = handedHead_;
            body = std::move(handedBody_);
        } else {
            if (reading_ || !pending_.empty()) {
                serveCv_.wait_for(l, kLinger);
                continue;
            }
            auto idle = std::chrono::nanoseconds(SteadyNs() - lastCall_);
            if (idle < kLinger) {
                serveCv_.wait_for(l, kLinger - idle);
                continue;
            }
            if (!reader_.HasBuffered()) {
                polling_ = true;
                l.unlock();
                pollfd fds[2] = {{fd_, POLLIN, 0}, {kick_, POLLIN, 0}};
                int n = ::poll(fds, kick_ >= 0 ? 2 : 1, -1);
                if (n > 0 && (fds[1].revents & POLLIN)) {
                    uint64_t count;
                    (void)!::read(kick_, &count, sizeof count);
                }
                l.lock();
                polling_ = false;
                // A caller that came meanwhile reads what arrived.
                if (handed_ || reading_ || !pending_.empty() || !(fds[0].revents)) continue;
            }
            reading_ = true;
            l.unlock();
            bool got = NextFrame(reader_, &h, &body);
            l.lock();
            if (!got) break;
        }
        bool ok;
        if (h.kind == kReply) {
            ok = Answer(h.callId, body);
        } else {
            l.unlock();
            ok = Dispatch(h, body);
            l.lock();
        }
        if (!ok) break;
        reading_ = false;
        PassRole();
    }
}

void Channel::Serve() {
    if (mux_) {
        ServeMultiplexed();
    } else {
        for (;;) {
            FrameHeader h;
            std::vector<uint8_t> body;
            if (!NextFrame(reader_, &h, &body)) break;
            if (h.kind == kReply || !Dispatch(h, body)) break;
        }
    }
    Shutdown();
    if (session_->main().get() == this) session_->End();
}

}  // namespace qv::rpc
