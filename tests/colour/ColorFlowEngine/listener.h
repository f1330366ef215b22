// A loopback listener of the tests: takes one connection and keeps what it
// sends, or answers it with fixed bytes.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include "bound_socket.h"

namespace colorflow_test {

// A listener that takes one connection and keeps (or answers) what comes.
class Listener {
public:
    // reset: every connection is reset as soon as it is taken.
    explicit Listener(std::string answer = "", bool reset = false) : answer_(std::move(answer)), reset_(reset) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = qv::test::BindFreePort(fd_, INADDR_LOOPBACK, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Waits up to 20 s for the peer to close; what it sent.
    std::string Received() {
        for (int i = 0; i < 2000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return received_;
    }

private:
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) == 0) {
        }
        if (stop_) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (reset_) {
            linger l{1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (!answer_.empty()) {
            char buf[4096];
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 5000) > 0) (void)!read(c, buf, sizeof buf);
            (void)!write(c, answer_.data(), answer_.size());
        } else {
            char buf[65536];
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (stop_ || poll(&q, 1, 20000) <= 0) break;
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                received_.append(buf, size_t(n));
            }
        }
        close(c);
        done_ = true;
    }
    std::string answer_, received_;
    bool reset_ = false;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

}  // namespace colorflow_test
using colorflow_test::Listener;
