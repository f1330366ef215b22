/*
 * Keeps a mutex-guarded table of subscriptions and delivers single events over plain sockets. Add
 * hands out the id by which Renew, Remove and Next later find an entry. PostEvent takes only
 * strings and touches no table, so no lock is held during its network waits; a caller picks the
 * callback from List and the number from Next, and builds the body itself.
 */
#include "sim_events.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "sim_server.h"

namespace simserver {

// Gives a version 4 UUID shape of 8-4-4-4-12 hex digits, 36 characters plus the terminator. The
// fields take separate bits of two 64-bit draws; the fixed 4 and 8 mark version and variant. The
// static lock is there because threads share the generator.
std::string NewId() {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard<std::mutex> g(lock);
    const unsigned long long a = random(), b = random();
    char id[40];
    std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-8%03llx-%012llx", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                  (b >> 48) & 0xfff, b & 0xffffffffffffULL);
    return id;
}

std::string Subscriptions::Add(Subscription s) {
    s.id = NewId();
    std::lock_guard<std::mutex> g(lock_);
    list_.push_back(s);
    return s.id;
}

bool Subscriptions::Remove(const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    const auto at = std::find_if(list_.begin(), list_.end(), [&](const Subscription& s) { return s.id == id; });
    if (at == list_.end()) return false;
    list_.erase(at);
    return true;
}

bool Subscriptions::Renew(const std::string& id, const std::string& duration) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& s : list_)
        if (s.id == id) {
            s.duration = duration;
            return true;
        }
    return false;
}

// Returns a copy, so a caller can loop over it and call Remove or Next without deadlocking on
// lock_.
std::vector<Subscription> Subscriptions::List() const {
    std::lock_guard<std::mutex> g(lock_);
    return list_;
}

std::optional<unsigned long long> Subscriptions::Next(const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    // Counts before returning: a subscription stored with sequence 0 gets 1 first. An id removed
    // meanwhile gives nullopt.
    for (auto& s : list_)
        if (s.id == id) return ++s.sequence;
    return std::nullopt;
}

namespace {

// Waits for fd to be ready for events; false on time-out or error.
bool Ready(int fd, short events, unsigned seconds) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(seconds) * 1000) > 0 && (p.revents & events);
}

}  // namespace

bool PostEvent(const std::string& callback, const std::string& action, const std::string& body, unsigned seconds) {
    const std::string scheme = "http://";
    if (callback.rfind(scheme, 0) != 0) return false;
    const size_t slash = callback.find('/', scheme.size());
    const std::string authority = callback.substr(scheme.size(), slash - scheme.size());
    const std::string path = slash == std::string::npos ? "/" : callback.substr(slash);
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || authority.empty() || authority.front() == '[') return false;
    const std::string host = authority.substr(0, colon), port = authority.substr(colon + 1);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can block beyond the time-out.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0;
    if (ok && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT also comes when a connect fails; SO_ERROR tells which it was.
        ok = errno == EINPROGRESS && Ready(fd, POLLOUT, seconds) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
             err == 0;
    }
    freeaddrinfo(found);
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
        body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + authority +
                                "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + action +
                                "\"\r\nContent-Length: " + std::to_string(envelope.size()) +
                                "\r\nConnection: close\r\n\r\n" + envelope;
    ok = ok && SendAll(fd, request);
    // The status line is all that counts.
    std::string answer;
    char buf[512];
    while (ok && answer.find("\r\n") == std::string::npos && Ready(fd, POLLIN, seconds)) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    const size_t space = answer.find(' ');
    // "HTTP/1.1 204 No Content" has its first space at 8 and a 2 at 9, so it passes; an empty
    // answer fails.
    return ok && answer.rfind("HTTP/1.", 0) == 0 && space != std::string::npos && answer.compare(space + 1, 1, "2") == 0;
}

}  // namespace simserver
