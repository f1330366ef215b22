// The port resolver by its ProgID over the store back end, and its time-out
// against a print server that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include "IPortResolve.h"
#include "PortResolver.h"
#include "base/strconv.h"
#include "com/com.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

using namespace portlookup;

void SetBackend(const char16_t* v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    std::u16string s = v;
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()), static_cast<DWORD>((s.size() + 1) * 2));
    RegCloseKey(k);
}

void SetTimeout(DWORD ms) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\QVB BiDi Port Resolver", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExW(k, u"Timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegCloseKey(k);
}

void AddQueue(const char16_t* name, const char16_t* port, const char16_t* share = u"") {
    qv::spool::StoreQueue q;
    q.name = name;
    q.port = port;
    q.share = share;
    q.driver = u"Corvanne Plotara T1200";
    ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
}

std::u16string Take(LPWSTR s) {
    std::u16string t = s ? s : u"";
    CoTaskMemFree(s);
    return t;
}

class PortLookupTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        SetBackend(u"store");
        using qv::spool::StoreAddTcpPort;
        StoreAddTcpPort(u"IP_10.0.0.5", 1, 9100, u"", u"10.0.0.5");
        StoreAddTcpPort(u"IP_named", 2, 515, u"localhost", u"10.0.0.6");
        StoreAddTcpPort(u"IP_hw", 1, 9100, u"", u"", u"001122334455");
        StoreAddTcpPort(u"IP_ipx", 3, 1234, u"", u"", u"00001B123456");
        HKEY k = nullptr;
        std::u16string path = std::u16string(qv::spool::kMonitorsKey) + u"\\Standard TCP/IP Port\\Ports\\IP_ipx";
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k);
        RegSetValueExW(k, u"NetNum", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0000ABCD"), 18);
        RegCloseKey(k);
        AddQueue(u"Plot", u"IP_10.0.0.5", u"plotshare");
        AddQueue(u"Named", u"IP_named");
        AddQueue(u"HwOnly", u"IP_hw");
        AddQueue(u"Ipx", u"IP_ipx");
        AddQueue(u"Usb1", u"USB001");
        AddQueue(u"Usb10", u"USB010");
        AddQueue(u"Usb0", u"USB000");
        AddQueue(u"Two", u"IP_10.0.0.5,IP_hw");
        AddQueue(u"Chain", u"\\\\otherhost\\share");
        AddQueue(u"Shared", u"\\\\thishost\\plotshare");
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortResolve, nullptr, CLSCTX_INPROC_SERVER, IID_IPortResolve,
                                         reinterpret_cast<void**>(&r_)));
    }
    void TearDown() override {
        if (r_) r_->Release();
        RootTest::TearDown();
    }
    HRESULT Resolve(const char16_t* printer, const char16_t* port) {
        std::u16string p = printer, q = port;
        return r_->Resolve(p.data(), q.data(), &info_, &type_);
    }
    IPortResolve* r_ = nullptr;
    DWORD info_ = 0, type_ = 0;
};

TEST_F(PortLookupTest, Routes) {
    struct Case { const char16_t* printer; const char16_t* port; HRESULT result; DWORD info; DWORD type; LONG number; const char* text; } cases[] = {
        {u"Plot", u"IP_10.0.0.5", S_OK, kInfoTcpIp, kTypeStdTcpIp, 9100, "10.0.0.5"},
        {u"Plot", u"", S_OK, kInfoTcpIp, kTypeStdTcpIp, 9100, "10.0.0.5"},           // the queue's own port
        {u"Named", u"IP_named", S_OK, kInfoTcpIp | kInfoHostName, kTypeStdTcpIp, 515, "10.0.0.6"},
        {u"HwOnly", u"IP_hw", S_OK, kInfoHardware, kTypeStdTcpIp, 0, "001122334455"},
        {u"Ipx", u"IP_ipx", S_OK, kInfoIpxSpx, kTypeStdIpxSpx, 1234, "0000ABCD:00001B123456"},
        {u"Usb1", u"USB001", S_OK, kInfoDirectConnect, kTypeUsb, 1, "USB001"},
        {u"Usb10", u"USB010", S_OK, kInfoDirectConnect, kTypeUsb, 10, "USB010"},
        {u"Usb0", u"USB000", S_FALSE, 0, 0, 0, ""},
        {u"Plot", u"NoSuchPort", S_FALSE, 0, 0, 0, ""},
        {u"Shared", u"\\\\thishost\\plotshare", S_OK, kInfoTcpIp, kTypeStdTcpIp, 9100, "10.0.0.5"},  // a local share
        {u"Chain", u"\\\\otherhost\\share", kRemoteNotOffered, 0, 0, 0, ""},
        {u"Chain", u"\\\\nohost", S_FALSE, 0, 0, 0, ""},
        {u"Two", u"", kBadArgument, 0, 0, 0, ""},   // two ports: no guessing
        {u"Missing", u"", kBadArgument, 0, 0, 0, ""},
        {u"", u"IP_10.0.0.5", kBadArgument, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        std::string what = qv::ToUtf8(c.printer) + " " + qv::ToUtf8(c.port);
        ASSERT_EQ(c.result, Resolve(c.printer, c.port)) << what;
        EXPECT_EQ(c.info, info_) << what;
        EXPECT_EQ(c.type, type_) << what;
        LPWSTR text = nullptr;
        LONG number = -1;
        HRESULT hr = E_FAIL;
        if (c.info & kInfoTcpIp) hr = r_->GetTCPIPAddress(&text, &number);
        else if (c.info & kInfoHardware) hr = r_->GetHardwareAddress(&text);
        else if (c.info & kInfoIpxSpx) hr = r_->GetIPXSPXAddress(&text, &number);
        else if (c.info & kInfoDirectConnect) hr = r_->GetDirectConnectPort(&text, &number);
        else hr = r_->GetTCPIPAddress(&text, &number);
        if (c.info) {
            EXPECT_EQ(S_OK, hr) << what;
            EXPECT_EQ(c.text, qv::ToUtf8(Take(text))) << what;
            if (!(c.info & kInfoHardware)) {
                EXPECT_EQ(c.number, number) << what;
            }
        } else {
            EXPECT_EQ(E_FAIL, hr) << what;  // nothing resolved, nothing to give
        }
    }
}

TEST_F(PortLookupTest, GettersAndArguments) {
    ASSERT_EQ(S_OK, Resolve(u"Named", u"IP_named"));
    LPWSTR text = nullptr;
    LONG n = 0;
    EXPECT_EQ(S_OK, r_->GetHostName(&text, &n));
    EXPECT_EQ(u"localhost", Take(text));
    EXPECT_EQ(E_FAIL, r_->GetHardwareAddress(&text));         // bit not set
    EXPECT_EQ(E_FAIL, r_->GetSNMPSetCommunityName(&text));
    EXPECT_EQ(kBadArgument, r_->GetHostName(nullptr, &n));
    EXPECT_EQ(kBadArgument, r_->GetTCPIPAddress(&text, nullptr));
    EXPECT_EQ(E_NOTIMPL, r_->GetURL(&text));
    std::u16string longName(2048, u'a'), port = u"IP_10.0.0.5";
    EXPECT_EQ(kBadArgument, r_->Resolve(longName.data(), port.data(), &info_, &type_));
    EXPECT_EQ(kBadArgument, r_->Resolve(nullptr, port.data(), &info_, &type_));
    std::u16string printer = u"Plot";
    EXPECT_EQ(kBadArgument, r_->Resolve(printer.data(), port.data(), nullptr, &type_));
    // By share name.
    std::u16string share = u"plotshare", none = u"noshare";
    EXPECT_EQ(S_OK, r_->ResolveFromShare(printer.data(), share.data(), &info_, &type_));
    EXPECT_EQ(kTypeStdTcpIp, type_);
    EXPECT_EQ(S_FALSE, r_->ResolveFromShare(printer.data(), none.data(), &info_, &type_));
    EXPECT_EQ(kBadArgument, r_->ResolveFromShare(printer.data(), nullptr, &info_, &type_));
    // Not scriptable, and unusable after Cleanup.
    UINT count = 9;
    EXPECT_EQ(S_OK, r_->GetTypeInfoCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(S_OK, r_->Cleanup());
    EXPECT_EQ(E_UNEXPECTED, Resolve(u"Plot", u"IP_10.0.0.5"));
}

// Its members pass LPWSTR texts, which have no form by name: IDispatch
// answers as an object without names.
TEST_F(PortLookupTest, ByNameItIsAnObjectWithoutNames) {
    IDispatch* d = nullptr;
    ASSERT_EQ(S_OK, r_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)));
    ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(0x1);
    EXPECT_EQ(DISP_E_BADINDEX, d->GetTypeInfo(0, 0, &ti));
    EXPECT_EQ(nullptr, ti);
    for (const char16_t* member : {u"Resolve", u"GetURL", u"Cleanup"}) {
        std::u16string name = member;
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << qv::ToUtf8(member);
        EXPECT_EQ(DISPID_UNKNOWN, id);
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    d->Release();
}

TEST_F(PortLookupTest, TimeoutSetting) {
    EXPECT_EQ(30000u, ResolverTimeout());
    SetTimeout(0);
    EXPECT_EQ(30000u, ResolverTimeout());
    SetTimeout(5000);
    EXPECT_EQ(5000u, ResolverTimeout());
}

// A print server that takes the request and never answers: the caller gets
// S_FALSE after the time-out, and the worker, still waiting, never touches
// the object (released before the worker ends; ASan would see it).
TEST_F(PortLookupTest, SilentPrintServerTimesOut) {
    qv::test::RawListener silent;
    SetTimeout(300);
    SetBackend(u"cups");
    std::string server = "127.0.0.1:" + std::to_string(silent.port());
    setenv("CUPS_SERVER", server.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_FALSE, Resolve(u"Usb1", u"USB001"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(0u, info_);
    LPWSTR text = nullptr;
    LONG n = 0;
    EXPECT_EQ(E_FAIL, r_->GetDirectConnectPort(&text, &n));
    r_->Release();
    r_ = nullptr;
    unsetenv("CUPS_SERVER");
    // The listener goes at the end of the test; the worker then gets its answer (none) and ends.
}

// A program that gives up on a resolution and exits at once: exit waits
// for the worker until its print server lets it go, and the program ends
// cleanly under the sanitizers (a worker running through static
// destruction shows there as a crash or a bad-vptr report).
std::atomic<bool> gGaveUp{false}, gServerLetGo{false};

void RequireServerLetGo() {
    if (!gServerLetGo) _exit(3);  // exit did not wait for the worker
}

TEST_F(PortLookupTest, ExitWaitsForAWorkerItsCallerGaveUpOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const qv::test::TempBelow childRoots(root());
    EXPECT_EXIT(
        {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof a;
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
                _exit(5);
            // Silent until well after the caller gave up, then gone.
            std::thread([fd] {
                int c = accept(fd, nullptr, nullptr);
                while (!gGaveUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                gServerLetGo = true;
                close(c);
                close(fd);
            }).detach();
            std::atexit(RequireServerLetGo);  // runs after the resolver's wait, registered later
            // Exit waits up to one more time-out: ample beside the server's 200 ms, even under load.
            SetTimeout(1500);
            SetBackend(u"cups");
            std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
            setenv("CUPS_SERVER", server.c_str(), 1);
            if (Resolve(u"Usb1", u"USB001") != S_FALSE) _exit(4);
            gGaveUp = true;
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
