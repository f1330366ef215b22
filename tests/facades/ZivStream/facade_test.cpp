// The data-stream facade: its time-out convention, the stream it holds,
// the calls a page script makes by name (byte buffers as SAFEARRAYs of
// VT_UI1), and the firewall-safe stream in a real component host.
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include "HostServices.h"
#include "ZivStream.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "peer.h"
#include "comtest.h"
#include "component_host.h"
#include "qvtest.h"
#include "script.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "wire_client.h"

namespace zivstream {
long TimeoutFromRetry(LONG retryTimeOut);
}

namespace {

using qv::Bstr;

TEST(FacadeTimeouts, SecondsInTheHighBits) {
    EXPECT_EQ(5000, zivstream::TimeoutFromRetry(0x00050000));
    EXPECT_EQ(30000, zivstream::TimeoutFromRetry(0x0000FFFF));
    EXPECT_EQ(30000, zivstream::TimeoutFromRetry(0));
    EXPECT_EQ(65535000, zivstream::TimeoutFromRetry(static_cast<LONG>(0xFFFF0000u)));
}

class FacadeTest : public qv::test::ObjectTest<IASIDataStream> {
protected:
    FacadeTest() : ObjectTest(VIPROGID_ZIVDataStreamImp) {}
    HRESULT Open(const std::string& name, LONG firewallSafe = 0, ULONG type = 1) {
        Bstr ret;
        return facade_->OpenStream(Bstr(qv::ToUtf16(name)), firewallSafe, type, nullptr, ret.put());
    }
    qv::ComPtr<IASIDataStream>& facade_ = object_;
};

TEST_F(FacadeTest, PassesTheStreamThroughAndCountsBytes) {
    BYTE buf[128] = {};
    LONG n = 0;
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, buf, &n, 0));
    EXPECT_EQ(E_FAIL, facade_->Write(4, buf, 0));
    EXPECT_EQ(E_FAIL, facade_->Close());
    Bstr ret;
    EXPECT_EQ(E_FAIL, facade_->OpenStream(nullptr, 0, 1, nullptr, ret.put()));

    qv::test::RawListener printer("ok", 100);
    ASSERT_EQ(S_OK, Open("TCP~127.0.0.1~" + std::to_string(printer.port())));
    EXPECT_EQ(E_FAIL, facade_->Write(100, nullptr, 0));
    EXPECT_EQ(S_OK, facade_->Write(100, buf, 0x00050000));
    LONG written = 0;
    EXPECT_EQ(S_OK, facade_->getBytesWritten(&written));
    EXPECT_EQ(100, written);
    EXPECT_EQ(S_OK, facade_->Read(sizeof buf, buf, &n, 0x00020000));
    EXPECT_EQ(2, n);
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, nullptr, &n, 0));

    // A second OpenStream closes the first stream: its device sees the end.
    int err = 0;
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    qv::net::Socket second;
    ASSERT_EQ(0, second.Listen(at[0], 1));
    ASSERT_EQ(S_OK, Open("TCPB~127.0.0.1~" + std::to_string(second.LocalPort())));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return printer.Received().size() == 100; }, 2000));
    EXPECT_EQ(S_OK, facade_->Close());
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, buf, &n, 0));
}

TEST_F(FacadeTest, Refusals) {
    // No component host is registered: the firewall-safe stream cannot be made.
    EXPECT_EQ(E_FAIL, Open("TCP~127.0.0.1~80", 1));
    // Only this machine's loopback until devices come from the port map.
    EXPECT_EQ(E_ACCESSDENIED, Open("TCP~192.0.2.1~80"));
    EXPECT_EQ(E_FAIL, Open("TCP~127.0.0.1"));
}

using qv::test::ByteArray;
using qv::test::BytesIn;
using qv::test::ScriptCall;
using qv::test::VarArray;
using qv::test::VarI4;
using qv::test::VarRef;

TEST_F(FacadeTest, PageScriptCallsByName) {
    qv::test::RawListener printer(std::string("\x01\x00reply", 7), 9);
    VARIANT uri;
    uri.vt = VT_BSTR;
    uri.bstrVal = SysAllocString(qv::ToUtf16("TCP~127.0.0.1~" + std::to_string(printer.port())).c_str());
    VARIANT unused;
    unused.vt = VT_BSTR;
    unused.bstrVal = SysAllocString(u"");
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"OpenStream", {uri, VarI4(0), VarI4(1), unused}));
    VariantClear(&uri);
    VariantClear(&unused);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return printer.Connections() == 1; }, 2000));

    // Write takes the array itself or a VARIANT holding it; only lBufferSize bytes go.
    SAFEARRAY* job = ByteArray(std::string("JOB\0", 4) + "tail");
    VARIANT held = VarArray(job);
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"Write", {VarI4(4), VarArray(job), VarI4(0x00020000)}));
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"Write", {VarI4(5), VarRef(&held), VarI4(0x00020000)}));
    qv::Variant count;
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"getBytesWritten", {}, count.put()));
    EXPECT_EQ(VT_I4, count.v.vt);
    EXPECT_EQ(5, count.v.lVal);
    ASSERT_TRUE(printer.WaitForBytes(9, 2000));
    EXPECT_EQ(std::string("JOB\0JOB\0t", 9), printer.Received());

    // A size beyond the array is refused before anything is sent; so is an array of something else.
    EXPECT_EQ(E_INVALIDARG, ScriptCall(facade_.get(), u"Write", {VarI4(9), VarArray(job), VarI4(0)}));
    EXPECT_EQ(E_INVALIDARG, ScriptCall(facade_.get(), u"Write", {VarI4(-1), VarArray(job), VarI4(0)}));
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 4);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, ScriptCall(facade_.get(), u"Write", {VarI4(1), VarArray(texts), VarI4(0)}));
    SafeArrayDestroy(texts);
    SafeArrayDestroy(job);
    EXPECT_EQ(std::string("JOB\0JOB\0t", 9), printer.Received());

    // Read fills a by-reference argument with the bytes read, no more.
    VARIANT got;
    VariantInit(&got);
    LONG n = -1;
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"Read", {VarI4(64), VarRef(&got), VarRef(&n), VarI4(0x00020000)}));
    EXPECT_EQ(7, n);
    EXPECT_EQ(std::string("\x01\x00reply", 7), BytesIn(got));
    VariantClear(&got);
    EXPECT_EQ(E_INVALIDARG, ScriptCall(facade_.get(), u"Read", {VarI4(-5), VarRef(&got), VarRef(&n), VarI4(0)}));
    EXPECT_EQ(S_OK, ScriptCall(facade_.get(), u"Close", {}));
}

// ---- firewall-safe: the stream in a real component host ---------------------------

std::vector<pid_t> HostsOfThisRoot() { return qv::test::ProcessesOnThisRoot("QVPUHost"); }

class FirewallSafe : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        // What the installation writes: the component host is the shared AppID's surrogate.
        ASSERT_TRUE(qv::test::SetSurrogate(APPID_ComponentHost));
    }
    void TearDown() override {
        facade_ = nullptr;
        qv::test::EndComponentHosts();
        FacadeTest::TearDown();
    }
};

TEST_F(FirewallSafe, WritesAndReadsBackThroughTheHost) {
    // Every byte value, over many reads and more than one write.
    std::string reply;
    for (int i = 0; i < 300000; ++i) reply.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    std::string job;
    for (int i = 0; i < 200000; ++i) job.push_back(static_cast<char>(i & 0xFF));
    qv::test::RawListener printer(reply, job.size());
    ASSERT_EQ(S_OK, Open("TCP~127.0.0.1~" + std::to_string(printer.port()), 1));
    std::vector<pid_t> hosts = HostsOfThisRoot();
    ASSERT_EQ(1u, hosts.size());
    EXPECT_NE(getpid(), hosts[0]);

    const size_t half = job.size() / 2;
    EXPECT_EQ(S_OK, facade_->Write(static_cast<LONG>(half), reinterpret_cast<BYTE*>(job.data()), 0x00050000));
    LONG written = 0;
    EXPECT_EQ(S_OK, facade_->getBytesWritten(&written));
    EXPECT_EQ(static_cast<LONG>(half), written);
    EXPECT_EQ(S_OK, facade_->Write(static_cast<LONG>(job.size() - half), reinterpret_cast<BYTE*>(job.data() + half), 0x00050000));
    ASSERT_TRUE(printer.WaitForBytes(job.size(), 5000));
    EXPECT_TRUE(printer.Received() == job);

    // The bytes past what each read reports stay as the caller left them.
    std::string back;
    std::vector<BYTE> buf(70000);
    while (back.size() < reply.size()) {
        std::fill(buf.begin(), buf.end(), 0xEE);
        LONG n = 0;
        ASSERT_EQ(S_OK, facade_->Read(static_cast<LONG>(buf.size() - 1000), buf.data(), &n, 0x00050000));
        ASSERT_GT(n, 0);
        ASSERT_LE(n, static_cast<LONG>(buf.size() - 1000));
        EXPECT_TRUE(std::all_of(buf.begin() + n, buf.end(), [](BYTE b) { return b == 0xEE; }));
        back.append(reinterpret_cast<char*>(buf.data()), n);
    }
    EXPECT_TRUE(back == reply);
    EXPECT_EQ(S_FALSE, facade_->Read(16, nullptr, nullptr, 0));
    EXPECT_EQ(E_FAIL, facade_->Write(16, nullptr, 0));
    EXPECT_EQ(S_OK, facade_->Close());
    EXPECT_EQ(E_FAIL, facade_->Close());
}

TEST_F(FirewallSafe, ASilentDeviceTimesOutAndAKilledHostFailsWithinASecond) {
    using Clock = std::chrono::steady_clock;
    qv::test::RawListener silent;
    ASSERT_EQ(S_OK, Open("TCP~127.0.0.1~" + std::to_string(silent.port()), 1));
    BYTE buf[256];
    LONG n = -1;
    auto t0 = Clock::now();
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, buf, &n, 0x00010000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(0, n);

    // The host dies while a read waits there for 30 s.
    std::vector<pid_t> hosts = HostsOfThisRoot();
    ASSERT_EQ(1u, hosts.size());
    std::atomic<bool> started{false};
    Clock::time_point ended;
    HRESULT hr = S_OK;
    std::thread reader([&] {
        started = true;
        hr = facade_->Read(sizeof buf, buf, &n, 0x001E0000);
        ended = Clock::now();
    });
    ASSERT_TRUE(qv::test::WaitUntil([&] { return started.load(); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the call reach the host
    Clock::time_point killed = Clock::now();
    ASSERT_EQ(0, kill(hosts[0], SIGKILL));
    reader.join();
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - killed).count(), 1000);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return HostsOfThisRoot().empty(); }, 5000));

    // The next firewall-safe stream starts a new host.
    qv::test::RawListener printer("ok", 2);
    ASSERT_EQ(S_OK, Open("TCP~127.0.0.1~" + std::to_string(printer.port()), 1));
    hosts = HostsOfThisRoot();
    ASSERT_EQ(1u, hosts.size());
    EXPECT_EQ(S_OK, facade_->Write(2, buf, 0));
    EXPECT_EQ(S_OK, facade_->Read(sizeof buf, buf, &n, 0x00020000));
    EXPECT_EQ(2, n);
}

}  // namespace
