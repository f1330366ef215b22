// The data stream: stream names to endpoint descriptions, the COM object
// against a raw listener on loopback, its failures, and Close from another
// thread while a read waits.
#include <chrono>
#include <thread>
#include "DataStream.h"
#include "DataStreamImp.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "peer.h"
#include "qvtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::Bstr;

// Drives the data stream at two levels: the static name functions of DataStreamImp directly, and
// the registered COM object through the fixture's stream_, over real loopback sockets. The fixture
// tests play the device themselves, with a listener or with a socket on a second thread, and check
// byte counts as well as HRESULTs. A stream goes through Create, then Read or Write, then Close,
// and the same object can be created again afterwards. MsSince uses a steady clock, so the upper
// bounds on waits don't move with the system time.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Empty fields are skipped and fields after the third are ignored, so "~~TCP~~h~~80~extra" gives
// TCP, h, 80. By the same rule "TCP~~80" has only two fields and yields an empty string. Type 1
// connects and type 0 listens; the protocol match is case-sensitive, so "tcp" passes through
// unmapped.
TEST(DataStreamNames, MagicStrings) {
    struct Case {
        const char16_t* name;
        unsigned long type;
        const char16_t* magic;
    } cases[] = {
        {u"TCP~192.168.0.20~80", 1, u"TCPC://192.168.0.20:80"},
        {u"TCP~192.168.0.20~80", 0, u"TCPL://192.168.0.20:80"},
        {u"TCPB~printer~9100", 1, u"TCPB://printer:9100"},
        {u"TCPB~printer~9100", 0, u"TCPBL://printer:9100"},
        {u"BIDI~USB001~80", 1, u"BIDI://USB001:80"},
        {u"~~TCP~~h~~80~extra", 1, u"TCPC://h:80"},
        {u"tcp~h~80", 1, u"tcp://h:80"},
        {u"TCP~10.0.0.1", 1, u""},
        {u"TCP~~80", 1, u""},
        {u"", 1, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.magic), datastream::DataStreamImp::GetMagicString(c.name, c.type)) << qv::ToUtf8(c.name);
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~127.0.0.1~80"));
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~::1~80"));
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~localhost~80"));
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"BIDI~USB001~80"));
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCP~192.0.2.1~80"));
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCPB~no-such-printer.invalid~9100"));
}

class DataStreamTest : public qv::test::RootTest {
protected:
    // The multithreaded apartment lets a second thread call stream_ directly, without marshalling.
    // Registration has to come before the creation by ProgID, which looks the class up in the
    // registry.
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(qv::test::RegisterModule("qvliDataStream"));
        ASSERT_EQ(S_OK, stream_.CoCreateInstance(u"RADIZ.DataStream", CLSCTX_INPROC_SERVER));
    }
    void TearDown() override {
        // Released before CoUninitialize, which may unload the module that holds the object's
        // code.
        stream_ = nullptr;
        CoUninitialize();
        RootTest::TearDown();
    }
    HRESULT Create(const std::string& name, ULONG type) { return stream_->Create(Bstr(qv::ToUtf16(name)), type); }
    qv::ComPtr<IDataStream> stream_;
};

TEST_F(DataStreamTest, ConnectorWritesReadsAndSeesTheEnd) {
    qv::test::RawListener printer("ready", 4);
    LONG n = -1;
    BYTE buf[64] = {};
    EXPECT_EQ(E_FAIL, stream_->Write(4, buf, 1000, &n));  // before Create
    ASSERT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(printer.port()), 1));
    // The zero byte is part of the job: a send that stopped at a terminator would deliver 3 bytes,
    // not 4.
    BYTE job[] = {'J', 'O', 'B', 0};
    ASSERT_EQ(S_OK, stream_->Write(4, job, 2000, &n));
    EXPECT_EQ(4, n);
    // Read returns what has arrived instead of waiting to fill the buffer: 5 bytes of a possible
    // 64.
    ASSERT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(5, n);
    EXPECT_TRUE(printer.WaitForBytes(4, 2000));
    EXPECT_EQ(std::string("JOB\0", 4), printer.Received());
    EXPECT_EQ(S_OK, stream_->Close());
    EXPECT_EQ(E_FAIL, stream_->Close());

    // The device closes: S_OK with 0 bytes.
    int err = 0;
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    qv::net::Socket listener;
    // Listening is enough for the Create below to connect, since the system completes the
    // connection from the backlog. That lets one thread play both ends and call Accept only
    // afterwards.
    ASSERT_EQ(0, listener.Listen(at[0], 1));
    ASSERT_EQ(S_OK, Create("TCPB~127.0.0.1~" + std::to_string(listener.LocalPort()), 1));
    listener.Accept(2000, &err).ShutdownAndClose();
    EXPECT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(0, n);
}

TEST_F(DataStreamTest, RefusalsAndFailures) {
    EXPECT_EQ(E_FAIL, stream_->Create(nullptr, 1));
    // Only 0 and 1 are stream types; the two names after this one lack a field.
    EXPECT_EQ(E_FAIL, Create("TCP~127.0.0.1~80", 2));
    EXPECT_EQ(E_FAIL, Create("TCP~10.0.0.1", 1));
    EXPECT_EQ(E_FAIL, Create("TCP~~80", 1));
    // Only this machine's loopback until devices come from the port map: no connection is tried.
    auto t0 = Clock::now();
    EXPECT_EQ(E_ACCESSDENIED, Create("TCP~192.0.2.1~80", 1));
    EXPECT_LT(MsSince(t0), 2000);
    qv::ComPtr<IErrorInfo> info;
    // GetErrorInfo gives S_OK only when the thread has an error object, so the refusal must have
    // left one.
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));

    // A silent device: the read fails at its time-out, it does not look like the end.
    qv::test::RawListener silent;
    ASSERT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(silent.port()), 1));
    BYTE buf[16];
    // Starts at 7 so that the 0 checked below proves that a failed Read also sets the count.
    LONG n = 7;
    t0 = Clock::now();
    EXPECT_EQ(E_FAIL, stream_->Read(sizeof buf, buf, 300, &n));
    EXPECT_EQ(0, n);
    EXPECT_LT(MsSince(t0), 5000);

    // Close from another thread ends a read that waits.
    std::thread closer([&] {
        // Gives the main thread time to be waiting inside Read before the stream is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(S_OK, stream_->Close());
    });
    t0 = Clock::now();
    // The earlier time-out left the stream open, so this reads the same connection. With a 20000
    // ms time-out, a return within 5000 ms can only come from Close, which may show up as a
    // failure or as the end of the data.
    HRESULT hr = stream_->Read(sizeof buf, buf, 20000, &n);
    EXPECT_TRUE(hr == E_FAIL || (hr == S_OK && n == 0));
    EXPECT_LT(MsSince(t0), 5000);
    closer.join();
}

TEST_F(DataStreamTest, ListenerWaitsForTheDevice) {
    int err = 0;
    qv::net::Socket probe;
    auto free = qv::net::Resolve("127.0.0.1", "0", false, &err);
    // Port 0 makes the system choose a free port; the probe is closed again so that the stream can
    // listen on that number.
    probe.Listen(free[0], 1);
    int port = probe.LocalPort();
    probe.Close();
    std::thread device([&] {
        auto to = qv::net::Resolve("127.0.0.1", std::to_string(port), false, &err);
        qv::net::Socket s;
        // Retries because this thread may run before Create has begun to listen.
        if (qv::test::WaitUntil([&] { return s.Connect(to[0], 500) == 0; }, 5000)) s.SendAll("hi", 2, 1000, &err);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(port), 0));
    BYTE buf[8];
    LONG n = 0;
    EXPECT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(2, n);
    device.join();
}

}  // namespace
