/*
 * Sends single HTTP requests to a simulated printer over a fresh connection and reads back the
 * answer. Control commands and XML posts are both wrapped in a POST and go through the same raw
 * exchange, which returns head and body together. The control path then cuts off the head, and its
 * table answers can be split into rows and fields. No state is kept between calls, and failures
 * show up as empty or shortened text.
 */
#include "jcsim_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace qv::test {

std::string SimHttpAt(const std::string& address, int port, const std::string& request, int waitMs) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::string answer;
    // A partial send counts as failure and leaves the answer empty. MSG_NOSIGNAL keeps a closed
    // peer from ending the test with SIGPIPE.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        // The wait starts again for each part, so the total may exceed waitMs. A peer that keeps
        // the connection open costs one full waitMs after its last byte.
        while (poll(&p, 1, waitMs) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

std::string SimControl(int port, const std::string& command) {
    return SimControlAt("127.0.0.1", port, command);
}

std::string SimPostXml(const std::string& address, int port, const std::string& path, const std::string& body,
                       int waitMs) {
    // "Connection: close" asks the peer to hang up after answering, so the read loop ends at once
    // instead of waiting out waitMs.
    return SimHttpAt(address, port,
                     "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml; charset=utf-8\r\n"
                     "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                     waitMs);
}

std::string SimControlAt(const std::string& address, int port, const std::string& command, int waitMs) {
    std::string answer = SimHttpAt(address, port, "POST /control HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                 std::to_string(command.size()) + "\r\n\r\n" + command, waitMs);
    const size_t body = answer.find("\r\n\r\n");
    // Skips the four bytes of the blank line that ends the head.
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

std::vector<std::vector<std::string>> SimTable(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        rows.emplace_back();
        std::string field;
        // Runs one step past the end so that the last field is stored too. An empty line therefore
        // gives a row with one empty field.
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == '\t') {
                rows.back().push_back(field);
                field.clear();
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // Takes the character after the backslash, so an escaped tab does not split: x\ty
                // becomes one field with a tab inside. Any character other than t, n or r stands
                // for itself.
                const char c = line[++i];
                field += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                field += line[i];
            }
        }
    }
    return rows;
}

}  // namespace qv::test
