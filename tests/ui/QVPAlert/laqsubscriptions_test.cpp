// The local alert queue's subscriptions against the real event manager, its
// facades, the service list and the port map; the device is the scripted
// fixture ticket agent of every port, which counts the subscriptions open
// at the printer.
#include <unistd.h>

#include "Content.h"
#include "Events.h"
#include "PortMap.h"
#include "QVPAlert.h"
#include "agent_script.h"
#include "alert_test.h"

namespace alert::test {
namespace {

using qv::test::AgentAnswer;
using qv::test::AgentScript;

constexpr char16_t kDevice[] = u"{6B1E2D3C-4A5F-4E60-9B7A-8C9D0E1F2A3B}";
const std::u16string kQueueId = u"LAQ;" + std::u16string(kDevice);
const std::u16string kModules =
    u"<Modules>"
    u"<Module id='Tray' progid='QvDOMFX.FixtureDataSource'/>"
    u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
    u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>"
    u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
    u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
    u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/>"
    u"</Modules>";
// The installation's transform, as the tests need it: alerts enabled
// subscribe the device's status, otherwise nothing is subscribed.
const std::u16string kCreateSubscription =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:output method='xml' omit-xml-declaration='yes'/>"
    u"<xsl:template match='/AlertSettings'><EventSubscription><Notification><Input><URI>progID:ZEZOD.AlertReceiver</URI></Input>"
    u"</Notification><ClientCookie>alerts</ClientCookie>"
    u"<xsl:if test=\"@AlertsEnabled='true'\"><Event><XPath pollingRate='5'>/Device/Status</XPath></Event></xsl:if>"
    u"</EventSubscription></xsl:template></xsl:stylesheet>";

class Subscriptions : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // The port map makes the product folder the current one.
        ASSERT_EQ(0, chdir(root().c_str()));
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Listener", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string loopback = u"127.0.0.1";
        RegSetValueExW(k, u"address", 0, REG_SZ, reinterpret_cast<const BYTE*>(loopback.c_str()), 20);
        RegCloseKey(k);
        // The receiver is a consumer of the installation's list, as its setup enters it.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\EventConsumers", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string receiver = u"ZEZOD.AlertReceiver";
        RegSetValueExW(k, receiver.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(receiver.c_str()),
                       static_cast<DWORD>((receiver.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
        AgentScript::Clear();
        AgentScript::Answer(u"GetCapabilitiesTicket", {S_OK, u"<capabilities/>"});
        AgentScript::Answer(u"CreateTicketAgent", S_OK);
        AgentScript::Answer(u"GetEventCapabilities", {S_OK, u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>"});
        AgentScript::Answer(u"SubscribeForEvents",
                            {S_OK, u"<SubscriptionResults><SubscriptionID>{new}</SubscriptionID></SubscriptionResults>"});
        AgentScript::Answer(u"Subscribe", AgentAnswer(S_OK, u"{new}", u"No Info"));
        for (const char16_t* m : {u"UnsubscribeForEvents", u"Unsubscribe"}) {
            AgentScript::Answer(m, S_OK);
            AgentScript::Ends(m, S_OK);
        }
        ASSERT_NO_FATAL_FAILURE(AddPrinter());
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_EventMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEventManagerEx, em_.put_void()));
    }
    void TearDown() override {
        Unload(doc_);
        if (em_) em_->Stop(qv::Bstr(u"Stop"));
        em_ = nullptr;
        ArchiveTest::TearDown();
    }
    // The printer on port P1 at the queue's device address, with one service.
    static void AddPrinter() {
        auto record = [](const char16_t* progId) {
            qv::ComPtr<IContent> c;
            EXPECT_EQ(S_OK, c.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
            return c;
        };
        qv::ComPtr<IPortMap> map;
        ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
        auto device = record(u"RADIZ.DeviceContent.1");
        ASSERT_TRUE(device);
        device->put_PortID(qv::Bstr(u"P1"));
        device->put_Address(qv::Bstr(u"127.0.0.1"));
        device->put_Model(qv::Bstr(u"QV Plotara 5000"));
        qv::ComPtr<IIterator> list;
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        auto service = record(u"RADIZ.ServiceContent.1");
        service->put_ServiceID(qv::Bstr(u"WSS1"));
        service->put_ServiceAddress(qv::Bstr(u"http://127.0.0.1/WSS1"));
        ASSERT_EQ(S_OK, list->Add(service.get()));
        ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
        ASSERT_EQ(S_OK, map->Add(device.get()));
    }
    std::string NewArchive() { return Archive("user.sam", {{u"transforms\\LAQ-CreateSubscription.xsl", kCreateSubscription}}); }
    // The page of one device; queueAttrs and settingsAttrs are added to the elements.
    HRESULT LoadPage(const std::string& archive, const char16_t* context, const std::u16string& settingsAttrs,
                     const std::u16string& queueAttrs = u"", const char16_t* supported = u"true") {
        doc_ = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void());
        if (FAILED(hr) || !doc_) return FAILED(hr) ? hr : E_FAIL;
        doc_->put_Properties(eResolveIdRefs);
        doc_->put_ModuleLoader(Loader(archive).get());
        doc_->put_ModuleMappings(qv::Bstr(kModules));
        return doc_->Load(qv::Bstr(u"<Tray id='tray' context='" + std::u16string(context) + u"'><Device id='" + kDevice +
                                   u"' supported='" + supported + u"' address='127.0.0.1'><Fragment id='frag' resource='alerts.xml'>"
                                   u"<AlertSettings " + settingsAttrs + u"/><LocalAlertQueue archive='QVPUSAM:///" + W(archive) +
                                   u"' version='1' " + queueAttrs + u"/></Fragment></Device></Tray>"));
    }
    HRESULT Act(const char16_t* method, std::vector<VARIANT> args = {}) {
        HRESULT hr = S_OK;
        auto q = ById(kQueueId.c_str());
        if (!q) return E_POINTER;
        Call(q.get(), method, DISPATCH_METHOD, std::move(args), &hr);
        return hr;
    }
    std::string Field(const char16_t* name) {
        auto q = ById(kQueueId.c_str());
        HRESULT hr = S_OK;
        return q ? TextOf(*Call(q.get(), u"GetAttribute", DISPATCH_METHOD, {Text(name), Long(1)}, &hr)) : "<no queue>";
    }
    void SetField(const char16_t* name, const char16_t* value) {
        Call(ById(kQueueId.c_str()).get(), u"SetAttribute", DISPATCH_METHOD, {Text(name), Text(value)});
    }
    // What the event manager holds: its subscription records in the user's
    // settings, every key's name and text value in one string.
    static std::u16string Held() {
        std::u16string out;
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Corvanne\\Tessaly\\Events", 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
        HeldBelow(root, out);
        RegCloseKey(root);
        return out;
    }
    static void HeldBelow(HKEY key, std::u16string& out) {
        char16_t value[256], data[2048];
        for (DWORD j = 0;; ++j) {
            DWORD vn = 256, size = sizeof data - sizeof(char16_t), type = 0;
            if (RegEnumValueW(key, j, value, &vn, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) break;
            data[size / sizeof(char16_t)] = 0;
            if (type == REG_SZ) out += std::u16string(data) + u";";
        }
        char16_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD n = 256;
            if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            HKEY k = nullptr;
            if (RegOpenKeyExW(key, name, 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
            out += u"[" + std::u16string(name) + u"]";
            HeldBelow(k, out);
            RegCloseKey(k);
        }
    }
    static long AtPrinter() { return AgentScript::Subscriptions(); }
    qv::ComPtr<IEventManagerEx> em_;
};

TEST_F(Subscriptions, StartSubscribesAlertsAndJobEventsStoresTheIdsAndStopEndsThem) {
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string device = Field(u"subscriptionID"), jobs = Field(u"subscriptionIDJobEvents");
    EXPECT_EQ(36u, device.size()) << device;
    EXPECT_NE("", jobs);
    EXPECT_EQ(2, AtPrinter());
    const std::u16string held = Held();
    EXPECT_NE(std::u16string::npos, held.find(u"progID:ZEZOD.AlertReceiver")) << qv::test::U8(held);
    EXPECT_NE(std::u16string::npos, held.find(W(device))) << qv::test::U8(held);
    EXPECT_NE(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));

    // Reloaded from the stored list, the queue still knows what to end.
    Unload(doc_);
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'",
                                   u"subscriptionID='" + W(device) + u"' subscriptionIDJobEvents='" + W(jobs) + u"'")));
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ("", Field(u"subscriptionID"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));
    EXPECT_EQ(0, AtPrinter());
    EXPECT_EQ(std::u16string::npos, Held().find(u"progID:ZEZOD.AlertReceiver"));
    EXPECT_EQ(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));
    // Nothing left: a second Stop does nothing.
    EXPECT_EQ(S_OK, Act(u"Stop"));
}

TEST_F(Subscriptions, WhatStartDoesNotSubscribe) {
    const struct {
        const char* what;
        const char16_t* supported;
        const char16_t* settings;
        HRESULT start;
        long atPrinter;
        const char* jobs;
    } cases[] = {
        {"an unsupported device", u"false", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'", S_OK, 0, "<not text>"},
        {"an empty subscription", u"true", u"AlertsEnabled='false' JobAlertsAvailable='true' JobAlertsActive='true'", S_OK, 0, "<not text>"},
        {"job events not available", u"true", u"AlertsEnabled='true' JobAlertsAvailable='TRUE' JobAlertsActive='true'", S_OK, 1, "<not text>"},
        {"job events not active", u"true", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='false'", S_OK, 1, "<not text>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = NewArchive();
        ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"toolbox", c.settings, u"", c.supported)));
        EXPECT_EQ(c.start, Act(u"Start"));
        EXPECT_EQ(c.atPrinter, AtPrinter());
        EXPECT_EQ(c.jobs, Field(u"subscriptionIDJobEvents"));
        EXPECT_EQ(S_OK, Act(u"Stop"));
        EXPECT_EQ(0, AtPrinter());
        Unload(doc_);
        unlink(archive.c_str());
    }
}

TEST_F(Subscriptions, ASecondStartReplacesTheFirstSubscriptions) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(NewArchive(), u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string first = Field(u"subscriptionID");
    ASSERT_EQ(S_OK, Act(u"Start"));
    EXPECT_NE(first, Field(u"subscriptionID"));
    EXPECT_EQ(2, AtPrinter());
    EXPECT_EQ(std::u16string::npos, Held().find(W(first)));
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ(0, AtPrinter());
}

TEST_F(Subscriptions, AStartThatFailsAfterSubscribingStoresWhatItSubscribed) {
    // Settings that do not say whether job events are available fail the start.
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true'")));
    EXPECT_EQ(S_FALSE, Act(u"Start"));
    const std::string device = Field(u"subscriptionID");
    ASSERT_EQ(36u, device.size());
    EXPECT_EQ(1, AtPrinter());
    EXPECT_NE(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));
}

TEST_F(Subscriptions, StopKeepsWhatItCouldNotEndAndEndsJobEventsWithoutADeviceSubscription) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(NewArchive(), u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string device = Field(u"subscriptionID"), jobs = Field(u"subscriptionIDJobEvents");
    // The printer refuses to end a subscription: Stop says so and keeps its id.
    for (const char16_t* refused : {u"UnsubscribeForEvents", u"Unsubscribe"}) {
        SCOPED_TRACE(qv::test::U8(refused));
        AgentScript::Answer(refused, E_FAIL);
        EXPECT_TRUE(FAILED(Act(u"Stop")));
        EXPECT_EQ(refused[1] == u'n' && refused[11] == u'F' ? device : "", Field(u"subscriptionID"));
        EXPECT_EQ(jobs, Field(u"subscriptionIDJobEvents"));
        AgentScript::Answer(refused, S_OK);
    }
    // Once the manager holds nothing of them, the ids go.
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));

    // Job events alone are still ended (the refused ones stay open at the printer).
    const long before = AtPrinter();
    ASSERT_EQ(S_OK, Act(u"Start"));
    SetField(u"subscriptionID", u"");
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));
    EXPECT_EQ(before + 1, AtPrinter());  // the device subscription whose id was taken away
    EXPECT_EQ(std::u16string::npos, Held().find(u"|Job|"));
}

// Records the master queue's calls by name.
class Master final : public qv::ComObject<Master, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        if (std::u16string_view(names[0]) != u"MergeQueue") return DISP_E_UNKNOWNNAME;
        *id = 0x66;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != 0x66 || p->cArgs != 2 || p->rgvarg[1].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
        merged.push_back(qv::test::U8(p->rgvarg[1].bstrVal));
        notify = p->rgvarg[0].lVal;
        return S_OK;
    }
    std::vector<std::string> merged;
    LONG notify = -1;

private:
    ~Master() override = default;
};

TEST_F(Subscriptions, RemoveLAQEndsTheSubscriptionsAndMergesTheEmptiedQueueQuietly) {
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'", u"")));
    qv::ComPtr<Master> master(new Master());
    VARIANT m;
    VariantInit(&m);
    m.vt = VT_DISPATCH;
    m.pdispVal = master.get();
    master->AddRef();
    // Outside the tray nothing is removed.
    EXPECT_EQ(S_OK, Act(u"RemoveLAQ", {m}));
    EXPECT_TRUE(master->merged.empty());
    Unload(doc_);

    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    EXPECT_EQ(2, AtPrinter());
    m.pdispVal->AddRef();
    EXPECT_EQ(S_OK, Act(u"RemoveLAQ", {m}));
    EXPECT_EQ(0, AtPrinter());
    ASSERT_EQ(1u, master->merged.size());
    EXPECT_EQ(0, master->notify);
    EXPECT_NE(std::string::npos, master->merged[0].find("<LocalAlertQueue")) << master->merged[0];
    EXPECT_EQ(std::string::npos, master->merged[0].find("<Alert")) << master->merged[0];
    EXPECT_EQ(std::string::npos, master->merged[0].find("subscriptionID='{")) << master->merged[0];
}

}  // namespace
}  // namespace alert::test
