// The SOAP wrapper against a gSOAP-generated printer service on loopback,
// a raw port that answers badly, the same service reached as "qvpudcs:"
// through a data stream, and the message log with its offline answers.
#include <chrono>
#include <filesystem>
#include "SoapPlugins.h"
#include "SoapWrap.h"
#include "SoapWrapper.h"
#include "TicketAgent.h"
#include "comtest.h"
#include "common/Logging.h"
#include "peer.h"
#include "printer_server.h"
#include "qvtest.h"
#include "registration.h"
#include "script.h"
#include "text.h"

namespace {

using qv::test::Str;
using qv::test::U8;
using qv::test::W;

// Payloads for the service's three operations: GetStatus answers with a state and a header, Refuse
// with a fault, Modern in a SOAP 1.2 envelope. kStatus is also compared character for character
// with the body the server received, so a change in its spacing or quotes is a change in what the
// tests expect.
const char16_t kStatus[] = u"<ns:GetStatus xmlns:ns=\"urn:qv-test-printer\"><who>tester</who></ns:GetStatus>";
const char16_t kRefuse[] = u"<ns:Refuse xmlns:ns=\"urn:qv-test-printer\"><why>out of paper</why></ns:Refuse>";
const char16_t kModern[] = u"<ns:Modern xmlns:ns=\"urn:qv-test-printer\"><who>tester</who></ns:Modern>";

// Counts the occurrences of what in text.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Matches don't overlap, since the search goes on behind the last hit: "aa" is found once in
    // "aaa". The text sought must not be empty, because at would then never move forward.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A loopback port that was free a moment ago.
int FreePort() {
    // The listener goes at the return and only its number remains, which gives the tests an
    // address where no one is expected to answer.
    qv::test::RawListener l;
    return l.port();
}

// Each test gets its own printer service and its own wrapper. The service is a member, so it
// already listens when SetUp asks for its port, and its answer counter starts from zero in each
// test.
class SoapWrapTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Every connect, send and receive of the wrapper waits at most this long.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 1500);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use wrapper_
        // without checking it.
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SoapWrapper, wrapper_));
        url_ = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
    }
    void TearDown() override {
        // The wrapper is released before the base class tears down, so that this reference doesn't
        // outlast what ComTest set up.
        wrapper_ = nullptr;
        ComTest::TearDown();
    }
    // The assertion leaves only this helper. The calling test is marked as failed but runs on with
    // the address it had before.
    void SetUri(const std::string& uri) { ASSERT_EQ(S_OK, wrapper_->put_ServiceUri(qv::Bstr(W(uri)))); }
    // The call's result and, on success, the payload's text.
    HRESULT Send(const char16_t* action, const char16_t* request, std::string* text = nullptr) {
        qv::Bstr out;
        HRESULT hr = wrapper_->SendSoapRequest(qv::Bstr(action), qv::Bstr(request), out.put());
        // The text is overwritten after a failed call as well, so the payload of an earlier call
        // can't satisfy a later check.
        if (text) *text = U8(out.get());
        return hr;
    }
    std::string ResponseHeaders() {
        qv::Bstr h;
        EXPECT_EQ(S_OK, wrapper_->get_ResponseHeaders(h.put()));
        // A null string shows as "(null)", which keeps "no headers" apart from headers that are
        // empty text.
        return h.null() ? "(null)" : U8(h.get());
    }
    soaptest::PrinterServer server_;
    qv::ComPtr<ISoapWrapper> wrapper_;
    std::string url_;
};

// Checks what a wrapper is before any request: its registration, its defaults and the rules of its
// setters. It ends with one real call, which proves that the address given through Init is the one
// requests go to.
TEST_F(SoapWrapTest, RegistrationAndProperties) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_SoapWrapper, .progId = u"RADIZ.SoapWrapper.1",
                                     .versionIndependent = u"RADIZ.SoapWrapper", .threading = u"Apartment",
                                     .appId = &APPID_SoapWrapApp, .typeLib = &LIBID_SoapWrapLib, .module = "qvliSoapWrap",
                                     .programmable = true});
    qv::test::ExpectAppIdRegistered(APPID_SoapWrapApp, u"QVDCSSW", "qvliSoapWrap");
    // A process of its own, without this test's SOAP code, loads the module too.
    int rc = -1;
    // Leak detection is switched off so that a leak report can't change the exit code, which is to
    // tell only whether the module loads. The error output is merged into out and printed if the
    // check fails.
    std::string out = qv::test::RunCommand("ASAN_OPTIONS=detect_leaks=0 '" + qv::test::BinDir() + "/qvregsvr' '" +
                                           qv::test::ModulePath("qvliSoapWrap") + "' 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;

    qv::Bstr v;
    ASSERT_EQ(S_OK, wrapper_->get_HTTPVersion(v.put()));
    EXPECT_EQ(u"1.1", Str(v.get()));
    // The rows run in order on one wrapper, and after is what the getter must return next. "1.0"
    // is accepted, the four refused values that follow all leave "1.0" in place, and "1.1" then
    // restores the default. The value "1.1 " shows that a trailing blank is not forgiven.
    struct { const char16_t* text; HRESULT hr; const char16_t* after; } versions[] = {
        {u"1.0", S_OK, u"1.0"}, {u"2.0", E_INVALIDARG, u"1.0"}, {u"", E_INVALIDARG, u"1.0"},
        {nullptr, E_INVALIDARG, u"1.0"}, {u"1.1 ", E_INVALIDARG, u"1.0"}, {u"1.1", S_OK, u"1.1"},
    };
    for (const auto& c : versions) {
        // The temporary string lives until the end of the whole expression, so the pointer taken
        // from it is valid during the call.
        EXPECT_EQ(c.hr, wrapper_->put_HTTPVersion(c.text ? qv::Bstr(c.text).get() : nullptr)) << (c.text ? U8(c.text) : "null");
        ASSERT_EQ(S_OK, wrapper_->get_HTTPVersion(v.put()));
        EXPECT_EQ(c.after, Str(v.get()));
    }

    ASSERT_EQ(S_OK, wrapper_->get_ServiceUri(v.put()));
    EXPECT_EQ(u"", Str(v.get()));
    // Set to the opposite of the expected default, so the check passes only if the getter really
    // writes its result. The later test does the same with VARIANT_FALSE.
    VARIANT_BOOL on = VARIANT_TRUE;
    ASSERT_EQ(S_OK, wrapper_->get_TimeStampHeader(&on));
    EXPECT_EQ(VARIANT_FALSE, on);
    EXPECT_EQ("(null)", ResponseHeaders());

    // The service facades initialise the wrapper with the service's address.
    qv::ComPtr<ISoapWrapperInit> init;
    // The second interface belongs to the same object, so what Init stores must show through
    // get_ServiceUri of wrapper_.
    ASSERT_EQ(S_OK, wrapper_->QueryInterface(IID_ISoapWrapperInit, init.put_void()));
    ASSERT_EQ(S_OK, init->Init(qv::Bstr(u"PrinterService"), qv::Bstr(W(url_))));
    ASSERT_EQ(S_OK, wrapper_->get_ServiceUri(v.put()));
    EXPECT_EQ(W(url_), Str(v.get()));
    std::string text;
    EXPECT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus, &text));
    EXPECT_NE(std::string::npos, text.find("ready for tester")) << text;
}

// Compares the raw HTTP text the server received with what the caller passed in: version, action
// and body. The answer is checked too, since it must hold the payload without its envelope.
TEST_F(SoapWrapTest, RequestsReachTheServiceAsSent) {
    SetUri(url_);
    struct Case { const char16_t* version; const char16_t* action; const char* requestLine; const char* actionLine; };
    // The HTTP version shows only in the request line. The action is put in quotes and otherwise
    // left as it is, whether it is a URN with a fragment, a full address or a bare word.
    const Case cases[] = {
        {u"1.1", u"urn:#GetStatus", "POST / HTTP/1.1", "SOAPAction: \"urn:#GetStatus\""},
        {u"1.0", u"http://printer/GetStatus", "POST / HTTP/1.0", "SOAPAction: \"http://printer/GetStatus\""},
        {u"1.1", u"GetStatus", "POST / HTTP/1.1", "SOAPAction: \"GetStatus\""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, wrapper_->put_HTTPVersion(qv::Bstr(c.version)));
        std::string text;
        // Has to be fatal: if the first call failed there might be no recorded request, and back()
        // on an empty list is undefined.
        ASSERT_EQ(S_OK, Send(c.action, kStatus, &text)) << c.actionLine;
        // The payload alone, as the document's root.
        EXPECT_EQ(0u, text.find("<ns:GetStatusResponse")) << text;
        EXPECT_NE(std::string::npos, text.find("<state>ready for tester</state>")) << text;
        // The server files a request before it answers, so after a successful call the last entry
        // is this one. The string is copied before the temporary list goes away.
        std::string sent = server_.Requests().back();
        EXPECT_EQ(0u, sent.find(c.requestLine)) << sent;
        EXPECT_NE(std::string::npos, sent.find(c.actionLine)) << sent;
        // Without headers or time stamp the whole Header element is left out, not sent empty.
        EXPECT_EQ(0u, Count(sent, "SOAP-ENV:Header")) << sent;
        EXPECT_NE(std::string::npos, sent.find("<SOAP-ENV:Body>" + U8(kStatus) + "</SOAP-ENV:Body>")) << sent;
    }

    // The same through the DOM form.
    qv::ComPtr<IUnknown> unk;
    ASSERT_EQ(S_OK, wrapper_->SoapRequestToDOM(qv::Bstr(u"urn:#GetStatus"), qv::Bstr(kStatus), unk.put()));
    // The DOM form returns the same payload as a document, whose root element is the response
    // itself and not the envelope.
    CPXMLDocumentPtr doc = QueryDocument(unk.get());
    ASSERT_TRUE(doc);
    EXPECT_EQ(u"ns:GetStatusResponse", std::u16string(doc.documentElement().AsNode().nodeName().c_str()));
}

// Follows one wrapper through adding, replacing and removing headers, and reads the effect from
// the request each call sends. The steps build on each other, so their order matters.
TEST_F(SoapWrapTest, HeadersAndTimeStamp) {
    SetUri(url_);
    // Ids in different buckets go in bucket order, whatever the order of adding.
    std::u16string a = u"a", b = u"b";
    // Guards the assumption behind the order check below. Since b is added before a, finding h:A
    // first in the request can only come from the bucket order.
    ASSERT_LT(soapwrap::RequestHeaders::Bucket(a), soapwrap::RequestHeaders::Bucket(b));
    ASSERT_EQ(S_OK, wrapper_->AddRequestHeader(qv::Bstr(b), qv::Bstr(u"<h:B xmlns:h=\"urn:h\">2</h:B>")));
    ASSERT_EQ(S_OK, wrapper_->AddRequestHeader(qv::Bstr(a), qv::Bstr(u"<h:A xmlns:h=\"urn:h\">old</h:A>")));
    // A second header under the same id replaces the first: "1" is sent, and "old" must not appear
    // anywhere in the request.
    ASSERT_EQ(S_OK, wrapper_->AddRequestHeader(qv::Bstr(a), qv::Bstr(u"<h:A xmlns:h=\"urn:h\">1</h:A>")));
    // A null id is refused when adding, whereas a null id in RemoveRequestHeader removes all
    // headers.
    EXPECT_EQ(E_INVALIDARG, wrapper_->AddRequestHeader(nullptr, qv::Bstr(u"<x/>")));
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    std::string sent = server_.Requests().back();
    EXPECT_NE(std::string::npos, sent.find("<SOAP-ENV:Header><h:A xmlns:h=\"urn:h\">1</h:A><h:B xmlns:h=\"urn:h\">2</h:B></SOAP-ENV:Header>"))
        << sent;
    EXPECT_EQ(std::string::npos, sent.find("old"));

    // Removing one id, then all; with only the time stamp, one dd:TimeStamp.
    ASSERT_EQ(S_OK, wrapper_->RemoveRequestHeader(qv::Bstr(b)));
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    sent = server_.Requests().back();
    EXPECT_EQ(1u, Count(sent, "<h:A")) << sent;
    EXPECT_EQ(0u, Count(sent, "<h:B")) << sent;
    ASSERT_EQ(S_OK, wrapper_->RemoveRequestHeader(nullptr));
    ASSERT_EQ(S_OK, wrapper_->put_TimeStampHeader(VARIANT_TRUE));
    VARIANT_BOOL on = VARIANT_FALSE;
    ASSERT_EQ(S_OK, wrapper_->get_TimeStampHeader(&on));
    EXPECT_EQ(VARIANT_TRUE, on);
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    sent = server_.Requests().back();
    EXPECT_EQ(0u, Count(sent, "<h:")) << sent;
    EXPECT_EQ(1u, Count(sent, "<dd:TimeStamp>")) << sent;
    EXPECT_NE(std::string::npos, sent.find("xmlns:dd=\"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/\"")) << sent;
    // Any value but VARIANT_TRUE switches it off.
    ASSERT_EQ(S_OK, wrapper_->put_TimeStampHeader(static_cast<VARIANT_BOOL>(1)));
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    EXPECT_EQ(0u, Count(server_.Requests().back(), "SOAP-ENV:Header"));
}

// The server numbers its answers, which makes each answer's header distinguishable from the one
// before.
TEST_F(SoapWrapTest, ResponseHeadersAreTheLastAnswers) {
    SetUri(url_);
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    std::string first = ResponseHeaders();
    EXPECT_NE(std::string::npos, first.find(">1</t:Answer>")) << first;
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus));
    std::string second = ResponseHeaders();
    // Exactly one Answer element shows that the second call's headers replaced the first call's
    // and were not added to them.
    EXPECT_EQ(1u, Count(second, "<t:Answer")) << second;
    EXPECT_NE(std::string::npos, second.find(">2</t:Answer>")) << second;
    // An answer without headers, and a failed call, leave none.
    ASSERT_EQ(S_OK, Send(u"urn:#Refuse", kRefuse));
    // ns__Refuse sends a fault without setting an answer header, so the text left by the call
    // before must be gone.
    EXPECT_EQ("(null)", ResponseHeaders());
}

// Separates outcomes that are easily confused: a SOAP fault is a successful call with the fault as
// its payload, while another envelope version, missing input or an unreachable port gives an error
// code.
TEST_F(SoapWrapTest, FaultsVersionsAndRefusals) {
    SetUri(url_);
    // A fault is the payload.
    std::string text;
    ASSERT_EQ(S_OK, Send(u"urn:#Refuse", kRefuse, &text));
    EXPECT_EQ(0u, text.find("<SOAP-ENV:Fault")) << text;
    EXPECT_NE(std::string::npos, text.find("out of paper")) << text;
    // A SOAP 1.2 envelope is another version.
    EXPECT_EQ(CO_E_NOT_SUPPORTED, Send(u"urn:#Modern", kModern));

    // Nothing is sent without an action or a request, or without an endpoint.
    size_t before = server_.Requests().size();
    EXPECT_EQ(E_FAIL, Send(u"", kStatus));
    EXPECT_EQ(E_FAIL, Send(u"urn:#GetStatus", u""));
    qv::ComPtr<ISoapWrapper> fresh;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SoapWrapper, fresh));
    qv::Bstr out;
    EXPECT_EQ(E_FAIL, fresh->SendSoapRequest(qv::Bstr(u"urn:#GetStatus"), qv::Bstr(kStatus), out.put()));
    EXPECT_EQ(before, server_.Requests().size());

    // A port nobody listens on fails the call.
    SetUri("http://127.0.0.1:" + std::to_string(FreePort()) + "/");
    EXPECT_EQ(E_FAIL, Send(u"urn:#GetStatus", kStatus));
}

// Each row is a canned reply from a raw port, good or broken, and each call must end with the
// expected result within a bounded time.
TEST_F(SoapWrapTest, BadAnswersEndCleanlyAndSoon) {
    const std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<r:Answer xmlns:r=\"urn:r\">fine</r:Answer></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string entityEnvelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<r:Answer xmlns:r=\"urn:r\">&e;</r:Answer></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The length is passed apart from the body so that a reply can promise more than it delivers.
    // The truncated body sends 60 characters under a Content-Length for the whole envelope, which
    // leaves the reader waiting for the rest.
    auto http = [](const std::string& body, size_t length) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n" + body;
    };
    // quiet: the peer stops short and stays, so the call ends only at the
    // time-out, which such a case sets short.
    struct Case { const char* name; std::string reply; HRESULT hr; bool quiet = false; };
    const Case cases[] = {
        {"whole", http(envelope, envelope.size()), S_OK},
        {"soap prefix", http("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><r:A xmlns:r=\"urn:r\"/></soap:Body></soap:Envelope>", 131), S_OK},
        {"truncated body", http(envelope.substr(0, 60), envelope.size()), E_FAIL, true},
        {"truncated head", "HTTP/1.1 200 OK\r\nContent-Type: text/x", E_FAIL, true},
        {"not XML", http("this is no envelope", 19), E_FAIL},
        {"HTML", http("<html><body>busy</body></html>", 30), E_FAIL},
        {"empty body", http("", 0), E_FAIL},
        {"no body element", http("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body/></SOAP-ENV:Envelope>", 111), E_FAIL},
        // The declaration stays behind, so the entity is unknown: nothing outside the answer is read.
        {"entity", http("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + entityEnvelope, 54 + entityEnvelope.size()), E_FAIL},
        {"silent", "", E_FAIL, true},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because the 300 ms of a quiet case would otherwise stay in force
        // for the cases after it.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", c.quiet ? 300 : 1500);
        qv::test::RawListener peer(c.reply, 1);
        // Each case has its own listener and so its own port, which is why the address is set
        // inside the loop.
        SetUri("http://127.0.0.1:" + std::to_string(peer.port()) + "/");
        auto start = std::chrono::steady_clock::now();
        std::string text;
        EXPECT_EQ(c.hr, Send(u"urn:#Answer", u"<r:Ask xmlns:r=\"urn:r\"/>", &text)) << c.name;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The limit is well above the longest time-out of 1500 ms. It is there to catch a call
        // that hangs, not to measure speed.
        EXPECT_LT(ms, 5000) << c.name;
        if (c.hr == S_OK) {
            // The payload must stand alone, with neither the envelope around it nor a "root:"
            // prefix left in its text.
            EXPECT_EQ(std::string::npos, text.find("Envelope")) << c.name << ": " << text;
            EXPECT_EQ(std::string::npos, text.find("root:")) << c.name << ": " << text;
        }
    }
}

// Sends to the same printer service, but through an address of the form scheme, protocol, host and
// port with "~" between the parts. The server must still see an ordinary HTTP request.
TEST_F(SoapWrapTest, DirectConnectionOverADataStream) {
    // The scheme in any case, slashes after it, the stream's own address.
    SetUri("QVPUDCS://TCP~127.0.0.1~" + std::to_string(server_.port()));
    std::string text;
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", kStatus, &text));
    EXPECT_NE(std::string::npos, text.find("<state>ready for tester</state>")) << text;
    std::string sent = server_.Requests().back();
    EXPECT_EQ(0u, sent.find("POST / HTTP/1.1")) << sent;
    // The Host line carries the scheme in lower case, although the address was given in upper
    // case.
    EXPECT_NE(std::string::npos, sent.find("Host: qvpudcs")) << sent;
    EXPECT_NE(std::string::npos, sent.find("SOAPAction: \"urn:#GetStatus\"")) << sent;

    // A long request arrives whole.
    std::u16string who(10000, u'x');
    std::u16string big = u"<ns:GetStatus xmlns:ns=\"urn:qv-test-printer\"><who>" + who + u"</who></ns:GetStatus>";
    ASSERT_EQ(S_OK, Send(u"urn:#GetStatus", big.c_str(), &text));
    EXPECT_NE(std::string::npos, text.find("ready for " + U8(who))) << text.size();
    EXPECT_EQ(CO_E_NOT_SUPPORTED, Send(u"urn:#Modern", kModern));

    // A stream that cannot open fails the call.
    SetUri("qvpudcs:TCP~127.0.0.1");
    EXPECT_EQ(E_FAIL, Send(u"urn:#GetStatus", kStatus));
}

// The plug-ins' rules, by themselves.
TEST(SoapPluginRules, ReplyFilesAndRedaction) {
    struct { const char* head; const char* file; } replies[] = {
        {"POST / HTTP/1.1\r\nSOAPAction: \"GetStatus\"\r\n\r\n", "GetStatusRes.txt"},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#GetData\"\r\n\r\n", "GetDataRes.txt"},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#SetData\"\r\n\r\n", "SetDataRes.txt"},
        {"POST / HTTP/1.1\r\nSOAPAction: \"http://printer/jobs/Cancel\"\r\n\r\n", "CancelRes.txt"},
        {"POST / HTTP/1.1\r\nSOAPAction: \"../../etc/passwd\"\r\n\r\n", "passwdRes.txt"},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#..\"\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#a b\"\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#\"\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nSOAPAction: \"\"\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nSOAPAction: \"urn:#Get", ""},
        {"POST / HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& c : replies) EXPECT_EQ(c.file, soapwrap::ReplyFileName(c.head)) << c.head;

    // Only the value is replaced, while the tag, its prefix and its attributes stay readable. In
    // the nested case the inner Secret is blanked and the Credentials element around it keeps its
    // structure. The self-closing Token has no value and must not swallow the element after it.
    // Attributes are covered too, as is the Authorization line up to its line end, and ordinary
    // elements such as state pass unchanged.
    struct { const char* in; const char* out; } redactions[] = {
        {"<u:UserName>ada</u:UserName><u:Password>s3cret</u:Password>", "<u:UserName>ada</u:UserName><u:Password>***</u:Password>"},
        {"<SessionId xmlns=\"urn:s\">abc-123</SessionId>", "<SessionId xmlns=\"urn:s\">***</SessionId>"},
        {"<a:AccessToken>tok</a:AccessToken>", "<a:AccessToken>***</a:AccessToken>"},
        {"<c:Credentials><c:Secret>x</c:Secret></c:Credentials>", "<c:Credentials><c:Secret>***</c:Secret></c:Credentials>"},
        {"<t:Token/><t:Token a='1'>x</t:Token>", "<t:Token/><t:Token a='1'>***</t:Token>"},
        {"<q:Login password=\"pw\" user='u'/>", "<q:Login password=\"***\" user='u'/>"},
        {"POST / HTTP/1.1\r\nAuthorization: Basic YWRhOnB3\r\nHost: h\r\n", "POST / HTTP/1.1\r\nAuthorization: ***\r\nHost: h\r\n"},
        {"<state>ready</state>", "<state>ready</state>"},
    };
    for (const auto& c : redactions) EXPECT_EQ(c.out, soapwrap::Redacted(c.in)) << c.in;
    // A long value goes as a short one does.
    EXPECT_EQ("<Password>***</Password>", soapwrap::Redacted("<Password>" + std::string(200000, 'p') + "</Password>"));
}

// The message log and the offline mode, on the plain classes, with the
// level set in this process's own log.
class SoapLogTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 1500);
        // The trailing slash belongs to the value, since file names are appended to it directly.
        folder_ = root() + "/SoapMsgs/";
        std::filesystem::create_directories(folder_);
        log_ = root() + "/soap.log";
    }
    void TearDown() override {
        // Closes the log even if a fatal assertion ended the test early. After a test that has
        // already closed it, this is a second call.
        LogClose();
        ComTest::TearDown();
    }
    soaptest::PrinterServer server_;
    std::string folder_, log_;
};

// Sends a header with a password and a long body, then reads the log file. Both directions must be
// logged, and the password must be missing from the log though it was sent.
TEST_F(SoapLogTest, LevelSixLogsEveryMessageBlanked) {
    ASSERT_EQ(6u, LogOpen(6, LOG_SINK_FILE, log_.c_str(), 0));
    soapwrap::SoapWrapper w(folder_);
    w.Service().SetServiceUrl("http://127.0.0.1:" + std::to_string(server_.port()) + "/");
    w.Headers().Set(u"s", u"<s:Session xmlns:s=\"urn:s\"><s:Password>hunter2</s:Password></s:Session>");
    // Makes the request long enough to be logged in several pieces, of which at least four are
    // expected below.
    std::u16string who(2000, u'w');
    CPXMLDocumentPtr doc = w.RequestToDom(u"urn:#GetStatus",
        u"<ns:GetStatus xmlns:ns=\"urn:qv-test-printer\"><who>" + who + u"</who></ns:GetStatus>");
    EXPECT_EQ(u"ns:GetStatusResponse", std::u16string(doc.documentElement().AsNode().nodeName().c_str()));
    // The log is closed before it is read, so that the file is complete.
    LogClose();
    std::string log = qv::test::ReadFile(log_);
    EXPECT_NE(std::string::npos, log.find("SoapOut >>")) << log;
    EXPECT_NE(std::string::npos, log.find("SoapIn <<")) << log;
    EXPECT_NE(std::string::npos, log.find("ready for")) << log;
    EXPECT_EQ(std::string::npos, log.find("hunter2")) << log;
    // The long request came in slices.
    EXPECT_GE(Count(log, "SoapOut >>"), 4u) << log;
    // The server did get the password: blanking changes the logged text and not the message
    // itself.
    EXPECT_NE(std::string::npos, server_.Requests().back().find("hunter2"));
}

// At this level the answer comes from a file named after the action, for the HTTP address as well
// as the data stream address. Both addresses point to a port without a listener, so a successful
// answer can't have come from the network.
TEST_F(SoapLogTest, OfflineAnswersFromItsOwnFiles) {
    ASSERT_EQ(200u, LogOpen(200, LOG_SINK_FILE, log_.c_str(), 0));
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<r:Stored xmlns:r=\"urn:r\">from file</r:Stored></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    ASSERT_TRUE(qv::test::WriteFile(folder_ + "GetDataRes.txt", answer));
    // Bait one level above the message folder. If "../secret" were used as a path, this file would
    // answer. By the naming rule only "secret" remains, and the message folder has no
    // secretRes.txt.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/secretRes.txt", answer));
    const std::string port = std::to_string(FreePort());
    struct { std::string url; } urls[] = {{"http://127.0.0.1:" + port + "/"}, {"qvpudcs:TCP~127.0.0.1~" + port}};
    for (const auto& u : urls) {
        soapwrap::SoapWrapper w(folder_);
        w.Service().SetServiceUrl(u.url);
        CPXMLDocumentPtr doc = w.RequestToDom(u"urn:#GetData", u"<r:Get xmlns:r=\"urn:r\"/>");
        EXPECT_EQ(u"from file", std::u16string(doc.documentElement().AsNode().text().c_str())) << u.url;
        // No file of its own, or a name that leads out of the folder: no answer.
        for (const char16_t* action : {u"urn:#GetStatus", u"urn:#../secret", u"urn:#a b"}) {
            try {
                w.RequestToDom(action, u"<r:Get xmlns:r=\"urn:r\"/>");
                // Reached only if the call returned, which means that an answer was found where
                // there should be none.
                ADD_FAILURE() << u.url << " " << U8(action);
            } catch (const CPException& e) {
                // An exception of another type is not caught here and fails the test as well.
                EXPECT_EQ(E_FAIL, e.GetCode()) << u.url << " " << U8(action);
            }
        }
    }
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
