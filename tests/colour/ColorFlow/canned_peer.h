// A printer service of the tests' own on loopback: it answers every request
// with the bytes it was given, records what it received, and is the stream
// provider through which the client reaches it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrinterStream.h"
#include "bound_socket.h"

namespace qvcf::test {

// Serves canned answers over real loopback sockets and hands the client its end of each
// connection. Open records the port the client asked for, then connects to the peer's own listener
// whatever that port was. The Serve thread takes one connection at a time: it reads a request,
// records it, sends the answer in force and closes. The test's thread and the Serve thread share
// the answer and the two records, which the mutex guards. An answer has to be set before the call
// that is to receive it.
class SocketStream : public PrinterStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { close(fd_); }
    long Send(const char* data, size_t length, int timeout) override {
        if (!Wait(POLLOUT, timeout)) return kTimedOut;
        // One send may take fewer bytes than offered, so the count goes back to the caller.
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = send(fd_, data, length, MSG_NOSIGNAL);
        return n < 0 ? kFailed : n;
    }
    long Receive(char* buffer, size_t size, int timeout) override {
        if (!Wait(POLLIN, timeout)) return kTimedOut;
        ssize_t n = recv(fd_, buffer, size, 0);
        return n < 0 ? kFailed : n;
    }

private:
    bool Wait(short events, int timeout) {
        pollfd p{fd_, events, 0};
        // Seconds become milliseconds, so 1 waits up to 1000; zero or less waits without limit.
        return poll(&p, 1, timeout > 0 ? timeout * 1000 : -1) > 0;
    }
    int fd_;
};

class CannedPeer : public PrinterStreamProvider {
public:
    CannedPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = qv::test::BindFreePort(listener_, INADDR_LOOPBACK, 8);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedPeer() override {
        stop_ = true;
        // Wakes the thread blocked in accept4, which then fails and ends Serve. The listener is
        // closed after the join, so its descriptor number cannot be reused while the thread still
        // holds it.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // What every following connection gets; with hang, the peer then keeps
    // the connection open without a word more.
    void Answer(std::string bytes, bool hang = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(bytes);
        hang_ = hang;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<unsigned short> opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

    std::unique_ptr<PrinterStream> Open(unsigned short port, int) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the refusal, so a refused attempt shows in opened() too.
            opened_.push_back(port);
        }
        if (refuse_) return nullptr;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<SocketStream>(fd);
    }
    std::atomic<bool> refuse_{false};

private:
    void Serve() {
        while (!stop_) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string request = ReadRequest(fd);
            std::string answer;
            bool hang;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the first answer byte leaves, so a client that has read its
                // answer finds its request in requests().
                requests_.push_back(request);
                answer = answer_;
                hang = hang_;
            }
            for (size_t at = 0; at < answer.size();) {
                ssize_t n = send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
                // A client may hang up before it has taken the whole answer; the rest is dropped
                // and Serve goes on to the next connection.
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            if (hang) {
                pollfd p{fd, POLLIN, 0};
                // Holds the connection until the client closes or sends something; the 50 ms steps
                // let the destructor end the wait.
                while (!stop_ && poll(&p, 1, 50) == 0) {}
            }
            close(fd);
        }
    }
    // The head, then as many bytes as its Content-Length says.
    static std::string ReadRequest(int fd) {
        std::string in;
        char buffer[65536];
        size_t want = std::string::npos;
        while (want == std::string::npos || in.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in.append(buffer, static_cast<size_t>(n));
            size_t head = in.find("\r\n\r\n");
            if (want == std::string::npos && head != std::string::npos) {
                size_t length = in.find("Content-Length: ");
                // A head ending at 120 with a length of 300 gives 120 + 4 + 300 = 424 bytes. A
                // Content-Length found after the head, or none, counts as no body.
                want = head + 4 + (length < head ? std::stoul(in.substr(length + 16)) : 0);
            }
        }
        return in;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string answer_;
    bool hang_ = false;
    std::vector<std::string> requests_;
    std::vector<unsigned short> opened_;
    std::thread thread_;
};

}  // namespace qvcf::test
