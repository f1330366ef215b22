// The web client as a page script reaches it: the direct-connect table of
// answers, addresses completed with a service's URI, HTTP answers and their
// charsets, the open/write/read/close steps, and calls by name.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include "PUService.h"
#include "WebClient.h"
#include "WebData.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "http_cases.h"
#include "peer.h"
#include "portmap_fixture.h"
#include "comtest.h"
#include "qvtest.h"
#include "service_fixture.h"

namespace {

using qv::Bstr;

class WebClientTest : public qv::test::ObjectTest<IWebClient, httpcases::PeerTest> {
protected:
    WebClientTest() : ObjectTest(VIPROGID_WebClientZIV) {}
    HRESULT Get(IUnknown* service, const std::string& address, std::u16string* text, bool* null = nullptr) {
        Bstr r;
        HRESULT hr = client_->Get(service, Bstr(qv::ToUtf16(address)), r.put());
        if (null) *null = r.null();
        *text = r.str();
        return hr;
    }
    HRESULT Post(const std::string& address, const std::u16string& data, std::u16string* text) {
        Bstr r;
        HRESULT hr = client_->Post(nullptr, Bstr(qv::ToUtf16(address)), Bstr(data), r.put());
        *text = r.str();
        return hr;
    }
    qv::ComPtr<IWebClient>& client_ = object_;
};

TEST_F(WebClientTest, DirectConnectTableOfAnswers) {
    for (const httpcases::HttpCase& c : httpcases::kCases) {
        std::u16string text;
        bool null = false;
        HRESULT hr = Get(nullptr, "qvpudcs://TCP~127.0.0.1~" + port_ + c.path, &text, &null);
        if (std::string(c.path) == "/binary.bin") {
            // Zero bytes do not cut the text.
            ASSERT_EQ(S_OK, hr);
            ASSERT_EQ(10u, text.size());
            EXPECT_EQ(u'\0', text[0]);
            EXPECT_EQ(u'\0', text[9]);
            continue;
        }
        if (!c.webText) {
            EXPECT_EQ(E_FAIL, hr) << c.path;
            EXPECT_TRUE(null) << c.path;
            continue;
        }
        EXPECT_EQ(S_OK, hr) << c.path;
        EXPECT_EQ(std::u16string(c.webText), text) << c.path;
    }
    // The scheme is matched and removed without regard to case.
    std::u16string text;
    EXPECT_EQ(S_OK, Get(nullptr, "QVPUDCS://TCP~127.0.0.1~" + port_ + "/chunked.htm", &text));
    EXPECT_EQ(u"Hello world", text);
    // Without a path the request is for "/".
    EXPECT_EQ(S_OK, Get(nullptr, "qvpudcs://TCP~127.0.0.1~" + port_, &text));
    // A host neither loopback nor a device of the port map is refused at once.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(E_FAIL, Get(nullptr, "qvpudcs://TCP~192.0.2.1~80/a.htm", &text));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 5000);
    // A POST over the direct connection.
    EXPECT_EQ(S_OK, Post("qvpudcs://TCP~127.0.0.1~" + port_ + "/echo", u"name=caf\u00e9", &text));
    EXPECT_EQ(u"name=caf\u00e9", text);
}

TEST_F(WebClientTest, AddressesCompletedWithTheServiceUri) {
    std::string base = "http://127.0.0.1:" + port_;
    for (std::string uri : {base + "/", base}) {
        qv::ComPtr<IPUService> svc(new qv::test::FakeService({}, {}, qv::ToUtf16(uri)));
        for (const char* address : {"plain.htm", "/plain.htm"}) {
            std::u16string text;
            EXPECT_EQ(S_OK, Get(svc.get(), address, &text)) << uri << " " << address;
            EXPECT_EQ(u"<html><body>plain \u00e9</body></html>", text);
        }
    }
    std::u16string text;
    EXPECT_EQ(S_OK, Get(nullptr, base + "/plain.htm", &text));
    EXPECT_EQ(E_FAIL, Get(nullptr, "a.htm", &text));
    qv::ComPtr<IUnknown> notAService;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WebClientZIV, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, notAService.put_void()));
    EXPECT_EQ(E_FAIL, Get(notAService.get(), "a.htm", &text));
}

TEST_F(WebClientTest, HttpAnswersAndTheirText) {
    std::string base = "http://127.0.0.1:" + port_;
    std::u16string text;
    bool null = false;
    EXPECT_EQ(E_FAIL, Get(nullptr, base + "/missing.htm", &text, &null));
    EXPECT_TRUE(null);
    EXPECT_EQ(S_OK, Get(nullptr, base + "/latin1.txt", &text));
    EXPECT_EQ(u"caf\u00e9", text);
    EXPECT_EQ(S_OK, Get(nullptr, base + "/gzip.htm", &text));
    EXPECT_EQ(u"<html><body>plain \u00e9</body></html>", text);
    EXPECT_EQ(S_OK, Get(nullptr, base + "/moved.htm?to=/chunked.htm", &text));
    EXPECT_EQ(u"Hello world", text);
    EXPECT_EQ(E_FAIL, Get(nullptr, base + "/moved.htm?to=file:///etc/passwd", &text));
    EXPECT_EQ(E_FAIL, Get(nullptr, "ftp://127.0.0.1/x", &text));
    // A POST takes whatever the server answered.
    EXPECT_EQ(S_OK, Post(base + "/missing.htm", u"x=1", &text));
    EXPECT_EQ(u"<html>no</html>", text);
    EXPECT_EQ(S_OK, Post(base + "/echo", u"\u65e5\u672c=1", &text));
    EXPECT_EQ(u"\u65e5\u672c=1", text);

    std::string site = MakeDir("site");
    ASSERT_TRUE(qv::test::WriteFile(site + "/p.htm", "from python"));
    qv::test::PeerProcess py;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(py, site));
    EXPECT_EQ(S_OK, Get(nullptr, "http://127.0.0.1:" + std::to_string(py.port()) + "/p.htm", &text));
    EXPECT_EQ(u"from python", text);
    EXPECT_EQ(S_OK, Get(nullptr, "qvpudcs://TCP~127.0.0.1~" + std::to_string(py.port()) + "/p.htm", &text));
    EXPECT_EQ(u"from python", text);
}

TEST_F(WebClientTest, OpenWriteReadClose) {
    qv::ComPtr<IWebClientEx> ex = client_.As<IWebClientEx>();
    ASSERT_TRUE(ex);
    Bstr piece;
    ULONG n = 0;
    EXPECT_EQ(E_FAIL, ex->ReadHTTP(piece.put(), &n));
    EXPECT_EQ(E_FAIL, ex->WriteHTTP(Bstr(u"x"), 1));
    EXPECT_EQ(E_FAIL, ex->OpenHTTP(Bstr(u"not a url")));
    ASSERT_EQ(S_OK, ex->OpenHTTP(Bstr(qv::ToUtf16("http://127.0.0.1:" + port_ + "/echo"))));
    EXPECT_EQ(S_OK, ex->WriteHTTP(Bstr(u"abcdef"), 3));
    EXPECT_EQ(S_OK, ex->ReadHTTP(piece.put(), &n));
    EXPECT_EQ(u"abc", piece.str());
    EXPECT_EQ(3u, n);
    EXPECT_EQ(S_OK, ex->ReadHTTP(piece.put(), &n));
    EXPECT_TRUE(piece.null());
    EXPECT_EQ(0u, n);
    EXPECT_EQ(S_OK, ex->CloseHTTP());
    // A long answer comes in pieces.
    ASSERT_EQ(S_OK, ex->OpenHTTP(Bstr(qv::ToUtf16("http://127.0.0.1:" + port_ + "/big-length?n=20000"))));
    size_t total = 0;
    int pieces = 0;
    while (ex->ReadHTTP(piece.put(), &n) == S_OK && n) {
        total += n;
        ++pieces;
    }
    EXPECT_EQ(20000u, total);
    EXPECT_GT(pieces, 1);
}

// A body is text: every character of it crosses both paths and comes back,
// a zero, Latin-1 and a character beyond 16 bits included.
TEST_F(WebClientTest, BodiesCarryEveryCharacter) {
    std::u16string sent;
    for (char16_t c = 0; c < 0x100; ++c) sent.push_back(c);
    sent += u"\u65e5\U0001F5A8 end";
    for (const std::string& address : {"qvpudcs://TCP~127.0.0.1~" + port_ + "/echo", "http://127.0.0.1:" + port_ + "/echo"}) {
        std::u16string got;
        EXPECT_EQ(S_OK, Post(address, sent, &got)) << address;
        EXPECT_EQ(sent, got) << address;
    }
    qv::ComPtr<IWebClientEx> ex = client_.As<IWebClientEx>();
    ASSERT_TRUE(ex);
    ASSERT_EQ(S_OK, ex->OpenHTTP(Bstr(qv::ToUtf16("http://127.0.0.1:" + port_ + "/echo"))));
    EXPECT_EQ(S_OK, ex->WriteHTTP(Bstr(sent), static_cast<ULONG>(sent.size())));
    std::u16string got;
    Bstr piece;
    ULONG n = 0;
    while (ex->ReadHTTP(piece.put(), &n) == S_OK && n) {
        EXPECT_EQ(n, piece.view().size());
        got += piece.view();
    }
    EXPECT_EQ(S_OK, ex->CloseHTTP());
    EXPECT_EQ(sent, got);
}

// The http path asks only hosts that device content may reach. A proxy on
// loopback stands in for the world: what the client tried to reach, it
// would have asked the proxy for.
TEST_F(WebClientTest, HttpReachesOnlyDeviceHosts) {
    std::string log = root() + "/proxied.log";
    qv::test::PeerProcess proxy;
    ASSERT_TRUE(qv::test::StartScriptedPeer(proxy, log));
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    setenv("http_proxy", proxyUrl.c_str(), 1);
    setenv("https_proxy", proxyUrl.c_str(), 1);
    struct {
        std::string address;
        bool goes;
    } const kCases[] = {
        {"http://192.0.2.1:9/plain.htm", false},
        {"https://192.0.2.1/plain.htm", false},
        {"http://[2001:db8::1]/plain.htm", false},
        {"http://no-such-host.invalid/plain.htm", false},
        {"http://127.0.0.1:" + port_ + "/plain.htm", true},
        {"http://localhost:" + port_ + "/plain.htm", true},
    };
    for (const auto& c : kCases) {
        std::u16string text;
        HRESULT hr = Get(nullptr, c.address, &text);
        if (c.goes) {
            EXPECT_EQ(S_OK, hr) << c.address;
            EXPECT_EQ(u"<html><body>plain \u00e9</body></html>", text) << c.address;
        } else {
            EXPECT_EQ(E_ACCESSDENIED, hr) << c.address;
        }
    }
    qv::ComPtr<IWebClientEx> ex = client_.As<IWebClientEx>();
    ASSERT_TRUE(ex);
    EXPECT_EQ(E_ACCESSDENIED, ex->OpenHTTP(Bstr(u"http://192.0.2.1/plain.htm")));
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    proxy.Stop();
    EXPECT_EQ("", qv::test::ReadFile(log));
}

// A redirect is a request of its own: to a host device content may not
// reach it is refused before anything is sent there; to a device of the port
// map it goes. A proxy on loopback stands in for the world again.
TEST_F(WebClientTest, RedirectsAndPortMapDevicesFollowTheHostRule) {
    qv::ComPtr<IContent> device = portmaptest::Device(u"IP_192.0.2.7", u"Plotter 7");
    portmaptest::Put(device.get(), &IContent::put_Address, u"192.0.2.7");
    ASSERT_EQ(S_OK, portmaptest::MakePortMap()->Add(device.get()));
    std::string log = root() + "/proxied.log";
    qv::test::PeerProcess proxy;
    ASSERT_TRUE(qv::test::StartScriptedPeer(proxy, log));
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    std::string base = "http://127.0.0.1:" + port_;
    std::u16string text;
    EXPECT_EQ(E_ACCESSDENIED, Get(nullptr, base + "/moved.htm?to=http://192.0.2.1/plain.htm", &text));
    EXPECT_EQ(E_ACCESSDENIED, Get(nullptr, base + "/moved.htm?to=http://no-such-host.invalid/plain.htm", &text));
    EXPECT_EQ("", qv::test::ReadFile(log));
    // The device itself, and a redirect to it (both reach it through the proxy).
    EXPECT_EQ(S_OK, Get(nullptr, "http://192.0.2.7/plain.htm", &text));
    EXPECT_EQ(u"<html><body>plain \u00e9</body></html>", text);
    EXPECT_EQ(S_OK, Get(nullptr, base + "/moved.htm?to=http://192.0.2.7/chunked.htm", &text));
    EXPECT_EQ(u"Hello world", text);
    unsetenv("http_proxy");
    proxy.Stop();
    std::string asked = qv::test::ReadFile(log);
    EXPECT_NE(std::string::npos, asked.find("GET http://192.0.2.7/plain.htm"));
    EXPECT_NE(std::string::npos, asked.find("GET http://192.0.2.7/chunked.htm"));
    EXPECT_EQ(std::string::npos, asked.find("192.0.2.1/"));
}

size_t Threads() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

// A direct call that waited its time returns with its worker gone.
TEST_F(WebClientTest, DirectCallEndsItsWorker) {
    std::u16string address = qv::ToUtf16("qvpudcs://TCP~127.0.0.1~" + port_ + "/slow-loris?gap=50&n=1000");
    size_t before = Threads();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(webdata::WebClient::HttpCall(address, nullptr, 300));
    EXPECT_EQ(before, Threads());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 2500);
    // An answer within the wait is the call's.
    EXPECT_EQ(u"Hello world", webdata::WebClient::HttpCall(qv::ToUtf16("qvpudcs://TCP~127.0.0.1~" + port_ + "/chunked.htm"),
                                                           nullptr, 5000));
}

TEST_F(WebClientTest, PageScriptCallsByName) {
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, client_->QueryInterface(IID_IDispatch, d.put_void()));
    DISPID id = -1;
    ASSERT_EQ(S_OK, qv::test::IdOfName(d.get(), u"Get", &id));
    EXPECT_EQ(0, id);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[1].vt = VT_UNKNOWN;  // no service
    args[1].punkVal = nullptr;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(qv::ToUtf16("http://127.0.0.1:" + port_ + "/chunked.htm").c_str());
    DISPPARAMS p{args, nullptr, 2, 0};
    qv::Variant result;
    EXPECT_EQ(S_OK, d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, result.put(), nullptr, nullptr));
    VariantClear(&args[0]);
    ASSERT_EQ(VT_BSTR, result.v.vt);
    EXPECT_EQ(std::u16string(u"Hello world"), std::u16string(result.v.bstrVal));
}

}  // namespace
