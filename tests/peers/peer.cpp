// Outside peers for the tests.
#include "peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include "qvtest.h"

extern char** environ;

namespace qv::test {

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, unsigned timeoutMs) {
    // Ends an earlier peer first, so one object can be started again.
    Stop();
    int in[2], out[2];
    // Close-on-exec keeps these pipes out of other programs the test starts. The copies that dup2
    // makes on 0 and 1 lose the flag, so the peer keeps just those two.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) { ::close(in[0]); ::close(in[1]); return false; }
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : env) envs.push_back(e);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid;
    stdinFd_ = in[1];
    // The first line that names the port: "PORT 123" or "... port 123 ...".
    std::string text;
    auto start = std::chrono::steady_clock::now();
    while (port_ == 0) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (spent >= timeoutMs) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeoutMs - spent)) <= 0) break;
        char buf[512];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, n);
        for (const char* key : {"PORT ", " port "}) {
            size_t k = text.find(key);
            // The number counts only once a non-digit follows it. If a read ends at "PORT 80" and
            // the next brings "80" and a newline, the port is 8080 and not 80.
            if (k != std::string::npos && text.find_first_not_of("0123456789", k + std::strlen(key)) != std::string::npos)
                port_ = std::atoi(text.c_str() + k + std::strlen(key));
            if (port_) break;
        }
    }
    // The read end stays open while the peer runs: a peer that writes after
    // its port line must not fail on a closed pipe.
    stdoutFd_ = out[0];
    if (port_ == 0) Stop();
    return port_ != 0;
}

// Checks every 10 ms. If the loop already reaped the child, the second waitpid returns -1 and not
// 0, so SIGKILL is not sent to an id that is no longer ours.
void EndChild(pid_t pid, unsigned graceMs) {
    ::kill(pid, SIGTERM);
    int st = 0;
    for (unsigned waited = 0; waited < graceMs && ::waitpid(pid, &st, WNOHANG) == 0; waited += 10) ::usleep(10000);
    if (::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
}

// stdin is closed first, which ends a peer that reads it to the end. stdout is closed after the
// child is reaped, so its last writes do not hit a broken pipe.
void PeerProcess::Stop() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ > 0) EndChild(pid_, 2000);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    stdoutFd_ = -1;
    pid_ = -1;
    port_ = 0;
}

bool StartScriptedPeer(PeerProcess& peer, const std::string& requestLog) {
    std::vector<std::string> env;
    if (!requestLog.empty()) env.push_back("QV_PEER_LOG=" + requestLog);
    // -u turns off Python's output buffering; otherwise the port line could sit in the buffer
    // until Start times out.
    return peer.Start({"python3", "-u", SourceDir() + "/tests/peers/http_peer.py"}, env);
}

bool StartPythonHttpServer(PeerProcess& peer, const std::string& folder) {
    return peer.Start({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
}

RawListener::RawListener(std::string reply, size_t replyAfter, bool ipv6, bool closeAfterReply)
    : reply_(std::move(reply)), replyAfter_(replyAfter), closeAfterReply_(closeAfterReply) {
    int err = 0;
    auto addrs = qv::net::Resolve(ipv6 ? "::1" : "127.0.0.1", "0", false, &err);
    // On failure port_ stays 0 and no thread runs, so callers can test port().
    if (addrs.empty() || listener_.Listen(addrs[0], 8) != 0) return;
    port_ = listener_.LocalPort();
    thread_ = std::thread([this] { Run(); });
}

RawListener::~RawListener() {
    // The thread uses the members, so it must be joined before they go. Its accept and receive
    // calls wait 50 ms at most, so it soon sees the flag.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Serves one connection at a time; the next waits in the listen queue until the current one ends.
void RawListener::Run() {
    while (!stop_) {
        int err = 0;
        qv::net::Socket c = listener_.Accept(50, &err);
        if (!c.valid()) continue;
        ++connections_;
        size_t got = 0;
        // Reset for each connection, as is got, so every one can get its own reply. An empty reply
        // counts as already sent, which makes the listener silent.
        bool replied = reply_.empty();
        while (!stop_) {
            char buf[65536];
            long n = c.Recv(buf, sizeof buf, 50, &err);
            if (n == 0) break;
            if (n < 0) {
                // A time-out just means no data yet; going round again lets stop_ be checked.
                if (err == qv::net::kWsaEtimedout) continue;
                break;
            }
            got += static_cast<size_t>(n);
            {
                std::lock_guard<std::mutex> g(lock_);
                received_.append(buf, n);
            }
            // Tested only after data has come, so even with replyAfter_ 0 the client must send
            // something first.
            if (!replied && got >= replyAfter_) {
                c.SendAll(reply_.data(), reply_.size(), 5000, &err);
                replied = true;
                if (closeAfterReply_) break;
            }
        }
    }
}

std::string RawListener::Received() {
    // Returns a copy made under the lock, because Run may be appending at the same time.
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

bool RawListener::WaitForBytes(size_t n, unsigned ms) {
    // Counts bytes over all connections together, not just the latest.
    return WaitUntil([&] { return Received().size() >= n; }, ms);
}

}  // namespace qv::test
