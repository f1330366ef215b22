// The TCP kinds: connect out ("TCPC", "TCPB"), listen ("TCPL"), and the
// connection a listener accepts.
#include <atomic>
#include "DSServer.h"
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace dsstreams {
namespace {

// How many socket objects live; the log lines keep the original's count of
// WinSock start-ups.
std::atomic<int> gSocketUsers{0};

}  // namespace

DSServerSocket::DSServerSocket() {
    int n = ++gSocketUsers;
    QV_LOG(3, "WinSock initialized %d times\r\n", n);
}

DSServerSocket::~DSServerSocket() {
    socket_.ShutdownAndClose();
    int n = --gSocketUsers;
    QV_LOG(3, "WinSock usage count now %d at WSACleanup\r\n", n);
}

void DSServerSocket::close() {
    DS_TRACE("DSServerSocket::close");
    socket_.ShutdownAndClose();
}

const char16_t* DSServerSocket::GetErrorString(uint32_t) { return u"No error description"; }

// May come from another thread: the socket is shut down (a blocked read or
// write returns at once) and closed by the owner's close or delete.
bool DSServerSocket::AbortASAP() {
    DS_TRACE("DSServerSocket::AbortASAP");
    socket_.Shutdown();
    abortRequested_ = true;
    abortDone_ = true;
    return true;
}

bool DSServerSocket::ParseDescription(const char16_t* text) {
    DS_TRACE("DSServerSocket::ParseDescription");
    if (hostParsed_) return true;
    std::u16string t(text ? text : u"");
    size_t colon = t.rfind(u':');
    if (colon == std::u16string::npos) return false;
    host_ = qv::ToUtf8(t.substr(0, colon));
    // "[::1]" names the same host as "::1".
    if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') host_ = host_.substr(1, host_.size() - 2);
    port_ = 0;
    for (size_t i = colon + 1; i < t.size() && t[i] >= u'0' && t[i] <= u'9' && port_ <= 65535; ++i) port_ = port_ * 10 + (t[i] - u'0');
    hostParsed_ = true;
    return true;
}

int32_t DSServerSocket::Read(unsigned char* buffer, int32_t size, int32_t timeoutMs) {
    if (!buffer || size < 0) {
        SetLastErrorCode(qv::net::kWsaEfault);
        return -1;
    }
    int err = 0;
    long n = socket_.Recv(buffer, static_cast<size_t>(size), EffectiveTimeout(timeoutMs), &err);
    if (n < 0) {
        SetLastErrorCode(err);
        return -1;
    }
    return static_cast<int32_t>(n);
}

// Everything is sent, resuming partial sends, within the time-out.
int32_t DSServerSocket::Write(const unsigned char* data, int32_t size, int32_t timeoutMs) {
    if ((!data && size > 0) || size < 0) {
        SetLastErrorCode(qv::net::kWsaEfault);
        return -1;
    }
    int err = 0;
    long n = socket_.SendAll(data, static_cast<size_t>(size), EffectiveTimeout(timeoutMs), &err);
    if (n < size) SetLastErrorCode(err);
    return static_cast<int32_t>(n);
}

// ---- "TCPC" and "TCPB" ---------------------------------------------------------

DSServerTCPC::DSServerTCPC(qv::net::Socket accepted) : name_("TCPC") { socket_ = std::move(accepted); }

DSClient* DSServerTCPC::CreateServer(const char16_t* address) {
    DS_TRACE("DSServerTCPC::CreateServer");
    ParseDescription(address);
    return this;
}

bool DSServerTCPC::open() {
    DS_TRACE("DSServerTCPC::open");
    if (socket_.valid() || !hostParsed_) {
        QV_LOG(3, "DSServer%s:: already open", name_);
        SetLastErrorCode(qv::net::kWsaEalready);
        return socket_.valid();
    }
    QV_LOG(3, "Connecting to %s:%lu\r\n", host_.c_str(), static_cast<unsigned long>(port_));
    int err = 0;
    std::vector<qv::net::Address> addrs = qv::net::Resolve(host_, std::to_string(port_), false, &err);
    if (addrs.empty()) {
        QV_LOG(1, "DSServer%s:: invalid IP address", name_);
        SetLastErrorCode(err ? err : qv::net::kWsaEinval);
        return false;
    }
    QV_LOG(3, "Connecting %s - STREAM!\n", name_);
    // Every address the name gives, in order, until one answers.
    err = socket_.ConnectAny(addrs, kConnectTimeoutMs);
    if (err != 0) {
        SetLastErrorCode(err);
        QV_LOG(3, "Problems connecting: error = %s\n", qv::net::WsaErrorText(err).c_str());
        socket_.Close();
    }
    return socket_.valid();
}

int32_t DSServerTCPC::read(unsigned char* buffer, int32_t size, int32_t timeoutMs) {
    DS_TRACE("DSServerTCPC::read");
    return Read(buffer, size, timeoutMs);
}

int32_t DSServerTCPC::write(const unsigned char* data, int32_t size, int32_t timeoutMs) {
    DS_TRACE("DSServerTCPC::write");
    return Write(data, size, timeoutMs);
}

// ---- "TCPL" ----------------------------------------------------------------------

DSClient* DSServerTCPL::CreateServer(const char16_t* address) {
    DS_TRACE("DSServerTCPL::CreateServer");
    desc_ = address ? address : u"";
    if (!ParseDescription(desc_.c_str()) || !SetupListener()) return nullptr;
    return AcceptConnection();
}

// Listens on the host's loopback addresses only; any other host is refused.
bool DSServerTCPL::SetupListener() {
    DS_TRACE("DSServerTCPL::SetupListener");
    QV_LOG(3, "Starting TCP listener on %s:%lu\r\n", host_.c_str(), static_cast<unsigned long>(port_));
    int err = 0;
    std::vector<qv::net::Address> addrs = qv::net::Resolve(host_, std::to_string(port_), false, &err);
    for (const qv::net::Address& a : addrs) {
        if (!a.IsLoopback()) continue;
        err = listener_.Listen(a, 1);
        if (err == 0) return true;
    }
    if (err == 0) {
        QV_LOG(1, "DSServerTCPL:: %s is not an address of this machine's loopback", host_.c_str());
        err = qv::net::kWsaEaddrnotavail;
    }
    SetLastErrorCode(err);
    QV_LOG(1, "DSServerTCPL::error %05d\r\n", err);
    return false;
}

DSClient* DSServerTCPL::AcceptConnection() {
    DS_TRACE("DSServerTCPL::AcceptConnection");
    QV_LOG(3, "Waiting for incoming connection\r\n");
    int err = 0;
    qv::net::Socket accepted = listener_.Accept(ListenTimeoutMs(), &err);
    QV_LOG(3, "Wait finished\r\n");
    // One connection per listener: the address is free for the next request.
    listener_.Close();
    if (!accepted.valid()) {
        SetLastErrorCode(err);
        QV_LOG(1, "DSServerTCPL::error %05d\r\n", err);
        return nullptr;
    }
    return new DSServerTCPC(std::move(accepted));
}

}  // namespace dsstreams
