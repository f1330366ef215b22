// The data-stream facade: its time-out convention, the stream it holds,
// firewall-safe creation while no component host is there, and the calls a
// page script makes by name.
#include "ZivStream.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "peer.h"
#include "qvtest.h"

namespace zivstream {
// The test links against the definition by this signature, so a changed parameter type or
// namespace there shows up as a link error, not as a failed expectation.
long TimeoutFromRetry(LONG retryTimeOut);
}

namespace {

using qv::Bstr;

TEST(FacadeTimeouts, SecondsInTheHighBits) {
    // The high word counts whole seconds and the result is in milliseconds: 0x00050000 has 5 in
    // its high word and gives 5000. A high word of 0 gives the default of 30000, whatever the low
    // word holds.
    EXPECT_EQ(5000, zivstream::TimeoutFromRetry(0x00050000));
    EXPECT_EQ(30000, zivstream::TimeoutFromRetry(0x0000FFFF));
    EXPECT_EQ(30000, zivstream::TimeoutFromRetry(0));
    // The LONG is negative here, yet its high word must be read as unsigned 65535. A
    // sign-extending shift would give -1 second.
    EXPECT_EQ(65535000, zivstream::TimeoutFromRetry(static_cast<LONG>(0xFFFF0000u)));
}

class FacadeTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(qv::test::RegisterModule("qvliDataStream"));
        ASSERT_TRUE(qv::test::RegisterModule("qvliZivStream"));
        // Creation by ProgID needs COM started on this thread and the module registered, so both
        // steps come earlier.
        ASSERT_EQ(S_OK, facade_.CoCreateInstance(u"RADIZ.ASIDATASTREAM", CLSCTX_INPROC_SERVER));
    }
    void TearDown() override {
        // The facade is released by hand because the member's destructor runs only after TearDown,
        // when COM has already been shut down on this thread.
        facade_ = nullptr;
        CoUninitialize();
        RootTest::TearDown();
    }
    HRESULT Open(const std::string& name, LONG firewallSafe = 0, ULONG type = 1) {
        Bstr ret;
        return facade_->OpenStream(Bstr(qv::ToUtf16(name)), firewallSafe, type, nullptr, ret.put());
    }
    qv::ComPtr<IASIDataStream> facade_;
};

TEST_F(FacadeTest, PassesTheStreamThroughAndCountsBytes) {
    BYTE buf[128] = {};
    LONG n = 0;
    // With no stream held, Read answers S_FALSE, while Write and Close answer E_FAIL.
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, buf, &n, 0));
    EXPECT_EQ(E_FAIL, facade_->Write(4, buf, 0));
    EXPECT_EQ(E_FAIL, facade_->Close());
    Bstr ret;
    EXPECT_EQ(E_FAIL, facade_->OpenStream(nullptr, 0, 1, nullptr, ret.put()));

    // The listener's "ok" is the two-byte answer that the Read further down expects.
    qv::test::RawListener printer("ok", 100);
    ASSERT_EQ(S_OK, Open("TCP~127.0.0.1~" + std::to_string(printer.port())));
    // The refused write must not be counted: the total of 100 below comes from the next write
    // alone.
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
    // Port 0 lets the system pick a free port, and LocalPort then tells which one it was.
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    qv::net::Socket second;
    ASSERT_EQ(0, second.Listen(at[0], 1));
    ASSERT_EQ(S_OK, Open("TCPB~127.0.0.1~" + std::to_string(second.LocalPort())));
    // The end of the first connection reaches the listener on its own time, so the test polls for
    // up to 2000 ms instead of checking once.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return printer.Received().size() == 100; }, 2000));
    EXPECT_EQ(S_OK, facade_->Close());
    EXPECT_EQ(S_FALSE, facade_->Read(sizeof buf, buf, &n, 0));
}

TEST_F(FacadeTest, RefusalsAndTheFirewallSafeVariant) {
    // Until the component host serves it, the firewall-safe stream cannot be made.
    EXPECT_EQ(E_FAIL, Open("TCP~127.0.0.1~80", 1));
    // Only this machine's loopback until devices come from the port map.
    EXPECT_EQ(E_ACCESSDENIED, Open("TCP~192.0.2.1~80"));
    // A name without a port part is malformed and gets E_FAIL, even though its address is the
    // permitted loopback.
    EXPECT_EQ(E_FAIL, Open("TCP~127.0.0.1"));
}

TEST_F(FacadeTest, PageScriptCallsByName) {
    qv::test::RawListener printer;
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, facade_->QueryInterface(IID_IDispatch, d.put_void()));
    DISPID ids[3];
    const char16_t* names[] = {u"OpenStream", u"getBytesWritten", u"Close"};
    // The names are looked up one per call, because GetIDsOfNames takes further names in a single
    // call as parameter names of the first.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&names[i]), 1, 0, &ids[i]));
    // The byte-buffer members are not reachable by name.
    const char16_t* read = u"Read";
    DISPID rid = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&read), 1, 0, &rid));

    // Arguments go right to left.
    VARIANT args[4];
    for (auto& a : args) VariantInit(&a);
    // The last element is the first parameter, the stream name; args[0] is the fourth, which Open
    // passes as null.
    args[3].vt = VT_BSTR;
    args[3].bstrVal = SysAllocString(qv::ToUtf16("TCP~127.0.0.1~" + std::to_string(printer.port())).c_str());
    args[2].vt = VT_I4;
    args[2].lVal = 0;
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"");
    DISPPARAMS p{args, nullptr, 4, 0};
    qv::Variant result;
    EXPECT_EQ(S_OK, d->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &p, result.put(), nullptr, nullptr));
    // Invoke leaves its arguments with the caller, so the two strings are freed here.
    for (auto& a : args) VariantClear(&a);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return printer.Connections() == 1; }, 2000));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    qv::Variant count;
    EXPECT_EQ(S_OK, d->Invoke(ids[1], IID_NULL, 0, DISPATCH_METHOD, &none, count.put(), nullptr, nullptr));
    // The typed call returns the count through a LONG pointer; by name the same value comes back
    // as the call's result.
    EXPECT_EQ(VT_I4, count.v.vt);
    EXPECT_EQ(S_OK, d->Invoke(ids[2], IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
}

}  // namespace
