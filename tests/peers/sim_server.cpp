/*
 * Takes a connection from accept to close. Listen prepares a master context, Accept copies it for
 * the new connection and starts Serve, which peeks at the request and hands it to Control or to
 * the derived class's ServeSoap. The waiting loops of Serve, Control and Pause watch stop_, while
 * lock_ guards the list of connections and the closing of their descriptors, so that Reap can shut
 * sockets down from another thread. The free functions do the sending, SOAP, XML and signal work
 * around this.
 */
#include "sim_server.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdsoap2.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace simserver {

namespace {

const char kControlHead[] = "POST /control";
// The handler does nothing but set this, as little else is allowed inside a signal handler.
volatile std::sig_atomic_t gSignalled = 0;

void OnSignal(int) {
    gSignalled = 1;
}

// libxml gives null for absent text, from which a std::string must not be built.
std::string Str(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // A send may take only part of the text, so sent moves on by what was taken. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        // The runtime's connections are non-blocking once it has time-outs.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(kIoSeconds) * 1000) > 0) continue;
        }
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int BeginServe(struct soap* soap) {
    // The runtime closes the connection of a request it does not serve
    // itself; this one is to get its fault first.
    int (*fclose)(struct soap*) = soap->fclose;
    soap->fclose = [](struct soap*) { return SOAP_OK; };
    const int err = soap_begin_serve(soap);
    soap->fclose = fclose;
    // XML without an envelope comes as a plain POST.
    if (err == SOAP_POST || (err == SOAP_OK && soap->version == 0)) {
        soap->error = SOAP_OK;
        soap->version = 1;
        soap->keep_alive = 0;
        soap_sender_fault(soap, "The request is no SOAP envelope", nullptr);
        soap_send_fault(soap);
        return soap->error = SOAP_STOP;
    }
    // Does the close that was held back above, for errors that get no fault here.
    if (err && !soap->keep_alive && fclose) fclose(soap);
    return soap->error = err;
}

// Goes over the input once, so the ampersands it writes are not escaped again. Apostrophes pass
// unchanged, hence the result does not suit an attribute in single quotes.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

const volatile std::sig_atomic_t* StopOnSignals() {
    // Zeroed flags leave SA_RESTART off, so a blocking call interrupted by the signal can return
    // with EINTR and its loop can look at the flag.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return &gSignalled;
}

BodyElement RequestBody(const std::string& raw, void (*edit)(xmlNode* children)) {
    BodyElement out;
    const size_t start = raw.find("\r\n\r\n");
    const std::string body = start == std::string::npos ? raw : raw.substr(start + 4);
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNode* element = nullptr;
    // Compares only the local name, so a Body of any SOAP version's namespace matches and a Header
    // before it is passed over. Text that does not parse gives a null doc, no element, and so the
    // plain body below.
    for (xmlNode* n = doc ? xmlDocGetRootElement(doc)->children : nullptr; n && !element; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Body")))
            for (xmlNode* c = n->children; c && !element; c = c->next)
                if (c->type == XML_ELEMENT_NODE) element = c;
    if (element) {
        // Name and namespace are copied out before edit runs and before the document that owns
        // them is freed.
        out.name = Str(element->name);
        out.ns = element->ns ? Str(element->ns->href) : "";
        if (edit) edit(element->children);
        xmlBuffer* buf = xmlBufferCreate();
        xmlNodeDump(buf, doc, element, 0, 0);
        out.markup = Str(xmlBufferContent(buf));
        xmlBufferFree(buf);
    } else {
        out.markup = body;
    }
    xmlFreeDoc(doc);
    return out;
}

Server::Connection& Server::Of(struct soap* soap) {
    return *static_cast<Connection*>(soap->user);
}

Server::~Server() {
    // The derived part is already gone here, and a thread still on its way to ServeSoap or Command
    // would call a pure virtual. That is why EndConnections has to come earlier; this only catches
    // what is left.
    stop_ = true;
    Reap(true);
}

int Server::Listen(struct soap* master, const std::string& address, int port) {
    in_addr loopback{};
    if (inet_pton(AF_INET, address.c_str(), &loopback) != 1 || (ntohl(loopback.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + address);
    master->bind_flags = SO_REUSEADDR;
    master->recv_timeout = master->send_timeout = kIoSeconds;
    if (!soap_valid_socket(soap_bind(master, address.c_str(), port, 64)))
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Asks the socket for its port, since with port 0 the system chose it.
    getsockname(master->master, reinterpret_cast<sockaddr*>(&a), &len);
    // The hook must be on master before Accept copies it, for the copies inherit it. Call Listen
    // once per master: a second call would save the hook as frecv_ and make it call itself.
    frecv_ = master->frecv;
    master->frecv = &Server::RecordingRecv;
    return ntohs(a.sin_port);
}

size_t Server::RecordingRecv(struct soap* soap, char* s, size_t n) {
    Connection& conn = Of(soap);
    size_t got = conn.owner->frecv_(soap, s, n);
    conn.raw.append(s, got);
    return got;
}

void Server::Accept(struct soap* master, int listener) {
    if (!soap_valid_socket(soap_accept(master))) return;
    auto conn = std::make_unique<Connection>();
    conn->owner = this;
    conn->listener = listener;
    conn->soap = soap_copy(master);
    // Of finds the connection through this pointer, so it must be set before the thread starts.
    conn->soap->user = conn.get();
    conn->fd = conn->soap->socket;
    // The copy now owns the descriptor; master lets go of it so that the socket has one owner.
    master->socket = SOAP_INVALID_SOCKET;
    Connection* c = conn.get();
    // Held until the thread is stored: Serve needs the same lock to finish, so Reap cannot find a
    // done connection whose thread is not yet set.
    std::lock_guard<std::mutex> g(lock_);
    connections_.push_back(std::move(conn));
    c->thread = std::thread([this, c] { Serve(c); });
}

// Must not run on a connection's own thread when all is set, since it would join itself, nor with
// lock_ held.
void Server::Reap(bool all) {
    if (all) stop_ = true;
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Wakes a thread blocked on the socket. The descriptor cannot have been reused, as
            // Serve closes it and sets -1 under this lock.
            if (all && (*it)->fd >= 0) shutdown((*it)->fd, SHUT_RDWR);
            if (all || (*it)->done) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joins outside the lock, because Serve takes it at its end and would otherwise wait for ever.
    for (auto& c : ended) c->thread.join();
}

bool Server::Pause(unsigned ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
}

void Server::Serve(Connection* conn) {
    // The control path is told apart from SOAP by the request's first bytes.
    char head[sizeof kControlHead - 1];
    ssize_t seen = 0;
    // Polls in steps of 100 ms to notice stop_ soon; a silent peer is given up after 50 steps, 5
    // seconds.
    for (int waited = 0; !stop_ && waited < static_cast<int>(kIoSeconds) * 10; ++waited) {
        pollfd p{conn->fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        // Peeking leaves the bytes in the socket, so the chosen path reads the request from its
        // start and RecordingRecv misses nothing.
        seen = recv(conn->fd, head, sizeof head, MSG_PEEK);
        if (seen <= 0 || seen == static_cast<ssize_t>(sizeof head) || std::memcmp(head, kControlHead, seen) != 0) break;
    }
    if (seen == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kControlHead, sizeof head) == 0)
        Control(conn);
    else if (seen > 0)
        ServeSoap(conn);
    std::lock_guard<std::mutex> g(lock_);
    soap_destroy(conn->soap);
    soap_end(conn->soap);
    soap_force_closesock(conn->soap);
    soap_free(conn->soap);
    conn->soap = nullptr;
    conn->fd = -1;
    conn->done = true;
}

void Server::Control(Connection* conn) {
    std::string request;
    size_t headEnd = std::string::npos, length = 0;
    char buf[4096];
    while (!stop_) {
        // With "POST /control HTTP/1.1", "Content-Length: 4" and body "quit", headEnd is 41, so
        // reading ends at 41 + 4 + 4 = 49 bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + length) break;
        pollfd p{conn->fd, POLLIN, 0};
        if (poll(&p, 1, kIoSeconds * 1000) <= 0) return;
        ssize_t n = recv(conn->fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
        if (request.size() > (1u << 20)) return;
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
            std::string head = request.substr(0, headEnd);
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The leading line feed ties the match to the start of a header line; the searched
            // text is 16 characters long, hence the 16 below. Without the header length stays 0
            // and the command is empty.
            const size_t at = head.find("\ncontent-length:");
            if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        }
    }
    if (headEnd == std::string::npos) return;
    std::string command = request.substr(headEnd + 4, length);
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) command.pop_back();
    const std::string answer = Command(command);
    const bool bad = answer.rfind("error:", 0) == 0;
    SendAll(conn->fd, std::string("HTTP/1.1 ") + (bad ? "400 Bad Request" : "200 OK") +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(answer.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer);
    // Stops only once the answer is out: the stop ends every connection.
    if (command == "quit") stop_ = true;
}

}  // namespace simserver
