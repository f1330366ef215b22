// Posting events to the listener on loopback: one poster with 1 KB and
// 1 MB bodies, and 100 posters at once with 1 KB. The floor: a server that
// reads the same bytes from the socket without looking at them and sends
// the same reply.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "EventListener.h"
#include "net/socket.h"

namespace {

std::string Request(size_t body) {
    return "POST /EventCallback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
}

// Sends the request and reads the reply to its end; false on any failure.
bool PostOnce(const qv::net::Address& to, const std::string& request) {
    qv::net::Socket s;
    if (s.Connect(to, 5000) != 0) return false;
    int error = 0;
    if (s.SendAll(request.data(), request.size(), 5000, &error) != static_cast<long>(request.size())) return false;
    char buf[4096];
    long n, got = 0;
    while ((n = s.Recv(buf, sizeof buf, 5000, &error)) > 0) got += n;
    return got > 0;
}

// Reads each connection's bytes up to the request's size, answers, closes.
class Floor {
public:
    explicit Floor(size_t requestSize) : size_(requestSize) {
        int error = 0;
        at_ = qv::net::Resolve("127.0.0.1", "0", false, &error).at(0);
        listening_.Listen(at_, 1024);
        reinterpret_cast<sockaddr_in*>(&at_.storage)->sin_port = htons(static_cast<uint16_t>(listening_.LocalPort()));
        thread_ = std::thread([this] { Run(); });
    }
    ~Floor() {
        stop_ = true;
        thread_.join();
        while (active_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const qv::net::Address& At() const { return at_; }

private:
    void Run() {
        while (!stop_) {
            int error = 0;
            qv::net::Socket c = listening_.Accept(50, &error);
            if (!c.valid()) continue;
            ++active_;
            std::thread([this, c = std::move(c)]() mutable {
                std::vector<char> buf(16 * 1024);
                size_t got = 0;
                int e = 0;
                long n;
                while (got < size_ && (n = c.Recv(buf.data(), buf.size(), 5000, &e)) > 0) got += static_cast<size_t>(n);
                const std::string& reply = listener::DeliveryReply();
                c.SendAll(reply.data(), reply.size(), 5000, &e);
                c.ShutdownAndClose();
                --active_;
            }).detach();
        }
    }
    size_t size_;
    qv::net::Address at_;
    qv::net::Socket listening_;
    std::thread thread_;
    std::atomic<int> active_{0};
    std::atomic<bool> stop_{false};
};

struct Listening {
    Listening() : l(Settings(), [this](const std::string& b) { bytes += b.size(); return true; }, nullptr) {
        l.Start();
        int error = 0;
        at = qv::net::Resolve("127.0.0.1", l.Port(), false, &error).at(0);
    }
    static listener::ListenerSettings Settings() {
        listener::ListenerSettings s;
        s.address = "127.0.0.1";
        return s;
    }
    std::atomic<size_t> bytes{0};
    listener::EventListener l;
    qv::net::Address at;
};

void Posts(benchmark::State& state, const qv::net::Address& to, const std::string& request, int posters) {
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> t;
        for (int i = 1; i < posters; ++i) t.emplace_back([&] { failed += PostOnce(to, request) ? 0 : 1; });
        failed += PostOnce(to, request) ? 0 : 1;
        for (auto& x : t) x.join();
        if (failed) state.SkipWithError("a post failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * posters * static_cast<int64_t>(request.size()));
}

void BM_FloorPost(benchmark::State& state) {
    const std::string request = Request(static_cast<size_t>(state.range(0)));
    Floor floor(request.size());
    Posts(state, floor.At(), request, static_cast<int>(state.range(1)));
}

void BM_ListenerPost(benchmark::State& state) {
    const std::string request = Request(static_cast<size_t>(state.range(0)));
    Listening l;
    Posts(state, l.at, request, static_cast<int>(state.range(1)));
}

#define QV_POST_ARGS ->Args({1024, 1})->Args({256 * 1024, 1})->Args({1024 * 1024, 1})->Args({1024, 100})->UseRealTime()
BENCHMARK(BM_FloorPost) QV_POST_ARGS;
BENCHMARK(BM_ListenerPost) QV_POST_ARGS;

}  // namespace

BENCHMARK_MAIN();
