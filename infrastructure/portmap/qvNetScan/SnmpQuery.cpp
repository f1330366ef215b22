#include "SnmpQuery.h"
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

namespace netscan {

namespace {

using Clock = std::chrono::steady_clock;

// net-snmp is built without its own locking: every call into it (message
// building and parsing, both quick) holds this lock; waits never do.
std::mutex& CodecLock() {
    static std::mutex m;
    return m;
}

long NextRequestId() {
    static std::atomic<long> next{[] {
        std::random_device rd;
        return static_cast<long>(rd() & 0x3FFFFFFF) + 1;
    }()};
    long id = next.fetch_add(1);
    return (id & 0x7FFFFFFF) ? (id & 0x7FFFFFFF) : 1;
}

using snmpsession::InitSession;

int PduType(Op op) {
    switch (op) {
    case Op::GetNext: return SNMP_MSG_GETNEXT;
    case Op::GetBulk: return SNMP_MSG_GETBULK;
    default: return SNMP_MSG_GET;
    }
}

// The encoded message, or empty.
std::string Encode(const Request& r, long reqid, long version) {
    if (r.names.empty() || (r.op == Op::GetBulk && version == 1)) return {};
    std::lock_guard<std::mutex> hold(CodecLock());
    netsnmp_session s;
    InitSession(s, version, r.community);
    netsnmp_pdu* pdu = snmp_pdu_create(PduType(r.op));
    if (!pdu) return {};
    pdu->version = s.version;
    pdu->reqid = reqid;
    if (r.op == Op::GetBulk) {
        pdu->non_repeaters = r.nonRepeaters;
        pdu->max_repetitions = r.maxRepetitions;
    }
    std::vector<oid> name;
    for (const Oid& n : r.names) {
        name.assign(n.begin(), n.end());
        snmp_add_null_var(pdu, name.data(), name.size());
    }
    size_t len = 1024, offset = 0;
    u_char* buf = static_cast<u_char*>(std::malloc(len));
    std::string out;
    // Encoding runs backwards from the buffer's end.
    if (buf && snmp_build(&buf, &len, &offset, &s, pdu) == 0 && offset > 0 && offset <= len)
        out.assign(reinterpret_cast<char*>(buf + len - offset), offset);
    std::free(buf);
    snmp_free_pdu(pdu);
    return out;
}

struct Decoded {
    long reqid = 0;
    long errorStatus = 0;
    long errorIndex = 0;
    std::vector<Binding> vars;
};

// data is the caller's scratch: the parser may write to it.
bool Decode(unsigned char* data, size_t length, long version, Decoded& out) {
    std::lock_guard<std::mutex> hold(CodecLock());
    netsnmp_session s;
    static const std::string none;
    InitSession(s, version, none);
    auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
    if (!pdu) return false;
    bool ok = snmp_parse(nullptr, &s, pdu, data, length) == 0 && pdu->command == SNMP_MSG_RESPONSE;
    if (ok) {
        out.reqid = pdu->reqid;
        out.errorStatus = pdu->errstat;
        out.errorIndex = pdu->errindex;
        for (netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable) {
            Binding& b = out.vars.emplace_back();
            b.name.assign(v->name, v->name + v->name_length);
            b.type = v->type;
            if (v->type == ASN_OCTET_STR || v->type == ASN_IPADDRESS || v->type == ASN_OPAQUE) {
                if (v->val.string && v->val_len) b.bytes.assign(reinterpret_cast<char*>(v->val.string), v->val_len);
            } else if (v->type == ASN_OBJECT_ID && v->val.objid) {
                b.bytes.assign(reinterpret_cast<char*>(v->val.objid), v->val_len);
            }
        }
    }
    snmp_free_pdu(pdu);
    return ok;
}

class UdpSocket {
public:
    // No socket when not wanted; fd() is then -1, which poll skips.
    UdpSocket(int family, bool wanted) {
        if (!wanted) return;
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && family == AF_INET) {
            int on = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
    }
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct Pending {
    std::string message;
    bool answered = false;
    std::vector<sockaddr_storage> senders;  // collecting requests: who answered
};

}  // namespace

std::string AddressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const auto& s6 = reinterpret_cast<const sockaddr_in6&>(a);
        if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr)) inet_ntop(AF_INET, &s6.sin6_addr.s6_addr[12], text, sizeof text);
        else inet_ntop(AF_INET6, &s6.sin6_addr, text, sizeof text);
    }
    return text;
}

bool IsIpv4(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return true;
    const auto& s6 = reinterpret_cast<const sockaddr_in6&>(a);
    return a.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr);
}

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0 && x.sin6_port == y.sin6_port;
    }
    return false;
}

std::vector<Endpoint> Resolve(const std::string& host, unsigned port, bool collect) {
    std::vector<Endpoint> out;
    if (host.empty()) return out;
    // "[fe80::1]" as well as "fe80::1".
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0) return out;
    for (addrinfo* i = list; i; i = i->ai_next) {
        if (i->ai_family != AF_INET && i->ai_family != AF_INET6) continue;
        Endpoint e;
        std::memcpy(&e.addr, i->ai_addr, i->ai_addrlen);
        e.len = i->ai_addrlen;
        e.collect = collect;
        bool seen = false;
        for (const auto& o : out) seen = seen || SameAddress(o.addr, e.addr);
        if (!seen) out.push_back(e);
    }
    ::freeaddrinfo(list);
    return out;
}

std::vector<Reply> Exchange(const std::vector<Endpoint>& endpoints, const std::vector<Request>& requests,
                            const Settings& settings) {
    std::vector<Reply> replies;
    if (requests.empty()) return replies;
    auto uses = [&](int family) {
        for (const auto& e : endpoints)
            if (e.addr.ss_family == family) return true;
        return false;
    };
    UdpSocket v4(AF_INET, uses(AF_INET)), v6(AF_INET6, uses(AF_INET6));
    std::map<long, size_t> byId;
    std::vector<Pending> pending(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        long id = NextRequestId();
        pending[i].message = Encode(requests[i], id, settings.version);
        if (pending[i].message.empty() || requests[i].endpoint >= endpoints.size()) pending[i].answered = true;
        else byId[id] = i;
    }
    auto waitingFor = [&] {
        for (size_t i = 0; i < requests.size(); ++i)
            if (!pending[i].answered && !endpoints[requests[i].endpoint].collect) return true;
        return false;
    };
    auto anyCollect = [&] {
        for (size_t i = 0; i < requests.size(); ++i)
            if (!pending[i].message.empty() && endpoints[requests[i].endpoint].collect) return true;
        return false;
    };
    bool collecting = anyCollect();
    unsigned attempts = settings.retries + 1;
    auto nextSend = Clock::now();
    unsigned char buffer[65536];
    for (;;) {
        auto now = Clock::now();
        if (now >= nextSend) {
            if (attempts == 0) break;
            --attempts;
            for (size_t i = 0; i < requests.size(); ++i) {
                const Endpoint& e = endpoints[requests[i].endpoint];
                if (pending[i].message.empty() || (pending[i].answered && !e.collect)) continue;
                int fd = e.addr.ss_family == AF_INET6 ? v6.fd() : v4.fd();
                if (fd < 0) continue;
                ::sendto(fd, pending[i].message.data(), pending[i].message.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&e.addr), e.len);
            }
            nextSend = now + std::chrono::milliseconds(settings.timeoutMs);
        }
        if (!collecting && !waitingFor()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - Clock::now()).count();
        pollfd fds[2] = {{v4.fd(), POLLIN, 0}, {v6.fd(), POLLIN, 0}};
        int rc = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)) + 1);
        if (rc < 0 && errno != EINTR) break;
        for (const pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & POLLIN)) continue;
            for (;;) {
                sockaddr_storage from{};
                socklen_t fromLen = sizeof from;
                ssize_t n = ::recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n <= 0) break;
                Decoded d;
                if (!Decode(buffer, static_cast<size_t>(n), settings.version, d)) continue;
                auto it = byId.find(d.reqid);
                if (it == byId.end()) continue;
                size_t i = it->second;
                const Endpoint& e = endpoints[requests[i].endpoint];
                if (e.collect) {
                    bool seen = false;
                    for (const auto& s : pending[i].senders) seen = seen || SameAddress(s, from);
                    if (seen) continue;
                    pending[i].senders.push_back(from);
                } else {
                    // Only the address asked may answer a directed request.
                    if (pending[i].answered || !SameAddress(from, e.addr)) continue;
                    pending[i].answered = true;
                }
                Reply r;
                r.request = i;
                r.from = from;
                r.fromLen = fromLen;
                r.errorStatus = d.errorStatus;
                r.errorIndex = d.errorIndex;
                r.vars = std::move(d.vars);
                replies.push_back(std::move(r));
            }
        }
    }
    return replies;
}

}  // namespace netscan
