// The SOAP job-control transport as the agent's factory makes it, through
// maker and demaker, against the simulated printer on loopback: each
// operation with the messages the printer recorded, the retry after a lost
// session, the answers that must fail, and the printer's bad answer modes
// within short time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseSoap.h"
#include "RmtJobControl.h"
#include "common/CPException.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "jcsim_control.h"
#include "peer.h"
#include "qvtest.h"
#include "thrown.h"

namespace {

using Clock = std::chrono::steady_clock;
using Object = std::unique_ptr<RmtJobControl, RmtDemakerFn>;

const char kDd[] = "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";
const char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\SoapJobs";

const auto& Control = qv::test::SimControl;

// One recorded message: path, action, header session id, body element, body.
struct Message {
    std::string path, action, session, element, body;
};

std::vector<Message> Messages(int port) {
    std::vector<Message> out;
    for (auto f : qv::test::SimTable(Control(port, "messages"))) {
        f.resize(6);
        out.push_back({f[0], f[1], f[2], f[3], f[5]});
    }
    Control(port, "clear");
    return out;
}

std::string Actions(const std::vector<Message>& messages) {
    std::string out;
    for (const auto& m : messages) out += (out.empty() ? "" : " ") + m.action;
    return out;
}

using qv::test::Thrown;

void SetDword(const char* name, DWORD value) {
    HKEY key = RegistryCreateKey(kSettingsKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

class SoapJobsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        const std::string folder = MakeDir("printer");
        ASSERT_TRUE(qv::test::WriteFile(folder + "/device.xml",
                                        std::string("<x:DeviceInformation xmlns:x=\"") + kDd +
                                            "\"><x:SerialNumber>CN12345678</x:SerialNumber>"
                                            "<x:Location>Lab</x:Location></x:DeviceInformation>"));
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0", "--device", folder + "/device.xml"}));
        port_ = sim_.port();
        base_ = "http://127.0.0.1:" + std::to_string(port_) + "/BaseService";
        data_ = "http://127.0.0.1:" + std::to_string(port_) + "/xdm/ixa/IXDMAccessSet.asmx";
        for (const char* t : {"ConnectTimeoutMs", "SendTimeoutMs", "ReceiveTimeoutMs"}) SetDword(t, 1500);
        module_ = LoadLibraryA(qv::test::ModulePath("qvliSoapJobs").c_str());
        ASSERT_TRUE(module_);
        maker_ = reinterpret_cast<RmtMakerFn>(GetProcAddress(module_, "maker"));
        demaker_ = reinterpret_cast<RmtDemakerFn>(GetProcAddress(module_, "demaker"));
        renew_ = reinterpret_cast<RmtRenewFn>(GetProcAddress(module_, "renew"));
        ASSERT_TRUE(maker_ && demaker_ && renew_);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        RootTest::TearDown();
    }
    Object Make(const std::string& url) {
        Object jc(maker_(), demaker_);
        EXPECT_TRUE(jc);
        jc->Initialize(url, RmtSessionInfo{});
        return jc;
    }
    std::string Prefixes() const {
        return std::string("<Prefixes><PrefixMap><Prefix>d</Prefix><URL>") + kDd + "</URL></PrefixMap></Prefixes>";
    }

    qv::test::PeerProcess sim_;
    int port_ = 0;
    std::string base_, data_;
    HMODULE module_ = nullptr;
    RmtMakerFn maker_ = nullptr;
    RmtDemakerFn demaker_ = nullptr;
    RmtRenewFn renew_ = nullptr;
};

TEST(SoapJobsText, CommaListsLanguagesAndServiceHosts) {
    std::vector<std::string> list;
    soapjobs::SplitCommaList("en-US,,de-DE,", list);
    soapjobs::SplitCommaList("", list);
    EXPECT_EQ((std::vector<std::string>{"en-US", "de-DE"}), list);
    EXPECT_EQ("en-US", soapjobs::SessionLanguage("en-us"));
    EXPECT_EQ("de-DE", soapjobs::SessionLanguage("de"));
    struct {
        const char* url;
        const char* host;
    } hosts[] = {{"http://10.1.2.3:8080/BaseService", "10.1.2.3"},
                 {"qvpudcs://TCP~10.0.0.9~80/BaseService", "10.0.0.9"},
                 {"qvpudcs://BIDI~printer.local~9100/x", "printer.local"},
                 {"not a url", ""}};
    for (const auto& h : hosts) EXPECT_EQ(h.host, soapjobs::ServiceHost(h.url)) << h.url;
}

TEST_F(SoapJobsTest, PlaceholderSlotsAnswerAtOnce) {
    demaker_(nullptr);
    Object jc = Make(base_);
    RmtJobControl& t = *jc;
    EXPECT_EQ("not implemented", t.GetWorkflowCapabilities("x", true));
    EXPECT_EQ("not implemented", t.SubmitJob("x", true));
    EXPECT_EQ("not implemented", t.QueryJobStatus("x", true));
    EXPECT_EQ("not implemented", t.GetEventCapabilities(nullptr));
    EXPECT_EQ(nullptr, t.GetEventProperties("all"));
    t.CancelJob("a", "b", true);
    t.EndJob("a", true);
    // Nothing reached the printer, and ending without a session sends nothing.
    t.EndSession();
    jc.reset();
    EXPECT_TRUE(Messages(port_).empty());
}

TEST_F(SoapJobsTest, EveryOperationSendsItsMessageWithTheSession) {
    setenv("PUVELK_SOAP_SERVICE_PORT", "4321", 1);
    RegCloseKey(RegistryCreateKey("SOFTWARE\\Corvanne\\Tessaly\\Lang", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE));
    ASSERT_TRUE(RegistrySetString("SOFTWARE\\Corvanne\\Tessaly\\Lang", "", "de-de", HKEY_LOCAL_MACHINE));
    Object jc = Make(base_);
    const std::string id = jc->StartSession();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ("StartSession Failed!!!", Thrown([&] { jc->StartSession(); }));  // one is open
    std::unique_ptr<RemoteArray> events(jc->GetSupportedEvents());
    ASSERT_TRUE(events);
    ASSERT_EQ(3, events->Count());
    EXPECT_EQ("ServiceStateChange", events->Strings()[0]);
    const std::string sub = jc->Subscribe(
        "<SubscriptionInfo><EventName>Job</EventName><ClientCookie>c1</ClientCookie>"
        "<ReliabilityOption>PersistentRetry</ReliabilityOption></SubscriptionInfo>",
        "<F><FilterOn><Name>N1</Name><Value>V1</Value></FilterOn><FilterOn><Value>V2</Value></FilterOn>"
        "<FilterOn><Name>N3</Name><Value>V3</Value></FilterOn></F>",
        "progID:Consumer");
    EXPECT_FALSE(sub.empty());
    const std::string subs = Control(port_, "subscriptions");
    EXPECT_NE(std::string::npos, subs.find("progID:ConsumerCliCook:c1\thttp://127.0.0.1:4321/EventCallback")) << subs;
    jc->Unsubscribe(sub);
    jc->EndSession();
    jc->EndSession();  // no session: nothing sent

    const auto m = Messages(port_);
    EXPECT_EQ("StartSession GetSupportedEvents Subscribe Unsubscribe EndSession", Actions(m));
    ASSERT_EQ(5u, m.size());
    EXPECT_EQ("", m[0].session);
    EXPECT_NE(std::string::npos, m[0].body.find("<bsi:UserNameToken>guest</bsi:UserNameToken>")) << m[0].body;
    EXPECT_NE(std::string::npos, m[0].body.find("(blank)")) << m[0].body;
    EXPECT_NE(std::string::npos, m[0].body.find("<bsi:RequestedLanguage>de-DE</bsi:RequestedLanguage>")) << m[0].body;
    EXPECT_EQ(std::string::npos, m[0].body.find("RequestedRole")) << m[0].body;
    for (size_t i = 1; i < m.size(); ++i) {
        EXPECT_EQ(id, m[i].session) << m[i].action;
        EXPECT_EQ("/BaseService", m[i].path);
    }
    EXPECT_NE(std::string::npos, m[2].body.find("<bsi:ReliabilityOption>PersistentRetry</bsi:ReliabilityOption>"));
    // Pairs by element: the FilterOn without a Name is left out, not shifted.
    EXPECT_NE(std::string::npos, m[2].body.find("<bsi:FilterOn><bsi:Name>N1</bsi:Name><bsi:Value>V1</bsi:Value></bsi:FilterOn>"
                                                "<bsi:FilterOn><bsi:Name>N3</bsi:Name><bsi:Value>V3</bsi:Value></bsi:FilterOn>"))
        << m[2].body;
    EXPECT_EQ("Unsubscribe Failed!!!", Thrown([&] { jc->Unsubscribe(""); }));
    unsetenv("PUVELK_SOAP_SERVICE_PORT");
}

TEST_F(SoapJobsTest, DeviceDataAtTheDeviceDataAddress) {
    Object jc = Make(data_);
    EXPECT_EQ(std::string("<x:SerialNumber xmlns:x=\"") + kDd + "\">CN12345678</x:SerialNumber>",
              jc->GetData("/d:DeviceInformation/d:SerialNumber", Prefixes(), nullptr, true));
    // A PrefixMap without its URL is skipped; the next one keeps its own pair.
    EXPECT_EQ("Lab", jc->GetData("string(/d:DeviceInformation/d:Location)",
                                 std::string("<Prefixes><PrefixMap><Prefix>z</Prefix></PrefixMap><PrefixMap><Prefix>d</Prefix><URL>") +
                                     kDd + "</URL></PrefixMap></Prefixes>",
                                 nullptr, true));
    EXPECT_EQ("Get Data Failed!!!", Thrown([&] { jc->GetData("/x", "<not xml", nullptr, true); }));
    const std::string set = std::string("<Set xmlns:d=\"") + kDd +
                            "\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>Room 4</Value></Item></Set>";
    EXPECT_TRUE(jc->SetData(set, true, nullptr, true));
    EXPECT_NE(std::string::npos, jc->GetSettable(true).find("<Settable><Path>")) ;
    // An answer that lists a failed item is a failure.
    const std::string bad = std::string("<Set xmlns:d=\"") + kDd +
                            "\"><Item><Path>/d:DeviceInformation/d:Nowhere</Path><Value>1</Value></Item></Set>";
    EXPECT_EQ("Set Data Failed!!!", Thrown([&] { jc->SetData(bad, true, nullptr, true); }));
    EXPECT_EQ("Set Data Failed!!!", Thrown([&] { jc->SetData("", true, nullptr, true); }));
    const auto m = Messages(port_);
    EXPECT_EQ("StartSession GetData GetData SetData GetSettable SetData", Actions(m));
    ASSERT_EQ(6u, m.size());
    for (const auto& x : m) EXPECT_EQ("/xdm/ixa/IXDMAccessSet.asmx", x.path);
    EXPECT_EQ(1u, m[2].body.find("GetData") == std::string::npos ? 0u : 1u);
    EXPECT_EQ(std::string::npos, m[2].body.find("<Prefix>z</Prefix>")) << m[2].body;
    EXPECT_NE(std::string::npos, m[3].body.find("<XDM_Document><Set ")) << m[3].body;
    // The object started its session itself, so its end ends it.
    jc.reset();
    EXPECT_EQ("EndSession", Actions(Messages(port_)));
}

TEST_F(SoapJobsTest, ALostSessionIsRestartedOnceAndOnlyARefusedChangeIsSentAgain) {
    Object jc = Make(data_);
    jc->StartSession();
    Messages(port_);
    const std::string set = std::string("<Set xmlns:d=\"") + kDd +
                            "\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>Hall</Value></Item></Set>";
    struct Case {
        const char* mode;
        std::function<void()> call;
        const char* actions;
        const char* failure;  // null: succeeds
    } cases[] = {
        {"expire", [&] { jc->GetData("string(/d:DeviceInformation/d:Location)", Prefixes(), nullptr, true); },
         "GetData EndSession StartSession GetData", nullptr},
        {"expire", [&] { jc->SetData(set, false, nullptr, true); }, "SetData EndSession StartSession SetData", nullptr},
        // A fault that is not the session's: the change may have been made.
        // The restart's two StartSession attempts fail in the same mode.
        {"fault", [&] { jc->SetData(set, false, nullptr, true); }, "SetData", "Set Data Failed!!!"},
        {"fault", [&] { jc->GetSettable(true); }, "GetSettable EndSession StartSession StartSession", "Get Settable Failed!!!"},
    };
    for (const auto& c : cases) {
        Control(port_, std::string("mode ") + c.mode);
        const std::string thrown = Thrown(c.call);
        Control(port_, "mode normal");
        EXPECT_EQ(c.failure ? c.failure : "no exception", thrown) << c.mode << " " << c.actions;
        EXPECT_EQ(c.actions, Actions(Messages(port_))) << c.mode;
        if (c.failure) {
            jc->EndSession();
            jc->StartSession();
            Messages(port_);
        }
    }
}

// Answers a printer may give: the response among other body elements or
// missing, and a session fault whose detail is in a namespace of its own.
TEST_F(SoapJobsTest, DeviceDataAnswersAreFoundAmongOtherElements) {
    Object jc = Make(data_);
    jc->StartSession();
    Messages(port_);
    const std::string other = "<x:Note xmlns:x=\"urn:other\" x:n=\"1\">a<x:b/></x:Note>";
    const std::string data = "<ixagd:GetDataResponse><GetDataResult>Hall</GetDataResult></ixagd:GetDataResponse>";
    const std::string set = "<ixasd:SetDataResponse><SetDataResult><Results/></SetDataResult></ixasd:SetDataResponse>";
    const std::string settable =
        "<ixags:GetSettableResponse><GetSettableResult><Settable><Path>/p</Path></Settable></GetSettableResult>"
        "</ixags:GetSettableResponse>";
    const std::string sessionFault =
        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>InvalidSessionID</faultstring><detail>"
        "<q:SessionException xmlns:q=\"urn:printer:faults\"><bsi:SessionException><bsi:Reason>InvalidSessionID"
        "</bsi:Reason><bsi:Severity>Error</bsi:Severity><bsi:Sequence>1</bsi:Sequence><bsi:Cleared>false"
        "</bsi:Cleared></bsi:SessionException></q:SessionException></detail></SOAP-ENV:Fault>";
    const std::string change = std::string("<Set xmlns:d=\"") + kDd +
                               "\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>Hall</Value></Item></Set>";
    const std::function<std::string()> getData = [&] {
        return jc->GetData("string(/d:DeviceInformation/d:Location)", Prefixes(), nullptr, true);
    };
    const std::function<std::string()> setData = [&] {
        return jc->SetData(change, true, nullptr, true) ? "set" : "no";
    };
    const std::function<std::string()> getSettable = [&] { return jc->GetSettable(true); };
    struct Case {
        const char* what;
        std::string body;
        const std::function<std::string()>& call;
        const char* result;  // within the call's result
        const char* actions;
    } cases[] = {
        {"data after another element", other + data, getData, "Hall", "GetData"},
        {"data after two elements", other + "<y/>" + data + other, getData, "Hall", "GetData"},
        {"data missing", other, getData, "", "GetData"},
        {"data with long references",
         "<ixagd:GetDataResponse><GetDataResult>&#x00048;all&#x1F600;</GetDataResult></ixagd:GetDataResponse>", getData,
         "Hall\xF0\x9F\x98\x80", "GetData"},
        {"empty body", "", getData, "", "GetData"},
        {"set after another element", other + set, setData, "set", "SetData"},
        {"set missing", "", setData, "set", "SetData"},
        {"settable after another element", other + settable, getSettable, "<Settable><Path>/p</Path></Settable>",
         "GetSettable"},
        {"settable missing", other, getSettable, "", "GetSettable"},
        {"qualified session fault", sessionFault, setData, "set", "SetData EndSession StartSession SetData"},
    };
    for (const Case& c : cases) {
        Control(port_, "answer " + c.body);
        std::string got;
        EXPECT_EQ("no exception", Thrown([&] { got = c.call(); })) << c.what;
        Control(port_, "mode normal");
        if (*c.result)
            EXPECT_NE(std::string::npos, got.find(c.result)) << c.what << ": " << got;
        else
            EXPECT_EQ("", got) << c.what;
        EXPECT_EQ(c.actions, Actions(Messages(port_))) << c.what;
    }
}

TEST_F(SoapJobsTest, BadAnswersEndWithinTheTimeOuts) {
    Object jc = Make(data_);
    for (const char* mode : {"slow 4000", "broken", "endless", "drop", "fault"}) {
        jc->EndSession();
        jc->StartSession();
        Control(port_, std::string("mode ") + mode);
        const auto start = Clock::now();
        // The call, the restart's EndSession and StartSession all meet the mode.
        EXPECT_EQ("Get Data Failed!!!", Thrown([&] { jc->GetData("/d:DeviceInformation", Prefixes(), nullptr, true); }))
            << mode;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 12) << mode;
        Control(port_, "mode normal");
    }
}

// The object with its context in view.
class Probe : public soapjobs::IXDMAccessSoap {
public:
    using IBaseSoap::Context;
};

TEST_F(SoapJobsTest, EachReplyIsFreedOnceItsResultIsOut) {
    Probe probe;
    probe.Initialize(data_, RmtSessionInfo{});
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ("Lab", probe.GetData("string(/d:DeviceInformation/d:Location)", Prefixes(), nullptr, true));
        ASSERT_FALSE(probe.GetSettable(true).empty());
        // Nothing of the answers stays in the context, nor points into it.
        ASSERT_EQ(nullptr, probe.Context()->alist) << i;
        ASSERT_EQ(nullptr, probe.Context()->clist) << i;
        ASSERT_EQ(nullptr, probe.Context()->header) << i;
    }
}

TEST_F(SoapJobsTest, ASessionAnswerWithoutATicketIsAFailure) {
    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:bsi=\"http://schemas.qv-imaging.example/schemas/imaging/con/bsi/2003/08/21\"><SOAP-ENV:Body>"
        "<bsi:StartSessionResponse/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    qv::test::RawListener peer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                               1, false, true);
    Object jc = Make("http://127.0.0.1:" + std::to_string(peer.port()) + "/BaseService");
    EXPECT_EQ("StartSession Failed!!!", Thrown([&] { jc->StartSession(); }));
    EXPECT_EQ(2, peer.Connections());
    // No session was kept: the next operation asks for one again.
    EXPECT_EQ("StartSession Failed!!!", Thrown([&] { jc->GetSupportedEvents(); }));
}

TEST_F(SoapJobsTest, RenewEndsTheOwnSessionAndKeepsTheObject) {
    Object jc = Make(base_);
    const std::string first = jc->StartSession();
    EXPECT_TRUE(renew_(jc.get()));
    const std::string second = jc->StartSession();
    EXPECT_NE(first, second);
    EXPECT_EQ("StartSession EndSession StartSession", Actions(Messages(port_)));
}

TEST_F(SoapJobsTest, ACallerSessionInfoIsNotEndedByTheObject) {
    qv::ComPtr<ISessionInfoWrapper> info;
    ASSERT_EQ(S_OK, qv::CreateByProgId(PROGID_SessionInfoWrapper, info));
    {
        Object jc(maker_(), demaker_);
        jc->Initialize(base_, RmtSessionInfo{info.get(), true});
        jc->StartSession();
    }
    qv::Bstr id, roles;
    info->GetSessionID(id.put());
    info->GetRoles(roles.put());
    EXPECT_FALSE(id.utf8().empty());
    EXPECT_EQ("Guest", roles.utf8());
    EXPECT_EQ("StartSession", Actions(Messages(port_)));
}

}  // namespace
