// The simulated colour printer's device-data events as a client meets them
// on its device port: the requests it refuses, one subscription followed to
// the events a receiver on loopback of the test's own gets when the medium
// list's version moves, and none after it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "bound_socket.h"
#include "jcsim_control.h"
#include "peer.h"
#include "qvtest.h"
#include "sim_events.h"

namespace {

using namespace std::chrono_literals;

// This one path names the medium list's modification number, so an event for it carries a single
// Value, such as 2 after the first change. The second test also compares it with the event column
// of the subscriptions table, so the printer must hand the text back unaltered.
const char kXPath[] =
    "/xdm:Device/xdm:Information/xdm:Component[@componentType=\"media\" and "
    "@id=\"devSupportedMedias\"]/media:SupportedMediaTypes/dd:ModificationNumber";

// Both arguments go in as raw markup and nothing is escaped here, so a cookie holding an ampersand
// or an angle bracket must be passed already written as entities.
std::string Subscription(const std::string& xpath, const std::string& cookie = "P1") {
    return "<EventSubscription ignoreErrors='false'><Duration>PT1H</Duration><ClientCookie>" + cookie +
           "</ClientCookie><Event><XPath pollingRate='600'>" + xpath + "</XPath></Event></EventSubscription>";
}

// The ev prefix is declared on this outer element, which is what lets the inner markup use ev:
// names without a declaration of its own.
std::string Request(const std::string& name, const std::string& inner) {
    return "<ev:" + name + " xmlns:ev=\"urn:test:events\">" + inner + "</ev:" + name + ">";
}

// Takes POSTed events on a loopback port, one connection each, answering
// every one 200 and keeping its body.
class Receiver {
public:
    // Without a socket or a port no thread is started and port() stays 0, which SetUp turns into a
    // failed assertion rather than a test that waits for nothing.
    Receiver() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = fd_ < 0 ? 0 : qv::test::BindFreePort(fd_, INADDR_LOOPBACK, 16);
        if (port_) thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: Serve notices stop_ after at most one 50 ms poll when idle, and the
    // descriptor may be closed only after the join, or the thread could poll a number already
    // given to another file.
    ~Receiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Counts every event since construction, not since the last call, so a test that has seen two
    // waits for three to get one more. False means ten seconds went by without reaching n.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(lock_);
        return arrived_.wait_for(l, 10s, [&] { return got_.size() >= n; });
    }
    // Hands out a copy, so a test can walk the bodies without the lock while Serve appends further
    // ones.
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> l(lock_);
        return got_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // A peer that connects and then sends nothing holds up the loop, and so the
            // destructor's join, for about five seconds per read at most.
            timeval t{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            std::string in;
            char buf[4096];
            size_t want = std::string::npos;
            // The wanted size starts at the largest value, so reading goes on until the head is
            // complete. With the blank line at 120 and a length of 300 it becomes 120 + 4 + 300 =
            // 424. Without a length the loop ends when the peer closes or the read times out.
            while (in.size() < want) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                const size_t head = in.find("\r\n\r\n"), length = in.find("Content-Length: ");
                if (head != std::string::npos && length != std::string::npos && length < head)
                    want = head + 4 + std::stoul(in.substr(length + 16));
            }
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!write(c, ok.data(), ok.size());
            close(c);
            const size_t head = in.find("\r\n\r\n");
            // The body is stored only after the answer is written and the connection closed, so a
            // test woken by WaitFor knows the exchange is over on this side.
            std::lock_guard<std::mutex> l(lock_);
            got_.push_back(head == std::string::npos ? in : in.substr(head + 4));
            arrived_.notify_all();
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the members below already exist, and joined before
    // any of them is destroyed.
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> got_;
};

class ColourSimEvents : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--port-base", "0"}));
        // The ports are not known beforehand, so the device port is read from the control path's
        // table of name and number.
        for (const auto& row : qv::test::SimTable(Control("ports")))
            if (row.size() == 2 && row[0] == "device") device_ = "http://127.0.0.1:" + row[1] + "/";
        ASSERT_FALSE(device_.empty());
        ASSERT_NE(0, bodies_.port());
        callback_ = "http://127.0.0.1:" + std::to_string(bodies_.port()) + "/EventCallback";
    }
    void TearDown() override {
        // The simulator stops before the members are destroyed, so it posts no event to a receiver
        // that is already gone.
        sim_.Stop();
        RootTest::TearDown();
    }
    std::string Control(const std::string& command) { return qv::test::SimControl(sim_.port(), command); }
    bool Send(const std::string& name, const std::string& inner) {
        return simserver::PostEvent(device_, name, Request(name, inner), 5);
    }
    // Each row holds id, event path, cookie, callback address and duration, in that order; the
    // tests index the columns by number.
    std::vector<std::vector<std::string>> Held() { return qv::test::SimTable(Control("subscriptions")); }

    qv::test::PeerProcess sim_;
    Receiver bodies_;
    std::string device_, callback_;
};

TEST_F(ColourSimEvents, RequestsThePrinterRefuses) {
    const std::string address = "<ev:DeliveryAddress>" + callback_ + "</ev:DeliveryAddress>";
    // Each case breaks one thing in an otherwise fitting request, and what names it in the failure
    // message.
    struct Case {
        const char* what;
        std::string name, inner;
    };
    const Case cases[] = {
        {"no subscription document", "SubscribeForEvents", address},
        {"no delivery address", "SubscribeForEvents", Subscription(kXPath)},
        {"an address of another scheme", "SubscribeForEvents",
         "<ev:DeliveryAddress>ftp://127.0.0.1/x</ev:DeliveryAddress>" + Subscription(kXPath)},
        {"a value the printer does not watch", "SubscribeForEvents", address + Subscription("/xdm:Device/dd:Status")},
        {"renewing an unknown id", "Resubscribe", "<ev:SubscriptionID>nope</ev:SubscriptionID><ev:Duration>PT1H</ev:Duration>"},
        {"ending an unknown id", "UnsubscribeForEvents", "<ev:SubscriptionID>nope</ev:SubscriptionID>"},
        {"an operation it lacks", "GetEventCapabilities", ""},
    };
    for (const Case& c : cases) EXPECT_FALSE(Send(c.name, c.inner)) << c.what;
    EXPECT_TRUE(Held().empty());
    // A failure set through the control path refuses the next subscription once.
    Control("fail");
    // These two lines are the same request: the first uses up the failure, the second shows that
    // nothing of it stays behind, neither the flag nor a half-made subscription.
    EXPECT_FALSE(Send("SubscribeForEvents", address + Subscription(kXPath)));
    EXPECT_TRUE(Send("SubscribeForEvents", address + Subscription(kXPath)));
    EXPECT_EQ(1u, Held().size());
}

TEST_F(ColourSimEvents, EachSubscriberHearsTheNewNumberUntilItEnds) {
    const std::string address = "<ev:DeliveryAddress>" + callback_ + "</ev:DeliveryAddress>";
    ASSERT_TRUE(Send("SubscribeForEvents", address + Subscription(kXPath, "P1 &amp; &lt;co&gt;")));
    ASSERT_TRUE(Send("SubscribeForEvents", address + Subscription(kXPath, "P2")));
    // Kept from before any renewal or ending, because the ids in it serve the rest of the test.
    const auto held = Held();
    ASSERT_EQ(2u, held.size());
    EXPECT_EQ(kXPath, held[0][1]);
    EXPECT_EQ("P1 & <co>", held[0][2]);
    EXPECT_EQ(callback_, held[0][3]);
    EXPECT_EQ("PT1H", held[0][4]);
    // Renewal is matched by id and changes the duration in place, so the row stays first in the
    // table.
    EXPECT_TRUE(Send("Resubscribe", "<ev:SubscriptionID>" + held[0][0] + "</ev:SubscriptionID><ev:Duration>P1D</ev:Duration>"));
    EXPECT_EQ("P1D", Held()[0][4]);

    ASSERT_NE(std::string::npos, Control("medium matte-120 photo en_US=Matte").find("list version 2"));
    ASSERT_TRUE(bodies_.WaitFor(2));
    // Nothing is assumed about which subscriber is told first; each id is searched for in all
    // bodies together with the new value.
    for (const auto& sub : held) {
        bool found = false;
        for (const std::string& b : bodies_.All())
            found |= b.find("<SubscriptionID>" + sub[0] + "</SubscriptionID>") != std::string::npos &&
                     b.find("<Value>2</Value>") != std::string::npos;
        EXPECT_TRUE(found) << sub[0];
    }
    // The cookie comes back as the subscriber gave it, still text.
    size_t cookies = 0;
    // The receiver does not decode markup, so the cookie is compared in its escaped form, while
    // the table above showed it as plain text.
    for (const std::string& b : bodies_.All()) cookies += b.find("<ClientCookie>P1 &amp; &lt;co&gt;</ClientCookie>") != std::string::npos;
    EXPECT_EQ(1u, cookies);

    // Ended: the other subscriber alone hears the next number.
    ASSERT_TRUE(Send("UnsubscribeForEvents", "<ev:SubscriptionID>" + held[0][0] + "</ev:SubscriptionID>"));
    ASSERT_EQ(1u, Held().size());
    ASSERT_NE(std::string::npos, Control("bump").find("list version 3"));
    ASSERT_TRUE(bodies_.WaitFor(3));
    // WaitFor returns at the third event, so this pause gives a wrongly sent fourth one time to
    // arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    const auto all = bodies_.All();
    ASSERT_EQ(3u, all.size());
    // Bodies are kept in order of arrival and two were there before the bump, so index 2 is the
    // event for version 3.
    EXPECT_NE(std::string::npos, all[2].find("<SubscriptionID>" + held[1][0] + "</SubscriptionID>"));
    EXPECT_NE(std::string::npos, all[2].find("<Value>3</Value>"));
}

}  // namespace
