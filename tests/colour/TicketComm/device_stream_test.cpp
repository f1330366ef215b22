// The engine's device streams over the data-stream facade against a raw
// loopback peer: bytes both ways, the end of a stream apart from a failed
// read, and streams opened and closed from several threads.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStream.h"
#include "peer.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

using DeviceStreamTest = qv::test::RootTest;

TEST_F(DeviceStreamTest, BytesGoBothWaysAndTheEndIsNoFailure) {
    qv::test::RawListener peer("world", 5, false, true);
    DeviceStream device(u"TCP~127.0.0.1");
    // The port follows the device address after a second tilde. This checks only the form of the
    // text; the peer's own port goes to Open below.
    EXPECT_EQ(u"TCP~127.0.0.1~9100", DeviceStream::StreamUrl(u"TCP~127.0.0.1", 9100));
    auto s = device.Open(static_cast<unsigned short>(peer.port()), 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(1, device.open());
    EXPECT_EQ(5, s->Send("hello", 5, 5));
    // Send returning 5 does not mean the peer has read the bytes yet, so the test waits before it
    // looks at them.
    ASSERT_TRUE(peer.WaitForBytes(5, 5000));
    EXPECT_EQ("hello", peer.Received());
    char buffer[64];
    std::string got;
    // Declared outside the loop because its last value is checked afterwards: 0 marks the end, a
    // negative value a failure. TCP may deliver "world" in pieces, hence the appending.
    long n;
    while ((n = s->Receive(buffer, sizeof buffer, 5)) > 0) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ("world", got);
    EXPECT_EQ(0, n) << "the peer closed: the stream's end";
    // Destroying the stream takes it off the device's count.
    s.reset();
    EXPECT_EQ(0, device.open());
}

TEST_F(DeviceStreamTest, AFailedReadIsNoEndAndNoPortNoStream) {
    qv::test::RawListener silent("", 0, false, false);
    DeviceStream device(u"TCP~127.0.0.1");
    auto s = device.Open(static_cast<unsigned short>(silent.port()), 1);
    ASSERT_TRUE(s);
    char buffer[16];
    const long n = s->Receive(buffer, sizeof buffer, 1);
    EXPECT_LT(n, 0) << "nothing came within the time-out";
    DeviceStream nowhere(u"TCP~127.0.0.1");
    EXPECT_FALSE(nowhere.Open(1, 1)) << "nothing listens on port 1";
    // An address without a host part is accepted by the constructor and shows only as an empty
    // result from Open.
    DeviceStream malformed(u"TCP");
    EXPECT_FALSE(malformed.Open(9100, 1));
}

TEST_F(DeviceStreamTest, TheEnginesThreadsOpenAndCloseStreamsOfOneDevice) {
    qv::test::RawListener peer("", 0, false, false);
    DeviceStream device(u"TCP~127.0.0.1");
    std::vector<std::thread> threads;
    std::atomic<int> sent{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // Each stream closes at the end of its pass, so 4 threads with 5 passes give 20
                // sends, 80 bytes and a final count of 0.
                auto s = device.Open(static_cast<unsigned short>(peer.port()), 5);
                if (s && s->Send("abcd", 4, 5) == 4) ++sent;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(20, sent.load());
    EXPECT_EQ(0, device.open());
    EXPECT_TRUE(peer.WaitForBytes(80, 5000));
}

}  // namespace
}  // namespace ticketcomm
