// The network area: URL splitting, sockets with time-outs against real
// listeners on loopback, and the HTTP(S) client against python3's server
// and the scripted peer.
#include <gtest/gtest.h>
#include <netdb.h>
#include <chrono>
#include <fstream>
#include "net/http.h"
#include "net/socket.h"
#include "net/url.h"
#include "peer.h"
#include "qvtest.h"

using namespace qv::net;

namespace {

TEST(UrlSplit, Table) {
    // Without a port, http gives 80 and https 443, while a scheme with no known default gives 0.
    // The scheme keeps its case, the query keeps its "?", the fragment is dropped and an IPv6 host
    // loses its brackets. Ports outside 1 to 65535, an empty host, and blanks or line breaks are
    // refused; a line break could otherwise add a header to the request.
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://10.0.0.5:8090/status.xml", true, "http", "10.0.0.5", 8090, "/status.xml", ""},
        {"http://example.test", true, "http", "example.test", 80, "", ""},
        {"HTTPS://h/a/b?x=1#f", true, "HTTPS", "h", 443, "/a/b", "?x=1"},
        {"http://user:pw@h:81/p", true, "http", "h", 81, "/p", ""},
        {"http://[::1]:8080/x", true, "http", "::1", 8080, "/x", ""},
        {"qvpudcs://TCP~10.0.0.9~80/index.htm", true, "qvpudcs", "TCP~10.0.0.9~80", 0, "/index.htm", ""},
        {"http://h:0/", false, "", "", 0, "", ""},
        {"http://h:65536/", false, "", "", 0, "", ""},
        {"http://h:8x/", false, "", "", 0, "", ""},
        {"http:///path", false, "", "", 0, "", ""},
        {"no-scheme/path", false, "", "", 0, "", ""},
        {"http://h/a b", false, "", "", 0, "", ""},
        {"http://h/a\r\nX-Injected: 1", false, "", "", 0, "", ""},
        {"http://[::1/x", false, "", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        UrlParts p;
        ASSERT_EQ(c.ok, SplitUrl(c.url, p)) << c.url;
        // Nothing is expected of the parts after a refusal, so the remaining columns of those rows
        // are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(c.scheme, p.scheme) << c.url;
        EXPECT_EQ(c.host, p.host) << c.url;
        EXPECT_EQ(c.port, p.port) << c.url;
        EXPECT_EQ(c.path, p.path) << c.url;
        EXPECT_EQ(c.query, p.query) << c.url;
    }
    UrlParts p;
    ASSERT_TRUE(SplitUrl("http://user:pw@h:81/p", p));
    EXPECT_EQ("user", p.user);
    EXPECT_EQ("pw", p.password);
    // The scheme is matched against the list without regard to case.
    EXPECT_TRUE(SchemeIn("HTTP", "http,https,qvpudcs"));
    EXPECT_TRUE(SchemeIn("qvpudcs", "http,https,qvpudcs"));
    EXPECT_FALSE(SchemeIn("javascript", "http,https,qvpudcs"));
}

TEST(WsaCodes, FromErrnoAndResolver) {
    EXPECT_EQ(10061, WsaFromErrno(ECONNREFUSED));
    EXPECT_EQ(10060, WsaFromErrno(ETIMEDOUT));
    EXPECT_EQ(10035, WsaFromErrno(EAGAIN));
    // Writing to a closed connection has no code of its own here; it comes out as 10054, a
    // connection reset.
    EXPECT_EQ(10054, WsaFromErrno(EPIPE));
    EXPECT_EQ(10037, WsaFromErrno(EALREADY));
    EXPECT_EQ(11001, WsaFromResolver(EAI_NONAME));
    EXPECT_EQ("Connection refused", WsaErrorText(10061));
}

// A port on loopback that nobody listens on.
int ClosedPort() {
    int err = 0;
    Socket s;
    // Port "0" lets the system choose a free port, which LocalPort reads back while the socket is
    // still open.
    auto a = Resolve("127.0.0.1", "0", false, &err);
    s.Listen(a[0], 1);
    return s.LocalPort();  // closed when s goes
}

// The address a peer on that route would reach us at, not the host name's first.
TEST(LocalAddress, TheRoutesSourceAddress) {
    // Starts at a value that is neither success nor a likely code, so the 0 below proves that the
    // call wrote it.
    int error = -1;
    EXPECT_EQ("127.0.0.1", LocalAddressTowards("127.0.0.1", &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ("127.0.0.1", LocalAddressTowards("localhost", &error));
    // Only IPv4 addresses are given out, so an IPv6 target yields an empty string and an error.
    EXPECT_EQ("", LocalAddressTowards("::1", &error));
    EXPECT_NE(0, error);
    // The .invalid domain is reserved and never resolves, so this fails with or without a network.
    EXPECT_EQ("", LocalAddressTowards("no-such-host.invalid", &error));
    EXPECT_NE(0, error);
}

TEST(Sockets, ConnectSendAndReceiveOnBothFamilies) {
    for (bool v6 : {false, true}) {
        qv::test::RawListener peer("pong", 4, v6);
        ASSERT_NE(0, peer.port());
        int err = 0;
        auto addrs = Resolve(v6 ? "::1" : "127.0.0.1", std::to_string(peer.port()), false, &err);
        ASSERT_FALSE(addrs.empty());
        EXPECT_TRUE(addrs[0].IsLoopback());
        Socket s;
        ASSERT_EQ(0, s.ConnectAny(addrs, 2000));
        EXPECT_EQ(4, s.SendAll("ping", 4, 2000, &err));
        char buf[16];
        long n = s.Recv(buf, sizeof buf, 2000, &err);
        ASSERT_EQ(4, n);
        EXPECT_EQ("pong", std::string(buf, 4));
        // The peer reads alongside the test, so its record is compared only after all four bytes
        // are known to have arrived.
        EXPECT_TRUE(peer.WaitForBytes(4, 2000));
        EXPECT_EQ("ping", peer.Received());
    }
}

TEST(Sockets, RefusedTimedOutAndEveryAddressTried) {
    int err = 0;
    int closed = ClosedPort();
    auto refused = Resolve("127.0.0.1", std::to_string(closed), false, &err);
    Socket s;
    EXPECT_EQ(kWsaEconnrefused, s.ConnectAny(refused, 2000));
    // A failed connect leaves no open socket behind, and the same object is used again for the
    // next attempt.
    EXPECT_FALSE(s.valid());

    // The first address refuses, the second answers: the connection is made.
    qv::test::RawListener silent;
    auto good = Resolve("127.0.0.1", std::to_string(silent.port()), false, &err);
    // The refusing address has to come first, or the connection would succeed without the second
    // one being tried.
    std::vector<Address> both = {refused[0], good[0]};
    ASSERT_EQ(0, s.ConnectAny(both, 2000));

    // A peer that never answers fails the read at its time-out.
    char buf[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, s.Recv(buf, sizeof buf, 300, &err));
    EXPECT_EQ(kWsaEtimedout, err);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound is a little under the 300 ms asked for to allow for rounding, the upper one
    // is wide enough for a busy machine.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);

    EXPECT_TRUE(Resolve("no-such-host.invalid", "80", false, &err).empty());
    EXPECT_NE(0, err);
}

TEST(Sockets, ListenAcceptTimeoutAndPartialSendsResumed) {
    int err = 0;
    auto at = Resolve("127.0.0.1", "0", false, &err);
    Socket listener;
    ASSERT_EQ(0, listener.Listen(at[0], 1));
    // No client has connected yet, so the wait must run out and return an invalid socket with the
    // time-out code.
    Socket none = listener.Accept(100, &err);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(kWsaEtimedout, err);

    auto to = Resolve("127.0.0.1", std::to_string(listener.LocalPort()), false, &err);
    Socket client;
    // Connecting and accepting in one thread works because the system completes the connection for
    // a listening socket before Accept is called.
    ASSERT_EQ(0, client.Connect(to[0], 2000));
    Socket server = listener.Accept(2000, &err);
    ASSERT_TRUE(server.valid());

    // 8 MB cannot go in one send; SendAll resumes while the reader drains.
    std::string big(8 << 20, 'x');
    // Reading needs a thread of its own: SendAll waits once the socket buffers are full, so in a
    // single thread neither side would finish.
    std::thread reader([&] {
        std::string got;
        char buf[65536];
        int e = 0;
        while (got.size() < big.size()) {
            long n = server.Recv(buf, sizeof buf, 5000, &e);
            // A closed connection or an error ends the loop early, and the size check after it
            // then fails.
            if (n <= 0) break;
            got.append(buf, n);
        }
        EXPECT_EQ(big.size(), got.size());
    });
    EXPECT_EQ(static_cast<long>(big.size()), client.SendAll(big.data(), big.size(), 20000, &err));
    // The thread uses big and server by reference, so it must be finished before the test goes on
    // with them.
    reader.join();

    // Nobody reads now: a send that may not wait reports would-block.
    long total = 0;
    // A time-out of 0 means do not wait. Each send may take a part of the data until the buffers
    // are full; the 1000 rounds only keep the loop finite.
    for (int i = 0; i < 1000; ++i) {
        long n = client.Send(big.data(), big.size(), 0, &err);
        if (n < 0) break;
        total += n;
    }
    EXPECT_EQ(kWsaEwouldblock, err);
    client.ShutdownAndClose();
    EXPECT_EQ(0, server.Recv(nullptr, 0, 100, &err));
}

class HttpClientTest : public qv::test::RootTest {};

TEST_F(HttpClientTest, PythonServerAndScriptedPeer) {
    std::string site = MakeDir("site");
    ASSERT_TRUE(qv::test::WriteFile(site + "/page.htm", "<html>hello</html>"));
    qv::test::PeerProcess py;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(py, site));
    qv::test::PeerProcess peer;
    ASSERT_TRUE(qv::test::StartScriptedPeer(peer));
    std::string pyBase = "http://127.0.0.1:" + std::to_string(py.port());
    std::string base = "http://127.0.0.1:" + std::to_string(peer.port());

    // ok means that an HTTP answer was received, so a 404 counts as success. An empty body in a
    // row means that the body is not compared. Compressed and chunked bodies must arrive decoded,
    // and redirects are followed to http but not to ftp or file. The binary body is given with its
    // length, since it contains zero bytes.
    struct Case {
        std::string url;
        bool ok;
        long status;
        std::string body;
    } cases[] = {
        {pyBase + "/page.htm", true, 200, "<html>hello</html>"},
        {pyBase + "/absent.htm", true, 404, ""},
        {base + "/gzip.htm", true, 200, "<html><body>plain \xc3\xa9</body></html>"},
        {base + "/chunked.htm", true, 200, "Hello world"},
        {base + "/binary.bin", true, 200, std::string("\0\1\2\0\xff\0\n\r\0\0", 10)},
        {base + "/moved.htm?to=/plain.htm", true, 200, "<html><body>plain \xc3\xa9</body></html>"},
        {base + "/moved.htm?to=ftp://127.0.0.1/x", false, 0, ""},
        {base + "/moved.htm?to=file:///etc/passwd", false, 0, ""},
        {"ftp://127.0.0.1/x", false, 0, ""},
    };
    for (const Case& c : cases) {
        HttpRequest rq;
        rq.url = c.url;
        HttpResponse rs;
        std::string why;
        ASSERT_EQ(c.ok, PerformHttp(rq, rs, &why)) << c.url << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(c.status, rs.status) << c.url;
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, rs.body) << c.url;
        }
        EXPECT_EQ(0u, rs.statusLine.find("HTTP/1.")) << c.url;
        // The first blank line has to be the very end of the headers: with 100 bytes it stands at
        // 96. Headers of an earlier answer in a redirect, left in front, would put one sooner.
        EXPECT_EQ(rs.headers.size() - 4, rs.headers.find("\r\n\r\n")) << c.url;
    }

    HttpRequest post;
    post.verb = "POST";
    post.url = base + "/echo";
    // The length of 5 is given because the text would otherwise end at the zero byte and "b" would
    // never be sent.
    post.body = std::string("a=1\0b", 5);
    HttpResponse rs;
    ASSERT_TRUE(PerformHttp(post, rs, nullptr));
    EXPECT_EQ(post.body, rs.body);

    // A peer that accepts and never answers fails at the idle limit.
    HttpRequest silent;
    silent.url = base + "/silent";
    // Shortens the idle limit to one second so that the test need not sit through a longer one.
    silent.idleTimeoutMs = 1000;
    EXPECT_FALSE(PerformHttp(silent, rs, nullptr));
}

TEST_F(HttpClientTest, TlsPeerWithUntrustedCertificateIsRefused) {
    std::string dir = MakeDir("tls");
    // Stays nonzero if the command never sets it, so the test is skipped and does not run without
    // a certificate.
    int rc = -1;
    qv::test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" + dir +
                             "/key.pem' -out '" + dir + "/cert.pem' 2>/dev/null",
                         &rc);
    if (rc != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
    qv::test::PeerProcess peer;
    ASSERT_TRUE(peer.Start({"python3", "-u", qv::test::SourceDir() + "/tests/peers/http_peer.py", "--tls",
                            dir + "/cert.pem", dir + "/key.pem"}));
    HttpRequest rq;
    rq.url = "https://localhost:" + std::to_string(peer.port()) + "/plain.htm";
    HttpResponse rs;
    std::string why;
    // The certificate is self-signed and no trusted authority vouches for it, so the request must
    // fail with a reason and not fetch the page.
    EXPECT_FALSE(PerformHttp(rq, rs, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
