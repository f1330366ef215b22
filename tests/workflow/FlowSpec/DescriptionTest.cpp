// The workflow description: created by ProgID, loaded for a device through
// the description manager, its lifecycle, the answers of the operations that
// later evaluation fills, and the sessions it accepts.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "FlowDescription.h"
#include "FlowSpecErrors.h"
#include "WFDescription.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "registration.h"
#include "script.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

// The address has slashes of its own, so the init string can be read only by cutting at its first
// two slashes: QV5X is the name, NET the connection type, and all that follows is this address,
// kept whole.
constexpr char16_t kAddress[] = u"http://10.0.0.1/ipp/print";
constexpr char16_t kServiceAddress[] = u"QV5X/NET/http://10.0.0.1/ipp/print";

// Comments stand in the root, in the accessor section and in the data model;
// neither accessor serves the device's connection type.
const std::u16string kWfd =
    u"<WorkflowSynthesizer xmlns:xdm='urn:test:xdm'><!-- root -->"
    u"<Accessors><!-- accessors --><Accessor name='Net'><ConnectionType name='WLAN'/></Accessor>"
    u"<Accessor name='Usb'><ConnectionType name='USB'/></Accessor></Accessors>"
    u"<xdm:Device><Status><!-- value --><GetValue accessor='Net' name='n'/><GetValue accessor='Usb' name='u'/>"
    u"</Status></xdm:Device><Services><Service id='s'/></Services></WorkflowSynthesizer>";

// Searches serialised text, so the quoting matters: kWfd is written with single quotes, but a
// description read back carries double quotes, and a part with an attribute value must be spelled
// that way to be found.
bool Has(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// Gives each test an installed description and a registered device that go together. A test that
// needs a failing device adds its own registration on top.
class DescriptionTest : public WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        PutDescription(u"qv5x.wfd", kWfd);
        // The name, type and address are the three parts of kServiceAddress. If one side changes,
        // the other has to follow, or the loading tests fail before they reach what they check.
        RegisterDevice(u"QV5X", kAddress, u"NET", u"qv5x.wfd");
    }
    // Returns the loading interface, from which the tests query the others. A failed creation is
    // recorded as a test failure and leaves the pointer empty, since a fatal gtest assertion
    // cannot stand in a function that returns a value; a caller that goes on to use the pointer
    // can assert on it first.
    qv::ComPtr<ILoadableModule> NewDescription() {
        qv::ComPtr<ILoadableModule> d;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, d));
        return d;
    }
};

TEST_F(DescriptionTest, RegistersWithItsInterfaces) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFDescription, .description = u"WFDescription Class",
                                     .progId = u"RADIZ.WFDescription.1", .versionIndependent = u"RADIZ.WFDescription",
                                     .threading = u"Apartment", .appId = &APPID_WFDescription,
                                     .typeLib = &LIBID_WFDescriptionLib, .module = "qvliFlowSpec",
                                     .programmable = true});
    auto d = NewDescription();
    ASSERT_TRUE(d);
    // Each interface is asked of one and the same object, so a missing entry in its interface map
    // shows up here and not later in a test that merely uses the interface.
    for (const IID* iid : {&IID_IWFDescription, &IID_IDispatch, &IID_ILoadableModule, &IID_IXDMAccess,
                           &IID_IPUComBaseClient, &IID_IWSSEventAccess, &IID_IJobDetection, &IID_IJobListener,
                           &IID_IWFSessionBinding}) {
        // Declared inside the loop so that each reference obtained is released before the next
        // query.
        qv::ComPtr<IUnknown> p;
        EXPECT_EQ(S_OK, d->QueryInterface(*iid, p.put_void()));
    }
}

TEST_F(DescriptionTest, LoadsTheDevicesDescriptionThroughTheManager) {
    auto d = NewDescription();
    // No accessor serves the device's connection type: loaded, but not started.
    EXPECT_EQ(S_FALSE, d->Init(Bstr(kServiceAddress)));
    const std::u16string text = DescriptionFile(d.get());
    // One search covers all three places where kWfd holds a comment: the root, the accessor
    // section and the status branch.
    EXPECT_FALSE(Has(text, u"<!--")) << qv::ToUtf8(text);
    // Net lists WLAN and Usb lists USB, while the device is registered as NET, so both accessors
    // are cut.
    EXPECT_FALSE(Has(text, u"Accessor name")) << qv::ToUtf8(text);
    // Both GetValue elements name a cut accessor and go with it, because nothing could answer them
    // any more.
    EXPECT_FALSE(Has(text, u"GetValue")) << qv::ToUtf8(text);
    // The emptied section itself stays as an element; only its children are removed.
    EXPECT_TRUE(Has(text, u"<Accessors/>")) << qv::ToUtf8(text);
    EXPECT_TRUE(Has(text, u"<Service id=\"s\"/>")) << qv::ToUtf8(text);
    // A page script reads the same text by name.
    HRESULT byName = E_FAIL;
    // The result variable starts as a failure, so the check that follows passes only if the call
    // by name really stored a success.
    EXPECT_EQ(text, qv::test::Script(d.get()).Text(u"GetDescriptionFile", {}, &byName, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, byName);
    // S_FALSE from Init means the text can be read but there is nothing to start, so Start fails,
    // while Stop is harmless and succeeds.
    EXPECT_EQ(E_FAIL, d->Start());
    EXPECT_EQ(S_OK, d->Stop());
    // A second Init is refused and keeps the first load.
    EXPECT_EQ(E_FAIL, d->Init(Bstr(u"QV6X/USB/1")));
    // Comparing with the text taken before the refused call shows that it neither cleared nor
    // replaced the loaded document.
    EXPECT_EQ(text, DescriptionFile(d.get()));
}

TEST_F(DescriptionTest, BadInitStringsAndMissingDescriptionsFail) {
    // The elements are never closed, so the file is found but cannot be parsed. That separates
    // this failure from a file that is absent.
    PutDescription(u"broken.wfd", u"<WorkflowSynthesizer><Accessors>");
    RegisterDevice(u"QV6X", u"10.0.0.2", u"NET", u"broken.wfd");
    // The name is entered in the device list, but no such file is ever put in place, so the lookup
    // succeeds and the load does not.
    RegisterDevice(u"QV7X", u"10.0.0.3", u"NET", u"missing.wfd");
    struct Case {
        const char16_t* init;
        // Two failures are told apart: E_FAIL when no description could be located for the init
        // string, and kCannotServe when one was located but its text is unusable.
        HRESULT hr;
    } cases[] = {
        {u"", E_FAIL},
        {nullptr, E_FAIL},
        {u"QV5X", E_FAIL},
        {u"QV5X/NET", E_FAIL},
        {u"QV5X/NET/http:", E_FAIL},  // the address is never cut at a "/"
        {u"QV5X//NET/http://10.0.0.1/ipp/print", E_FAIL},
        {u"QV9X/NET/10.0.0.9", E_FAIL},  // not registered
        {u"QV7X/NET/10.0.0.3", E_FAIL},  // registered, description not installed
        {u"QV6X/NET/10.0.0.2", flowspec::kCannotServe},  // the description does not parse
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.init));
        // A new object for each case, because an object that has once loaded refuses any further
        // Init.
        auto d = NewDescription();
        EXPECT_EQ(c.hr, d->Init(Bstr(c.init)));
        // The second argument is the result expected from reading the text: after a failed Init
        // there is no description to hand out.
        DescriptionFile(d.get(), flowspec::kCannotServe);
        EXPECT_EQ(E_FAIL, d->Start());
        // The object stays created, so a good init string still loads it.
        EXPECT_EQ(S_FALSE, d->Init(Bstr(kServiceAddress)));
    }
}

TEST_F(DescriptionTest, KeepsTheAccessorsThatServeTheDevice) {
    using flowspec::AccessorMap;
    // The callable takes the place of accessor creation. It gets the document, the split service
    // address and a map to fill, and the names it puts in the map decide which accessors count as
    // serving the device. Here Net is kept although its element lists WLAN, because the map has an
    // entry for it.
    flowspec::FlowDescription d([](IXMLDOMDocument2*, const workflow::ServiceAddress& device, AccessorMap& made) {
        EXPECT_EQ(u"QV5X", device.deviceName);
        EXPECT_EQ(u"NET", device.connectionType);
        // The address arrives with its slashes intact, which shows that the split stops after the
        // second one.
        EXPECT_EQ(kAddress, device.deviceAddress);
        qv::ComPtr<IUnknown> module;
        // Any COM object will do as the module, because the load only needs an entry under the
        // accessor's name; a DOM document is simply one that is easy to create.
        EXPECT_EQ(S_OK, qv::CreateByProgId(PROGID_DOMDocument40, module));
        made[u"Net"] = module;
        return S_OK;
    });
    // The accessor has no data types, so the initialisation fails after the load.
    EXPECT_EQ(E_FAIL, d.Init(kServiceAddress));
    // A failure late in the initialisation leaves the state where it was, yet the text loaded
    // before the failure can still be read below.
    EXPECT_EQ(flowspec::State::Created, d.state());
    const std::u16string text = d.DescriptionText();
    EXPECT_TRUE(Has(text, u"<Accessor name=\"Net\">")) << qv::ToUtf8(text);
    EXPECT_TRUE(Has(text, u"accessor=\"Net\"")) << qv::ToUtf8(text);
    // Usb has no entry in the map, so its accessor and the GetValue that names it are both gone,
    // while the Net pair above survives.
    EXPECT_FALSE(Has(text, u"Usb")) << qv::ToUtf8(text);
}

TEST_F(DescriptionTest, MovesThroughItsLifecycle) {
    // Succeeds without filling the map. Init then reports S_OK and the object can be started, so
    // the lifecycle is tested without any accessor module.
    flowspec::FlowDescription d([](IXMLDOMDocument2*, const workflow::ServiceAddress&, flowspec::AccessorMap&) {
        return S_OK;
    });
    using flowspec::State;
    // One call and what it must leave behind. A null member pointer stands for Init, which takes
    // an argument and so does not fit the pointer type shared by Start and Stop.
    struct Step {
        const char* what;
        HRESULT (flowspec::FlowDescription::*call)();
        HRESULT hr;
        State after;
    } steps[] = {
        {"start before init", &flowspec::FlowDescription::Start, E_FAIL, State::Created},
        {"stop before init", &flowspec::FlowDescription::Stop, S_OK, State::Created},
        {"init", nullptr, S_OK, State::Initialised},
        {"stop before start", &flowspec::FlowDescription::Stop, S_OK, State::Initialised},
        {"start", &flowspec::FlowDescription::Start, S_OK, State::Started},
        {"start again", &flowspec::FlowDescription::Start, S_OK, State::Started},
        {"stop", &flowspec::FlowDescription::Stop, S_OK, State::Stopped},
        {"stop again", &flowspec::FlowDescription::Stop, S_OK, State::Stopped},
        {"restart", &flowspec::FlowDescription::Start, S_OK, State::Started},
    };
    // The steps run in order on one object, and each starts from the state the one before left.
    // Stop is accepted everywhere but changes only a started object: Created and Initialised stay
    // as they are, Started becomes Stopped, and a stopped object can be started again.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.hr, s.call ? (d.*s.call)() : d.Init(kServiceAddress));
        EXPECT_EQ(s.after, d.state());
    }
    EXPECT_EQ(E_FAIL, d.Init(kServiceAddress));
    // The refused Init leaves the object with its init string, in the form in which it was given.
    EXPECT_EQ(kServiceAddress, d.initString());
}

TEST_F(DescriptionTest, OperationsAwaitingEvaluationSaySo) {
    auto d = NewDescription();
    qv::ComPtr<IXDMAccess> xdm;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IXDMAccess, xdm.put_void()));
    // Only dd is bound, while the path uses xdm. The request is well formed but cannot reach the
    // device branch.
    Bstr path(u"/xdm:Device"), prefixes(u"<Prefixes><PrefixMap><Prefix>dd</Prefix><URL>urn:dd</URL></PrefixMap></Prefixes>");
    Bstr info, doc(u"untouched");
    // A plain copy of the pointer that doc owns. If GetData wrote an answer, this variable would
    // change while doc would still hold, and later free, the original string.
    BSTR answer = doc.get();
    EXPECT_EQ(flowspec::kCannotServe, xdm->GetData(path, prefixes, info.put(), &answer)) << "before Init";
    {
        Bstr details, result;
        EXPECT_EQ(flowspec::kCannotServe, xdm->SetData(Bstr(u"<intent/>"), details.put(), result.put()));
        EXPECT_EQ(flowspec::kCannotServe, xdm->GetSettable(result.put()));
    }
    ASSERT_EQ(S_FALSE, d->Init(Bstr(kServiceAddress)));
    // The request's prefixes bind no xdm, so no device branch is found.
    EXPECT_EQ(flowspec::kCannotServe, xdm->GetData(path, prefixes, info.put(), &answer));
    // Compares pointers, not text: a failed request must leave the caller's variable exactly as it
    // was.
    EXPECT_EQ(doc.get(), answer);
    // Prefixes without any map are refused before any branch is looked for.
    EXPECT_EQ(E_FAIL, xdm->GetData(path, Bstr(u"<Prefixes/>"), info.put(), &answer));
    EXPECT_EQ(doc.get(), answer);
    // Without accessors the settable side still answers from the description:
    // an intent without elements comes back as it was, and nothing is settable.
    Bstr details, result;
    EXPECT_EQ(S_OK, xdm->SetData(Bstr(u"<intent/>"), details.put(), result.put()));
    EXPECT_NE(std::u16string::npos, result.str().find(u"<intent/>")) << qv::ToUtf8(result.str());
    // Details are written only when there is something to report, so the pointer stays null here.
    EXPECT_EQ(nullptr, details.get());
    Bstr settable;
    EXPECT_EQ(S_OK, xdm->GetSettable(settable.put()));
    EXPECT_NE(std::u16string::npos, settable.str().find(u"ixa:SetCapabilities")) << qv::ToUtf8(settable.str());

    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IPUComBaseClient, client.put_void()));
    Bstr exception;
    // Without an event side no trigger is known.
    EXPECT_EQ(flowspec::kCannotServe,
              client->Deliver(Bstr(u"<EventInfo><Name>t</Name><Data>01</Data></EventInfo>"), exception.put()));
    // The reason reaches the client as text in the exception string, next to the result code.
    EXPECT_EQ("The event is not supported", exception.utf8());

    // Without a job detection, job listeners are refused and notifications go nowhere.
    qv::ComPtr<IJobDetection> jobs;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IJobDetection, jobs.put_void()));
    // The description itself serves as the listener, since it implements IJobListener. The refusal
    // therefore does not come from an unsuitable listener.
    EXPECT_EQ(E_FAIL, jobs->Subscribe(Bstr(u"client"), d.get()));
    EXPECT_EQ(E_FAIL, jobs->Unsubscribe(Bstr(u"client")));
    qv::ComPtr<IJobListener> listener;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IJobListener, listener.put_void()));
    // A notification that nobody takes is still acknowledged, so the sender sees no error.
    EXPECT_EQ(S_OK, listener->ReceiveNotification(Bstr(u"<Event/>")));
}

// A workflow service's sessions as the description sees them: one ticket it
// issued, with the session information it established.
class TestAuthority final : public qv::ComObject<TestAuthority, IWFSessionAuthority> {
public:
    QV_DECL_IWFSessionAuthority

private:
    // Private, so the object cannot be placed on the stack or deleted from outside; it ends with
    // its last reference.
    ~TestAuthority() override = default;
};

// Knows a single ticket. The information returned is the same text that the test below sends as a
// forged session, so the two differ only in where the text comes from.
HRESULT TestAuthority::ResolveSession(BSTR sessionID, BSTR* sessionInfo) {
    if (qv::View(sessionID) != u"ticket-1") return flowspec::kInvalidSession;
    return qv::ReturnText(u"<SessionInfo><Name>user</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>",
                          sessionInfo);
}

// Each call makes a separate object. Two authorities behave alike but have different COM
// identities, and the binding rules depend on that.
qv::ComPtr<IUnknown> NewAuthority() {
    qv::ComPtr<IUnknown> a;
    EXPECT_EQ(S_OK, TestAuthority::CreateInstance(nullptr, IID_IUnknown, a.put_void()));
    return a;
}

TEST_F(DescriptionTest, SessionsComeFromTheBoundServiceOnly) {
    auto d = NewDescription();
    ASSERT_EQ(S_FALSE, d->Init(Bstr(kServiceAddress)));
    qv::ComPtr<IWSSEventAccess> events;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IWSSEventAccess, events.put_void()));
    qv::ComPtr<IWFSessionBinding> binding;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IWFSessionBinding, binding.put_void()));

    // Complete session information, handed in by the caller in place of a ticket. It has to be
    // refused although its content equals what the authority returns for ticket-1.
    const char16_t* forged = u"<SessionInfo><Name>user</Name><GrantedRole>ServiceAdmin</GrantedRole></SessionInfo>";
    const char16_t* subscription = u"<SubscriptionInfo><EventName>e</EventName></SubscriptionInfo>";
    // One subscription attempt and its outcome. A null exception text skips that check, and a
    // changeHr of 0 means that renewing and cancelling give the same code as subscribing.
    struct Call {
        const char* what;
        const char16_t* session;
        const char16_t* subscription;
        HRESULT hr;
        const char* exception;
        // What renewing and cancelling an unknown ID give once the session passes.
        HRESULT changeHr = 0;
    };
    auto run = [&](const std::vector<Call>& calls) {
        for (const auto& c : calls) {
            SCOPED_TRACE(c.what);
            Bstr session(c.session), response, exception;
            EXPECT_EQ(c.hr, events->SubscribeForEvents(session, Bstr(c.subscription), response.put(), exception.put()));
            if (c.exception) {
                EXPECT_EQ(c.exception, exception.utf8());
            }
            // Renewing and cancelling check the session the same way.
            if (*c.subscription) {
                // With ticket-1 and a bound service, subscribing ends in 0xC40D0002 for the
                // content, while renewing and cancelling end in 0xC40D0006 for the unknown ID. In
                // the rows with a bad session all three stop at the session check and share one
                // code.
                const HRESULT changed = c.changeHr ? c.changeHr : c.hr;
                Bstr renewed, cancelled;
                EXPECT_EQ(changed, events->Resubscribe(session, Bstr(u"id"), Bstr(u"PT1H"), renewed.put()));
                EXPECT_EQ(changed, events->UnsubscribeForEvents(session, Bstr(u"id"), cancelled.put()));
            }
        }
    };
    // Has to run before anything is bound. The last row shows the order of the checks: its ticket
    // would be refused as well, but the empty subscription is reported first.
    run({
        {"no service bound: a forged text", forged, subscription, flowspec::kInvalidSession, "InvalidSessionID"},
        {"no service bound: a ticket", u"ticket-1", subscription, flowspec::kInvalidSession, "InvalidSessionID"},
        {"empty subscription", u"ticket-1", u"", flowspec::kCannotServe, "NULL parameter passed in"},
    });

    auto service = NewAuthority();
    EXPECT_EQ(S_OK, binding->BindSessionAuthority(service.get()));
    // Binding the service that is already bound succeeds and does not count up: a single unbind
    // further down is enough to let another service in.
    EXPECT_EQ(S_OK, binding->BindSessionAuthority(service.get()));
    auto stranger = NewAuthority();
    EXPECT_EQ(E_ACCESSDENIED, binding->BindSessionAuthority(stranger.get()));
    // Only the bound service can end its binding; a stranger can neither replace it nor remove it.
    EXPECT_EQ(E_ACCESSDENIED, binding->UnbindSessionAuthority(stranger.get()));
    // The description is no session authority. The answer is E_NOINTERFACE and not E_ACCESSDENIED,
    // so the interface is asked for before the current binding is considered.
    EXPECT_EQ(E_NOINTERFACE, binding->BindSessionAuthority(d.get()));
    run({
        {"bound: a forged text", forged, subscription, flowspec::kInvalidSession, "InvalidSessionID"},
        {"bound: an unknown ticket", u"ticket-2", subscription, flowspec::kInvalidSession, "InvalidSessionID"},
        // Past the session check: a SubscriptionInfo is no event subscription.
        {"bound: its ticket", u"ticket-1", subscription, static_cast<HRESULT>(0xC40D0002), "Invalid NotificationType",
         static_cast<HRESULT>(0xC40D0006)},
    });

    EXPECT_EQ(S_OK, binding->UnbindSessionAuthority(service.get()));
    // The service that was refused above is accepted once the place is free.
    EXPECT_EQ(S_OK, binding->BindSessionAuthority(stranger.get()));
    EXPECT_EQ(S_OK, binding->UnbindSessionAuthority(stranger.get()));
    // The same ticket that passed while a service was bound is invalid again, so no resolved
    // session outlives the binding.
    run({{"unbound again", u"ticket-1", subscription, flowspec::kInvalidSession, "InvalidSessionID"}});

    Bstr caps, exception;
    // Without an accessor the event side is not prepared: no method, no duration, no maximum.
    EXPECT_EQ(S_OK, events->GetEventCapabilities(nullptr, caps.put(), exception.put()));
    // This text carries single quotes, unlike the serialised description, so it is searched in
    // that form.
    EXPECT_TRUE(Has(caps.str(), u"<Notification method=''>")) << caps.utf8();
    EXPECT_TRUE(Has(caps.str(), u"<MaximumSubscriptions>0</MaximumSubscriptions>")) << caps.utf8();
    // No service is bound at this point, yet the missing ID is reported and not the session:
    // parameters are checked first. The reason comes back in the string that would otherwise hold
    // the response.
    EXPECT_EQ(flowspec::kCannotServe, events->Resubscribe(Bstr(u"ticket-1"), nullptr, Bstr(u"PT1H"), exception.put()));
    EXPECT_EQ("NULL parameter passed in", exception.utf8());
    EXPECT_EQ(flowspec::kCannotServe, events->UnsubscribeForEvents(Bstr(u"ticket-1"), nullptr, exception.put()));
}

}  // namespace
