/*
 * Turns the registry settings into listening sockets and serves them with one accept thread and
 * one thread per connection. The accept thread polls the sockets and starts, queues or refuses
 * what arrives; a connection thread reads its request through RequestReader, checks the sender,
 * hands the body to the callback and answers. The two kinds of thread share connections_ and
 * waiting_ under lock_, and a connection that ends starts waiting ones itself. Stop depends on its
 * order: the accept thread is joined first, so that nothing new is added while the connections are
 * shut down and joined.
 */
#include "EventListener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include "RequestReader.h"
#include "base/strconv.h"
#include "common/DeviceNamespaces.h"
#include "common/Logging.h"
#include "registry/registry.h"

namespace listener {

const char16_t kSettingsKey[] = u"Software\\Corvanne\\Tessaly\\Listener";

namespace {

// Must stay an array, not a pointer: DeliveryReply takes the Content-Length from sizeof, less the
// closing zero.
constexpr char kBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:bsi=\"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/bsi/workflow/2003/08/21\">\r\n"
    "<SOAP-ENV:Body>\r\n"
    "<m:DeliverResponse xmlns:m=\"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/bsi/2003/08/21\">\r\n"
    "</m:DeliverResponse>\r\n"
    "</SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>\r\n"
    "\r\n";

// A reply without a body. A status not listed keeps its number with the text of 400. The zero
// Content-Length tells the client that nothing follows the header.
std::string Refusal(int status) {
    const char* text = "Bad Request";
    switch (status) {
    case 403: text = "Forbidden"; break;
    case 404: text = "Not Found"; break;
    case 405: text = "Method Not Allowed"; break;
    case 408: text = "Request Timeout"; break;
    case 413: text = "Payload Too Large"; break;
    case 431: text = "Request Header Fields Too Large"; break;
    case 501: text = "Not Implemented"; break;
    case 503: text = "Service Unavailable"; break;
    default: break;
    }
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Length: 0\r\nConnection: close\r\n";
    // HTTP requires a 405 to name the methods that are allowed.
    if (status == 405) r += "Allow: POST\r\n";
    return r + "\r\n";
}

// Asks twice, first for type and size, then for the data. A missing value, another type and a
// failed read all give empty text, so the caller can't tell them from a value that is empty.
std::u16string RegText(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // The registry counts bytes, two to a UTF-16 unit. The extra unit takes up an odd byte: "80"
    // stored with its terminator is 6 bytes, so 4 units are made and 8 bytes offered; 3 units come
    // back and 2 remain once the zero is stripped.
    std::u16string text(size / 2 + 1, u'\0');
    size = static_cast<DWORD>(text.size() * 2);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) return {};
    // A registry string may be stored with or without a terminator, so the size alone doesn't tell
    // where the text ends.
    text.resize(size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// The peer's address (without its port) as bytes to compare, empty when unknown.
std::string PeerKey(int fd, qv::net::Address* peer) {
    peer->length = sizeof peer->storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer->storage), &peer->length) != 0) return {};
    peer->family = peer->storage.ss_family;
    if (peer->family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in*>(&peer->storage)->sin_addr;
        // The address bytes can contain zeros, hence the explicit length. The leading digit marks
        // the family; an IPv4 key is 5 bytes long, an IPv6 key 17.
        return std::string("4") + std::string(reinterpret_cast<const char*>(&a), sizeof a);
    }
    if (peer->family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6*>(&peer->storage)->sin6_addr;
        return std::string("6") + std::string(reinterpret_cast<const char*>(&a), sizeof a);
    }
    return {};
}

// Measured on the steady clock, so setting the system time neither stretches nor cuts a
// connection's deadline.
int Elapsed(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// Built at the first call and shared by the connection threads; C++ makes the initialisation of a
// local static happen once even when several of them arrive together.
const std::string& DeliveryReply() {
    static const std::string reply = std::string("HTTP/1.1 200 OK\r\n"
                                                 "Date: Mon, 25 Jul 2005 21:22:47 GMT\r\n"
                                                 "Server: VELK http version 1.0\r\n"
                                                 "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                                 "Content-Length: ") +
                                     std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
    return reply;
}

std::vector<std::string> SplitPorts(const std::string& list) {
    std::vector<std::string> out;
    // The end of the list counts as a comma, and stepping past it ends the loop. "80,,81" gives
    // "80" from 0 to 2, nothing at 3, then "81" from 4 to 6, and at becomes 7. Spaces are not
    // stripped.
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma > at) out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

ListenerSettings ReadSettings() {
    ListenerSettings s;
    HKEY key = nullptr;
    // Without the key the defaults stand: no ports, no address, 10 seconds.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    std::string ports = qv::ToUtf8(RegText(key, u"ports"));
    if (!ports.empty()) QV_LOG(5, "EventListenerThread::selectAPort: Ports to choose from %s", ports.c_str());
    s.ports = SplitPorts(ports);
    s.address = qv::ToUtf8(RegText(key, u"address"));
    DWORD type = 0, value = 0, size = sizeof value;
    // Zero, a missing value or another type leaves the default. The seconds are capped at one day
    // before they are multiplied, so the largest result is 86,400,000 ms, which fits an int.
    if (RegQueryValueExW(key, u"readTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value > 0)
        s.readTimeoutMs = static_cast<int>(std::min<DWORD>(value, 24 * 3600) * 1000);
    RegCloseKey(key);
    return s;
}

// Opens nothing; that waits for Start. Both callbacks run on the connection threads, so several
// calls to them can be under way at once.
EventListener::EventListener(ListenerSettings settings, Deliver deliver, PeerCheck peerCheck)
    : settings_(std::move(settings)), deliver_(std::move(deliver)), peerCheck_(std::move(peerCheck)) {}

// The threads use this object's members, so they have to be joined before the members are
// destroyed.
EventListener::~EventListener() { Stop(); }

// Every address of the name (or the configured one) on this port; a port
// the system picks is taken once and then used for the other addresses.
bool EventListener::Open(const std::string& port) {
    std::string host = settings_.address;
    if (host.empty()) {
        char name[1024] = {};
        // One byte is held back, so the name stays terminated even when it is cut short.
        if (gethostname(name, sizeof name - 1) != 0) {
            QV_LOG(5, "EventListenerThread::EventListenerThread: Failed to gethostname");
            return false;
        }
        host = name;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // A configured address must be a numeric one and causes no name lookup; the host's own name
    // has to be resolved.
    hints.ai_flags = settings_.address.empty() ? 0 : AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        QV_LOG(5, "EventListenerThread::createSocketArray: Failed to getaddrinfo");
        return false;
    }
    // Zero until the first socket is bound. With port "0" the system may give the first address
    // 50123, and the addresses after it are then bound to 50123 too, so that port_ is true for
    // each socket.
    int chosen = 0;
    for (addrinfo* a = found; a && sockets_.size() < 64; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        sockaddr_storage at{};
        // Works on a copy, since the port may be overwritten below.
        memcpy(&at, a->ai_addr, a->ai_addrlen);
        if (chosen) {
            if (a->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(&at)->sin_port = htons(static_cast<uint16_t>(chosen));
            else reinterpret_cast<sockaddr_in6*>(&at)->sin6_port = htons(static_cast<uint16_t>(chosen));
        }
        // The listener is non-blocking because a client can leave between poll and accept, and a
        // blocking accept would then hang the loop.
        qv::net::Socket s(::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s.valid()) continue;
        int one = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // On Linux an IPv6 socket bound to the wildcard address would otherwise claim the IPv4
        // port as well, and the two binds would clash.
        if (a->ai_family == AF_INET6) ::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // An address that can't be bound is passed over; Open succeeds when at least one of them
        // listens.
        if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&at), a->ai_addrlen) != 0 || ::listen(s.fd(), SOMAXCONN) != 0)
            continue;
        if (!chosen) chosen = s.LocalPort();
        sockets_.push_back(std::move(s));
    }
    freeaddrinfo(found);
    if (sockets_.empty()) return false;
    port_ = std::to_string(chosen);
    return true;
}

bool EventListener::Start() {
    // A repeated call opens nothing new; it reports whether the accept loop still runs.
    if (acceptor_.Joinable()) return accepting_.load();
    bool opened = false;
    for (const std::string& p : settings_.ports)
        if ((opened = Open(p))) break;
    if (!opened && !(opened = Open("0"))) {
        QV_LOG(5, "EventListenerThread::selectAPort: createSocketArray failed");
        QV_LOG(5, "EventListenerThread::setListenPort: Failed to select any port to listen on");
        return false;
    }
    // Without the pipe Stop could not wake the poll, so the start is undone, including the port
    // that Open has recorded.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        sockets_.clear();
        port_.clear();
        return false;
    }
    // Both flags are set before the thread runs. A stopping_ left from an earlier Stop would end
    // the loop at once, and accepting_ set later could overwrite the false that the loop stores
    // when it ends.
    stopping_ = false;
    accepting_ = true;
    acceptor_.Start([this](qv::WorkerThread::Control&) { AcceptLoop(); });
    return true;
}

// Can be called again, or without a start: the descriptors are -1 by then and the lists empty. The
// pipe is closed last, after the thread that polls it has been joined.
void EventListener::Stop() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }
    changed_.notify_all();
    acceptor_.Stop();
    {
        // Handle closes its socket and sets fd to -1 under this same lock, so the shutdown can't
        // hit a descriptor number that has since been given to something else. The shutdown wakes
        // a thread that is blocked on its socket.
        std::lock_guard<std::mutex> l(lock_);
        waiting_.clear();
        for (Connection& c : connections_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    // Outside the block above, because Reap takes lock_ itself and the ending connections need it
    // to mark themselves done.
    Reap(true);
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    sockets_.clear();
    accepting_ = false;
}

int EventListener::ActiveConnections() {
    std::lock_guard<std::mutex> l(lock_);
    int n = 0;
    // Entries that are done stay in the list until Reap takes them, so its size would count too
    // many.
    for (const Connection& c : connections_) n += c.done ? 0 : 1;
    return n;
}

std::vector<int> EventListener::ListeningDescriptors() const {
    std::vector<int> fds;
    for (const auto& s : sockets_) fds.push_back(s.fd());
    return fds;
}

// With the defaults a peer that has 8 live connections must wait even if 56 slots are free. Peers
// whose address could not be read share the empty key and so count as one peer.
bool EventListener::MayStartLocked(const std::string& peer) const {
    int active = 0, fromPeer = 0;
    for (const Connection& c : connections_) {
        active += c.done ? 0 : 1;
        fromPeer += !c.done && c.peer == peer ? 1 : 0;
    }
    return active < settings_.maxConnections && fromPeer < settings_.maxPerPeer;
}

// The thread keeps a pointer to its entry, which holds because a std::list doesn't move its
// elements when others come or go. The caller's lock keeps Handle from marking the entry done
// before it is fully set up.
void EventListener::StartLocked(qv::net::Socket socket, const std::string& peer) {
    Connection& c = connections_.emplace_back();
    c.fd = socket.fd();
    c.peer = peer;
    // Shared, since a procedure is copyable and the socket is not.
    auto sock = std::make_shared<qv::net::Socket>(std::move(socket));
    c.thread.Start([this, &c, sock](qv::WorkerThread::Control&) { Handle(&c, std::move(*sock)); });
}

// The first waiting connections that now fit, in their order.
void EventListener::StartWaitingLocked() {
    // One that doesn't fit is stepped over rather than ending the search, so a peer at its limit
    // doesn't hold up the others behind it.
    for (auto it = waiting_.begin(); it != waiting_.end() && !stopping_;) {
        if (!MayStartLocked(it->peer)) {
            ++it;
            continue;
        }
        StartLocked(std::move(it->socket), it->peer);
        it = waiting_.erase(it);
    }
}

// Joins the connections that have ended (all of them when asked).
void EventListener::Reap(bool all) {
    std::list<Connection> ended;
    {
        std::unique_lock<std::mutex> l(lock_);
        // Handle sets done and notifies under lock_, so no ending is missed between the test and
        // the wait.
        if (all) changed_.wait(l, [this] {
            for (const Connection& c : connections_)
                if (!c.done) return false;
            return true;
        });
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, which moves the entry into the other list, where its
            // iterator would go on from there.
            auto next = std::next(it);
            if (it->done) ended.splice(ended.end(), connections_, it);
            it = next;
        }
    }
    // Joined without the lock, so a thread that is still winding down holds up nobody else. The
    // entries are destroyed after that.
    for (Connection& c : ended) c.thread.Join();
}

void EventListener::AcceptLoop() {
    std::vector<pollfd> fds;
    for (const auto& s : sockets_) fds.push_back({s.fd(), POLLIN, 0});
    // The wake pipe comes last, so fds[i] belongs to sockets_[i] for the entries before it.
    fds.push_back({wake_[0], POLLIN, 0});
    while (!stopping_) {
        for (pollfd& p : fds) p.revents = 0;
        // Waits without a time limit; a quiet listener leaves it only through the byte that Stop
        // writes to the pipe.
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            QV_LOG(5, "EventListenerThread::setListenPort select() call failed");
            break;
        }
        if (stopping_ || fds.back().revents) break;
        bool failed = false;
        for (size_t i = 0; i + 1 < fds.size() && !stopping_; ++i) {
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) failed = true;
            if (!(fds[i].revents & POLLIN)) continue;
            // Ended threads are collected when the next connection arrives. This has to come
            // before lock_ is taken below, since Reap locks it too and the mutex is not recursive.
            Reap(false);
            int error = 0;
            qv::net::Socket s = sockets_[i].Accept(0, &error);
            if (!s.valid()) continue;
            qv::net::Address peer;
            std::string key = PeerKey(s.fd(), &peer);
            std::lock_guard<std::mutex> l(lock_);
            if (MayStartLocked(key)) {
                StartLocked(std::move(s), key);
            } else if (waiting_.size() < kMaxWaiting) {
                // Over its share, or every slot taken: it waits without a slot.
                waiting_.push_back({std::move(s), key});
            } else {
                QV_LOG(3, "HandlingProc : Refused a connection from %s: too many at once",
                       key.empty() ? "an unknown peer" : peer.Text().c_str());
                const std::string busy = Refusal(503);
                s.Send(busy.data(), busy.size(), 0, &error);
                s.ShutdownAndClose();
            }
        }
        if (failed) {
            QV_LOG(5, "EventListenerThread::setListenPort select() call failed");
            break;
        }
    }
    // Also reached when the poll or a socket failed, which is how Accepting shows the loss.
    // Connections already running carry on.
    accepting_ = false;
}

void EventListener::Handle(Connection* self, qv::net::Socket socket) {
    try {
        RequestReader reader(settings_.maxBody);
        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        char buffer[16 * 1024];
        bool continued = false, checked = false;
        qv::net::Address peer;
        const bool known = !PeerKey(socket.fd(), &peer).empty();
        while (reader.status() == RequestReader::Status::kMore && !stopping_) {
            // The limit covers the whole request, not one receive: after 7,000 of 10,000 ms the
            // next receive gets 3,000. A sender that trickles single bytes gains no time.
            int left = settings_.readTimeoutMs - Elapsed(start);
            if (left <= 0) {
                answer = Refusal(408);
                break;
            }
            int error = 0;
            long got = socket.Recv(buffer, sizeof buffer, left, &error);
            // The answer stays empty here, so nothing is sent.
            if (got == 0 || (got < 0 && error != qv::net::kWsaEtimedout)) break;  // the peer left, or the socket broke
            if (got < 0) {
                answer = Refusal(408);
                break;
            }
            reader.Feed(std::string_view(buffer, static_cast<size_t>(got)));
            // The sender is checked once its header is read: no body is awaited from a stranger.
            if (reader.HeaderAccepted() && !checked) {
                checked = true;
                // Loopback passes without asking peerCheck_; without a peerCheck_ any other
                // address is refused.
                if (!known || (!peer.IsLoopback() && !(peerCheck_ && peerCheck_(peer)))) {
                    QV_LOG(3, "HandlingProc : Refused an event from %s", known ? peer.Text().c_str() : "an unknown peer");
                    answer = Refusal(403);
                    break;
                }
            }
            // Sent once, after the sender has passed the check, and only while some of the body is
            // still to come.
            if (reader.ExpectsContinue() && reader.HeaderAccepted() && !continued &&
                reader.status() == RequestReader::Status::kMore) {
                continued = true;
                static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                socket.SendAll(kContinue, sizeof kContinue - 1, settings_.readTimeoutMs, &error);
            }
        }
        // The request can be complete although an answer is set: one that arrives whole from a
        // refused sender is kDone and has its 403. The test for an empty answer keeps its body
        // from deliver_.
        if (reader.status() == RequestReader::Status::kFailed) {
            answer = Refusal(reader.Error());
        } else if (reader.status() == RequestReader::Status::kDone && answer.empty()) {
            // The reply waits for the callback, so a 200 means the body was handed on. The
            // connection keeps its slot for that long.
            if (deliver_ && deliver_(reader.Body())) {
                QV_LOG(5, "HandlingProc : Event Manager Deliver succeeded");
                answer = DeliveryReply();
            } else {
                QV_LOG(5, "HandlingProc : Event Manager Deliver failed");
                answer = Refusal(503);
            }
        }
        if (!answer.empty()) {
            int error = 0;
            if (socket.SendAll(answer.data(), answer.size(), settings_.readTimeoutMs, &error) !=
                static_cast<long>(answer.size()))
                QV_LOG(5, "HandlingProc : Failed sending response to printer upon receiving the entire data");
        }
    } catch (...) {
        // An exception that left the thread would end the process. Caught here, it still lets the
        // steps below run, without which Reap(true) would wait forever.
        QV_LOG(5, "HandlingProc : Exception occurred");
    }
    std::lock_guard<std::mutex> l(lock_);
    socket.ShutdownAndClose();
    self->fd = -1;
    // Set before the waiting connections are tried, since MayStartLocked would otherwise still
    // count this one and keep its slot taken.
    self->done = true;
    StartWaitingLocked();
    changed_.notify_all();
}

}  // namespace listener
