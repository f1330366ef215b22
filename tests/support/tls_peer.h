// The scripted HTTP peer (tests/peers/http_peer.py) over TLS, with
// certificates from an authority the test makes in a folder of its own:
// "ca.pem" (the authority), "srv.pem"/"srv.key" (localhost, signed by it)
// and "rogue.pem"/"rogue.key" (localhost, signed by no one).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer.h"
#include "qvtest.h"

namespace qv::test {

inline ::testing::AssertionResult MakeTestAuthority(const std::string& dir) {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 ";
    if (!WriteFile(dir + "/san.ext", "subjectAltName=DNS:localhost\n"))
        return ::testing::AssertionFailure() << "cannot write into " << dir;
    int rc = -1;
    RunCommand("cd '" + dir + "' && openssl req -x509" + ec + "-subj /CN=TestAuthority -keyout ca.key -out ca.pem 2>/dev/null"
               " && openssl req" + ec + "-subj /CN=localhost -keyout srv.key -out srv.csr 2>/dev/null"
               " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
               " -extfile san.ext -out srv.pem 2>/dev/null"
               " && openssl req -x509" + ec + "-subj /CN=localhost -addext subjectAltName=DNS:localhost"
               " -keyout rogue.key -out rogue.pem 2>/dev/null",
               &rc);
    if (rc == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl could not make the test's certificates";
}

// The peer on 127.0.0.1 with the certificate cert ("srv" or "rogue") of dir;
// every request goes to log.
inline bool StartTlsPeer(PeerProcess& peer, const std::string& dir, const std::string& cert, const std::string& log) {
    return peer.Start({"python3", "-u", SourceDir() + "/tests/peers/http_peer.py", "--tls", dir + "/" + cert + ".pem",
                       dir + "/" + cert + ".key"},
                      {"QV_PEER_LOG=" + log});
}

// The bodies of the requests a peer logged, in their order.
inline std::vector<std::string> LoggedBodies(const std::string& log) {
    std::vector<std::string> out;
    const std::string text = ReadFile(log);
    for (size_t at = 0; (at = text.find("<<request>>\n", at)) != std::string::npos;) {
        const size_t head = text.find("\r\n\r\n", at), end = text.find("\n<<end>>\n", at);
        if (head == std::string::npos || end == std::string::npos || head > end) break;
        out.push_back(text.substr(head + 4, end - head - 4));
        at = end;
    }
    return out;
}

// A form-encoded text decoded: "%XX" escapes and "+" for a blank.
inline std::string FormDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

}  // namespace qv::test
