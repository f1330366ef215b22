// The simulated support server (qvsupsim) and the signer (qvsign) against
// the support family's HTTP client and signature check: catalogues and
// solutions fetched over HTTPS with the test authority and verified with the
// pinned key, and each hostile mode refused in bounded time and memory.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "HttpClient.h"
#include "SignatureCheck.h"
#include "crypto/crypto.h"
#include "net/http.h"
#include "own_loopback.h"
#include "peer.h"
#include "qvtest.h"
#include "support_sim.h"

namespace {

using qv::support::HttpClient;
using qv::support::SignatureCheck;
using qv::support::SignatureVerdict;
using Clock = std::chrono::steady_clock;

// steady_clock does not jump when the system time is set, so the time limits below hold.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using qv::test::OwnLoopback;

// Worked out here apart from the simulator's own Md5Hex and compared as text: the same digest in
// lower case counts as different, which the lowercase case relies on.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    return qv::crypto::HexText(qv::crypto::View(digest, n));
}

// A request as the support-server client writes one.
struct Request {
    // These factories fill the fields by position (type, model, fromDate, solution, events), so a
    // new or moved field must be matched in each of them.
    static Request Catalogue(std::string model, std::string fromDate = {}, int events = 0) {
        return {"catalogue", std::move(model), std::move(fromDate), {}, events};
    }
    static Request Solution(std::string id) { return {"solution", {}, {}, std::move(id), 0}; }
    static Request PublicKey() { return {"publicKey", {}, {}, {}, 0}; }
    // Which strings count depends on type: Text() reads model and fromDate for a catalogue,
    // solution for a solution, and none of them for publicKey.
    std::string type, model, fromDate, solution;
    int events;
    // Joins strings without escaping, so model, fromDate and solution must hold no markup. ALL is
    // asked for beside the model: Catalogue("Model 1") is logged by the simulator as "Model
    // 1,ALL".
    std::string Text() const {
        std::string settings, parameters, client;
        if (type == "catalogue") {
            settings = "<ClientRequestSettings><Languages><Value>en-us</Value></Languages><Models><Value>" + model +
                       "</Value><Value>ALL</Value></Models><OperatingSystems><Value>Linux</Value></OperatingSystems>"
                       "<Targets><Value>qvtest</Value></Targets></ClientRequestSettings>";
            // An empty fromDate still sends the element. The simulator reads it as "", which sorts
            // before each date, so nothing is held back as too old.
            parameters = "<Parameters><FromDate>" + fromDate + "</FromDate></Parameters>";
        }
        if (type == "solution")
            parameters = "<Parameters><SolutionId CollectionId=\"1\">" + solution + "</SolutionId></Parameters>";
        for (int i = 0; i < events; ++i) client += "<Event><Type>bad_signature</Type><CollectionId>1</CollectionId></Event>";
        // With no events the whole ClientSection is left out rather than sent empty.
        if (!client.empty()) client = "<ClientSection><EventLog>" + client + "</EventLog></ClientSection>";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><YoxlineSupportMessage><MessageHeader><MessageType>request"
               "</MessageType><MessageId>1</MessageId><ServiceDescriptor><ServiceId>YOX</ServiceId><MajorVersion>A"
               "</MajorVersion><MinorVersion>00.00</MinorVersion></ServiceDescriptor><Security><UserName>yox_client"
               "</UserName><UserPassword>abcd1234</UserPassword></Security></MessageHeader><MessageBody><RequestSection>"
               "<RequestType>" + type + "</RequestType>" + settings + parameters + "</RequestSection>" + client +
               "</MessageBody><MessageTrailer/></YoxlineSupportMessage>";
    }
};

// A reply read with libxml2's default limits.
class Reply {
public:
    // doc_ is null when the text is not well-formed or passes the library's limits. ok() tells,
    // and At and List then give empty results.
    explicit Reply(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    bool ok() const { return doc_ != nullptr; }
    // The text at a path of element names below the root ("" when missing).
    std::string At(const std::string& path) const { return Text(Node(path)); }
    // The "id/collection" of each SolutionId of one catalogue list.
    std::vector<std::string> List(const std::string& name) const {
        std::vector<std::string> out;
        xmlNode* list = Node("MessageBody/ResponseSection/ResponseData/Catalogue/" + name);
        for (xmlNode* s = list ? list->children : nullptr; s; s = s->next) {
            // White space between elements is a child node too and is passed over.
            if (s->type != XML_ELEMENT_NODE) continue;
            xmlChar* coll = xmlGetProp(s, reinterpret_cast<const xmlChar*>("CollectionId"));
            out.push_back(Text(s) + "/" + (coll ? reinterpret_cast<const char*>(coll) : ""));
            xmlFree(coll);
        }
        return out;
    }

private:
    struct Free {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    // Walks down one element name per step, taking the first child that matches:
    // "MessageHeader/MessageType" goes from the root to MessageHeader, then to its MessageType. A
    // step without a match makes n null, which ends the loop. The node belongs to doc_ and is
    // valid as long as this Reply.
    xmlNode* Node(const std::string& path) const {
        xmlNode* n = doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
        std::istringstream steps(path);
        for (std::string step; n && std::getline(steps, step, '/');) {
            xmlNode* c = n->children;
            while (c && !(c->type == XML_ELEMENT_NODE && step == reinterpret_cast<const char*>(c->name))) c = c->next;
            n = c;
        }
        return n;
    }
    // Takes null for a missing node. The content comes with entities resolved, so an embedded
    // solution is given back as the XML it was before escaping.
    static std::string Text(xmlNode* n) {
        xmlChar* s = n ? xmlNodeGetContent(n) : nullptr;
        std::string out = s ? reinterpret_cast<const char*>(s) : "";
        xmlFree(s);
        return out;
    }
    std::unique_ptr<xmlDoc, Free> doc_;
};

using qv::test::SolutionDoc;

// Each test starts a simulator of its own, so modes, solutions and logged requests left by one
// test do not reach another.
class SupportSimTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ca_ = MakeDir("ca");
        address_ = OwnLoopback();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // simulator.
        ASSERT_TRUE(qv::test::StartSupportSim(sim_, ca_, address_, &base_));
        auto check = SignatureCheck::FromTrustedFile(ca_ + "/signing.pem");
        ASSERT_TRUE(check);
        check_.emplace(std::move(*check));
    }
    static std::string Bin(const char* name) { return qv::test::BinDir() + "/" + name; }
    // Gives the answer whatever its status, for commands that are meant to be refused. Control
    // below also expects 200.
    qv::net::HttpResponse ControlAnswer(const std::string& command) const { return qv::test::SupportSimControl(base_, ca_, command); }
    std::string Control(const std::string& command) const {
        qv::net::HttpResponse rs = ControlAnswer(command);
        EXPECT_EQ(200, rs.status) << command << ": " << rs.body;
        return rs.body;
    }
    // A new client for each call, so a setting changed for one exchange does not carry over to the
    // next.
    HttpClient Client(const std::string& url = {}) const {
        HttpClient c(url.empty() ? base_ + "/yox/YoxRequestListener" : url);
        c.SetTrustAnchor(ca_ + "/ca.pem");
        // Milliseconds, short enough that failing cases end soon. The middle one is the idle
        // time-out of 1 s that the slow modes are measured against.
        c.SetTimeouts(2000, 1000, 3000);
        return c;
    }
    // Returns false with the reason in why and does not fail the test, since the hostile cases
    // expect just that.
    bool Post(const Request& request, std::string& reply, std::string* why = nullptr) const {
        return Client().Post(request.Text(), "text/html; charset=UTF-8", reply, why);
    }
    // EXPECT, because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    Reply Exchange(const Request& request) const {
        std::string text, why;
        EXPECT_TRUE(Post(request, text, &why)) << why;
        return Reply(text);
    }

    std::string ca_, address_, base_;
    qv::test::PeerProcess sim_;
    std::optional<SignatureCheck> check_;
};

// Follows one client over two catalogue requests and the fetches after them. The steps build on
// each other: dates, modes and request numbers carry on from the lines above, so an added request
// would shift the "body 5" at the end.
TEST_F(SupportSimTest, CataloguesFollowModelAndDateAndSolutionsVerifyWithThePinnedKey) {
    struct stat st {};
    // The private keys may be read and written by their owner alone.
    for (const char* key : {"ca.key", "signing.key", "other.key"}) {
        ASSERT_EQ(0, stat((ca_ + "/" + key).c_str(), &st)) << key;
        EXPECT_EQ(0600u, st.st_mode & 0777) << key;
    }
    // Drops sample-1 and whatever was logged before, so the lists and request numbers below start
    // from nothing.
    Control("reset");
    Control("put 20260301000000\n" + SolutionDoc("a", "Model 1", "first"));
    Control("put 20260302000000\n" + SolutionDoc("b", "ALL", "general"));
    Control("put 20260302000000\n" + SolutionDoc("c", "Model 2", "elsewhere"));
    // With no from-date, a and b both count as released: a names Model 1 and b names ALL, which
    // the client also asks for. c names Model 2 and stays out.
    Reply first = Exchange(Request::Catalogue("Model 1"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ("reply", first.At("MessageHeader/MessageType"));
    EXPECT_EQ("catalogue", first.At("MessageBody/ResponseSection/ResponseType"));
    EXPECT_EQ((std::vector<std::string>{"a/1", "b/1"}), first.List("ReleasedSolutions"));
    EXPECT_TRUE(first.List("UpdatedSolutions").empty());
    EXPECT_TRUE(first.List("ObsoleteSolutions").empty());
    EXPECT_EQ("20260302000000", first.At("MessageBody/ServerSection/FromDate"));
    EXPECT_EQ("false", first.At("MessageBody/ServerSection/EventLogProcessed"));

    // A second put of a known id is an update: a keeps its release date of 1 March and gets 3
    // March as its update date.
    Control("put 20260303000000\n" + SolutionDoc("a", "Model 1", "second"));
    Control("obsolete b 20260303000000");
    // Asked from 2 March: a was released before that but updated after it, so it is listed as
    // updated. b is obsolete since 3 March and is listed as that alone. The two events turn
    // EventLogProcessed to true.
    Reply next = Exchange(Request::Catalogue("Model 1", "20260302000000", 2));
    EXPECT_TRUE(next.List("ReleasedSolutions").empty());
    EXPECT_EQ((std::vector<std::string>{"a/1"}), next.List("UpdatedSolutions"));
    EXPECT_EQ((std::vector<std::string>{"b/1"}), next.List("ObsoleteSolutions"));
    EXPECT_EQ("20260303000000", next.At("MessageBody/ServerSection/FromDate"));
    EXPECT_EQ("true", next.At("MessageBody/ServerSection/EventLogProcessed"));

    // The solution as served: its checksum, its signature by the pinned key,
    // and the verified tree is the latest text.
    Reply solution = Exchange(Request::Solution("a"));
    EXPECT_EQ("solution", solution.At("MessageBody/ResponseSection/ResponseType"));
    const std::string text = solution.At("MessageBody/ResponseSection/ResponseData/Solution");
    EXPECT_EQ(Md5Hex(text), solution.At("MessageBody/ResponseSection/ResponseData/SolutionMD5Checksum"));
    qv::support::XmlDocument tree;
    ASSERT_EQ(SignatureVerdict::Valid, check_->Check(text, &tree));
    ASSERT_TRUE(tree);
    EXPECT_NE(std::string::npos, text.find("<Title>second</Title>"));
    Reply sample = Exchange(Request::Solution("sample-1"));
    EXPECT_EQ("error", sample.At("MessageHeader/MessageType"));  // gone with the reset

    Reply missing = Exchange(Request::Solution("nowhere"));
    EXPECT_EQ("error", missing.At("MessageHeader/MessageType"));
    EXPECT_EQ("404", missing.At("MessageBody/ErrorSection/ErrorCode"));
    Reply key = Exchange(Request::PublicKey());
    EXPECT_EQ(qv::test::ReadFile(ca_ + "/signing.pem"), key.At("MessageBody/ResponseSection/ResponseData/PublicKeyFile"));
    // The mode holds to the end of the test, but control commands do not pass through the modes,
    // so messages and body still answer.
    Control("mode error 503 down for the night");
    Reply down = Exchange(Request::Catalogue("Model 1"));
    EXPECT_EQ("503", down.At("MessageBody/ErrorSection/ErrorCode"));
    EXPECT_EQ("down for the night", down.At("MessageBody/ErrorSection/ErrorMessage"));

    // One tab-separated line per request, with empty fields kept. The first request has neither
    // from-date nor solution id, hence three tabs between qvtest and yox_client.
    const std::string messages = Control("messages");
    EXPECT_NE(std::string::npos, messages.find("catalogue\ten-us\tModel 1,ALL\tLinux\tqvtest\t\t\tyox_client\t0\n")) << messages;
    EXPECT_NE(std::string::npos,
              messages.find("catalogue\ten-us\tModel 1,ALL\tLinux\tqvtest\t20260302000000\t\tyox_client\t2\n"));
    EXPECT_NE(std::string::npos, messages.find("solution\t\t\t\t\t\ta\tyox_client\t0\n"));
    // Counted from 0 since the reset: two catalogues, the solutions a, sample-1 and nowhere, then
    // the public key as number 5. The comparison stops at the length of the request, as the
    // control answer adds a line break.
    EXPECT_EQ(Request::PublicKey().Text(), Control("body 5").substr(0, Request::PublicKey().Text().size()));
}

// Each mode spoils a solution in its own way, and the check with the pinned key has to give the
// expected verdict in time. other, which is pinned to the second key, shows that otherkey and
// decoy carry a genuine signature and so fail for the key alone.
TEST_F(SupportSimTest, HostileSolutionsAreRefusedByTheCheck) {
    auto other = SignatureCheck::FromTrustedFile(ca_ + "/other.pem");
    ASSERT_TRUE(other);
    const std::string pinned = qv::test::ReadFile(ca_ + "/signing.pem");
    // Makes a shape test that looks for part in the text. part is captured by value, since the
    // function returned outlives the call.
    const auto has = [](const std::string& part) {
        return [part](const std::string& t, const std::string&) { return t.find(part) != std::string::npos; };
    };
    // The two checksum modes leave the signature Valid: the checksum is a separate matter, which
    // the loop compares by itself.
    struct Case {
        const char* mode;
        SignatureVerdict verdict;
        bool checksum;  // the checksum matches as sent
        bool byOther;   // a genuine signature of other.key
        // Shows that the simulator really sent the deformed text, so that a verdict is not right
        // by accident. Null where the checksum alone shows it.
        std::function<bool(const std::string& text, const std::string& sum)> shape;  // what the mode says it sends
    } cases[] = {
        {"checksum", SignatureVerdict::Valid, false, false, nullptr},
        {"lowercase", SignatureVerdict::Valid, false, false,
         [](const std::string& t, const std::string& sum) {
             std::string lower = Md5Hex(t);
             for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             return sum == lower;
         }},
        {"otherkey", SignatureVerdict::KeyMismatch, true, true, has("<RSAKeyValue>")},
        {"decoy", SignatureVerdict::KeyMismatch, true, true, has("<KeyInfo>" + pinned.substr(0, 40))},
        {"wrapped", SignatureVerdict::BadSignature, true, false,
         [&](const std::string& t, const std::string& sum) {
             return has("<Title>Changed after signing</Title>")(t, sum) && has("<Wrapper><XSD")(t, sum);
         }},
        {"doctype", SignatureVerdict::BadSignature, true, false, has("<!DOCTYPE XSD [")},
        {"deep", SignatureVerdict::BadSignature, true, false,
         [](const std::string& t, const std::string&) {
             size_t levels = 0;
             // Each level opens with one such tag. ++at steps past the match so that the next
             // search finds the following one.
             for (size_t at = 0; (at = t.find("<Not>", at)) != std::string::npos; ++at) ++levels;
             return levels >= 10000;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Control(std::string("mode ") + c.mode);
        Reply reply = Exchange(Request::Solution("sample-1"));
        const std::string text = reply.At("MessageBody/ResponseSection/ResponseData/Solution");
        const std::string sum = reply.At("MessageBody/ResponseSection/ResponseData/SolutionMD5Checksum");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(c.checksum, Md5Hex(text) == sum);
        if (c.shape) {
            EXPECT_TRUE(c.shape(text, sum));
        }
        EXPECT_EQ(c.byOther, other->Check(text) == SignatureVerdict::Valid);
        qv::support::XmlDocument tree;
        const auto start = Clock::now();
        EXPECT_EQ(c.verdict, check_->Check(text, &tree));
        // Holds for the 10,000 levels too: a refusal must not take long because the document is
        // deep.
        EXPECT_LT(MsSince(start), 2000);
        // A tree comes back for Valid and for no other verdict, so a caller has no content to use
        // after a refusal.
        EXPECT_EQ(c.verdict == SignatureVerdict::Valid, tree != nullptr);
    }
}

// The peak resident size of a process, in KiB, from /proc.
long PeakKib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    // The line reads like "VmHWM: 5120 kB". The name takes six characters, and atol skips the
    // blanks after it and stops at the unit, giving 5120.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

TEST_F(SupportSimTest, HostileTransportsFailTheClientInBoundedTimeAndMemory) {
    const std::string elsewhere = MakeDir("elsewhere");
    int rc = -1;
    // A second authority, unrelated to the simulator's certificate, for the case in which the
    // client trusts it instead.
    qv::test::RunCommand(Bin("qvsupsim") + " --make-ca '" + elsewhere + "'", &rc);
    ASSERT_EQ(0, rc);
    struct Case {
        const char* name;
        std::string mode;
        // For the stalled answer the limit of 9 s lies below the 10 s the server waits, so it is
        // met only if the client gives up by itself.
        long maxMs;
        // Runs on the client after Client() has set it up and replaces its trust anchor. Null
        // leaves the client as it is.
        std::function<void(HttpClient&)> setUp;
    } cases[] = {
        {"100 MB", "mode huge", 10000, nullptr},
        {"an answer stalled past the idle time-out", "mode slow 10000", 9000, nullptr},
        {"dropped before answering", "mode drop", 2000, nullptr},
        {"dropped inside the answer", "mode drop 300", 2000, nullptr},
        {"a server error page", "mode status 500", 2000, nullptr},
        {"another authority", "mode normal", 2000, [&](HttpClient& c) { c.SetTrustAnchor(elsewhere + "/ca.pem"); }},
        {"the system's trust store", "mode normal", 2000, [&](HttpClient& c) { c.SetTrustAnchor(""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command travels on a connection and thread of its own, so it is answered even while
        // the thread of an earlier slow request still waits.
        Control(c.mode);
        HttpClient client = Client();
        if (c.setUp) c.setUp(client);
        // ru_maxrss is the highest size so far, in KiB on Linux, and does not fall. The 100 MB
        // case runs first, before another case here can raise the peak and hide its growth. The
        // limit is 98,304 KiB against 102,400 KiB sent.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::string reply, why;
        const auto start = Clock::now();
        EXPECT_FALSE(client.Post(Request::Catalogue("Model 1").Text(), "text/html; charset=UTF-8", reply, &why));
        EXPECT_LT(MsSince(start), c.maxMs);
        EXPECT_FALSE(why.empty());
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Less than the 100 MB sent, whatever the allocator keeps besides.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 96 * 1024) << "KiB";
    }
    // The server streamed its 100 MB rather than holding them.
    EXPECT_LT(PeakKib(std::to_string(sim_.pid())), 64 * 1024);
    std::string reply, why;
    // Plain HTTP sent to the HTTPS port: the TLS handshake fails on the server, which closes
    // without an answer.
    EXPECT_FALSE(Client("http://" + address_ + ":" + std::to_string(sim_.port()) + "/yox/YoxRequestListener")
                     .Post("x", "text/plain", reply));
    // A certificate of the right authority for another host.
    qv::test::PeerProcess impostor;
    // The authority is the trusted one, so the host name alone is left as a reason to refuse,
    // which "subject name" in the message confirms.
    ASSERT_TRUE(impostor.Start({Bin("qvsupsim"), "--ca", ca_, "--address", address_, "--cert-for", "support.invalid"}));
    EXPECT_FALSE(Client("https://" + address_ + ":" + std::to_string(impostor.port()) + "/yox/YoxRequestListener")
                     .Post(Request::Catalogue("Model 1").Text(), "text/html; charset=UTF-8", reply, &why));
    EXPECT_NE(std::string::npos, why.find("subject name")) << why;

    // A reply 10,000 levels deep arrives whole but no reader with the XML
    // library's limits takes it.
    Control("mode deep");
    ASSERT_TRUE(Post(Request::Catalogue("Model 1"), reply, &why)) << why;
    // Each level adds an opening and a closing Level tag, 7 and 8 characters, so 10,000 levels
    // take 150,000. A reply larger than that was not cut short.
    EXPECT_GT(reply.size(), 10000u * 15);
    EXPECT_FALSE(Reply(reply).ok());
}

// In redirect mode the plain port answers as usual, so a client that followed the redirect would
// succeed and fail this test.
TEST_F(SupportSimTest, RedirectsToHttpAndSlowAnswersFailTheClientInTime) {
    struct Case {
        const char* name;
        std::string mode;
        // The 3 s stall must be given up within 2.5 s, before the server speaks. In the last case
        // each gap of 400 ms is shorter than the idle time-out, so a limit on the whole exchange
        // has to end it.
        long maxMs;
    } cases[] = {
        {"a redirect to plain http on the same host", "mode redirect 307", 2000},
        {"a redirect to plain http as a GET", "mode redirect 302", 2000},
        {"an answer stalled three times the idle time-out", "mode slow 3000", 2500},
        {"a body byte every 400 ms", "mode slow 400 1", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control(c.mode);
        std::string reply, why;
        const auto start = Clock::now();
        EXPECT_FALSE(Post(Request::Catalogue("Model 1"), reply, &why)) << reply.substr(0, 200);
        EXPECT_LT(MsSince(start), c.maxMs);
    }
}

// Runs the qvsign program and hands what it wrote to the same check that the simulator's solutions
// go through, once with each key.
TEST_F(SupportSimTest, TheSignerSignsInTheFormTheCheckAccepts) {
    const std::string dir = MakeDir("sign");
    ASSERT_TRUE(qv::test::WriteFile(dir + "/doc.xml", SolutionDoc("s", "ALL", "signed by hand")));
    auto other = SignatureCheck::FromTrustedFile(ca_ + "/other.pem");
    ASSERT_TRUE(other);
    const std::string sign = Bin("qvsign");
    // The order counts: "a signed document" takes as its input the out.xml left by the case before
    // it.
    struct Case {
        const char* name;
        std::string args;
        int rc;
        // Compared when the command ends with 0 and names out.xml. The other rows leave them at
        // {}.
        SignatureVerdict pinned, byOther;
        const char* says;  // in the output or the message
    } cases[] = {
        {"files", "'" + ca_ + "/signing.key' '" + dir + "/doc.xml' '" + dir + "/out.xml'", 0, SignatureVerdict::Valid,
         SignatureVerdict::KeyMismatch, nullptr},
        {"standard input and output", "'" + ca_ + "/signing.key' < '" + dir + "/doc.xml' > '" + dir + "/out.xml'", 0,
         SignatureVerdict::Valid, SignatureVerdict::KeyMismatch, nullptr},
        {"another key with its value", "--key-value '" + ca_ + "/other.key' '" + dir + "/doc.xml' '" + dir + "/out.xml'", 0,
         SignatureVerdict::KeyMismatch, SignatureVerdict::Valid, "<RSAKeyValue>"},
        {"a signed document", "'" + ca_ + "/signing.key' '" + dir + "/out.xml' 2>&1", 1, {}, {}, "signed already"},
        {"a public key", "'" + ca_ + "/signing.pem' '" + dir + "/doc.xml' 2>&1", 1, {}, {}, "private key"},
        {"not XML", "'" + ca_ + "/signing.key' '" + ca_ + "/ca.pem' 2>&1", 1, {}, {}, "not well-formed"},
        {"no key", "2>&1", 2, {}, {}, "usage"},
        {"help", "--help", 0, {}, {}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = -1;
        const std::string said = qv::test::RunCommand(sign + " " + c.args, &rc);
        EXPECT_EQ(c.rc, rc) << said;
        const std::string out = qv::test::ReadFile(dir + "/out.xml");
        if (c.says) {
            // Searches both, because the key value is in the file written while messages are in
            // the output.
            EXPECT_NE(std::string::npos, (said + out).find(c.says)) << said;
        }
        if (c.rc == 0 && c.args.find("out.xml") != std::string::npos) {
            EXPECT_EQ(c.pinned, check_->Check(out));
            EXPECT_EQ(c.byOther, other->Check(out));
        }
    }
}

// Bad arguments end the program with a status and a message before it serves. Bad control commands
// get status 400 while it goes on serving.
TEST_F(SupportSimTest, ItRefusesWhatItCannotServe) {
    const std::string empty = MakeDir("empty");
    struct Case {
        const char* name;
        std::string args;
        int rc;
        const char* says;
    } cases[] = {
        {"help", "--help", 0, "--make-ca DIR"},
        {"no authority named", "--port 0", 2, "--ca DIR is needed"},
        {"a folder without an authority", "--ca '" + empty + "'", 1, "make one with --make-ca"},
        {"an address off this machine", "--ca '" + ca_ + "' --address 192.0.2.1", 1, "not a loopback address"},
        {"an unknown argument", "--bogus", 2, "unknown argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = -1;
        const std::string said = qv::test::RunCommand(Bin("qvsupsim") + " " + c.args + " 2>&1 </dev/null", &rc);
        EXPECT_EQ(c.rc, rc) << said;
        EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    }
    // These fail in different places: an unknown verb or mode, a date of 4 digits in place of 14,
    // a payload that does not parse, an id that is not stored, and a redirect status outside 3xx.
    for (const char* command : {"bogus", "mode bogus", "put 2026\n<XSD id=\"x\"/>", "put 20260101000000\nnot xml",
                                "obsolete nowhere 20260101000000", "mode redirect 200"}) {
        SCOPED_TRACE(command);
        qv::net::HttpResponse rs = ControlAnswer(command);
        EXPECT_EQ(400, rs.status);
        // rfind from 0 looks at the beginning alone: the text must start with the prefix that
        // makes Serve choose 400.
        EXPECT_EQ(0u, rs.body.rfind("error: ", 0)) << rs.body;
    }
}

}  // namespace
