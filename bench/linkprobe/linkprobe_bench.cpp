// 10 MB fetched through LinkProbe's proxy (the program, in front of a web
// server on loopback) against the same fetch straight from the server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include "net/socket.h"

namespace {

constexpr size_t kPage = 10 * 1024 * 1024;

// Answers every connection with the page, then closes it.
class PageServer {
public:
    PageServer() : page_(kPage, 'x') {
        int err = 0;
        auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
        if (at.empty() || listener_.Listen(at[0], 16) != 0) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                int e = 0;
                qv::net::Socket c = listener_.Accept(50, &e);
                if (!c.valid()) continue;
                char req[4096];
                c.Recv(req, sizeof req, 5000, &e);
                std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page_.size()) + "\r\n\r\n";
                c.SendAll(head.data(), head.size(), 5000, &e);
                c.SendAll(page_.data(), page_.size(), 30000, &e);
                c.Shutdown();
            }
        });
    }
    ~PageServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return listener_.LocalPort(); }

private:
    std::string page_;
    qv::net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// LinkProbe serving the proxy until its standard input ends.
class ProxyProgram {
public:
    explicit ProxyProgram(int serverPort) {
        char root[] = "/tmp/linkprobe-bench-XXXXXX";
        if (!::mkdtemp(root)) return;
        root_ = root;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const char* dir = std::getenv("QV_BUILD_DIR");
        std::string program = std::string(dir ? dir : ".") + "/bin/LinkProbe";
        std::string channel = "channel=" + std::to_string(serverPort);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("QV_ROOT", root_.c_str(), 1);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(program.c_str(), program.c_str(), "address=127.0.0.1", channel.c_str(), "skipdevid", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        std::string text;
        std::smatch m;
        const std::regex url("URL=\"http://localhost:([0-9]+)\"");
        while (!std::regex_search(text, m, url)) {
            pollfd p{out[0], POLLIN, 0};
            char buf[512];
            ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::read(out[0], buf, sizeof buf) : 0;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        stdout_ = out[0];  // kept open: the program goes on writing to it
        if (std::regex_search(text, m, url)) port_ = std::stoi(m[1]);
    }
    ~ProxyProgram() {
        if (stdin_ >= 0 && ::write(stdin_, "\n", 1) == 1) ::close(stdin_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (stdout_ >= 0) ::close(stdout_);
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string root_;
};

// Bytes of one whole answer from 127.0.0.1:port.
size_t Fetch(int port) {
    int err = 0;
    auto at = qv::net::Resolve("127.0.0.1", std::to_string(port), false, &err);
    qv::net::Socket s;
    if (at.empty() || s.Connect(at[0], 5000) != 0) return 0;
    const char req[] = "GET /page HTTP/1.0\r\n\r\n";
    s.SendAll(req, sizeof req - 1, 5000, &err);
    static char buf[1 << 16];
    size_t total = 0;
    for (;;) {
        long n = s.Recv(buf, sizeof buf, 10000, &err);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

PageServer& Server() {
    static PageServer server;
    return server;
}

void BM_Direct(benchmark::State& state) {
    int port = Server().port();
    for (auto _ : state) {
        if (Fetch(port) < kPage) state.SkipWithError("short answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void BM_ThroughProxy(benchmark::State& state) {
    ProxyProgram proxy(Server().port());
    if (!proxy.port()) {
        state.SkipWithError("no proxy");
        return;
    }
    for (auto _ : state) {
        size_t got = Fetch(proxy.port());
        if (got < kPage) {
            state.SkipWithError(("short answer " + std::to_string(got)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughProxy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
