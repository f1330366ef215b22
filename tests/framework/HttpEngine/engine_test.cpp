// The HTTP engine over a data stream against real peers on loopback: the
// scripted peer's table of answers, python3's http.server, the exact
// request text, POST bodies, and requests it refuses to send.
#include <chrono>
#include <fstream>
#include "base/strconv.h"
#include "common/Logging.h"
#include "http_cases.h"
#include "httpprocess.h"
#include "peer.h"
#include "comtest.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

class EngineTest : public httpcases::PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        stream_ = "TCP~127.0.0.1~" + port_;
    }
    std::string stream_;
};

TEST_F(EngineTest, TableOfAnswers) {
    for (const httpcases::HttpCase& c : httpcases::kCases) {
        HTTP::GetRequest r;
        ASSERT_TRUE(r.connect(stream_)) << c.path;
        ASSERT_TRUE(r.request(c.path)) << c.path;
        int reads = 0;
        while (r.process()) ++reads;
        EXPECT_EQ(c.answered, r.success()) << c.path;
        if (!c.answered) continue;
        EXPECT_EQ(c.status, r.status()) << c.path;
        EXPECT_EQ(c.body, r.getData()) << c.path;
        EXPECT_EQ(c.body.size(), r.getDataSize()) << c.path;
    }
    // A Content-Length answer ends with the read that completes it, and its
    // head keeps the blank line; the trailer of a chunked answer is kept apart.
    HTTP::GetRequest r;
    ASSERT_TRUE(r.connect(stream_) && r.request("/plain.htm"));
    while (r.process()) {
    }
    std::string head = r.getHeader();
    EXPECT_EQ("\r\n\r\n", head.substr(head.size() - 4));
    EXPECT_EQ("text/html; charset=utf-8", r.getHeaderAsString("CONTENT-TYPE"));
    ASSERT_TRUE(r.connect(stream_) && r.request("/chunked.htm"));
    while (r.process()) {
    }
    EXPECT_EQ("X-Trailer: done\r\n", r.trailer());
}

TEST_F(EngineTest, PythonHttpServer) {
    std::string site = MakeDir("site");
    std::string page(70000, 'p');
    ASSERT_TRUE(qv::test::WriteFile(site + "/page.htm", page));
    qv::test::PeerProcess py;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(py, site));
    std::string stream = "TCPB~127.0.0.1~" + std::to_string(py.port());
    HTTP::GetRequest r;
    ASSERT_TRUE(r.connect(stream));
    ASSERT_TRUE(r.request("/page.htm"));
    while (r.process()) {
    }
    ASSERT_TRUE(r.success());
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(page, r.getData());
    EXPECT_EQ("text/html", r.getHeaderAsString("Content-Type"));
    ASSERT_TRUE(r.connect(stream) && r.request("/absent.htm"));
    while (r.process()) {
    }
    EXPECT_TRUE(r.success());
    EXPECT_EQ(404, r.status());
}

TEST_F(EngineTest, RequestTextPostBodiesAndRefusals) {
    HTTP::GetRequest r;
    ASSERT_TRUE(r.connect(stream_));
    ASSERT_TRUE(r.addHeader("X-One", "1"));
    EXPECT_FALSE(r.addHeader("X-Bad", "a\r\nX-Injected: yes"));
    EXPECT_FALSE(r.addHeader("X-Bad\r\nX", "a"));
    r.setPostData("0123456789", 10);
    ASSERT_TRUE(r.request("/echo"));
    while (r.process()) {
    }
    ASSERT_TRUE(r.success());
    EXPECT_EQ("0123456789", r.getData());
    std::string sent = Requests();
    EXPECT_NE(std::string::npos,
              sent.find("POST /echo HTTP/1.1 \nHost: localhost:1080 \nAccept: image/gif, image/x-xbitmap, image/jpeg, "
                        "image/pjpeg, application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
                        "application/x-shockwave-flash, */* \nAccept-Language: en-us\nAccept-Encoding: gzip, deflate \n"
                        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\nConnection: Keep-Alive"
                        "\r\nX-One: 1\nContent-Length: 10\r\n\r\n0123456789"))
        << sent;
    EXPECT_EQ(std::string::npos, sent.find("X-Injected"));

    // Paths that would change the request line are not sent at all.
    size_t before = Requests().size();
    for (const char* path : {"/a b", "/a\r\nHost: evil", "/a\nb", "", "/tab\there"}) {
        ASSERT_TRUE(r.connect(stream_));
        EXPECT_FALSE(r.request(path)) << path;
        EXPECT_FALSE(r.success());
    }
    EXPECT_EQ(before, Requests().size());

    // The language comes from the user's setting, else the product key's default.
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\International", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const char lang[] = "de-de,en;q=0.5";
    RegSetValueExA(k, "AcceptLanguage", 0, REG_SZ, reinterpret_cast<const BYTE*>(lang), sizeof lang);
    RegCloseKey(k);
    EXPECT_EQ("de-de", HTTP::GetRequest::AcceptLanguage());
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvanne\\Tessaly\\Lang", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const char fr[] = "fr-fr";
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fr), sizeof fr);
    RegCloseKey(k);
    EXPECT_EQ("fr-fr", HTTP::GetRequest::AcceptLanguage());
}

// A size the process reports in /proc/self/status ("VmRSS", "VmHWM: the
// peak since the last ResetPeak()"), in bytes.
size_t StatusBytes(const std::string& field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Answers that never end, or end only as the server likes, fail within their
// bound with little memory: a small body cap and a short idle interval.
TEST_F(EngineTest, HostileAnswersEndWithinTheirBounds) {
    constexpr size_t kCap = size_t(8) << 20;
    // The peer makes the long answer below once; made before the short
    // interval applies, a busy machine's slow making does not count.
    HTTP::GetRequest warm;
    ASSERT_TRUE(warm.connect(stream_) && warm.request("/big-chunked?n=3000000"));
    while (warm.process()) {
    }
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\HttpEngine", "MaxBodyMB", 8);
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\HttpEngine", "IdleTimeoutMs", 300);
    const char* const kPaths[] = {"/endless-head",  "/huge-length",          "/endless-chunk",       "/endless-chunks",
                                  "/endless-interim", "/slow-loris?gap=50&n=100", "/slow-head?gap=50&n=100"};
    for (const char* path : kPaths) {
        HTTP::GetRequest r;
        ASSERT_TRUE(r.connect(stream_)) << path;
        ResetPeak();
        size_t before = StatusBytes("VmRSS");
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.request(path)) << path;
        while (r.process()) {
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        size_t peak = StatusBytes("VmHWM"), grown = peak - std::min(before, peak);
        EXPECT_FALSE(r.success()) << path;
        EXPECT_LT(ms, 2500) << path;
        EXPECT_LT(r.heldBytes(), 2 * kCap) << path;
        // The engine counts its buffers exactly; the resident size is a
        // coarse check, as the sanitizers keep freed room for a while.
        EXPECT_LT(grown, 3 * kCap) << path;
    }
    // Within the cap a long answer still comes whole, and one that ends
    // before its Content-Length is given as it came, with a warning.
    std::string logFile = root() + "/engine.log";
    ASSERT_NE(0u, LogOpen(2, LOG_SINK_FILE, logFile.c_str(), 0));
    HTTP::GetRequest r;
    ASSERT_TRUE(r.connect(stream_) && r.request("/big-chunked?n=3000000"));
    while (r.process()) {
    }
    EXPECT_TRUE(r.success());
    EXPECT_EQ(3000000u, r.getDataSize());
    ASSERT_TRUE(r.connect(stream_) && r.request("/short-length"));
    while (r.process()) {
    }
    LogClose();
    EXPECT_TRUE(r.success());
    EXPECT_EQ("0123456789", r.getData());
    EXPECT_NE(std::string::npos, qv::test::ReadFile(logFile).find("ended before its Content-Length"));
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s += p;
    return s;
}

std::string Repeat(std::string_view part, size_t times) {
    std::string s;
    while (times--) s += part;
    return s;
}

// The meta goes after the first "<HEAD>" anywhere in the body, else after the
// first "<head>"; no other spelling counts. Each case also stands at every
// offset of a longer page, so that a tag across any block edge is found.
struct HeadTagCase {
    std::string body;
    size_t at;
};

std::vector<HeadTagCase> HeadTagCases() {
    const size_t npos = std::string::npos;
    return {
        {"", npos},
        {"<HEAD", npos},
        {"<HEAD>", 0},
        {"<head>", 0},
        {"<Head>", npos},
        {"<hEAD>", npos},
        {"<head >", npos},
        {"<header>", npos},
        {"<html><head><title>t</title></head>", 6},
        {"<head><HEAD>", 6},
        {Join({"<head>", std::string(5000, 'x'), "<HEAD>"}), 5006},
        {"<HEAD><head>", 0},
        {"<<HEAD>>", 1},
        {"<>>><HEAD <head/><head>", 17},
        {Join({std::string(100000, '<'), "<head>", std::string(100000, '>')}), 100000},
        {Repeat("<abcd>", 1000) + "<head><HEAD>", 6006},
    };
}

TEST(FindHeadTag, UpperCaseFirstThenLowerCaseAnywhere) {
    const size_t npos = std::string::npos;
    const std::vector<HeadTagCase> kCases = HeadTagCases();
    for (const auto& c : kCases) {
        EXPECT_EQ(c.at, HTTP::FindHeadTag(c.body)) << c.body.substr(0, 40);
        EXPECT_EQ(c.at, HTTP::FindHeadTagNarrow(c.body)) << c.body.substr(0, 40);
        for (size_t pad = 1; pad < 200; ++pad) {
            std::string page = Join({std::string(pad, '.'), c.body, std::string(pad % 7, '-')});
            EXPECT_EQ(c.at == npos ? npos : c.at + pad, HTTP::FindHeadTag(page)) << pad << " " << c.body.substr(0, 40);
            EXPECT_EQ(c.at == npos ? npos : c.at + pad, HTTP::FindHeadTagNarrow(page)) << pad << " " << c.body.substr(0, 40);
        }
    }
    std::string late(3 << 20, 'a');
    late.replace(late.size() - 6, 6, "<head>");
    EXPECT_EQ(late.size() - 6, HTTP::FindHeadTag(late));
    EXPECT_EQ(late.size() - 6, HTTP::FindHeadTagNarrow(late));
}

// A body searched piece by piece as it arrives gives what the whole page
// gives, whatever the pieces' sizes: a tag across two or more pieces too.
TEST(FindHeadTag, PieceByPieceAsTheWholePage) {
    const size_t kPieces[] = {1, 2, 3, 5, 6, 7, 16, 63, 64, 65, 4096};
    for (const HeadTagCase& c : HeadTagCases()) {
        for (size_t pad : {0, 1, 15, 62}) {
            std::string page = Join({std::string(pad, '.'), c.body, "<he"});
            size_t whole = HTTP::FindHeadTag(page);
            for (size_t piece : kPieces) {
                HTTP::HeadTagScanner s;
                for (size_t end = 0; end < page.size();) {
                    end = std::min(page.size(), end + piece);
                    s.Scan(std::string_view(page).substr(0, end));
                    ASSERT_EQ(end, s.scanned());
                    // Every step of the shorter pages; the long ones at their end.
                    if (page.size() < 10000) {
                        ASSERT_EQ(HTTP::FindHeadTag(std::string_view(page).substr(0, end)), s.found())
                            << piece << " " << pad << " " << end << " " << c.body.substr(0, 40);
                    }
                }
                s.Scan(page);  // nothing new
                EXPECT_EQ(whole, s.found()) << piece << " " << pad << " " << c.body.substr(0, 40);
            }
        }
    }
}

TEST_F(EngineTest, StreamsThatCannotOpen) {
    HTTP::GetRequest r;
    EXPECT_FALSE(r.connect("TCP~127.0.0.1"));
    EXPECT_FALSE(r.connect("TCP~192.0.2.1~80"));  // not this machine: refused before any connection
    EXPECT_FALSE(r.process());
    EXPECT_FALSE(r.success());
}

}  // namespace
