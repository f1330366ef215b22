// One table of answers from the scripted peer (tests/peers/http_peer.py)
// that drives the HTTP engine, the direct-connect handler and the web
// client, each with what it must make of the answer.
#pragma once
#include <string>
#include "comtest.h"
#include "peer.h"
#include "registration.h"

namespace httpcases {

// A fresh root with the scripted peer running on loopback (its requests
// logged to log_), for the tests of the table below.
class PeerTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // "/silent" answers nothing: the streams' default wait is shortened
        // so that the case does not take the default 30 s.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 2000);
        log_ = root() + "/requests.log";
        ASSERT_TRUE(qv::test::StartScriptedPeer(peer_, log_));
        port_ = std::to_string(peer_.port());
    }
    void TearDown() override {
        peer_.Stop();
        ComTest::TearDown();
    }
    // The requests the peer received, as it logged them.
    std::string Requests() const { return qv::test::ReadFile(log_); }
    qv::test::PeerProcess peer_;
    std::string log_, port_;
};

inline const std::string kPlain = "<html><body>plain \xc3\xa9</body></html>";
inline const std::string kBinary = std::string("\0\1\2\0\xff\0\n\r\0\0", 10);

struct HttpCase {
    const char* path;
    // The engine: whether the answer is usable, its status and body.
    bool answered;
    int status;
    std::string body;
    // The handler: the MIME type and status it reports, text its page holds and lacks.
    const char* mime;
    unsigned reported;
    const char* pageHas;
    const char* pageLacks;
    // The web client's Get over the direct connection: the text, or null for E_FAIL.
    const char16_t* webText;
};

inline const HttpCase kCases[] = {
    {"/plain.htm", true, 200, kPlain, "text/html; charset=utf-8", 200, "plain", nullptr,
     u"<html><body>plain \u00e9</body></html>"},
    {"/chunked.htm", true, 200, "Hello world", "text/html", 200, "Hello world", nullptr, u"Hello world"},
    {"/chunked-head.htm", true, 200,
     "<html><HEAD><meta http-equiv='Content-Type' content='text/html; charset=utf-8'><title>t</title></HEAD><body>x</body></html>",
     "text/html; charset=utf-8", 200, "<meta http-equiv='Content-Type'", nullptr,
     u"<html><HEAD><meta http-equiv='Content-Type' content='text/html; charset=utf-8'><title>t</title></HEAD><body>x</body></html>"},
    {"/gzip.htm", true, 200, kPlain, "text/html", 200, "plain", nullptr, u"<html><body>plain \u00e9</body></html>"},
    {"/deflate.htm", true, 200, kPlain, "text/html", 200, "plain", nullptr, u"<html><body>plain \u00e9</body></html>"},
    {"/http10.htm", true, 200, kPlain + "<!--end-->", "text/html", 200, "<!--end-->", nullptr,
     u"<html><body>plain \u00e9</body></html><!--end-->"},
    {"/binary.bin", true, 200, kBinary, "application/octet-stream", 200, nullptr, nullptr, nullptr},
    {"/latin1.txt", true, 200, "caf\xe9", "text/plain; charset=iso-8859-1", 200, "caf", nullptr, u"caf\u00e9"},
    {"/style.css", true, 200, "body{}", "text/css", 200, "body{}", nullptr, u"body{}"},
    {"/moved.htm?to=http://10.0.0.9/start.htm", true, 301, "moved", "text/html", 301,
     "content=\"0;url=http://10.0.0.9/start.htm\"", nullptr, u"moved"},
    {"/moved.htm?to=javascript:alert(1)", true, 301, "moved", "text/html", 301, "not opened here", "javascript", u"moved"},
    {"/moved.htm?to=%22%3E%3Cscript%3Ealert(1)%3C/script%3E", true, 301, "moved", "text/html", 301,
     "url=&quot;&gt;&lt;script&gt;", "<script>", u"moved"},
    {"/missing.htm", true, 404, "<html>no</html>", "text/html", 404, "Page Not Found", nullptr, u"<html>no</html>"},
    {"/error.htm", true, 500, "<html>bad</html>", "text/html", 500, "An error occurred", nullptr, u"<html>bad</html>"},
    {"/silent", false, 0, "", "text/html", 502, "Connection Error", nullptr, nullptr},
};

}  // namespace httpcases
