// The support-server client against the simulated support server over
// HTTPS on a private loopback address: catalogues by model and date with
// the metrics events they carry, solutions checked and read into the object
// model, and every hostile reply or transport ending as a failure in
// bounded time and memory.
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <optional>
#include "DocumentReader.h"
#include "IMetricsManager.h"
#include "SignatureCheck.h"
#include "SupportServer.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "net/http.h"
#include "own_loopback.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "support_sim.h"

namespace {

using solutions::CatalogueReply;
using solutions::ErrorReply;
using solutions::ServerSettings;
using solutions::SolutionRef;
using solutions::SolutionReply;
using solutions::SolutionSet;
using solutions::SupportServer;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measurement. Fractions
// are cut off: 1.9 ms counts as 1.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using qv::test::OwnLoopback;

using qv::test::SolutionDoc;

// A reply in the server's envelope with the given header version and body.
std::string Envelope(const std::string& type, const std::string& body, const std::string& minor = "00.00") {
    // The arguments are inserted unescaped, which lets a caller send malformed or misplaced
    // markup. The XML declaration is exactly 38 characters long, and the document type case below
    // removes it with substr(38) to put its own prologue first; changing the declaration means
    // changing that number.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><YoxlineSupportMessage><MessageHeader><MessageType>" + type +
           "</MessageType><MessageId>1</MessageId><ServiceDescriptor><ServiceId>YOX</ServiceId><MajorVersion>A"
           "</MajorVersion><MinorVersion>" + minor + "</MinorVersion></ServiceDescriptor></MessageHeader><MessageBody>" +
           body + "</MessageBody><MessageTrailer/></YoxlineSupportMessage>";
}

// The response type is independent of the content, so a catalogue can be labelled "solution" to
// test that the client compares the label with what it asked for.
std::string CatalogueBody(const std::string& lists, const std::string& type = "catalogue") {
    return "<ResponseSection><ResponseType>" + type + "</ResponseType><ResponseData><Catalogue>" + lists +
           "</Catalogue></ResponseData></ResponseSection>";
}

// The three lists are all present although two are empty, because a reply lacking one is refused.
// The single entry matches what the simulator itself offers in the hostile test, so both good
// catalogue replies there can be held to one expected set.
const std::string kLists =
    "<ReleasedSolutions><SolutionId CollectionId=\"1\">a</SolutionId></ReleasedSolutions><UpdatedSolutions/>"
    "<ObsoleteSolutions/>";

// Each test gets its own simulator process and certificate directory. The settings built here are
// the working baseline, which the hostile test copies and spoils one field at a time.
class SupportServerTest : public qv::test::RootTest {
protected:
    // The order matters: the simulator needs the directory and address, and the client settings
    // need the base address that starting it fills in.
    void SetUp() override {
        RootTest::SetUp();
        ca_ = MakeDir("ca");
        address_ = OwnLoopback();
        ASSERT_TRUE(qv::test::StartSupportSim(sim_, ca_, address_, &base_));
        settings_.url = base_ + "/yox/YoxRequestListener";
        settings_.caFile = ca_ + "/ca.pem";
        settings_.credentials.password = u"abcd1234";
        // Short limits keep the failing cases quick, and their relation matters: the
        // stalled-answer case expects an end within 2500 ms, after the 1000 ms idle limit but
        // before the 3000 ms total one, so the total limit alone could not make it pass.
        settings_.connectMs = 2000, settings_.idleMs = 1000, settings_.totalMs = 3000;
        Control("reset");
    }
    static std::string Bin(const char* name) { return qv::test::BinDir() + "/" + name; }
    // Steers the simulator, or queries what it has received, over the same HTTPS address the
    // client uses. The status check is non-fatal because fatal assertions cannot be used in a
    // function that returns a value; the body is returned either way.
    std::string Control(const std::string& command) const {
        const qv::net::HttpResponse rs = qv::test::SupportSimControl(base_, ca_, command);
        EXPECT_EQ(200, rs.status) << command << ": " << rs.body;
        return rs.body;
    }
    // Fixes the system, language and product so that tests vary just the model and date. A caller
    // with no interest in the error details may leave the last argument out, and a local one takes
    // its place.
    SupportServer::Status Catalogue(const SupportServer& server, const std::u16string& model, const std::u16string& from,
                                    CatalogueReply& reply, ErrorReply* error = nullptr) const {
        ErrorReply e;
        return server.GetCatalogue(u"Linux", u"en-us", model, u"qvtest", from, reply, error ? *error : e);
    }

    // The directory holds both the authority's certificate for the connection and signing.pem, the
    // public key for checking solutions.
    std::string ca_, address_, base_;
    qv::test::PeerProcess sim_;
    ServerSettings settings_;
};

// May return an empty pointer after recording a failure, so the caller asserts on it before use.
qv::ComPtr<IMetricsManager> Metrics() {
    qv::ComPtr<IMetricsManager> m;
    EXPECT_EQ(S_OK, m.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL));
    return m;
}

// Starts from -1 so that failing to get the events cannot be mistaken for an empty log, which is
// what one of the checks below expects.
LONG EventCount(IMetricsManager* m) {
    qv::ComPtr<IEvents> events;
    LONG n = -1;
    if (SUCCEEDED(m->get_Events(nullptr, events.put())) && events) events->get_Count(&n);
    return n;
}

// Three requests in sequence against the same simulator: a full catalogue, one from the date the
// first returned, and one without a model. The events logged beforehand must travel with the first
// two and be gone by the third.
TEST_F(SupportServerTest, CataloguesFollowModelAndDateAndCarryTheEventsUntilProcessed) {
    Control("put 20260301000000\n" + SolutionDoc("a", "Model 1", "first"));
    // The model "ALL" is offered to a request for "Model 1", while the next document, for "Model
    // 2", must not appear in it.
    Control("put 20260302000000\n" + SolutionDoc("b", "ALL", "general"));
    Control("put 20260302000000\n" + SolutionDoc("c", "Model 2", "elsewhere"));
    Control("eventlog false");
    const SupportServer server(settings_);
    qv::ComPtr<IMetricsManager> metrics = Metrics();
    ASSERT_TRUE(metrics);
    for (const char16_t* type : {u"bad_signature", u"invalid_signature"})
        ASSERT_EQ(S_OK, metrics->LogEvent(qv::Bstr(type), qv::Bstr(u"1"), qv::Bstr(u"Model 1"), qv::Bstr(u"en-us"),
                                          qv::Bstr(u"qvtest"), qv::Bstr(u"0x80040461"), nullptr));

    CatalogueReply first;
    // An empty date asks for everything, so both matching solutions come back as released and
    // nothing as updated or obsolete.
    ASSERT_EQ(SupportServer::kReply, Catalogue(server, u"Model 1", u"", first));
    EXPECT_EQ((SolutionSet{{u"a", u"1"}, {u"b", u"1"}}), first.released);
    EXPECT_TRUE(first.updated.empty());
    EXPECT_TRUE(first.obsolete.empty());
    // This is the latest date put in so far, and the test hands it back as the start of the next
    // request. The fallback turns a missing date into a plain mismatch.
    EXPECT_EQ(u"20260302000000", first.fromDate.value_or(u"none"));
    EXPECT_FALSE(first.eventLogProcessed);
    EXPECT_EQ(2, EventCount(metrics.get())) << "kept while the server has not processed them";

    // The same id is put again under a later date, so relative to the first reply it is an update
    // and not a new release.
    Control("put 20260303000000\n" + SolutionDoc("a", "Model 1", "second"));
    Control("obsolete b 20260303000000");
    Control("eventlog auto");
    CatalogueReply next;
    ASSERT_EQ(SupportServer::kReply, Catalogue(server, u"Model 1", *first.fromDate, next));
    EXPECT_TRUE(next.released.empty());
    EXPECT_EQ((SolutionSet{{u"a", u"1"}}), next.updated);
    EXPECT_EQ((SolutionSet{{u"b", u"1"}}), next.obsolete);
    EXPECT_TRUE(next.eventLogProcessed);
    // The test never clears the log itself: the client does so once a reply says that the events
    // were processed. Clearing earlier would lose events, as the first reply declined them.
    EXPECT_EQ(0, EventCount(metrics.get())) << "cleared once processed";

    // Without a model the request names none beside it, and with no events
    // left it has no client section.
    CatalogueReply general;
    ASSERT_EQ(SupportServer::kReply, Catalogue(server, u"NONE", u"", general));
    const std::string messages = Control("messages");
    const std::string os = "\tLinux\tqvtest\t";
    // Fields are separated by tabs and the last is the number of events sent. It is 2 in both
    // dated and undated requests for "Model 1", because the first reply left the log alone, and 0
    // in the last. A named model is sent along with ALL, whereas NONE stands by itself.
    EXPECT_NE(std::string::npos, messages.find("catalogue\ten-us\tModel 1,ALL" + os + "\t\tyox_client\t2\n")) << messages;
    EXPECT_NE(std::string::npos, messages.find("catalogue\ten-us\tModel 1,ALL" + os + "20260302000000\t\tyox_client\t2\n"));
    EXPECT_NE(std::string::npos, messages.find("catalogue\ten-us\tNONE" + os + "\t\tyox_client\t0\n"));
    const std::string body = Control("body 0");
    // The match stops after the opening TimeStamp tag because the time itself varies from run to
    // run.
    EXPECT_NE(std::string::npos, body.find("<Type>bad_signature</Type><TimeStamp>")) << body;
    EXPECT_NE(std::string::npos, body.find("<EventData name=\"error_code\">0x80040461</EventData>")) << body;
    EXPECT_NE(std::string::npos, body.find("<UserPassword>abcd1234</UserPassword>"));
    // An empty date is still sent, as an empty element.
    EXPECT_NE(std::string::npos, body.find("<Parameters><FromDate/></Parameters>"));
    // Bodies are numbered from zero, so this is the third request.
    EXPECT_EQ(std::string::npos, Control("body 2").find("ClientSection"));
}

TEST_F(SupportServerTest, ASolutionArrivesWithItsChecksumAndVerifiesWithThePinnedKey) {
    Control("put 20260301000000\n" + SolutionDoc("a", "Model 1", "first"));
    const SupportServer server(settings_);
    SolutionReply reply;
    ErrorReply error;
    ASSERT_EQ(SupportServer::kReply, server.GetSolution(u"a", reply, error));
    // Recomputes the checksum over the text as handed to the caller, so any change made to it
    // while unpacking the reply would show up here.
    EXPECT_EQ(solutions::SolutionChecksum(reply.text), reply.checksum);
    auto check = qv::support::SignatureCheck::FromTrustedFile(ca_ + "/signing.pem");
    ASSERT_TRUE(check);
    qv::ComPtr<ISolution> solution;
    // The signature covers the document's content, so this also shows that the solution survived
    // its journey inside the envelope.
    ASSERT_EQ(S_OK, solutions::LoadSolutionDocument(reply.text, &*check, solution.put()));
    qv::ComPtr<IInformation> info;
    ASSERT_EQ(S_OK, solution->get_information(info.put()));
    qv::Bstr title;
    info->get_Title(title.put());
    EXPECT_EQ("first", title.utf8());
    // A solution request fills in the id, the user and an event count of 0; the columns for
    // language, model, system and date stay blank.
    EXPECT_NE(std::string::npos, Control("messages").find("solution\t\t\t\t\t\ta\tyox_client\t0\n"));

    // kError means that the server answered with an error message of its own, with code and text;
    // broken replies and transport trouble give kFailed instead.
    ASSERT_EQ(SupportServer::kError, server.GetSolution(u"nowhere", reply, error));
    EXPECT_EQ(u"404", error.code);
    EXPECT_FALSE(error.message.empty());
}

TEST_F(SupportServerTest, TheAddressIsTheMachinesSetting) {
    // Read before this test writes any value, so these are the defaults.
    ServerSettings plain = ServerSettings::FromMachine();
    EXPECT_EQ(ServerSettings::kDefaultUrl, plain.url);
    EXPECT_EQ(u"yox_client", plain.credentials.user);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServerSettings::kKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    auto set = [&](const char16_t* name, const std::string& value) {
        const std::u16string v = qv::ToUtf16(value);
        // The size is in bytes and includes the terminating zero, as REG_SZ data requires:
        // "site-7" has 6 characters, so (6 + 1) * 2 = 14 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    };
    set(u"SupportServerUrlDefault", settings_.url);
    set(u"SupportServerCAFile", settings_.caFile);
    set(u"SupportServerUserName", "site-7");
    RegCloseKey(key);
    ServerSettings machine = ServerSettings::FromMachine();
    // These settings do not come from the fixture, so the short limits have to be applied again.
    machine.connectMs = 2000, machine.idleMs = 1000, machine.totalMs = 3000;
    CatalogueReply reply;
    // A reply proves that the address and the authority file were both taken from the registry, as
    // the defaults do not lead to the simulator; the user name is confirmed from the simulator's
    // record below.
    EXPECT_EQ(SupportServer::kReply, Catalogue(SupportServer(machine), u"Model 1", u"", reply));
    EXPECT_NE(std::string::npos, Control("messages").find("\tsite-7\t0\n"));
}

// On Linux this is the process's peak resident size in KiB, a mark that never falls. A difference
// between two readings therefore shows growth beyond the earlier peak, not the memory in use at
// the moment.
long MaxRssKib() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

// Runs a table of replies and connection set-ups, each with its expected status and time limit.
// Two plain successes are mixed in to show that the envelope helpers and the baseline settings
// work, so that the failures around them are due to what each row changes.
TEST_F(SupportServerTest, HostileRepliesAndTransportsFailInBoundedTimeAndMemory) {
    Control("put 20260301000000\n" + SolutionDoc("a", "Model 1", "first"));
    const std::string elsewhere = MakeDir("elsewhere");
    int rc = -1;
    qv::test::RunCommand(Bin("qvsupsim") + " --make-ca '" + elsewhere + "'", &rc);
    ASSERT_EQ(0, rc);
    qv::test::PeerProcess impostor;
    // Uses the trusted authority and the same address as the real simulator but a certificate for
    // another name, so the host name is the one thing left to reject.
    ASSERT_TRUE(impostor.Start({Bin("qvsupsim"), "--ca", ca_, "--address", address_, "--cert-for", "support.invalid"}));
    // A complete server section, so that the row using it is refused for its lacking checksum and
    // not for a missing flag.
    const std::string server = "<ServerSection><EventLogProcessed>false</EventLogProcessed></ServerSection>";
    enum Ask { kCatalogue, kSolution };
    struct Case {
        const char* name;
        std::string mode;
        Ask ask;
        SupportServer::Status status;
        // An upper limit on the request alone; switching the simulator's mode happens before the
        // clock starts.
        long maxMs;
        // Null where the baseline settings will do. The lambdas hold references to locals of the
        // test, which outlive the loop that calls them.
        std::function<void(ServerSettings&)> setUp;
    } cases[] = {
        {"the plain reply", "mode normal", kCatalogue, SupportServer::kReply, 2000, nullptr},
        {"a checksum of other bytes", "mode checksum", kSolution, SupportServer::kFailed, 2000, nullptr},
        {"a checksum in lower case", "mode lowercase", kSolution, SupportServer::kFailed, 2000, nullptr},
        {"an error reply", "mode error 503 down for the night", kCatalogue, SupportServer::kError, 2000, nullptr},
        {"an error reply without its message", "mode raw\n" + Envelope("error", "<ErrorSection><ErrorCode>5</ErrorCode>"
                                                                                 "</ErrorSection>"),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a solution reply to a catalogue request", "mode raw\n" + Envelope("reply", CatalogueBody(kLists, "solution")),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a catalogue reply to a solution request", "mode raw\n" + Envelope("reply", CatalogueBody(kLists)), kSolution,
         SupportServer::kFailed, 2000, nullptr},
        {"a raw catalogue", "mode raw\n" + Envelope("reply", CatalogueBody(kLists)), kCatalogue, SupportServer::kReply, 2000,
         nullptr},
        {"a message type in capitals", "mode raw\n" + Envelope("Reply", CatalogueBody(kLists)), kCatalogue,
         SupportServer::kFailed, 2000, nullptr},
        {"an unknown response type", "mode raw\n" + Envelope("reply", CatalogueBody(kLists, "inventory")), kCatalogue,
         SupportServer::kFailed, 2000, nullptr},
        {"a minor version with its point elsewhere", "mode raw\n" + Envelope("reply", CatalogueBody(kLists), "000.0"),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a missing list", "mode raw\n" + Envelope("reply", CatalogueBody("<ReleasedSolutions/><UpdatedSolutions/>")),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a server section without its flag", "mode raw\n" + Envelope("reply", "<ServerSection/>" + CatalogueBody(kLists)),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a flag neither true nor false",
         "mode raw\n" + Envelope("reply", "<ServerSection><EventLogProcessed>yes</EventLogProcessed></ServerSection>" +
                                              CatalogueBody(kLists)),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a solution reply without its checksum",
         "mode raw\n" + Envelope("reply", server + "<ResponseSection><ResponseType>solution</ResponseType><ResponseData>"
                                                   "<Solution>x</Solution></ResponseData></ResponseSection>"),
         kSolution, SupportServer::kFailed, 2000, nullptr},
        {"not XML", "mode raw\nthe support server is down", kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a document type", "mode raw\n<!DOCTYPE YoxlineSupportMessage [<!ENTITY e \"reply\">]>" +
                                Envelope("&e;", CatalogueBody(kLists)).substr(38),
         kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"100 MB", "mode huge", kCatalogue, SupportServer::kFailed, 10000, nullptr},
        {"10,000 levels", "mode deep", kCatalogue, SupportServer::kFailed, 3000, nullptr},
        {"a redirect to plain http on the same host", "mode redirect 307", kCatalogue, SupportServer::kFailed, 2000,
         nullptr},
        {"a redirect to plain http as a GET", "mode redirect 302", kSolution, SupportServer::kFailed, 2000, nullptr},
        {"an answer stalled past the idle time-out", "mode slow 5000", kCatalogue, SupportServer::kFailed, 2500, nullptr},
        {"dropped inside the answer", "mode drop 300", kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"a server error page", "mode status 500", kCatalogue, SupportServer::kFailed, 2000, nullptr},
        {"another authority", "mode normal", kCatalogue, SupportServer::kFailed, 2000,
         [&](ServerSettings& s) { s.caFile = elsewhere + "/ca.pem"; }},
        {"the system's trust store", "mode normal", kCatalogue, SupportServer::kFailed, 2000,
         [&](ServerSettings& s) { s.caFile.clear(); }},
        {"a certificate for another host", "mode normal", kCatalogue, SupportServer::kFailed, 2000,
         [&](ServerSettings& s) {
             // Only the port differs from the real address, which sends the request to the
             // impostor.
             s.url = "https://" + address_ + ":" + std::to_string(impostor.port()) + "/yox/YoxRequestListener";
         }},
        {"a plain http address", "mode normal", kCatalogue, SupportServer::kFailed, 2000,
         [&](ServerSettings& s) { s.url = "http://" + address_ + ":" + std::to_string(sim_.port()) + "/yox/YoxRequestListener"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control(c.mode);
        // Works on a copy, so a row that swaps the authority or address does not affect those
        // after it.
        ServerSettings settings = settings_;
        if (c.setUp) c.setUp(settings);
        const SupportServer client(settings);
        // Taken after the mode is set and the client built, so the growth measured is that of the
        // request.
        const long before = MaxRssKib();
        const auto start = Clock::now();
        CatalogueReply catalogue;
        SolutionReply solution;
        ErrorReply error;
        const SupportServer::Status got = c.ask == kCatalogue ? Catalogue(client, u"Model 1", u"", catalogue, &error)
                                                              : client.GetSolution(u"a", solution, error);
        EXPECT_EQ(c.status, got);
        EXPECT_LT(MsSince(start), c.maxMs);
        // Far less than the 100 MB sent, whatever the allocator keeps besides.
        EXPECT_LT(MaxRssKib() - before, 96 * 1024) << "KiB";
        // Both rows that end this way must give the same single entry, one through the simulator's
        // own catalogue and one through the handwritten lists.
        if (got == SupportServer::kReply && c.ask == kCatalogue) {
            EXPECT_EQ((SolutionSet{{u"a", u"1"}}), catalogue.released);
        }
        if (got == SupportServer::kError) {
            // The mode line was "error 503 down for the night": the first word after "error" is
            // the code and the rest the message, blanks included.
            EXPECT_EQ(u"503", error.code);
            EXPECT_EQ(u"down for the night", error.message);
        }
    }
}

}  // namespace
