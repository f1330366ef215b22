// Channels: one connection to the peer, its calls and what arrives on it.
#include "com/rpc/session-private.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

namespace qv::rpc {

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

// Started calls of this process not yet answered, over all connections.
std::atomic<long> gUnanswered{0};
// Callers waiting for their answers on multiplexed connections: the
// gathering thread may be the one to read them, so it does not pause.
std::atomic<long> gWaitingCallers{0};

// While many answers are still due (kGatherBatch or more), the gathering
// thread lets them gather this long after a wake: one wake then takes
// several of them, where each would otherwise wake it on its own. What
// callers and notifiers write does not wait; what this thread reads or
// finishes writing waits at most this long. With few due (one consumer,
// one event after another) the pause bought no CPU and cost the poster's
// pace.
constexpr std::chrono::microseconds kGatherPause{100};
constexpr long kGatherBatch = 4;

void Kick(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
}  // namespace

// One thread of the process reads the answers of started calls on every
// connection at once, so an answer wakes no thread of its connection's own
// and answers that arrive together are read in one wake.
class Gatherer {
public:
    static Gatherer& Instance() {
        static auto* g = new Gatherer();  // lives as long as the process
        return *g;
    }
    bool ok() const { return ep_ >= 0; }
    // Watches ch's socket for the next frame (ch holds the role for us);
    // buffered: frames were read ahead already, so it is read at once.
    void Watch(const std::shared_ptr<Channel>& ch, bool buffered) {
        std::lock_guard<std::mutex> l(mu_);
        if (buffered) {
            if (ch->gatherKey_ == 0) {
                ch->gatherKey_ = nextKey_++;
                watched_[ch->gatherKey_] = ch;
            }
            ready_.push_back(ch->gatherKey_);
            Kick(wake_);
            return;
        }
        if (ch->gatherKey_ == 0) {
            ch->gatherKey_ = nextKey_++;
            watched_[ch->gatherKey_] = ch;
        }
        Arm(ch->fd(), ch->gatherKey_);
    }
    void Forget(uint64_t key) {
        std::lock_guard<std::mutex> l(mu_);
        watched_.erase(key);
        held_.erase(key);
    }
    // Watches fd for its frames until Disarm: armed once while the role is
    // held, not again per frame.
    void Arm(int fd, uint64_t key) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = key;
        // Not yet added when its first frames came read ahead.
        if (::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    }
    // Watches ch's socket until what ch queued is written (FlushLater);
    // under ch's send lock.
    void WatchWrite(const std::shared_ptr<Channel>& ch) {
        std::lock_guard<std::mutex> l(mu_);
        if (ch->gatherKey_ == 0) {
            ch->gatherKey_ = nextKey_++;
            watched_[ch->gatherKey_] = ch;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = ch->gatherKey_;
        if (::epoll_ctl(wep_, EPOLL_CTL_ADD, ch->fd(), &ev) != 0 && errno == EEXIST) ::epoll_ctl(wep_, EPOLL_CTL_MOD, ch->fd(), &ev);
    }
    void UnwatchWrite(int fd) { ::epoll_ctl(wep_, EPOLL_CTL_DEL, fd, nullptr); }
    // Stops watching fd until the next Watch; under the channel's mu_, where
    // the role is given up, so a Start's Watch comes after it.
    void Disarm(int fd) { ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr); }

private:
    Gatherer() {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0) return;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        wep_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        epoll_event wev{};
        wev.events = EPOLLIN;
        wev.data.u64 = kWritable;
        if (wake_ < 0 || wep_ < 0 || ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev) != 0 ||
            ::epoll_ctl(ep_, EPOLL_CTL_ADD, wep_, &wev) != 0) {
            ::close(ep_);
            ep_ = -1;
            return;
        }
        try {
            std::thread([this] { Run(); }).detach();
        } catch (const std::system_error&) {
            ::close(ep_);
            ep_ = -1;
        }
    }
    std::shared_ptr<Channel> Find(uint64_t key) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = watched_.find(key);
        return it == watched_.end() ? nullptr : it->second.lock();
    }
    void Run() {
        epoll_event events[64];
        int64_t lastScan = 0;
        std::vector<uint64_t> keys;
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::mutex> l(mu_);
                if (!held_.empty()) timeout = static_cast<int>(kLinger.count());
            }
            int n = ::epoll_wait(ep_, events, 64, timeout);
            keys.clear();
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWritable) {
                    FlushWritable();
                    continue;
                }
                if (events[i].data.u64 != 0) {
                    keys.push_back(events[i].data.u64);
                    continue;
                }
                uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                std::lock_guard<std::mutex> l(mu_);
                keys.insert(keys.end(), ready_.begin(), ready_.end());
                ready_.clear();
            }
            for (const uint64_t key : keys) {
                std::shared_ptr<Channel> ch = Find(key);
                if (!ch) continue;
                const bool keep = ch->Gather();
                std::lock_guard<std::mutex> l(mu_);
                if (keep) {
                    if (held_.try_emplace(key, ch).second) Arm(ch->fd(), key);  // first frames read ahead: not armed yet
                } else {
                    held_.erase(key);
                }
            }
            if (!keys.empty() && gUnanswered.load() >= kGatherBatch && gWaitingCallers.load() == 0)
                std::this_thread::sleep_for(kGatherPause);
            // Connections quiet for a while go back to their own threads
            // (looked at now and then, not on every wake).
            const int64_t now = SteadyNs();
            if (now - lastScan < std::chrono::nanoseconds(kLinger).count() / 2) continue;
            lastScan = now;
            std::vector<std::shared_ptr<Channel>> held;
            {
                std::lock_guard<std::mutex> l(mu_);
                for (auto& [key, weak] : held_)
                    if (auto ch = weak.lock()) held.push_back(ch);
            }
            for (auto& ch : held)
                if (ch->ReleaseIdle(now)) {
                    std::lock_guard<std::mutex> l(mu_);
                    held_.erase(ch->gatherKey_);
                }
        }
    }
    // Writes what the connections whose sockets take more have queued.
    void FlushWritable() {
        epoll_event events[64];
        int n = ::epoll_wait(wep_, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Channel> ch = Find(events[i].data.u64);
            if (ch) ch->FlushLater();
        }
    }
    static constexpr uint64_t kWritable = UINT64_MAX;  // wep_ in ep_
    int ep_ = -1;
    int wep_ = -1;   // connections with started calls' frames queued, until written
    int wake_ = -1;  // Watch of a connection with frames read ahead
    std::vector<uint64_t> ready_;
    std::mutex mu_;
    uint64_t nextKey_ = 1;
    std::map<uint64_t, std::weak_ptr<Channel>> watched_;
    std::map<uint64_t, std::weak_ptr<Channel>> held_;  // holding the role while quiet
};

bool Channel::Gather() {
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!gathered_) return false;  // given up meanwhile
    }
    for (;;) {
        FrameHeader h;
        std::vector<uint8_t> body;
        if (!NextFrame(reader_, &h, &body)) {
            Shutdown();
            std::lock_guard<std::mutex> l(mu_);
            gathered_ = reading_ = false;
            Gatherer::Instance().Disarm(fd_);
            serveCv_.notify_one();
            return false;
        }
        std::unique_lock<std::mutex> l(mu_);
        if (h.kind != kReply) {
            // Not an answer: the serving thread serves it and takes the role with it.
            handedHead_ = h;
            handedBody_ = std::move(body);
            handed_ = true;
            gathered_ = false;
            Gatherer::Instance().Disarm(fd_);
            const bool kick = polling_;
            serveCv_.notify_one();
            l.unlock();
            if (kick) Kick(kick_);
            return false;
        }
        Pending* started = nullptr;
        const bool ok = Answer(h.callId, body, &started);
        l.unlock();
        if (started) Finish(started, true);
        if (!ok) {
            Shutdown();
            std::lock_guard<std::mutex> g(mu_);
            gathered_ = reading_ = false;
            Gatherer::Instance().Disarm(fd_);
            return false;
        }
        if (!reader_.HasBuffered()) break;
    }
    std::lock_guard<std::mutex> l(mu_);
    lastAnswer_ = SteadyNs();
    return true;
}

bool Channel::ReleaseIdle(int64_t now) {
    std::lock_guard<std::mutex> l(mu_);
    if (!gathered_) return true;
    if (started_ > 0 || now - lastAnswer_ < std::chrono::nanoseconds(kLinger).count()) return false;
    gathered_ = reading_ = false;
    Gatherer::Instance().Disarm(fd_);
    PassRole();
    serveCv_.notify_one();
    return true;
}

// ---- Channel ----------------------------------------------------------------------
Channel::Channel(int fd, std::shared_ptr<Session> s, bool multiplexed)
    : fd_(fd), reader_(fd), session_(std::move(s)), mux_(multiplexed) {
    if (mux_) kick_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Channel::~Channel() {
    if (gatherKey_) Gatherer::Instance().Forget(gatherKey_);
    if (fd_ >= 0) ::close(fd_);
    if (kick_ >= 0) ::close(kick_);
}

// Holds sendMu_; on letting go, hands back a flush the gathering thread left (FlushOwed).
struct Channel::Sending {
    explicit Sending(Channel& c) : ch(c) { ch.sendMu_.lock(); }
    ~Sending() {
        ch.sendMu_.unlock();
        ch.FlushOwed();
    }
    Channel& ch;
};

bool Channel::Send(Writer& w) {
    Sending l(*this);
    // Frames queued before this one go first; a caller waits for its answer anyway.
    return !closed_.load() && FlushQueued(true) && SendFrame(fd_, w);
}

bool Channel::FlushQueued(bool blocking) {
    while (outAt_ < outq_.size()) {
        ssize_t k = ::send(fd_, outq_.data() + outAt_, outq_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            outAt_ += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!blocking) return true;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    outq_.clear();
    outAt_ = 0;
    return true;
}

void Channel::FlushLater() {
    std::unique_lock<std::mutex> l(sendMu_, std::try_to_lock);
    if (!l.owns_lock()) {
        // A writer holds the connection, perhaps waiting on a slow peer: it
        // hands the queue back when it lets go, and no other connection waits.
        // Unwatched first, so the writer's watch (if any) is the last word.
        Gatherer::Instance().UnwatchWrite(fd_);
        flushOwed_.store(true);
        FlushOwed();
        return;
    }
    flushOwed_.store(false);
    const bool ok = !closed_.load() && FlushQueued(false);
    if (!ok || outAt_ >= outq_.size()) Gatherer::Instance().UnwatchWrite(fd_);
    l.unlock();
    if (!ok) Shutdown();
}

void Channel::FlushOwed() {
    // Whoever takes the lock after the flag was set sees it. Only the watch is
    // set again: the gathering thread writes, and ends a broken connection, on
    // its own thread, never inside a writer's call (whose caller may hold
    // locks the ended calls' completions take).
    while (flushOwed_.load() && sendMu_.try_lock()) {
        flushOwed_.store(false);
        if (!closed_.load() && outAt_ < outq_.size()) Gatherer::Instance().WatchWrite(shared_from_this());
        sendMu_.unlock();
    }
}

bool Channel::SendStarted(Writer& w) {
    Sending l(*this);
    if (closed_.load()) return false;
    if (!Gatherer::Instance().ok()) return FlushQueued(true) && SendFrame(fd_, w);  // nobody would write the rest
    const bool idle = outAt_ >= outq_.size();
    size_t sent = 0;
    if (idle) {
        // What the socket takes now; the rest of this frame waits in the queue.
        iovec v[Writer::kMaxPieces];
        size_t count = 0, total = 0;
        w.Pieces([&](const void* p, size_t n) {
            v[count++] = {const_cast<void*>(p), n};
            total += n;
        });
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = count;
        ssize_t k;
        do k = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (k < 0 && errno == EINTR);
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        sent = k < 0 ? 0 : static_cast<size_t>(k);
        if (sent == total) return true;
    }
    size_t skip = sent;
    w.Pieces([&](const void* p, size_t n) {
        const size_t from = std::min(skip, n);
        skip -= from;
        const auto* b = static_cast<const uint8_t*>(p);
        outq_.insert(outq_.end(), b + from, b + n);
    });
    if (idle) Gatherer::Instance().WatchWrite(shared_from_this());
    return true;
}

bool Channel::Post(Writer& w, uint8_t kind) {
    if (kind != kReply) w.Finish(kind, 0);
    if (Send(w)) return true;
    return false;
}

void Channel::Shutdown() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    std::vector<Pending*> started;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second->then) {
                started.push_back(it->second);
                it = pending_.erase(it);
                --started_;
                --gUnanswered;
                continue;
            }
            it->second->cv.notify_one();
            ++it;
        }
        serveCv_.notify_one();
    }
    for (Pending* p : started) Finish(p, false);
}

void Channel::Finish(Pending* started, bool answered) {
    try {
        started->then(answered ? &started->body : nullptr);
    } catch (...) {
    }
    delete started;
}

bool Channel::Start(Writer& w, uint8_t kind, Then then) {
    if (!mux_ || closed_.load() || w.bodySize() > kMaxMessage) return false;
    uint32_t id = nextId_++;
    w.Finish(kind, id);
    auto* p = new Pending;
    p->then = std::move(then);
    bool watch = false;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (closed_.load()) {
            delete p;
            return false;
        }
        pending_[id] = p;
        ++started_;
        ++gUnanswered;
        if (!reading_) {
            // Nobody reads: the gathering thread does (or, without one, the serving thread).
            if (Gatherer::Instance().ok()) watch = reading_ = gathered_ = true;
            else serveCv_.notify_one();
        }
        lastAnswer_ = SteadyNs();
    }
    if (watch) Gatherer::Instance().Watch(shared_from_this(), reader_.HasBuffered());
    if (SendStarted(w)) return true;
    std::lock_guard<std::mutex> l(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return true;  // the channel ended meanwhile and told then
    pending_.erase(it);
    --started_;
    --gUnanswered;
    delete p;
    return false;
}

bool Channel::Answer(uint32_t id, std::vector<uint8_t>& body, Pending** started) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    it->second->body = std::move(body);
    if (it->second->then) {
        *started = it->second;
        pending_.erase(it);
        --started_;
        --gUnanswered;
        return true;
    }
    it->second->done = true;
    it->second->cv.notify_one();
    return true;
}

void Channel::PassRole() {
    for (auto& [id, p] : pending_)
        if (!p->done && !p->then) {
            p->lead = true;
            reading_ = true;
            p->cv.notify_one();
            return;
        }
    if (started_ > 0) serveCv_.notify_one();  // no caller left to read the started calls' answers
}

bool Channel::Lead(Pending& p) {
    FrameHeader h;
    std::vector<uint8_t> body;
    if (!NextFrame(reader_, &h, &body)) return false;
    bool kick = false;
    {
        std::unique_lock<std::mutex> l(mu_);
        if (h.kind == kReply) {
            Pending* started = nullptr;
            bool ok = Answer(h.callId, body, &started);
            l.unlock();
            if (started) Finish(started, true);
            return ok;
        }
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
            ++waiting_;
            ++gWaitingCallers;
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
        --waiting_;
        --gWaitingCallers;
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
            if (gathered_) {
                serveCv_.wait(l);  // the gathering thread gives the role back with a notice
                continue;
            }
            if (reading_ || waiting_ > 0) {
                serveCv_.wait_for(l, kLinger);
                continue;
            }
            auto idle = std::chrono::nanoseconds(SteadyNs() - lastCall_);
            if (idle < kLinger && started_ == 0) {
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
                if (handed_ || reading_ || waiting_ > 0 || !(fds[0].revents)) continue;
            }
            reading_ = true;
            l.unlock();
            bool got = NextFrame(reader_, &h, &body);
            l.lock();
            if (!got) break;
        }
        bool ok;
        if (h.kind == kReply) {
            Pending* started = nullptr;
            ok = Answer(h.callId, body, &started);
            if (started) {
                l.unlock();
                Finish(started, true);
                l.lock();
            }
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
