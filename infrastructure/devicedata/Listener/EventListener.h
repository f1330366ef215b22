// EventListener: the workstation's end of the printers' event push. Listens
// on the first port of a list that opens (or on a port the system picks),
// reads one HTTP request per connection on a thread of its own, hands the
// body of each whole POST to "/EventCallback" on, and only then answers
// with the fixed delivery reply. Stops cooperatively: the accept loop and
// every connection are woken and joined.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "common/NonCopyable.h"
#include "common/WorkerThread.h"
#include "net/socket.h"

namespace listener {

struct ListenerSettings {
    std::vector<std::string> ports;  // first choice first; none: a port the system picks
    std::string address;             // the address to listen on; empty: every address of the host's name
    int readTimeoutMs = 10000;       // for the whole request of one connection
    size_t maxBody = 1024 * 1024;
    int maxConnections = 64;         // connections beyond wait to be accepted
    int maxPerPeer = 8;              // one address's share of them; its others wait without a slot
};

// HKLM "Software\Corvanne\Tessaly\Listener": "ports" (comma-separated),
// "address" and "readTimeout" (seconds).
extern const char16_t kSettingsKey[];
ListenerSettings ReadSettings();
// The non-empty tokens of a comma-separated list, as they stand.
std::vector<std::string> SplitPorts(const std::string& list);

// The fixed reply to a delivered request.
const std::string& DeliveryReply();

class EventListener : qv::NonCopyable {
public:
    // True when the body was handed on.
    using Deliver = std::function<bool(const std::string& body)>;
    // True when a connection from this (not loopback) address may deliver.
    using PeerCheck = std::function<bool(const qv::net::Address& peer)>;

    EventListener(ListenerSettings settings, Deliver deliver, PeerCheck peerCheck);
    ~EventListener();

    // Opens the sockets and starts accepting; false when no port opens.
    bool Start();
    void Stop();
    // The port listened on (decimal text), empty before a start.
    const std::string& Port() const { return port_; }
    // False once the accept loop has ended (stopped, or its wait failed).
    bool Accepting() const { return accepting_.load(); }
    int ActiveConnections();
    // The listening descriptors (for tests that break them).
    std::vector<int> ListeningDescriptors() const;

private:
    struct Connection {
        qv::WorkerThread thread;
        int fd = -1;  // shut down by Stop to wake the reader
        bool done = false;
        std::string peer;  // the address without its port
    };
    bool Open(const std::string& port);
    void AcceptLoop();
    void Handle(Connection* self, qv::net::Socket socket);
    void Reap(bool all);
    // With lock_ held.
    bool MayStartLocked(const std::string& peer) const;
    void StartLocked(qv::net::Socket socket, const std::string& peer);
    void StartWaitingLocked();

    struct Waiting {
        qv::net::Socket socket;
        std::string peer;
    };
    // Accepted connections that wait for a slot; beyond this many refused.
    static constexpr size_t kMaxWaiting = 256;

    ListenerSettings settings_;
    Deliver deliver_;
    PeerCheck peerCheck_;
    std::vector<qv::net::Socket> sockets_;
    std::string port_;
    int wake_[2] = {-1, -1};
    qv::WorkerThread acceptor_;  // ends by stopping_ and the wake pipe
    std::atomic<bool> accepting_{false}, stopping_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::list<Connection> connections_;
    std::list<Waiting> waiting_;
};

}  // namespace listener
