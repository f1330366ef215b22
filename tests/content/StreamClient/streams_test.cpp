// The stream client: the description grammar, TCP connectors against a raw
// listener standing in for a printer's port, the loopback listener, and
// the port channels over a pty standing in for the printer's device node.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <thread>
#include "DSClient.h"
#include "base/strconv.h"
#include "peer.h"
#include "qvtest.h"
#include "text.h"
#include "registration.h"
#include "registry/registry.h"

namespace {

using Clock = std::chrono::steady_clock;
std::unique_ptr<DSClient> Make(const std::u16string& d) { return std::unique_ptr<DSClient>(DSClient::CreateClient(d.c_str())); }
using qv::test::SetMachineDword;
using qv::test::W;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int FreePort() {
    int err = 0;
    qv::net::Socket s;
    auto a = qv::net::Resolve("127.0.0.1", "0", false, &err);
    s.Listen(a[0], 1);
    return s.LocalPort();
}

using qv::test::SetMachineText;

class StreamsTest : public qv::test::RootTest {};

TEST_F(StreamsTest, DescriptionGrammar) {
    struct Case {
        const char16_t* description;
        bool made;
    } cases[] = {
        {u"tcpc:10.1.2.3:80", true},
        {u"TCPC://10.1.2.3:80", true},
        {u":mylib:TCPB:host:515", true},
        {u"TcPb:///printer:9100", true},
        {u"FTP://10.1.2.3:21", false},
        {u"", false},
        {u"TCPC", false},
        {u"TCPC:", false},
        {u"TCPC://", false},
        {u":mylib", false},
        {u"BIDI://USB001:x", false},
        {u"BIDI://USB001", false},
        {u"USBC://USB002:webpages", true},
        {u"USBC://USB002", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, Make(c.description) != nullptr) << qv::ToUtf8(c.description);
    EXPECT_EQ(nullptr, DSClient::CreateClient(nullptr));

    // An address without a port separator makes a client that never connects.
    auto noPort = Make(u"TCPC://printer");
    ASSERT_TRUE(noPort);
    EXPECT_FALSE(noPort->open());
    EXPECT_EQ(10037u, noPort->GetLastError());
    EXPECT_EQ(std::u16string(u"No error description"), noPort->GetErrorString(0));
}

TEST_F(StreamsTest, ConnectorTalksToTheRawPort) {
    for (const char* kind : {"TCPC", "TCPB"}) {
        qv::test::RawListener printer("@PJL INFO STATUS\r\n", 5);
        auto c = Make(W(std::string(kind) + "://127.0.0.1:" + std::to_string(printer.port())));
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->open()) << c->GetLastError();
        EXPECT_TRUE(c->open());  // a second open keeps the connection
        EXPECT_EQ(10037u, c->GetLastError());
        const unsigned char job[] = "hello";
        EXPECT_EQ(5, c->write(job, 5, 2000));
        unsigned char buf[64];
        int32_t n = c->read(buf, sizeof buf, 2000);
        ASSERT_EQ(18, n);
        EXPECT_EQ("@PJL INFO STATUS\r\n", std::string(reinterpret_cast<char*>(buf), n));
        EXPECT_TRUE(printer.WaitForBytes(5, 2000));
        EXPECT_EQ("hello", printer.Received());
        c->close();
        // open works again after close: the host stays parsed.
        ASSERT_TRUE(c->open());
        c->close();
    }
    // IPv6 loopback, written with and without brackets.
    qv::test::RawListener v6("", 0, true);
    for (std::string host : {"::1", "[::1]"}) {
        auto c = Make(W("TCPC://" + host + ":" + std::to_string(v6.port())));
        ASSERT_TRUE(c && c->open()) << host;
    }
}

TEST_F(StreamsTest, FailuresHaveTheirCodesAndTimeOutsHold) {
    auto refused = Make(W("TCPC://127.0.0.1:" + std::to_string(FreePort())));
    EXPECT_FALSE(refused->open());
    EXPECT_EQ(10061u, refused->GetLastError());
    unsigned char buf[16];
    EXPECT_EQ(-1, refused->read(buf, sizeof buf, 100));

    auto unknown = Make(u"TCPC://no-such-printer.invalid:9100");
    EXPECT_FALSE(unknown->open());
    EXPECT_NE(0u, unknown->GetLastError());

    // A silent printer fails the read at its time-out.
    qv::test::RawListener silent;
    auto c = Make(W("TCPB://127.0.0.1:" + std::to_string(silent.port())));
    ASSERT_TRUE(c->open());
    auto t0 = Clock::now();
    EXPECT_EQ(-1, c->read(buf, sizeof buf, 300));
    EXPECT_EQ(10060u, c->GetLastError());
    EXPECT_GE(MsSince(t0), 250);
    EXPECT_LT(MsSince(t0), 5000);
    // A read given no time-out waits the configured default.
    SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 300);
    auto d = Make(W("TCPB://127.0.0.1:" + std::to_string(silent.port())));
    ASSERT_TRUE(d->open());
    t0 = Clock::now();
    EXPECT_EQ(-1, d->read(buf, sizeof buf, 0));
    EXPECT_EQ(10060u, d->GetLastError());
    EXPECT_GE(MsSince(t0), 250);
    EXPECT_LT(MsSince(t0), 5000);

    // A reader blocked with a long time-out returns when aborted from another thread.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(c->AbortASAP());
    });
    t0 = Clock::now();
    EXPECT_LE(c->read(buf, sizeof buf, 20000), 0);
    EXPECT_LT(MsSince(t0), 5000);
    aborter.join();
    EXPECT_TRUE(c->AbortDone());
}

TEST_F(StreamsTest, PeerClosingEndsTheStreamAndBigWritesGoWhole) {
    qv::test::RawListener printer;
    auto c = Make(W("TCPC://127.0.0.1:" + std::to_string(printer.port())));
    ASSERT_TRUE(c->open());
    // 8 MB cannot go in one send: the write resumes until all of it went.
    std::string big(8 << 20, 'j');
    EXPECT_EQ(static_cast<int32_t>(big.size()),
              c->write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int32_t>(big.size()), 20000));
    EXPECT_TRUE(printer.WaitForBytes(big.size(), 20000));

    int err = 0;
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    qv::net::Socket listener;
    ASSERT_EQ(0, listener.Listen(at[0], 1));
    auto d = Make(W("TCPC://127.0.0.1:" + std::to_string(listener.LocalPort())));
    ASSERT_TRUE(d->open());
    qv::net::Socket peer = listener.Accept(2000, &err);
    peer.SendAll("bye", 3, 1000, &err);
    peer.ShutdownAndClose();
    unsigned char buf[16];
    EXPECT_EQ(3, d->read(buf, sizeof buf, 2000));
    EXPECT_EQ(0, d->read(buf, sizeof buf, 2000));
}

TEST_F(StreamsTest, ListenerAcceptsOneConnectionOnLoopbackOnly) {
    int port = FreePort();
    for (int round = 0; round < 2; ++round) {  // the address is free again after each connection
        std::unique_ptr<DSClient> accepted;
        std::thread server([&] { accepted = Make(W("TCPL://127.0.0.1:" + std::to_string(port))); });
        int err = 0;
        auto to = qv::net::Resolve("127.0.0.1", std::to_string(port), false, &err);
        qv::net::Socket client;
        ASSERT_TRUE(qv::test::WaitUntil([&] { return client.Connect(to[0], 1000) == 0; }, 5000));
        server.join();
        ASSERT_TRUE(accepted) << round;
        EXPECT_TRUE(accepted->open());
        EXPECT_EQ(10037u, accepted->GetLastError());
        client.SendAll("ping", 4, 1000, &err);
        unsigned char buf[8];
        EXPECT_EQ(4, accepted->read(buf, sizeof buf, 2000));
        EXPECT_EQ(4, accepted->write(reinterpret_cast<const unsigned char*>("pong"), 4, 2000));
        char back[8];
        EXPECT_EQ(4, client.Recv(back, sizeof back, 2000, &err));
    }
    // Anything but this machine's loopback is refused, without waiting.
    auto t0 = Clock::now();
    EXPECT_EQ(nullptr, Make(W("TCPL://0.0.0.0:" + std::to_string(port))));
    EXPECT_EQ(nullptr, Make(W("TCPL://192.0.2.1:" + std::to_string(port))));
    EXPECT_LT(MsSince(t0), 2000);
    // Nobody connects: the listener gives up at its time-out.
    SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "ListenTimeout", 300);
    t0 = Clock::now();
    EXPECT_EQ(nullptr, Make(W("TCPL://127.0.0.1:" + std::to_string(port))));
    EXPECT_GE(MsSince(t0), 250);
    EXPECT_LT(MsSince(t0), 5000);
}

// A pty standing in for a printer's USB device node.
struct FakePrinter {
    int master = -1;
    std::string slave;
    FakePrinter() {
        int s = -1;
        char name[256];
        if (openpty(&master, &s, name, nullptr, nullptr) != 0) return;
        termios t;
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        ::close(s);
        slave = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~FakePrinter() {
        if (master >= 0) ::close(master);
    }
    std::string ReadAll(size_t want, int ms) {
        std::string got;
        auto t0 = Clock::now();
        while (got.size() < want && MsSince(t0) < ms) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }
    void Say(const std::string& s) { EXPECT_EQ(static_cast<ssize_t>(s.size()), ::write(master, s.data(), s.size())); }
};

// A channel of `description` opened over the fake printer, whose node is
// mapped to the port `node`; null when it cannot be made or opened.
std::unique_ptr<DSClient> OpenOverNode(const FakePrinter& printer, const char* node, const std::u16string& description) {
    if (printer.slave.empty()) return nullptr;
    SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", node, printer.slave);
    auto c = Make(description);
    if (!c || !c->open()) return nullptr;
    return c;
}

TEST_F(StreamsTest, BidiChannelOverTheDeviceNode) {
    FakePrinter printer;
    auto c = OpenOverNode(printer, "USB009", u"BIDI://USB009:80");
    ASSERT_TRUE(c);
    EXPECT_EQ(4, c->write(reinterpret_cast<const unsigned char*>("GET "), 4, 1));
    EXPECT_EQ("GET ", printer.ReadAll(4, 2000));
    printer.Say("HTTP");
    unsigned char buf[16];
    EXPECT_EQ(4, c->read(buf, sizeof buf, 1));  // the caller's time-out is not the channel's
    EXPECT_EQ(0u, c->GetLastError());
    c->close();
    // A port nobody maps opens nothing.
    auto none = Make(u"BIDI://LPT7:80");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->open());
}

TEST_F(StreamsTest, UsbChannelReportsFailuresAndKeepsItsSessionLock) {
    FakePrinter printer;
    auto c = OpenOverNode(printer, "USB008", u"USBC://USB008:webpages");  // a channel name is taken and not used
    ASSERT_TRUE(c);
    EXPECT_EQ(3, c->write(reinterpret_cast<const unsigned char*>("job"), 3, 1000));
    EXPECT_EQ("job", printer.ReadAll(3, 2000));
    printer.Say("reply");
    unsigned char buf[16];
    EXPECT_EQ(5, c->read(buf, sizeof buf, 1000));

    // Another session waits for the channel and then fails: nothing
    // interleaves. How long it waits is the next test's.
    SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "UsbSessionWait", 300);
    std::unique_ptr<DSClient> second;
    bool secondOpened = true;
    auto t0 = Clock::now();
    std::thread other([&] {
        second = Make(u"USBC://USB008:80");
        secondOpened = second && second->open();
    });
    other.join();
    EXPECT_FALSE(secondOpened);
    EXPECT_GE(MsSince(t0), 270);

    // A silent printer: the read fails (not the end of the stream) and gives
    // up the session, so the next open does not wait.
    t0 = Clock::now();
    EXPECT_EQ(-1, c->read(buf, sizeof buf, 100));
    EXPECT_LT(MsSince(t0), 5000);
    std::thread third([&] {
        auto d = Make(u"USBC://USB008:80");
        auto t1 = Clock::now();
        EXPECT_TRUE(d && d->open());
        EXPECT_LT(MsSince(t1), 5000);
        d->close();
    });
    third.join();
    c->close();

    // A port that maps to no device fails its open.
    auto nowhere = Make(u"USBC://USB077:80");
    ASSERT_TRUE(nowhere);
    EXPECT_FALSE(nowhere->open());
}

// An open waits this long for another session to give the channel up, then
// fails: ten seconds unless the stream settings say otherwise.
TEST_F(StreamsTest, UsbChannelWaitsForAnotherSessionAsSet) {
    const struct {
        const char* how;
        DWORD ms;  // 0: not set
        long long atLeast, below;
    } cases[] = {
        {"not set", 0, 9000, 0},
        {"set to 400 ms", 400, 360, 5000},
    };
    FakePrinter printer;
    auto c = OpenOverNode(printer, "USB008", u"USBC://USB008:80");
    ASSERT_TRUE(c);
    for (const auto& k : cases) {
        if (k.ms) SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "UsbSessionWait", k.ms);
        bool opened = true;
        auto t0 = Clock::now();
        std::thread other([&] {
            auto d = Make(u"USBC://USB008:80");
            opened = d && d->open();
        });
        other.join();
        EXPECT_FALSE(opened) << k.how;
        EXPECT_GE(MsSince(t0), k.atLeast) << k.how;
        if (k.below) {
            EXPECT_LT(MsSince(t0), k.below) << k.how;
        }
    }
    c->close();
}

}  // namespace
