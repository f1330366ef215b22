// Who may hold the listener's connections: the read time-out as an
// administrator sets it, one address's share of the connections, and a
// stranger refused before its body is awaited.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include "EventListener.h"
#include "comtest.h"
#include "listener_test.h"

namespace {

using namespace listenertest;
using listener::EventListener;
using listener::ListenerSettings;

// A connection to address:port from the given source address.
qv::net::Socket ConnectFrom(const std::string& source, const std::string& address, const std::string& port) {
    qv::net::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        s.Close();
    return s;
}

std::string Answer(qv::net::Socket& s, int ms) {
    std::string answer;
    char buf[4096];
    int error = 0;
    long n;
    while ((n = s.Recv(buf, sizeof buf, ms, &error)) > 0) answer.append(buf, static_cast<size_t>(n));
    return answer;
}

int Since(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// An IPv4 address of this host that is not loopback, or empty.
std::string OwnAddress() {
    ifaddrs* all = nullptr;
    std::string found;
    if (getifaddrs(&all) != 0) return found;
    for (ifaddrs* i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(all);
    return found;
}

class ListenerSettingsTest : public qv::test::ComTest {};

TEST_F(ListenerSettingsTest, TheReadTimeOutIsReadInSeconds) {
    EXPECT_EQ(10000, listener::ReadSettings().readTimeoutMs);
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, listener::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    struct Case { DWORD seconds; int ms; } const cases[] = {{10, 10000}, {1, 1000}, {0, 10000}, {0xffffffff, 86400000}};
    for (const Case& c : cases) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"readTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.seconds),
                                                sizeof c.seconds));
        EXPECT_EQ(c.ms, listener::ReadSettings().readTimeoutMs) << c.seconds;
    }
    RegCloseKey(k);
}

TEST(ListenerPeers, OneAddressHoldsOnlyItsShareOfTheConnections) {
    ListenerSettings s;
    s.address = "127.0.0.1";
    s.readTimeoutMs = 3000;
    s.maxConnections = 16;
    std::atomic<int> delivered{0};
    EventListener l(s, [&](const std::string&) { return ++delivered, true; }, nullptr);
    ASSERT_TRUE(l.Start());
    std::vector<qv::net::Socket> idle;
    for (int i = 0; i < s.maxConnections; ++i) idle.push_back(ConnectFrom("127.0.0.1", "127.0.0.1", l.Port()));
    // Those beyond its share wait without a slot.
    for (int i = 0; i < 100 && l.ActiveConnections() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(8, l.ActiveConnections());

    const auto start = std::chrono::steady_clock::now();
    qv::net::Socket other = ConnectFrom("127.0.0.2", "127.0.0.1", l.Port());
    ASSERT_TRUE(other.valid());
    const std::string post = "POST /EventCallback HTTP/1.1\r\nContent-Length: 3\r\n\r\n<a>";
    int error = 0;
    other.SendAll(post.data(), post.size(), 1000, &error);
    EXPECT_EQ(listener::DeliveryReply(), Answer(other, 2500));
    EXPECT_LT(Since(start), 1500);
    EXPECT_EQ(1, delivered.load());
}

TEST(ListenerPeers, AStrangerIsRefusedBeforeItsBodyIsAwaited) {
    const std::string own = OwnAddress();
    if (own.empty()) GTEST_SKIP() << "no address but loopback";
    struct Case { bool known; const char* status; int delivered; } const cases[] = {
        {false, "HTTP/1.1 403 Forbidden", 0},
        {true, "HTTP/1.1 200 OK", 1},
    };
    for (const Case& c : cases) {
        ListenerSettings s;
        s.address = own;
        s.readTimeoutMs = 3000;
        std::atomic<int> delivered{0}, checked{0};
        EventListener l(s, [&](const std::string&) { return ++delivered, true; },
                        [&](const qv::net::Address& peer) { return ++checked, !peer.IsLoopback() && c.known; });
        ASSERT_TRUE(l.Start());
        qv::net::Socket poster = ConnectFrom(own, own, l.Port());
        ASSERT_TRUE(poster.valid());
        const auto start = std::chrono::steady_clock::now();
        int error = 0;
        const std::string head = "POST /EventCallback HTTP/1.1\r\nContent-Length: 6\r\n\r\n";
        poster.SendAll(head.data(), head.size(), 1000, &error);
        if (c.known) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            poster.SendAll("<ok/>\n", 6, 1000, &error);
        }
        EXPECT_EQ(c.status, StatusLine(Answer(poster, 2500))) << c.known;
        EXPECT_LT(Since(start), 1500) << c.known;
        EXPECT_EQ(c.delivered, delivered.load()) << c.known;
        EXPECT_EQ(1, checked.load()) << c.known;
    }
}

}  // namespace
