// The listener's plain class with real posters on loopback: what reaches
// the delivery, what the poster is answered, and hostile posters that harm
// no one else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <atomic>
#include <mutex>
#include <set>
#include "EventListener.h"
#include "listener_test.h"
#include "qvtest.h"

namespace {

using namespace listenertest;
using listener::EventListener;
using listener::ListenerSettings;

class Recorder {
public:
    bool Take(const std::string& body) {
        std::lock_guard<std::mutex> l(lock_);
        bodies_.push_back(body);
        return accept_;
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> l(lock_);
        return bodies_;
    }
    void Refuse() { accept_ = false; }

private:
    std::mutex lock_;
    std::vector<std::string> bodies_;
    std::atomic<bool> accept_{true};
};

ListenerSettings Loopback(int readTimeoutMs = 2000, int maxConnections = 64) {
    ListenerSettings s;
    s.address = "127.0.0.1";
    s.readTimeoutMs = readTimeoutMs;
    s.maxConnections = maxConnections;
    return s;
}

std::unique_ptr<EventListener> Started(Recorder* r, ListenerSettings s = Loopback()) {
    auto l = std::make_unique<EventListener>(std::move(s), [r](const std::string& b) { return r->Take(b); }, nullptr);
    EXPECT_TRUE(l->Start());
    return l;
}

std::string ReplyBody() {
    const std::string& reply = listener::DeliveryReply();
    return reply.substr(reply.find("\r\n\r\n") + 4);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); !done();)
        if (std::chrono::steady_clock::now() > end) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

TEST(EventListener, TheFixedReplyCountsItsBody) {
    const std::string& reply = listener::DeliveryReply();
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\nDate: Mon, 25 Jul 2005 21:22:47 GMT\r\nServer: VELK http version 1.0\r\n"
                              "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: ", 0));
    EXPECT_NE(std::string::npos, reply.find("Content-Length: " + std::to_string(ReplyBody().size()) + "\r\n\r\n"));
    EXPECT_EQ(0u, ReplyBody().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SOAP-ENV:Envelope", 0));
    EXPECT_NE(std::string::npos, ReplyBody().find("</m:DeliverResponse>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n\r\n"));
}

TEST(EventListener, CurlPostsOfEveryFramingAreDeliveredThenAnswered) {
    Recorder rec;
    auto l = Started(&rec);
    const std::string small = "<Envelope><Body><Deliver>caf\xc3\xa9</Deliver></Body></Envelope>";
    std::string large(1024 * 1024, 'x');
    large.replace(0, 10, "<Envelope>");
    struct Case { const char* name; const std::string* body; bool chunked; } cases[] = {
        {"length", &small, false}, {"chunked", &small, true}, {"1 MB length", &large, false}, {"1 MB chunked", &large, true}};
    for (const Case& c : cases) {
        Reply r = CurlPost(l->Port(), *c.body, c.chunked);
        EXPECT_EQ(200, r.status) << c.name;
        EXPECT_EQ(ReplyBody(), r.body) << c.name;
        auto got = rec.Bodies();
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_TRUE(got.back() == *c.body) << c.name;
    }
    EXPECT_EQ(4u, rec.Bodies().size());
}

TEST(EventListener, RequestsInPiecesAndAnySpellingAreRead) {
    Recorder rec;
    auto l = Started(&rec);
    const std::string head = "POST /EventCallback HTTP/1.1\r\nhost: 127.0.0.1\r\n";
    struct Case { const char* name; std::vector<std::string> pieces; std::string body; } cases[] = {
        {"lower-case length in three pieces", {head + "content-length: 25\r\n\r\n", "0123456789", "0123456789", "abcde"},
         "0123456789" "0123456789" "abcde"},
        {"chunks with extensions, split inside the size lines",
         {head + "transfer-encoding: chunked\r\n\r\n5", "\r\nhello\r\n6;x=1\r", "\n world\r\n0", "\r\n\r\n"}, "hello world"},
        {"header split at its end", {head + "Content-Length: 2\r\n\r", "\nok"}, "ok"},
        {"NUL inside the body", {head + "Content-Length: 3\r\n\r\n", std::string("a\0b", 3)}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        std::string answer = RawPost(l->Port(), c.pieces);
        EXPECT_EQ(listener::DeliveryReply(), answer) << c.name;
        auto got = rec.Bodies();
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_EQ(c.body, got.back()) << c.name;
    }
}

TEST(EventListener, AHundredConcurrentPostsAreEachDeliveredOnce) {
    Recorder rec;
    auto l = Started(&rec);
    std::vector<std::thread> posters;
    std::atomic<int> answered{0};
    for (int i = 0; i < 100; ++i)
        posters.emplace_back([&, i] {
            if (CurlPost(l->Port(), "<Event><n>" + std::to_string(i) + "</n></Event>", i % 2 == 1).status == 200) ++answered;
        });
    for (auto& t : posters) t.join();
    EXPECT_EQ(100, answered.load());
    auto got = rec.Bodies();
    EXPECT_EQ(100u, got.size());
    EXPECT_EQ(100u, std::set<std::string>(got.begin(), got.end()).size());
}

TEST(EventListener, HostileRequestsAreRefusedWhileOthersAreServed) {
    Recorder rec;
    auto l = Started(&rec, Loopback(400));
    const std::string port = l->Port();
    // A poster that never finishes its header holds only its own connection.
    std::thread slow([&] {
        EXPECT_EQ("HTTP/1.1 408 Request Timeout", StatusLine(RawPost(port, {"POST /EventCallback HTTP/1.1\r\nHo"})));
    });
    struct Case { const char* name; std::vector<std::string> pieces; const char* status; } cases[] = {
        {"too long", {"POST /EventCallback HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"}, "HTTP/1.1 413 Payload Too Large"},
        {"chunks too long", {"POST /EventCallback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n"},
         "HTTP/1.1 413 Payload Too Large"},
        {"GET", {"GET /EventCallback HTTP/1.1\r\n\r\n"}, "HTTP/1.1 405 Method Not Allowed"},
        {"other path", {"POST /admin HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"}, "HTTP/1.1 404 Not Found"},
        {"both framings", {"POST /EventCallback HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"},
         "HTTP/1.1 400 Bad Request"},
        {"stalls in its body", {"POST /EventCallback HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, "HTTP/1.1 408 Request Timeout"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, StatusLine(RawPost(port, c.pieces))) << c.name;
        EXPECT_EQ(200, CurlPost(port, std::string("<ok>") + c.name + "</ok>").status) << c.name;
    }
    slow.join();
    auto got = rec.Bodies();
    ASSERT_EQ(std::size(cases), got.size());
    for (const std::string& b : got) EXPECT_EQ(0u, b.rfind("<ok>", 0)) << b;
}

TEST(EventListener, AFailedDeliveryIsNotAnsweredAsDelivered) {
    Recorder rec;
    rec.Refuse();
    auto l = Started(&rec);
    Reply r = CurlPost(l->Port(), "<Event/>");
    EXPECT_EQ(503, r.status);
    EXPECT_EQ(1u, rec.Bodies().size());
}

TEST(EventListener, ConnectionsBeyondTheLimitWaitTheirTurn) {
    Recorder rec;
    auto l = Started(&rec, Loopback(600, 2));
    qv::net::Socket idle1 = Connect(l->Port()), idle2 = Connect(l->Port());
    ASSERT_TRUE(WaitFor([&] { return l->ActiveConnections() == 2; }, 2000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(200, CurlPost(l->Port(), "<third/>").status);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(std::vector<std::string>{"<third/>"}, rec.Bodies());
}

TEST(EventListener, AResetConnectionEndsItsReaderAtOnce) {
    Recorder rec;
    auto l = Started(&rec, Loopback(20000));
    qv::net::Socket s = Connect(l->Port());
    int error = 0;
    s.SendAll("POST /EventCallback HTTP/1.1\r\n", 30, 1000, &error);
    ASSERT_TRUE(WaitFor([&] { return l->ActiveConnections() == 1; }, 2000));
    linger hard{1, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    s.Close();
    EXPECT_TRUE(WaitFor([&] { return l->ActiveConnections() == 0; }, 2000));
    EXPECT_TRUE(rec.Bodies().empty());
    EXPECT_EQ(200, CurlPost(l->Port(), "<after/>").status);
}

TEST(EventListener, ABrokenListeningSocketEndsAcceptingVisibly) {
    Recorder rec;
    auto l = Started(&rec);
    ASSERT_TRUE(l->Accepting());
    for (int fd : l->ListeningDescriptors()) ::shutdown(fd, SHUT_RDWR);
    EXPECT_TRUE(WaitFor([&] { return !l->Accepting(); }, 2000));
    l->Stop();
}

TEST(EventListener, StopEndsWaitingConnectionsWithoutWaitingForTheirTimeOut) {
    Recorder rec;
    auto l = Started(&rec, Loopback(30000));
    std::vector<qv::net::Socket> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(Connect(l->Port()));
    ASSERT_TRUE(WaitFor([&] { return l->ActiveConnections() == 5; }, 2000));
    const auto start = std::chrono::steady_clock::now();
    l->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(0, l->ActiveConnections());
    EXPECT_FALSE(l->Accepting());
}

TEST(EventListener, TakesTheFirstPortOfTheListThatOpens) {
    qv::net::Socket taken;
    qv::net::Address at;
    int error = 0;
    at = qv::net::Resolve("127.0.0.1", "0", false, &error).at(0);
    ASSERT_EQ(0, taken.Listen(at, 4));
    const std::string busy = std::to_string(taken.LocalPort());
    std::string freePort;
    {
        qv::net::Socket probe;
        ASSERT_EQ(0, probe.Listen(at, 4));
        freePort = std::to_string(probe.LocalPort());
    }
    struct Case { std::vector<std::string> ports; std::string expect; } cases[] = {
        {{busy, freePort}, freePort},
        {{freePort}, freePort},
        {{busy}, ""},  // then one the system picks
        {{}, ""},
    };
    for (const Case& c : cases) {
        Recorder rec;
        ListenerSettings s = Loopback();
        s.ports = c.ports;
        auto l = Started(&rec, s);
        if (!c.expect.empty()) {
            EXPECT_EQ(c.expect, l->Port());
        }
        EXPECT_NE("0", l->Port());
        EXPECT_NE(busy, l->Port());
        EXPECT_EQ(200, CurlPost(l->Port(), "<p/>").status);
    }
    EXPECT_EQ((std::vector<std::string>{"8080", " 8081", "9"}), listener::SplitPorts(",8080,, 8081,9,"));
}

}  // namespace
