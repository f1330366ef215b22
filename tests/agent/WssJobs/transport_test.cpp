// The transport object as the agent's factory makes it, through the
// library's maker and demaker, against the fixture workflow service: every
// operation with the exact arguments the service receives, the one retry
// after a lost session, and the failures.
#include <functional>
#include <memory>
#include "WssCredentials.h"
#include "WssTickets.h"
#include "common/ComText.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "crypto/protected.h"
#include "wss_test.h"
#include "thrown.h"

namespace wsstest {
namespace {

const Call kGetService = {"service", "GetService", "svc1", "printer.local/ipp/x"};

std::string Str(BSTR b) { return b ? qv::ToUtf8(qv::View(b)) : "(null)"; }
std::string List(RemoteArray* list) {
    if (!list) return "(no list)";
    std::string out;
    for (int32_t i = 0; i < list->Count(); ++i) out += (i ? "|" : "") + list->Strings()[i];
    delete list;
    return out;
}
std::string Doc(const std::u16string& d) { return qv::ToUtf8(d); }
using qv::test::Thrown;
// A read that asks for exception information: "document|information".
std::string ReadWithInfo(RmtJobControl& j, const char* path, const char* prefixes) {
    BSTR info = nullptr;
    std::string doc = j.GetData(path, prefixes, &info, true);
    std::string out = doc + "|" + Str(info);
    SysFreeString(info);
    return out;
}

class WssTransportTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        module_ = LoadLibraryA(qv::test::ModulePath("qvliWssJobs").c_str());
        ASSERT_TRUE(module_);
        maker_ = reinterpret_cast<RmtMakerFn>(GetProcAddress(module_, "maker"));
        demaker_ = reinterpret_cast<RmtDemakerFn>(GetProcAddress(module_, "demaker"));
        ASSERT_TRUE(maker_ && demaker_);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        RecordTest::TearDown();
    }
    // An initialised object, its making taken from the record.
    std::unique_ptr<RmtJobControl, RmtDemakerFn> Make(bool session = true) {
        std::unique_ptr<RmtJobControl, RmtDemakerFn> jc(maker_(), demaker_);
        EXPECT_TRUE(jc);
        jc->Initialize(kURI, RmtSessionInfo{});
        EXPECT_EQ((std::vector<Call>{kGetService, kGetService}), record_->Take());
        if (session) {
            EXPECT_EQ("s1", jc->StartSession());
            EXPECT_EQ((std::vector<Call>{{"service", "StartSession", kGuestRequest}}), record_->Take());
        }
        return jc;
    }
    HMODULE module_ = nullptr;
    RmtMakerFn maker_ = nullptr;
    RmtDemakerFn demaker_ = nullptr;
};

struct OpCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> answers;
    std::function<std::string(RmtJobControl&)> call;
    std::string out;
    std::vector<Call> calls;
};

void RunCases(Record& record, RmtJobControl& jc, const std::vector<OpCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record.Clear();
        for (auto& [op, answer] : c.answers) record.Answer(op, answer);
        EXPECT_EQ(c.out, c.call(jc));
        EXPECT_EQ(c.calls, record.Take());
    }
}

TEST_F(WssTransportTest, EveryOperationReachesTheServiceWithItsArguments) {
    auto jc = Make();
    const std::string query = Doc(wssjobs::QueryJobStatusDocument(u"urn:job<1>"));
    const std::string cancel = Doc(wssjobs::CancelJobDocument(u"urn:job<1>", u"stop & go"));
    RunCases(*record_, *jc, {
        {"capabilities", {{"GetWorkflowCapabilities", "<caps/>"}},
         [](RmtJobControl& j) { return j.GetWorkflowCapabilities("<req/>", true); }, "<caps/>",
         {{"service", "GetWorkflowCapabilities", kTicket, "<req/>"}}},
        {"a job", {{"SubmitJob", "<r>\xc3\xa9</r>"}}, [](RmtJobControl& j) { return j.SubmitJob("<intent>\xc3\xa9</intent>", true); },
         "<r>\xc3\xa9</r>", {{"service", "SubmitJob", kTicket, "<intent>\xc3\xa9</intent>"}}},
        {"a job's status", {{"QueryJobStatus", "<i/>"}}, [](RmtJobControl& j) { return j.QueryJobStatus("urn:job<1>", true); },
         "<i/>", {{"service", "QueryJobStatus", kTicket, query}}},
        {"a cancel", {}, [](RmtJobControl& j) { j.CancelJob("urn:job<1>", "stop & go", true); return std::string(); }, "",
         {{"service", "CancelJob", kTicket, cancel}}},
        {"an end of job", {}, [](RmtJobControl& j) { j.EndJob("<end/>", true); return std::string(); }, "",
         {{"service", "EndJob", kTicket, "<end/>"}}},
        {"device data, as UTF-8", {{"GetData", "<xdm>\xe2\x82\xac \xf0\x9f\x96\xa8</xdm>"}, {"GetData.exception", "<why/>"}},
         [](RmtJobControl& j) { return ReadWithInfo(j, "/a/b", "x=urn:x"); },
         "<xdm>\xe2\x82\xac \xf0\x9f\x96\xa8</xdm>|<why/>", {{"service", "GetData", kTicket, "/a/b", "x=urn:x", "(null)"}}},
        {"a write with details", {{"SetData", "<done/>"}},
         [](RmtJobControl& j) {
             BSTR result = nullptr;
             bool ok = j.SetData("<set/>", true, &result, true);
             std::string out = (ok ? "true|" : "false|") + Str(result);
             SysFreeString(result);
             return out;
         },
         "true|<done/>", {{"service", "SetData", kTicket, "<set/>", "(null)", "(null)"}}},
        {"a write without details or result", {},
         [](RmtJobControl& j) { return std::string(j.SetData("<set/>", false, nullptr, true) ? "true" : "false"); }, "true",
         {{"service", "SetData", kTicket, "<set/>", "(none)", "(none)"}}},
        {"what may be written", {{"GetSettable", "<settable/>"}}, [](RmtJobControl& j) { return j.GetSettable(true); },
         "<settable/>", {{"service", "GetSettable", kTicket}}},
        {"event capabilities", {{"GetEventCapabilities", "<ec/>"}},
         [](RmtJobControl& j) { BSTR info = nullptr; return j.GetEventCapabilities(&info); }, "<ec/>",
         {{"service", "GetEventCapabilities", kTicket, "(null)"}}},
        {"events subscribed", {{"SubscribeForEvents", "<SubscriptionResults/>"}},
         [](RmtJobControl& j) { BSTR info = nullptr; return j.SubscribeForEvents("<EventSubscription/>", &info); },
         "<SubscriptionResults/>", {{"service", "SubscribeForEvents", kTicket, "<EventSubscription/>", "(null)"}}},
        {"a renewal", {}, [](RmtJobControl& j) { BSTR info = nullptr; return std::string(j.Resubscribe("d1", "PT1H", &info) ? "true" : "false"); },
         "true", {{"service", "Resubscribe", kTicket, "d1", "PT1H", "(null)"}}},
        {"events unsubscribed", {}, [](RmtJobControl& j) { return std::string(j.UnsubscribeForEvents("d1", nullptr) ? "true" : "false"); },
         "true", {{"service", "UnsubscribeForEvents", kTicket, "d1", "(none)"}}},
        {"a subscription", {{"Subscribe", "sub-1"}},
         [](RmtJobControl& j) { return j.Subscribe("<si/>", "<fp/>", "progID:X"); }, "sub-1",
         {{"service", "Subscribe", "<si/>", "<fp/>", "progID:X", kTicket}}},
        {"its end", {}, [](RmtJobControl& j) { j.Unsubscribe("sub-1"); return std::string(); }, "",
         {{"service", "Unsubscribe", "sub-1", kTicket}}},
        {"the supported events", {{"GetSupportedEvents", "<L><Event>e1</Event><Event></Event><Event>a&lt;b</Event></L>"}},
         [](RmtJobControl& j) { return List(j.GetSupportedEvents()); }, "e1|a<b", {{"service", "GetSupportedEvents", kTicket}}},
        {"no supported events", {{"GetSupportedEvents", "<L/>"}}, [](RmtJobControl& j) { return List(j.GetSupportedEvents()); }, "",
         {{"service", "GetSupportedEvents", kTicket}}},
        {"an event's properties", {{"GetEventProperties", "<P><EventProperty>p1</EventProperty><EventProperty>p2</EventProperty></P>"}},
         [](RmtJobControl& j) { return List(j.GetEventProperties("e1")); }, "p1|p2",
         {{"service", "GetEventProperties", "e1", kTicket}}},
        {"another session ID", {}, [](RmtJobControl& j) { j.SetSessionID("s<2>"); return j.GetSettable(true); }, "",
         {{"service", "GetSettable", "<SessionID>s&lt;2&gt;</SessionID>"}}},
        {"the session ends", {}, [](RmtJobControl& j) { j.EndSession(); return j.SubmitJob("<i/>", true); }, "",
         {{"service", "EndSession", "<SessionID>s&lt;2&gt;</SessionID>"}}},
    });
    jc.reset();
    EXPECT_EQ(std::vector<Call>{}, record_->Take());
}

TEST_F(WssTransportTest, ALostSessionIsRenewedOnceWhereTheOperationAllowsIt) {
    const std::string s2 = "<SessionID>s2</SessionID>";
    const std::vector<std::pair<std::string, std::string>> renewed = {
        {"StartSession", "<StartSessionResult><SessionID>s2</SessionID></StartSessionResult>"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> a) { a.insert(a.end(), renewed.begin(), renewed.end()); return a; };
    const Call end1 = {"service", "EndSession", kTicket}, start = {"service", "StartSession", kGuestRequest};
    const OpCase cases[] = {
        {"twice lost: one new session, then nothing", with({{"SubmitJob.hr", "C4020002"}, {"SubmitJob", "<r/>"}}),
         [](RmtJobControl& j) { return j.SubmitJob("<i/>", true); }, "",
         {{"service", "SubmitJob", kTicket, "<i/>"}, start, end1, {"service", "SubmitJob", s2, "<i/>"}}},
        {"lost once: the second try answers", with({{"SubmitJob.hr", "C4020002 0"}, {"SubmitJob", "<r/>"}}),
         [](RmtJobControl& j) { return j.SubmitJob("<i/>", true); }, "<r/>",
         {{"service", "SubmitJob", kTicket, "<i/>"}, start, end1, {"service", "SubmitJob", s2, "<i/>"}}},
        {"a write lost once", with({{"SetData.hr", "C4020002 0"}}),
         [](RmtJobControl& j) { return std::string(j.SetData("<s/>", false, nullptr, true) ? "true" : "false"); }, "true",
         {{"service", "SetData", kTicket, "<s/>", "(none)", "(none)"}, start, end1, {"service", "SetData", s2, "<s/>", "(none)", "(none)"}}},
        {"a read lost once, with exception information each time",
         with({{"GetData.hr", "C4020002 0"}, {"GetData", "<xdm/>"}, {"GetData.exception", "<why/>"}}),
         [](RmtJobControl& j) { return ReadWithInfo(j, "/a", ""); },
         "<xdm/>|<why/>",
         {{"service", "GetData", kTicket, "/a", "", "(null)"}, start, end1, {"service", "GetData", s2, "/a", "", "(null)"}}},
        {"a write lost once, with a result each time", with({{"SetData.hr", "C4020002 0"}, {"SetData", "<r/>"}}),
         [](RmtJobControl& j) {
             BSTR result = nullptr;
             bool ok = j.SetData("<s/>", true, &result, true);
             std::string out = (ok ? "true|" : "false|") + Str(result);
             SysFreeString(result);
             return out;
         },
         "true|<r/>",
         {{"service", "SetData", kTicket, "<s/>", "(null)", "(null)"}, start, end1, {"service", "SetData", s2, "<s/>", "(null)", "(null)"}}},
        {"no retry asked", with({{"GetData.hr", "C4020002"}}),
         [](RmtJobControl& j) { return j.GetData("/a", "", nullptr, false); }, "", {{"service", "GetData", kTicket, "/a", "", "(none)"}}},
        {"a service failure is not retried", with({{"GetSettable.hr", "C4020003"}, {"GetSettable", "<s/>"}}),
         [](RmtJobControl& j) { return j.GetSettable(true); }, "", {{"service", "GetSettable", kTicket}}},
        {"an end of job the service does not do", with({{"EndJob.hr", "80004001"}}),
         [](RmtJobControl& j) { j.EndJob("<e/>", true); return std::string(); }, "", {{"service", "EndJob", kTicket, "<e/>"}}},
        {"event access is never retried", with({{"Resubscribe.hr", "C4020002"}}),
         [](RmtJobControl& j) { return std::string(j.Resubscribe("d", "PT1M", nullptr) ? "true" : "false"); }, "false",
         {{"service", "Resubscribe", kTicket, "d", "PT1M", "(none)"}}},
        {"an unsubscribe lost once returns normally", with({{"Unsubscribe.hr", "C4020002 0"}}),
         [](RmtJobControl& j) { j.Unsubscribe("u1"); return std::string("returned"); }, "returned",
         {{"service", "Unsubscribe", "u1", kTicket}, start, end1, kGetService, {"service", "Unsubscribe", "u1", s2}}},
        {"a subscription lost twice throws", with({{"Subscribe.hr", "C4020002"}, {"Subscribe", "x"}}),
         [](RmtJobControl& j) { return Thrown([&] { j.Subscribe("<si/>", "", "c"); }); },
         "WSSBase::Subscribe(), Subscribe got SessionException, last try.",
         {{"service", "Subscribe", "<si/>", "", "c", kTicket}, start, end1, kGetService, {"service", "Subscribe", "<si/>", "", "c", s2}}},
        {"a subscription the service refuses", with({{"Subscribe.hr", "1"}}),
         [](RmtJobControl& j) { return Thrown([&] { j.Subscribe("", "", ""); }); },
         "WSSBase::Subscribe(), Subscribe got an error", {{"service", "Subscribe", "", "", "", kTicket}}},
        {"supported events the service fails", with({{"GetSupportedEvents.hr", "C4020003"}}),
         [](RmtJobControl& j) {
             try {
                 j.GetSupportedEvents();
             } catch (const CPException& e) {
                 return std::string(e.what()) + "|" + std::to_string(e.code() == static_cast<HRESULT>(0xC4020003));
             }
             return std::string("no exception");
         },
         "WSSBase::GetSupportedEvents(), GetSupportedEvents failed|1", {{"service", "GetSupportedEvents", kTicket}}},
        {"an event list that is no document", with({{"GetEventProperties", "/etc/passwd"}}),
         [](RmtJobControl& j) { return Thrown([&] { delete j.GetEventProperties("e"); }); },
         "WSSBase::GetEventProperties(), GetEventProperties failed", {{"service", "GetEventProperties", "e", kTicket}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record_->Clear();
        auto jc = Make();
        for (auto& [op, answer] : c.answers) record_->Answer(op, answer);
        EXPECT_EQ(c.out, c.call(*jc));
        EXPECT_EQ(c.calls, record_->Take());
        record_->Clear();
        jc.reset();
        record_->Take();
    }
}

TEST_F(WssTransportTest, WithoutASessionNoOperationReachesTheService) {
    auto jc = Make(false);
    BSTR info = nullptr, result = nullptr;
    EXPECT_EQ("", jc->GetWorkflowCapabilities("<r/>", true));
    EXPECT_EQ("", jc->SubmitJob("<i/>", true));
    EXPECT_EQ("", jc->QueryJobStatus("j", true));
    jc->CancelJob("j", "m", true);
    jc->EndJob("<e/>", true);
    EXPECT_EQ("", jc->GetData("/a", "", &info, true));
    EXPECT_FALSE(jc->SetData("<s/>", true, &result, true));
    EXPECT_EQ("", jc->GetSettable(true));
    EXPECT_EQ("", jc->GetEventCapabilities(&info));
    EXPECT_EQ("", jc->SubscribeForEvents("<s/>", &info));
    EXPECT_FALSE(jc->Resubscribe("d", "PT1M", &info));
    EXPECT_FALSE(jc->UnsubscribeForEvents("d", &info));
    EXPECT_THROW(jc->EndSession(), CPException);
    EXPECT_EQ(nullptr, info);
    EXPECT_EQ(nullptr, result);
    jc.reset();
    EXPECT_EQ(std::vector<Call>{}, record_->Take());
}

TEST_F(WssTransportTest, SubscriptionsWithoutASessionOpenOne) {
    const Call start = {"service", "StartSession", kGuestRequest};
    struct Case {
        const char* what;
        std::function<std::string(RmtJobControl&)> call;
        Call served;
    } cases[] = {
        {"a subscription", [](RmtJobControl& j) { return j.Subscribe("<si/>", "<fp/>", "c"); },
         {"service", "Subscribe", "<si/>", "<fp/>", "c", kTicket}},
        {"its end", [](RmtJobControl& j) { j.Unsubscribe("u1"); return std::string("sub-1"); }, {"service", "Unsubscribe", "u1", kTicket}},
        {"the supported events", [](RmtJobControl& j) { return List(j.GetSupportedEvents()); }, {"service", "GetSupportedEvents", kTicket}},
        {"an event's properties", [](RmtJobControl& j) { return List(j.GetEventProperties("e")); },
         {"service", "GetEventProperties", "e", kTicket}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record_->Clear();
        record_->Answer("Subscribe", "sub-1");
        record_->Answer("GetSupportedEvents", "<L><Event>sub-1</Event></L>");
        record_->Answer("GetEventProperties", "<L><EventProperty>sub-1</EventProperty></L>");
        auto jc = Make(false);
        EXPECT_EQ("sub-1", c.call(*jc));
        EXPECT_EQ((std::vector<Call>{start, c.served}), record_->Take());
        jc.reset();
        // The session it opened ends with the object.
        EXPECT_EQ((std::vector<Call>{{"service", "EndSession", kTicket}}), record_->Take());
    }
    // Without a user name no session opens, and nothing reaches the service.
    unsetenv("WF_USERNAME");
    record_->Clear();
    auto jc = Make(false);
    EXPECT_THROW(jc->Subscribe("", "", ""), CPException);
    EXPECT_THROW(jc->Unsubscribe("u"), CPException);
    EXPECT_THROW(jc->GetSupportedEvents(), CPException);
    for (const auto& call : record_->Take()) EXPECT_EQ("GetCachedUserName", call.at(1));
}

TEST_F(WssTransportTest, SessionStartsAskWithTheUsersAccountOrAsTheGuest) {
    const std::string path = qv::crypto::ProtectedFolder() + "/" + wssjobs::kCredentialsFile;
    ASSERT_TRUE(qv::test::WriteFile(root() + "/secret.txt", "secret"));
    const std::string entity = "<!DOCTYPE StartSessionResult [<!ENTITY x SYSTEM \"file://" + root() +
                               "/secret.txt\">]><StartSessionResult><SessionID>&x;</SessionID></StartSessionResult>";
    struct Case {
        const char* what;
        const char* settings;  // null: none
        const char* user;      // WF_USERNAME, null: unset (and the controller has no name)
        const char* ticket;    // the service's session ticket, null: the fixture's own
        std::string id;
        std::vector<Call> calls;
        std::string nextCall;  // what a following SubmitJob sends as its ticket, empty: nothing
    } cases[] = {
        {"the guest", nullptr, "tester", nullptr, "s1", {{"service", "StartSession", kGuestRequest}}, kTicket},
        {"the user's account, escaped", "UserName=a<b>\nPassword=p&w\n", "tester", nullptr, "s1",
         {{"service", "StartSession",
           "<RequestTicket><RequestedCredentials><UserNameToken>a&lt;b&gt;</UserNameToken><Password>p&amp;w</Password>"
           "</RequestedCredentials><RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage><RequestedLanguage>en-UK"
           "</RequestedLanguage><RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole><RequestedRole>Guest</RequestedRole>"
           "</RequestTicket>"}},
         kTicket},
        {"no user name anywhere", nullptr, nullptr, nullptr, "", {{"service", "GetCachedUserName"}}, ""},
        {"a ticket without an ID", nullptr, "tester", "<StartSessionResult/>", "", {{"service", "StartSession", kGuestRequest}}, ""},
        {"a ticket naming a file", nullptr, "tester", "/etc/hosts", "", {{"service", "StartSession", kGuestRequest}}, ""},
        {"a ticket with an external entity", nullptr, "tester", entity.c_str(), "", {{"service", "StartSession", kGuestRequest}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        if (c.settings) {
            std::string text = c.settings;
            ASSERT_TRUE(qv::crypto::WriteProtectedFile(wssjobs::kCredentialsFile,
                                                       qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        }
        if (c.user) {
            setenv("WF_USERNAME", c.user, 1);
        } else {
            unsetenv("WF_USERNAME");
        }
        record_->Clear();
        if (c.ticket) record_->Answer("StartSession", c.ticket);
        auto jc = Make(false);
        EXPECT_EQ(c.id, jc->StartSession());
        EXPECT_EQ(c.calls, record_->Take());
        jc->SubmitJob("<i/>", true);
        auto after = record_->Take();
        std::vector<Call> next;
        if (!c.nextCall.empty()) next.push_back({"service", "SubmitJob", c.nextCall, "<i/>"});
        EXPECT_EQ(next, after);
        jc.reset();
        record_->Take();
    }
    std::remove(path.c_str());
}

TEST_F(WssTransportTest, AnObjectThatCannotReachItsServiceSaysSo) {
    demaker_(nullptr);
    demaker_(maker_());
    EXPECT_EQ(std::vector<Call>{}, record_->Take());
    struct Case {
        const char* what;
        std::string uri;
        const char* getService;  // the synthesizer's result, null: success
        size_t serviceCalls;
    } cases[] = {
        {"one piece", "svc1", nullptr, 0},
        {"a leading slash only", "/svc1", nullptr, 0},
        {"a trailing slash only", "svc1/", nullptr, 0},
        {"the synthesizer fails", kURI, "80004005", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record_->Clear();
        if (c.getService) record_->Answer("GetService.hr", c.getService);
        std::unique_ptr<RmtJobControl, RmtDemakerFn> jc(maker_(), demaker_);
        try {
            jc->Initialize(c.uri, RmtSessionInfo{});
            ADD_FAILURE() << "no exception";
        } catch (const CPException& e) {
            EXPECT_EQ(E_FAIL, e.code());
            EXPECT_STREQ("WSSJobControl::Initialize() failed!", e.what());
        }
        EXPECT_EQ(c.serviceCalls, record_->Take().size());
        EXPECT_EQ("", jc->StartSession());
        EXPECT_EQ("", jc->SubmitJob("<i/>", true));
        jc.reset();
        EXPECT_EQ(std::vector<Call>{}, record_->Take());
    }
}

}  // namespace
}  // namespace wsstest
