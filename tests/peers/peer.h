// Outside peers on loopback, started and stopped by the tests: the scripted
// HTTP peer (http_peer.py), python3's own http.server, and a raw TCP
// listener standing in for a printer's port.
#pragma once
#include <sys/types.h>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "net/socket.h"

namespace qv::test {

// Asks a peer program to end, then kills it after graceMs; reaps it either way.
void EndChild(pid_t pid, unsigned graceMs);

// A peer program. Start reads its standard output until the line that
// names its port; the destructor stops it.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // argv[0] is looked up on PATH. env: extra "NAME=value" entries.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, unsigned timeoutMs = 10000);
    void Stop();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};

// tests/peers/http_peer.py on 127.0.0.1; requestLog: file that gets every request.
bool StartScriptedPeer(PeerProcess& peer, const std::string& requestLog = "");
// python3 -m http.server serving folder on 127.0.0.1.
bool StartPythonHttpServer(PeerProcess& peer, const std::string& folder);

// A raw TCP listener on 127.0.0.1: accepts connections one after another,
// keeps what each sent, and (unless silent) writes `reply` once it has read
// `replyAfter` bytes; with closeAfterReply it then ends that connection.
class RawListener {
public:
    explicit RawListener(std::string reply = "", size_t replyAfter = 0, bool ipv6 = false, bool closeAfterReply = false);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    int port() const { return port_; }
    // Everything received on all connections so far.
    std::string Received();
    int Connections() const { return connections_; }
    // Waits until at least n bytes arrived.
    bool WaitForBytes(size_t n, unsigned ms);

private:
    void Run();
    qv::net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::string reply_;
    size_t replyAfter_;
    bool closeAfterReply_;
    std::string received_;
    std::mutex lock_;
    int port_ = 0;
};

}  // namespace qv::test
