// The workflow service on real processes: the synthesizer in the component
// host makes one service per service id and address; sessions open and end
// with the role the installation's credentials grant; device data is read
// through the service, the description and the fixture accessor; event
// subscriptions reach the event manager through the fixture job handler.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <thread>
#include "DataType.h"
#include "Events.h"
#include "HostServices.h"
#include "ICHController.h"
#include "ITicketAgent.h"
#include "WFService.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "component_host.h"
#include "crypto/crypto.h"
#include "workflow_fixture.h"
#include "workflow_values.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

constexpr HRESULT kAuthorizationFailed = static_cast<HRESULT>(0xC4020001);
constexpr HRESULT kInvalidSession = static_cast<HRESULT>(0xC4020002);
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0xC4020003);
constexpr const char* kSettings = workflowtest::kServiceSettingsKey;

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;

// A device whose address holds "/", one accessor, and two services: one
// with the fixture job handler, one without a handler.
const std::u16string kWfd =
    workflowtest::kNetDeviceHead +
    u"<Services><Service id='print'><Session><Languages><Language default='true'>en-US</Language>"
    u"<Language>en-UK</Language></Languages></Session><Handlers><Handler><Module>"
    u"<Executable>QvTest.FlowJobHandler</Executable><ConnectionType name='NET'/></Module></Handler></Handlers></Service>"
    u"<Service id='scan'><Session><Languages><Language>en-US</Language></Languages></Session></Service>"
    u"<Service id='queue'><Session><Languages><Language>en-US</Language></Languages></Session><Handlers><Handler><Module>"
    u"<Executable>QvTest.FlowJobHandler</Executable><ConnectionType name='NET'/><Init>Queue=q1,Tray=2</Init></Module>"
    u"</Handler></Handlers></Service>"
    u"<Service id='jobs'><Session><Languages><Language>en-US</Language></Languages></Session><Handlers><Handler><Module>"
    u"<Executable>RADIZ.XDMJobHandler</Executable><ConnectionType name='NET'/></Module></Handler></Handlers>"
    u"<Events><Event><Name>Job:Completed</Name><Properties><Name>JobID</Name></Properties></Event>"
    u"<Event><Name>Job:Canceled</Name><Properties><Name>JobID</Name></Properties></Event></Events></Service>"
    u"<Service id='late'><Session><Languages><Language>en-US</Language></Languages></Session><Handlers><Handler><Module>"
    u"<ConnectionType name='NET'/><Executable>QvTest.FlowJobHandler</Executable></Module></Handler></Handlers></Service>"
    u"</Services></WorkflowSynthesizer>";
constexpr char16_t kAddress[] = u"QV5X/NET/http://127.0.0.1/ipp/print";

std::string Record(const std::string& password) {
    const auto salt = qv::crypto::RandomBytes(16);
    const auto hash = qv::crypto::Pbkdf2Sha256(password, salt, 1000, 32);
    return "pbkdf2-sha256$1000$" + qv::crypto::Base64Encode(salt) + "$" + qv::crypto::Base64Encode(hash);
}

std::u16string Between(const std::u16string& doc, const std::u16string& tag) {
    size_t a = doc.find(u"<" + tag + u">"), b = doc.find(u"</" + tag + u">");
    if (a == std::u16string::npos || b == std::u16string::npos) return {};
    a += tag.size() + 2;
    return b > a ? doc.substr(a, b - a) : std::u16string();
}

// The text of the session result's Name, as the DOM reads it.
std::u16string NameOf(const std::u16string& result) {
    auto doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), result)) return u"(not XML)";
    auto name = qv::dom::SelectSingle(doc.get(), u"/StartSessionResult/Name");
    return name ? qv::dom::Text(name.get()) : u"(none)";
}

std::u16string Escaped(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c == u'<') out += u"&lt;";
        else if (c == u'&') out += u"&amp;";
        else out += c;
    }
    return out;
}

std::u16string Request(const std::u16string& user, const std::u16string* password,
                       const std::u16string& languages = u"<RequestedLanguage>en-US</RequestedLanguage>") {
    return u"<RequestTicket><RequestedCredentials><UserNameToken>" + Escaped(user) + u"</UserNameToken>" +
           (password ? u"<Password>" + Escaped(*password) + u"</Password>" : u"") + u"</RequestedCredentials>" +
           languages + u"<RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole></RequestTicket>";
}

class FlowHost : public WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        // Everything is written before the host is registered: a value this
        // process writes after that registration does not reach the host.
        Setting("ServiceAdmin", "Administrator");
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, workflowtest::kServiceCredentialsKey, 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        for (const char* user : {"Administrator", "operator"}) {
            const std::string record = Record("s3cret");
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, user, 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                                                    static_cast<DWORD>(record.size() + 1)));
        }
        RegCloseKey(k);
        if (idleSeconds_) Number("SessionIdleSeconds", idleSeconds_);
        PutDescription(u"qv5x.wfd", kWfd);
        RegisterDevice(u"QV5X", u"http://127.0.0.1/ipp/print", u"NET", u"qv5x.wfd");
        // A description naming a job handler that cannot be created.
        std::u16string missing = kWfd;
        missing.replace(missing.find(u"QvTest.FlowJobHandler"), 21, u"QvTest.NoSuchHandler");
        PutDescription(u"qv6x.wfd", missing);
        RegisterDevice(u"QV6X", u"127.0.0.2", u"NET", u"qv6x.wfd");
        ASSERT_TRUE(qv::test::RegisterComponentHost());
    }
    void TearDown() override {
        synthesizer_ = nullptr;
        qv::test::EndComponentHosts();
        WorkflowTest::TearDown();
    }
    static void Value(const char* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(k);
    }
    static void Setting(const char* name, const char* text) {
        Value(name, REG_SZ, text, static_cast<DWORD>(strlen(text) + 1));
    }
    static void Number(const char* name, DWORD value) { Value(name, REG_DWORD, &value, sizeof value); }
    // The started synthesizer of the host.
    IWFSynthesizer* Synthesizer() {
        if (!synthesizer_) {
            EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer_));
            qv::ComPtr<IGlobalSingle> gs;
            EXPECT_EQ(S_OK, synthesizer_.As(gs));
            if (gs) {
                // S_FALSE without an alert catalogue beside the host.
                EXPECT_TRUE(SUCCEEDED(gs->InitializeGS(Bstr(u""), 1)));
            }
        }
        return synthesizer_.get();
    }
    template <class I> qv::ComPtr<I> Service(const char16_t* id, const char16_t* address = kAddress) {
        qv::ComPtr<IUnknown> s;
        EXPECT_EQ(S_OK, Synthesizer()->GetService(Bstr(id), Bstr(address), s.put())) << qv::ToUtf8(id);
        qv::ComPtr<I> i;
        if (s) {
            EXPECT_EQ(S_OK, s.As(i));
        }
        return i;
    }
    // The session ticket of a new session, the whole result in *result.
    static std::u16string Open(IBase* base, const std::u16string& request, std::u16string* result = nullptr,
                               HRESULT expected = S_OK) {
        Bstr ticket;
        EXPECT_EQ(expected, base->StartSession(Bstr(request), ticket.put()));
        if (result) *result = ticket.str();
        const std::u16string id = Between(ticket.str(), u"SessionID");
        return id.empty() ? std::u16string() : u"<SessionID>" + id + u"</SessionID>";
    }
    static HRESULT Read(IWSSXDMAccess* xdm, const std::u16string& ticket, std::u16string* answer = nullptr) {
        Bstr exception, document;
        HRESULT hr = xdm->GetData(Bstr(ticket), Bstr(u"/xdm:Device/dd:Identity/*"), Bstr(kPrefixes), exception.put(),
                                  document.put());
        if (answer) *answer = document.str();
        return hr;
    }
    qv::ComPtr<IWFSynthesizer> synthesizer_;
    DWORD idleSeconds_ = 0;
    const std::u16string password_ = u"s3cret";
};

TEST_F(FlowHost, OneServicePerIdAndAddressReadsTheDeviceThroughItsDescription) {
    auto base = Service<IBase>(u"print");
    auto again = Service<IWSSXDMAccess>(u"print");
    auto other = Service<IWSSXDMAccess>(u"scan");
    ASSERT_TRUE(base && again && other);
    std::u16string result;
    const std::u16string ticket = Open(base.get(), Request(u"Administrator", &password_), &result);
    ASSERT_FALSE(ticket.empty()) << qv::ToUtf8(result);
    EXPECT_EQ(u"en-US", Between(result, u"SessionLanguage"));
    // The second hand-out is the same service: it knows the session.
    std::u16string answer;
    ASSERT_EQ(S_OK, Read(again.get(), ticket, &answer));
    EXPECT_NE(std::u16string::npos, answer.find(u">SN<")) << qv::ToUtf8(answer);
    EXPECT_NE(std::u16string::npos, answer.find(u">1234<")) << qv::ToUtf8(answer);
    EXPECT_EQ(kInvalidSession, Read(other.get(), ticket));

    qv::ComPtr<IUnknown> none;
    EXPECT_EQ(E_FAIL, Synthesizer()->GetService(Bstr(u"print"), Bstr(u""), none.put()));
    qv::ComPtr<IGlobalSingle> gs;
    ASSERT_EQ(S_OK, synthesizer_.As(gs));
    EXPECT_EQ(S_OK, gs->Stop(Bstr(u"")));
    EXPECT_EQ(E_ACCESSDENIED, Synthesizer()->GetService(Bstr(u"print"), Bstr(kAddress), none.put()));
    EXPECT_EQ(kInvalidState, Read(again.get(), ticket));  // stopped with the synthesizer
}

TEST_F(FlowHost, TheHostControllerStartsTheSynthesizerForItsFirstClient) {
    qv::ComPtr<ICHController> controller;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_CHController, controller));
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer_));
    qv::ComPtr<IUnknown> service;
    EXPECT_EQ(E_ACCESSDENIED, synthesizer_->GetService(Bstr(u"print"), Bstr(kAddress), service.put()));
    ASSERT_EQ(S_OK, controller->Init(static_cast<ULONG>(getpid())));
    ASSERT_EQ(S_OK, synthesizer_->GetService(Bstr(u"print"), Bstr(kAddress), service.put()));
    auto base = service.As<IBase>();
    ASSERT_TRUE(base);
    EXPECT_FALSE(Open(base.get(), Request(u"operator", &password_)).empty());
}

TEST_F(FlowHost, ASessionStartsAndEnds) {
    auto base = Service<IBase>(u"print");
    auto xdm = base.As<IWSSXDMAccess>();
    ASSERT_TRUE(base && xdm);
    std::u16string firstResult, secondResult;
    const std::u16string first = Open(base.get(), Request(u"operator", &password_), &firstResult);
    const std::u16string second = Open(base.get(), Request(u"operator", &password_), &secondResult);
    ASSERT_NE(first, second);
    // Apart from its ID, a second session over the unchanged description is the first one's.
    const auto withoutId = [](std::u16string result) {
        const std::u16string id = Between(result, u"SessionID");
        return id.empty() ? result : result.replace(result.find(id), id.size(), u"ID");
    };
    EXPECT_EQ(withoutId(firstResult), withoutId(secondResult));
    EXPECT_EQ(u"en-US", Between(secondResult, u"SessionLanguage"));
    EXPECT_EQ(S_OK, base->EndSession(Bstr(first)));
    EXPECT_EQ(kInvalidSession, base->EndSession(Bstr(first)));
    EXPECT_EQ(kInvalidSession, Read(xdm.get(), first));
    EXPECT_EQ(S_OK, Read(xdm.get(), second));
    EXPECT_EQ(kInvalidSession, base->EndSession(Bstr(u"<a><SessionID>x</SessionID><SessionID>y</SessionID></a>")));
    // No user name, or a language the service does not have: no session.
    EXPECT_TRUE(Open(base.get(), u"<RequestTicket/>", nullptr, kInvalidSession).empty());
    EXPECT_TRUE(Open(base.get(), Request(u"operator", &password_, u"<RequestedLanguage MustSatisfy='true'>de-DE"
                                                                  u"</RequestedLanguage>"),
                     nullptr, kInvalidState)
                    .empty());
}

TEST_F(FlowHost, OnlyAVerifiedAdministratorWritesDeviceData) {
    auto base = Service<IBase>(u"print");
    auto xdm = base.As<IWSSXDMAccess>();
    ASSERT_TRUE(base && xdm);
    const std::u16string wrong = u"S3cret", markup = u"s3cret</Password><Password>x";
    const struct {
        const char* what;
        std::u16string user;
        const std::u16string* password;
        const char16_t* role;
    } cases[] = {
        {"the configured account with its password", u"Administrator", &password_, u"ServiceAdmin"},
        {"the account in other case after a domain", u"CORP\\administrator", &password_, u"Guest"},
        {"a wrong password", u"Administrator", &wrong, u"Guest"},
        {"no password", u"Administrator", nullptr, u"Guest"},
        {"another verified account", u"operator", &password_, u"Guest"},
        {"markup in the password", u"Administrator", &markup, u"Guest"},
        {"markup in the user name", u"x</Name><GrantedRole>ServiceAdmin</GrantedRole><Name>Administrator", &password_,
         u"Guest"},
    };
    for (const auto& c : cases) {
        std::u16string result;
        const std::u16string ticket = Open(base.get(), Request(c.user, c.password), &result);
        ASSERT_FALSE(ticket.empty()) << c.what;
        EXPECT_EQ(std::u16string(c.role), Between(result, u"GrantedRole")) << c.what << ": " << qv::ToUtf8(result);
        // The administrator's requests below change the description: each
        // later session reads its languages from the description as it is.
        EXPECT_EQ(u"en-US", Between(result, u"SessionLanguage")) << c.what;
        EXPECT_EQ(c.user, NameOf(result)) << c.what;
        EXPECT_EQ(std::u16string::npos, result.find(u"<GrantedRole>", result.find(u"<GrantedRole>") + 1)) << c.what;
        Bstr details, results, settable;
        const HRESULT set = xdm->SetData(Bstr(ticket), Bstr(u"<Set/>"), details.put(), results.put());
        const HRESULT get = xdm->GetSettable(Bstr(ticket), settable.put());
        if (std::u16string(c.role) == u"Guest") {
            EXPECT_EQ(kAuthorizationFailed, set) << c.what;
            EXPECT_EQ(kAuthorizationFailed, get) << c.what;
        } else {
            EXPECT_NE(kAuthorizationFailed, set) << c.what;
            EXPECT_NE(kAuthorizationFailed, get) << c.what;
        }
        EXPECT_EQ(S_OK, Read(xdm.get(), ticket)) << c.what;
    }
}

class IdleHost : public FlowHost {
protected:
    IdleHost() { idleSeconds_ = 1; }
};

TEST_F(IdleHost, AnIdleSessionEnds) {
    auto base = Service<IBase>(u"print");
    auto xdm = base.As<IWSSXDMAccess>();
    ASSERT_TRUE(base && xdm);
    const std::u16string idle = Open(base.get(), Request(u"operator", &password_));
    const std::u16string used = Open(base.get(), Request(u"operator", &password_));
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(S_OK, Read(xdm.get(), used));
    }
    EXPECT_EQ(kInvalidSession, Read(xdm.get(), idle));
    EXPECT_EQ(kInvalidSession, base->EndSession(Bstr(idle)));
}

TEST_F(FlowHost, AnEventSubscriptionThroughTheServiceReachesTheEventManager) {
    auto base = Service<IBase>(u"print");
    auto source = base.As<IPUComBaseEvent>();
    auto events = base.As<IWSSEventAccess>();
    ASSERT_TRUE(base && source && events);
    const std::u16string ticket = Open(base.get(), Request(u"Administrator", &password_));
    const std::u16string subscription =
        u"<SoftwareEvent><EventName>E0</EventName><NotificationInfo><Notify type=\"COM\"><Client>"
        u"progID:RADIZ.EventConsumer</Client><ClientCookie>print/" + std::u16string(kAddress) +
        u"</ClientCookie></Notify></NotificationInfo><Persisted>false</Persisted></SoftwareEvent>";
    Bstr exception, id;
    ASSERT_EQ(S_OK, source->Subscribe(Bstr(subscription), Bstr(u""), Bstr(u""), Bstr(ticket), exception.put(), id.put()))
        << exception.utf8();
    ASSERT_FALSE(id.view().empty());
    // The handler was given the service's session information, not the ticket.
    Bstr seen;
    ASSERT_EQ(S_OK, source->GetSubscriptionDetails(id.get(), Bstr(ticket), exception.put(), seen.put()));
    EXPECT_EQ(u"Administrator", Between(seen.str(), u"Name")) << seen.utf8();
    EXPECT_EQ(u"ServiceAdmin", Between(seen.str(), u"GrantedRole"));

    qv::ComPtr<IEventManagerEx> em;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em));
    EXPECT_EQ(S_OK, em->Unsubscribe(Bstr(u"SOF"), id.get(), exception.put()));

    // A ticket the service did not issue reaches neither the handler nor the description.
    const std::u16string forged = u"<SessionInfo><Name>Administrator</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>";
    EXPECT_EQ(kInvalidSession,
              source->Subscribe(Bstr(subscription), Bstr(u""), Bstr(u""), Bstr(forged), exception.put(), id.put()));
    Bstr response;
    EXPECT_EQ(kInvalidSession, events->SubscribeForEvents(Bstr(forged), Bstr(subscription), response.put(), exception.put()));
    EXPECT_EQ(u"InvalidSessionID", exception.str());
    // The description takes the service's own ticket: it asks the service for the session behind it.
    exception.put();
    EXPECT_NE(kInvalidSession, events->SubscribeForEvents(Bstr(ticket), Bstr(subscription), response.put(), exception.put()))
        << exception.utf8();
    EXPECT_NE(u"InvalidSessionID", exception.str());
}

TEST_F(FlowHost, JobControlGoesToTheHandlerTheDescriptionNames) {
    auto base = Service<IBase>(u"print");
    auto jobs = base.As<IWSSJobControl>();
    auto bare = Service<IWSSJobControl>(u"scan");
    ASSERT_TRUE(base && jobs && bare);
    const std::u16string ticket = Open(base.get(), Request(u"operator", &password_));
    Bstr caps;
    ASSERT_EQ(S_OK, jobs->GetWorkflowCapabilities(Bstr(ticket), Bstr(u"<capabilitiesRequest><workflowId>print"
                                                                      u"</workflowId></capabilitiesRequest>"),
                                                  caps.put()));
    EXPECT_NE(std::u16string::npos,
              caps.view().find(u"init='WSS_ServiceID=print,WSS_ServiceAddress=QV5X/NET/http://127.0.0.1/ipp/print'"))
        << caps.utf8();
    EXPECT_EQ(kInvalidState, jobs->GetWorkflowCapabilities(
                                 Bstr(ticket), Bstr(u"<capabilitiesRequest><workflowId>Print</workflowId></capabilitiesRequest>"),
                                 caps.put()));
    Bstr response, status;
    EXPECT_EQ(static_cast<HRESULT>(0xC4020005), jobs->SubmitJob(Bstr(ticket), Bstr(u"<Intent"), response.put()));
    EXPECT_EQ(S_OK, jobs->SubmitJob(Bstr(ticket), Bstr(u"<AnyIntent/>"), response.put()));
    EXPECT_EQ(kInvalidState, jobs->QueryJobStatus(Bstr(ticket), Bstr(u"<q/>"), status.put()));  // the handler's S_FALSE
    EXPECT_EQ(kInvalidSession, jobs->CancelJob(Bstr(u"<SessionID>none</SessionID>"), Bstr(u"<c/>")));
    EXPECT_EQ(E_NOTIMPL, jobs->EndJob(Bstr(ticket), Bstr(u"<e/>")));
    // A service whose description names no handler answers that it has none.
    EXPECT_EQ(static_cast<HRESULT>(0x80004404), bare->SubmitJob(Bstr(ticket), Bstr(u"<AnyIntent/>"), response.put()));
    // A handler the description names but that cannot be made: no service, and no service kept.
    for (int i = 0; i < 2; ++i) {
        qv::ComPtr<IUnknown> none;
        EXPECT_EQ(E_FAIL, Synthesizer()->GetService(Bstr(u"print"), Bstr(u"QV6X/NET/127.0.0.2"), none.put()));
        EXPECT_FALSE(none);
    }
    EXPECT_TRUE(Service<IBase>(u"scan", u"QV6X/NET/127.0.0.2"));
    auto bareSource = bare.As<IPUComBaseEvent>();
    ASSERT_TRUE(bareSource);
    Bstr exception, list;
    EXPECT_EQ(static_cast<HRESULT>(0x80004404), bareSource->GetSupportedEvents(Bstr(ticket), exception.put(), list.put()));
}

TEST_F(FlowHost, TheConsumerPassesAnEventToTheServiceItsCookieNames) {
    ASSERT_TRUE(Service<IBase>(u"print"));
    qv::ComPtr<IPUComBaseClient> consumer;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.EventConsumer", consumer));
    const struct {
        const char* what;
        std::u16string cookie;
        HRESULT result;
        const char16_t* message;
    } cases[] = {
        {"the service, its address with every /", u"print/" + std::u16string(kAddress), E_NOTIMPL, u"kept"},
        {"no / in the cookie", u"print", E_FAIL, u"Could not get WFService"},
        {"an unknown device", u"print/QV5X/NET/10.9.9.9", E_FAIL, u"Could not get WFService"},
    };
    for (const auto& c : cases) {
        BSTR exception = SysAllocString(u"kept");
        EXPECT_EQ(c.result, consumer->Deliver(Bstr(u"<Event><Properties><ClientCookie>" + c.cookie +
                                                   u"</ClientCookie></Properties></Event>"),
                                              &exception))
            << c.what;
        EXPECT_EQ(std::u16string(c.message), qv::View(exception)) << c.what;
        SysFreeString(exception);
    }
}

}  // namespace

namespace {

TEST_F(FlowHost, AModulesInitReachesTheHandlerStartedOnce) {
    const struct {
        const char* what;
        const char16_t* service;
        const char16_t* init;  // after the service's own keys
    } cases[] = {
        {"a module without Init", u"print", u"'"},
        {"a module with Init", u"queue", u",Queue=q1,Tray=2'"},
    };
    for (const auto& c : cases) {
        auto base = Service<IBase>(c.service);
        auto jobs = base.As<IWSSJobControl>();
        ASSERT_TRUE(base && jobs) << c.what;
        const std::u16string ticket = Open(base.get(), Request(u"operator", &password_));
        Bstr caps;
        ASSERT_EQ(S_OK, jobs->GetWorkflowCapabilities(Bstr(ticket), Bstr(u"<capabilitiesRequest><workflowId>" +
                                                                          std::u16string(c.service) +
                                                                          u"</workflowId></capabilitiesRequest>"),
                                                      caps.put()))
            << c.what;
        const std::u16string init = u"init='WSS_ServiceID=" + std::u16string(c.service) +
                                    u",WSS_ServiceAddress=QV5X/NET/http://127.0.0.1/ipp/print" + c.init;
        EXPECT_NE(std::u16string::npos, caps.view().find(init)) << c.what << ": " << caps.utf8();
        EXPECT_NE(std::u16string::npos, caps.view().find(u"starts='1'")) << c.what << ": " << caps.utf8();
    }
    // A module that does not name its handler first has none.
    auto late = Service<IWSSJobControl>(u"late");
    ASSERT_TRUE(late);
    Bstr response;
    EXPECT_EQ(static_cast<HRESULT>(0x80004404), late->SubmitJob(Bstr(u"<x/>"), Bstr(u"<AnyIntent/>"), response.put()));
}

TEST_F(FlowHost, TheXdmJobHandlerServesTheEventsOfItsService) {
    auto base = Service<IBase>(u"jobs");
    auto jobs = base.As<IWSSJobControl>();
    auto source = base.As<IPUComBaseEvent>();
    ASSERT_TRUE(base && jobs && source);
    const std::u16string ticket = Open(base.get(), Request(u"operator", &password_));
    // Job control reaches the handler, which does none.
    Bstr response, status;
    EXPECT_EQ(kInvalidState, jobs->SubmitJob(Bstr(ticket), Bstr(u"<Intent/>"), response.put()));
    EXPECT_EQ(kInvalidState, jobs->QueryJobStatus(Bstr(ticket), Bstr(u"<QueryJobStatus/>"), status.put()));
    EXPECT_EQ(kInvalidState, jobs->CancelJob(Bstr(ticket), Bstr(u"<CancelJob/>")));
    EXPECT_EQ(kInvalidSession, jobs->CancelJob(Bstr(u"<SessionID>none</SessionID>"), Bstr(u"<CancelJob/>")));
    // Its event source answers through the service.
    Bstr exception, list;
    ASSERT_EQ(S_OK, source->GetSupportedEvents(Bstr(ticket), exception.put(), list.put()));
    EXPECT_NE(std::u16string::npos, list.view().find(u"<Event>Job:Completed</Event>")) << list.utf8();
    Bstr id;
    ASSERT_EQ(S_OK, source->Subscribe(Bstr(u"<SubscriptionInfo><EventName>Job</EventName><ClientCookie>jobs/" +
                                           std::u16string(kAddress) + u"</ClientCookie></SubscriptionInfo>"),
                                      Bstr(u""), Bstr(u"progID:RADIZ.EventManagerEx"), Bstr(ticket), exception.put(),
                                      id.put()));
    EXPECT_EQ(36u, id.view().size()) << id.utf8();
    EXPECT_EQ(S_OK, source->Unsubscribe(id.get(), Bstr(ticket), exception.put()));
    EXPECT_EQ(E_FAIL, source->Unsubscribe(id.get(), Bstr(ticket), exception.put()));
}

// The handler as job detection reaches it: made here, over the host's
// synthesizer and the real description, it reads both events of its
// service and hands a job event to the event manager.
TEST_F(FlowHost, AJobEventGoesFromTheXdmJobHandlerToTheEventManager) {
    ASSERT_TRUE(Synthesizer());
    qv::ComPtr<IJobHandler> handler;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XDMJobHandler", handler));
    auto module = handler.As<ILoadableModule>();
    auto source = handler.As<IPUComBaseEvent>();
    auto listener = handler.As<IJobListener>();
    ASSERT_TRUE(module && source && listener);
    ASSERT_EQ(S_OK, module->Init(Bstr(u"WSS_ServiceID=jobs,WSS_ServiceAddress=" + std::u16string(kAddress))));
    ASSERT_EQ(S_OK, module->Start());
    Bstr events;
    ASSERT_EQ(S_OK, handler->RetrieveJobEvents(events.put()));
    const std::u16string text = events.str();
    const size_t first = text.find(u"<Name>Job:Completed</Name>"), second = text.find(u"<Name>Job:Canceled</Name>");
    EXPECT_TRUE(first != std::u16string::npos && second != std::u16string::npos) << events.utf8();
    EXPECT_LT(text.find(u"<Events>"), first) << events.utf8();
    EXPECT_LT(second, text.find(u"</Events>")) << events.utf8();

    Bstr exception, id;
    ASSERT_EQ(S_OK, source->Subscribe(Bstr(u"<SubscriptionInfo><EventName>JobBoundary</EventName><ClientCookie>c"
                                           u"</ClientCookie></SubscriptionInfo>"),
                                      Bstr(u""), Bstr(u"progID:RADIZ.EventManagerEx"), Bstr(u""), exception.put(), id.put()));
    EXPECT_EQ(S_OK, listener->ReceiveNotification(
                        Bstr(u"<Event><Properties><Name>JobBoundary:Active</Name></Properties></Event>")));
    EXPECT_EQ(S_FALSE, listener->ReceiveNotification(Bstr(u"<Event><Properties><Name>Job:Completed</Name></Properties></Event>")));
    EXPECT_EQ(S_OK, module->Stop());
}

}  // namespace
