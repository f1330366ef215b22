// The direct-connect protocol handler driven as the browser drives it: Start
// with a sink and a binding, the reports that arrive, the page that Read
// hands out, against the scripted peer's table and python3's http.server.
#include <condition_variable>
#include <mutex>
#include <vector>
#include "InternetProtocol.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "http_cases.h"
#include "peer.h"
#include "comtest.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

// The browser's side: records every report; also the binding.
class Browser final : public qv::ComObject<Browser, IInternetProtocolSink, IInternetBindInfo> {
public:
    Browser(DWORD flags, std::string post) : flags_(flags), post_(std::move(post)) {}
    HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
    // Reports may come in on the handler's worker thread while the test thread reads, so the
    // recording and the locked getters share m_. A null text is kept as an empty string, so TextOf
    // can't tell it from a code that was never reported; Has on Codes() can.
    HRESULT ReportProgress(ULONG code, LPCWSTR text) override {
        std::lock_guard<std::mutex> g(m_);
        progress.emplace_back(code, qv::ToUtf8(text ? text : u""));
        return S_OK;
    }
    HRESULT ReportData(DWORD flags, ULONG progressNow, ULONG max) override {
        std::lock_guard<std::mutex> g(m_);
        data.push_back({flags, progressNow, max});
        return S_OK;
    }
    // The result and status are stored before done is set, all under the lock Wait takes. Once
    // Wait has returned true, the tests can therefore read both without locking.
    HRESULT ReportResult(HRESULT hr, DWORD error, LPCWSTR) override {
        std::lock_guard<std::mutex> g(m_);
        result = hr;
        status = error;
        done = true;
        cv_.notify_all();
        return S_OK;
    }
    HRESULT GetBindInfo(DWORD* flags, BINDINFO* bi) override {
        *flags = flags_;
        // Without post data the BINDINFO stays as the caller prepared it. With post data, hGlobal
        // is post_'s own buffer and no global allocation: it remains the Browser's, is valid only
        // while the Browser lives, and must not be freed by the receiver.
        if (!post_.empty()) {
            bi->dwBindVerb = BINDVERB_POST;
            bi->stgmedData.tymed = TYMED_HGLOBAL;
            bi->stgmedData.hGlobal = post_.data();
            bi->cbstgmedData = static_cast<DWORD>(post_.size());
        }
        return S_OK;
    }
    HRESULT GetBindString(ULONG, LPOLESTR*, ULONG, ULONG*) override { return E_NOTIMPL; }

    // Returns false on timeout. The predicate also covers a result that was reported before the
    // wait began, whose notification would otherwise be missed.
    bool Wait(unsigned ms) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; });
    }
    std::vector<ULONG> Codes() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<ULONG> c;
        for (auto& p : progress) c.push_back(p.first);
        return c;
    }
    // Gives the text of the first report with this code; later ones with the same code are
    // ignored.
    std::string TextOf(ULONG code) {
        std::lock_guard<std::mutex> g(m_);
        for (auto& p : progress)
            if (p.first == code) return p.second;
        return std::string();
    }

    struct Data {
        DWORD flags;
        ULONG progress, max;
    };
    std::vector<std::pair<ULONG, std::string>> progress;
    std::vector<Data> data;
    // E_PENDING stands until ReportResult replaces it, so a request that never finishes can't pass
    // for S_OK.
    HRESULT result = E_PENDING;
    DWORD status = 0;
    bool done = false;

private:
    ~Browser() override = default;
    DWORD flags_;
    std::string post_;
    std::mutex m_;
    std::condition_variable cv_;
};

bool Has(const std::vector<ULONG>& codes, ULONG c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); }

class HandlerTest : public httpcases::PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        base_ = "qvpudcs://TCP~127.0.0.1~" + port_;
    }
    // browser stays null when the handler could not be created, and lastRead stays E_FAIL until
    // the first Read, so neither default looks like success.
    struct Fetched {
        qv::ComPtr<Browser> browser;
        std::string page;
        HRESULT lastRead = E_FAIL;
    };
    // Starts a request and reads the page once the result is reported.
    Fetched Fetch(const std::string& url, DWORD flags = 0, const std::string& post = "") {
        Fetched f;
        qv::ComPtr<IInternetProtocol> h;
        EXPECT_EQ(S_OK, h.CoCreateInstance(u"RADIZ.CAsynchPluginProtocolHa", CLSCTX_INPROC_SERVER));
        if (!h) return f;
        f.browser = qv::ComPtr<Browser>(new Browser(flags, post));
        std::u16string w = qv::ToUtf16(url);
        // One object is both sink and binding. Start must answer S_OK even for an address that
        // can't be opened: such failures arrive later, as the reported status and the page.
        EXPECT_EQ(S_OK, h->Start(w.c_str(), f.browser.get(), f.browser.get(), 0, 0));
        // This limit has to exceed the time the handler takes to give up on a peer that never
        // answers, or the unreachable address below fails here.
        EXPECT_TRUE(f.browser->Wait(60000)) << url;
        char buf[4096];
        for (;;) {
            ULONG n = 0;
            f.lastRead = h->Read(buf, sizeof buf, &n);
            // Bytes count only when they come with S_OK; the end is a separate call that answers
            // S_FALSE without data. The check for n == 0 keeps an S_OK without bytes from looping
            // forever.
            if (f.lastRead != S_OK || n == 0) break;
            f.page.append(buf, n);
        }
        return f;
    }

    std::string base_;
};

TEST_F(HandlerTest, TableOfAnswers) {
    for (const httpcases::HttpCase& c : httpcases::kCases) {
        Fetched f = Fetch(base_ + c.path);
        ASSERT_TRUE(f.browser);
        EXPECT_EQ(S_OK, f.browser->result) << c.path;
        EXPECT_EQ(c.reported, f.browser->status) << c.path;
        EXPECT_EQ(S_FALSE, f.lastRead) << c.path;
        auto codes = f.browser->Codes();
        // Stops the test before codes[0] and codes[1] are read from too short a list.
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(BINDSTATUS_FINDINGRESOURCE, codes[0]);
        EXPECT_EQ(BINDSTATUS_CONNECTING, codes[1]);
        EXPECT_EQ(c.mime, f.browser->TextOf(BINDSTATUS_MIMETYPEAVAILABLE)) << c.path;
        if (c.pageHas) {
            EXPECT_NE(std::string::npos, f.page.find(c.pageHas)) << c.path << ": " << f.page;
        }
        if (c.pageLacks) {
            EXPECT_EQ(std::string::npos, f.page.find(c.pageLacks)) << c.path << ": " << f.page;
        }
        // Only a 200 answer must come through unchanged. For other cases the table gives fragments
        // the page must or must not contain.
        if (c.answered && c.status == 200) {
            EXPECT_EQ(c.body, f.page) << c.path;
        }
        // The last data report carries the whole length.
        ASSERT_FALSE(f.browser->data.empty());
        EXPECT_EQ(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, f.browser->data.back().flags);
        EXPECT_EQ(f.page.size(), f.browser->data.back().max);
    }
}

TEST_F(HandlerTest, StreamThatCannotOpenShowsTheErrorPage) {
    int err = 0;
    qv::net::Socket s;
    auto a = qv::net::Resolve("127.0.0.1", "0", false, &err);
    // Listening on port 0 lets the system pick a free port. Its number is read before Close, and
    // afterwards nothing listens there, so a connection to it is refused.
    s.Listen(a[0], 1);
    int closed = s.LocalPort();
    s.Close();
    // Three ways to fail: a refused port, an address from the block reserved for documentation,
    // and a URL without transport, address and port.
    for (std::string url : {"qvpudcs://TCP~127.0.0.1~" + std::to_string(closed) + "/x.htm", std::string("qvpudcs://TCP~192.0.2.1~80/"),
                            std::string("qvpudcs://nonsense")}) {
        Fetched f = Fetch(url);
        EXPECT_EQ(502u, f.browser->status) << url;
        EXPECT_NE(std::string::npos, f.page.find("Connection Error")) << url;
        auto codes = f.browser->Codes();
        // No request was announced, so the 502 comes from the handler itself and not from a
        // server.
        EXPECT_FALSE(Has(codes, BINDSTATUS_SENDINGREQUEST)) << url;
        EXPECT_EQ("text/html", f.browser->TextOf(BINDSTATUS_MIMETYPEAVAILABLE));
        EXPECT_FALSE(Has(codes, BINDSTATUS_CACHEFILENAMEAVAILABLE));
    }
    // A path with blanks is never sent.
    Fetched bad = Fetch(base_ + "/a b.htm");
    EXPECT_EQ(400u, bad.browser->status);
    EXPECT_EQ(std::string::npos, Requests().find("a b"));
}

TEST_F(HandlerTest, CacheFilesAndPosts) {
    // Pragma: no-cache without BINDF_NEEDFILE: no file; with it: a file all the same.
    Fetched plain = Fetch(base_ + "/nocache.htm");
    EXPECT_FALSE(Has(plain.browser->Codes(), BINDSTATUS_CACHEFILENAMEAVAILABLE));
    Fetched need = Fetch(base_ + "/nocache.htm", BINDF_NEEDFILE);
    std::string file = need.browser->TextOf(BINDSTATUS_CACHEFILENAMEAVAILABLE);
    // An empty name must stop the test here: file.size() - 4 would wrap around and substr would
    // throw.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(".htm", file.substr(file.size() - 4));
    EXPECT_EQ(need.page, qv::test::ReadFile(file));
    Fetched bin = Fetch(base_ + "/binary.bin");
    file = bin.browser->TextOf(BINDSTATUS_CACHEFILENAMEAVAILABLE);
    EXPECT_EQ(".bin", file.substr(file.size() - 4));
    EXPECT_EQ(httpcases::kBinary, qv::test::ReadFile(file));

    // POST data of the binding goes as the body, with a form content type.
    Fetched post = Fetch(base_ + "/echo", 0, "a=1&b=2");
    EXPECT_EQ("a=1&b=2", post.page);
    std::string sent = Requests();
    EXPECT_NE(std::string::npos, sent.find("POST /echo HTTP/1.1 \n"));
    // The text is compared byte for byte, mixed line ends and header spelling included, so any
    // change to how the handler writes its headers shows here. The length 7 is that of a=1&b=2.
    EXPECT_NE(std::string::npos, sent.find("\r\nCONTENT-TYPE: application/x-www-form-urlencoded\nContent-Length: 7\r\n\r\na=1&b=2"));
}

TEST_F(HandlerTest, PythonHttpServer) {
    std::string site = MakeDir("site");
    ASSERT_TRUE(qv::test::WriteFile(site + "/index.htm", "<html>from python</html>"));
    qv::test::PeerProcess py;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(py, site));
    std::string base = "qvpudcs://TCP~127.0.0.1~" + std::to_string(py.port());
    Fetched f = Fetch(base + "/index.htm");
    EXPECT_EQ(200u, f.browser->status);
    EXPECT_EQ("text/html", f.browser->TextOf(BINDSTATUS_MIMETYPEAVAILABLE));
    EXPECT_EQ("<html>from python</html>", f.page);
    Fetched missing = Fetch(base + "/nothere.htm");
    EXPECT_EQ(404u, missing.browser->status);
    // http.server words its own 404 page differently, so this text shows that the handler put its
    // page in place of the server's.
    EXPECT_NE(std::string::npos, missing.page.find("Page Not Found"));
}

TEST_F(HandlerTest, OriginRegistrationAndLifetime) {
    qv::ComPtr<IInternetProtocolInfo> info;
    ASSERT_EQ(S_OK, info.CoCreateInstance(u"RADIZ.CAsynchPluginProtocol.1", CLSCTX_INPROC_SERVER));
    char16_t out[64];
    DWORD needed = 0;
    const char16_t* url = u"qvpudcs://TCP~10.0.0.9~80/a/b.htm?x=1";
    ASSERT_EQ(S_OK, info->ParseUrl(url, PARSE_SECURITY_URL, 0, out, 64, &needed, 0));
    EXPECT_EQ(std::u16string(u"qvpudcs://TCP~10.0.0.9~80/"), std::u16string(out));
    // The count includes the terminating null: 26 characters up to the slash after the port, plus
    // one. The next call offers only 10 and gets S_FALSE, with the same 27 as the size to provide.
    EXPECT_EQ(27u, needed);
    EXPECT_EQ(S_FALSE, info->ParseUrl(url, PARSE_SECURITY_URL, 0, out, 10, &needed, 0));
    EXPECT_EQ(27u, needed);
    ASSERT_EQ(S_OK, info->ParseUrl(u"qvpudcs://BIDI~USB001~80/", PARSE_SECURITY_URL, 0, out, 64, &needed, 0));
    EXPECT_EQ(std::u16string(u"qvpudcs://BIDI~USB001~80/"), std::u16string(out));
    EXPECT_EQ(INET_E_DEFAULT_ACTION, info->ParseUrl(url, PARSE_CANONICALIZE, 0, out, 64, &needed, 0));
    // flag starts at 7 so that the 0 expected below must have been written by QueryInfo.
    DWORD flag = 7, size = 0;
    EXPECT_EQ(S_OK, info->QueryInfo(url, QUERY_IS_SAFE, 0, &flag, 4, &size, 0));
    EXPECT_EQ(0u, flag);
    // Two bytes can't hold the DWORD answer, so the call gives S_FALSE and the four bytes needed.
    EXPECT_EQ(S_FALSE, info->QueryInfo(url, QUERY_USES_NETWORK, 0, &flag, 2, &size, 0));
    EXPECT_EQ(4u, size);

    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"PROTOCOLS\\Handler\\QVPUDCS", 0, KEY_READ, &k));
    char16_t clsid[64];
    // cb counts bytes, not characters: 128 here, while the 38 characters of the class id and their
    // null take 78.
    DWORD type = 0, cb = sizeof clsid;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &cb));
    EXPECT_EQ(std::u16string(u"{522CC7E5-F378-4F97-8BD7-125D17F5B332}"), std::u16string(clsid));
    RegCloseKey(k);

    // The browser lets go of the handler at once: the worker finishes all the same.
    qv::ComPtr<Browser> browser(new Browser(0, ""));
    {
        // h is released at the end of this block, while the outer browser pointer keeps the sink
        // alive. The worker must hold on to whatever else it needs by itself.
        qv::ComPtr<IInternetProtocol> h;
        ASSERT_EQ(S_OK, h.CoCreateInstance(u"RADIZ.CAsynchPluginProtocolHa", CLSCTX_INPROC_SERVER));
        std::u16string w = qv::ToUtf16(base_ + "/plain.htm");
        ASSERT_EQ(S_OK, h->Start(w.c_str(), browser.get(), browser.get(), 0, 0));
        // Abort answers S_OK but does not cancel the request: the full 200 is still expected after
        // the block.
        EXPECT_EQ(S_OK, h->Abort(E_ABORT, 0));
        EXPECT_EQ(S_OK, h->Terminate(0));
    }
    EXPECT_TRUE(browser->Wait(30000));
    EXPECT_EQ(200u, browser->status);
}

}  // namespace
