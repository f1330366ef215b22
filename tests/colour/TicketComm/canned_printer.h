// A colour printer of the test's own on its loopback address, at the ports
// the port map gives (paper management 8085, calibration 8086): it answers
// each operation (the SOAP action's last part) with the body element it was
// given, in an envelope, and a SOAP fault for any other; it keeps the
// operations it was asked for.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tickettest {

// One background thread serves both ports, one connection at a time. The test thread fills
// answers_ and reads asked_ and bodies_ while that thread runs, so these three are used under
// lock_. A test checks listening() first, gives its answers, lets the client call, then looks at
// what was asked.
class CannedPrinter {
public:
    explicit CannedPrinter(const std::string& address) {
        for (int port : {8085, 8086}) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;
            // Lets the next printer bind the same fixed port while connections of an earlier one
            // are still in TIME_WAIT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(fd, 8)) {
                close(fd);
                fd = -1;
            }
            // A port that could not be bound is kept as -1, so there are two entries in any case,
            // as listening() and Serve() index them; poll ignores a negative descriptor.
            listeners_.push_back(fd);
        }
        // Started last, because Serve() reads listeners_ without the lock and the list must be
        // complete by then.
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedPrinter() {
        stop_ = true;
        // Joined before the sockets are closed, so the thread cannot poll a descriptor number that
        // has been closed and given out again.
        thread_.join();
        for (int fd : listeners_)
            if (fd >= 0) close(fd);
    }
    bool listening() const { return listeners_[0] >= 0 && listeners_[1] >= 0; }
    // The body element for operation ("getMediumList"), sent in an envelope;
    // a text that begins with an XML declaration, or a status other than
    // 200, is sent as it is.
    void Answer(const std::string& operation, std::string body, int status = 200) {
        // A second answer for the same operation replaces the first. A status of 0 would count as
        // no answer, since Handle() uses 0 to mark an unknown operation.
        std::lock_guard<std::mutex> g(lock_);
        answers_[operation] = {std::move(body), status};
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> g(lock_);
        return asked_;
    }
    // The request bodies in order.
    std::vector<std::string> Bodies() {
        // Bodies and operations are stored together under one lock, so the entry at an index here
        // belongs to the same index of Asked().
        std::lock_guard<std::mutex> g(lock_);
        return bodies_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p[2] = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
            // The wait of 50 ms bounds how long an idle thread takes to notice stop_.
            if (poll(p, 2, 50) <= 0) continue;
            for (auto& e : p)
                if (e.revents & POLLIN) {
                    int c = accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) Handle(c);
                }
        }
    }
    static std::string Header(const std::string& head, const std::string& name) {
        std::string lower = head;
        for (auto& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // The name must be given in lower case. The leading line break keeps a match from starting
        // in the middle of another header's name, and it passes over the request line.
        const size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return "";
        // Skips the line break, the name and the colon: for "soapaction" that is 10 + 3
        // characters. The last header has no line break after it in head, and substr then takes
        // the rest.
        size_t from = at + name.size() + 3;
        while (from < head.size() && head[from] == ' ') ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
    void Handle(int c) {
        std::string in;
        char buf[65536];
        size_t end = std::string::npos;
        // Appends what has arrived to in; false means 5 seconds of silence, a closed connection or
        // an error.
        auto more = [&] {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
            return true;
        };
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return (void)close(c);
        const std::string head = in.substr(0, end);
        // A client that sends Expect: 100-continue holds its body back until it gets this line, so
        // it must go out before the body is awaited.
        if (Header(head, "expect").find("100") != std::string::npos) send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
        const std::string length = Header(head, "content-length");
        if (!length.empty()) {
            // The 4 is the blank line's "\r\n\r\n": with the head ending at 200 and a length of
            // 50, reading stops once 254 bytes are in.
            while (in.size() < end + 4 + std::stoul(length))
                if (!more()) break;
        } else if (Header(head, "transfer-encoding").find("chunked") != std::string::npos) {
            // A chunked body ends with a chunk of size zero. It is stored with its chunk sizes
            // still in it.
            while (in.find("\r\n0\r\n\r\n", end) == std::string::npos && in.compare(end + 4, 5, "0\r\n\r\n") != 0)
                if (!more()) break;
        }
        std::string action = Header(head, "soapaction");
        if (!action.empty() && action.front() == '"') action = action.substr(1, action.size() - 2);
        // An action ending in "/getMediumList" gives "getMediumList". Without a slash, npos + 1
        // wraps to 0 and the whole action is taken.
        const std::string operation = action.substr(action.rfind('/') + 1);
        std::pair<std::string, int> answer{"", 0};
        {
            std::lock_guard<std::mutex> g(lock_);
            // Recorded before the reply is sent, so a client that has its answer can already find
            // the operation in Asked().
            asked_.push_back(operation);
            bodies_.push_back(in.substr(end + 4));
            auto it = answers_.find(operation);
            if (it != answers_.end()) answer = it->second;
        }
        std::string body, status = "200 OK";
        if (answer.second == 200 && answer.first.rfind("<?xml", 0) == 0) {
            body = answer.first;  // a whole envelope of its own
        } else if (answer.second == 200) {
            body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
                   answer.first + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        } else if (answer.second) {
            status = std::to_string(answer.second) + " Refused";
            body = answer.first;
        } else {
            status = "500 Internal Server Error";
            body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>not canned"
                   "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        }
        const std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // send may take only part of a long reply, so the loop goes on from where it stopped.
        for (size_t sent = 0; sent < out.size();) {
            const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(c, SHUT_WR);
        // Reads off what the client still sends until it closes or is silent for a second; closing
        // with unread data could reset the connection and lose the reply.
        for (pollfd p{c, POLLIN, 0}; poll(&p, 1, 1000) > 0 && recv(c, buf, sizeof buf, 0) > 0;) {
        }
        close(c);
    }

    std::vector<int> listeners_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, std::pair<std::string, int>> answers_;
    std::vector<std::string> asked_, bodies_;
};

}  // namespace tickettest
