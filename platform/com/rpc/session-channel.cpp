// Channels: one connection to the peer, its calls and what arrives on it.
#include "com/rpc/session-private.h"

#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <system_error>
#include <thread>

namespace qv::rpc {

// ---- Channel ----------------------------------------------------------------------
Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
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
}  // namespace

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
        }
        bool sent = Send(w);
        std::unique_lock<std::mutex> l(mu_);
        if (sent) p.cv.wait(l, [&] { return p.done || closed_.load(); });
        pending_.erase(id);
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

void Channel::Serve() {
    for (;;) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (!NextFrame(reader_, &h, &body)) break;
        if (h.kind == kReply) {
            if (!mux_) break;
            std::lock_guard<std::mutex> l(mu_);
            auto it = pending_.find(h.callId);
            if (it == pending_.end()) break;  // an answer to nothing asked
            it->second->body = std::move(body);
            it->second->done = true;
            it->second->cv.notify_one();
            continue;
        }
        if (!Dispatch(h, body)) break;
    }
    Shutdown();
    if (session_->main().get() == this) session_->End();
}

}  // namespace qv::rpc
