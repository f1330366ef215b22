// What the local alert queue's tests against a printer share: the real
// event manager, facades, service list and port map in this process, the
// scripted fixture ticket agent as the printer at 127.0.0.1 (port P1), and
// a page of that device over a secured archive.
#pragma once
#include <unistd.h>

#include "Content.h"
#include "Events.h"
#include "PortMap.h"
#include "QVPAlert.h"
#include "agent_script.h"
#include "alert_test.h"
#include "listen_on_loopback.h"

namespace alert::test {

using qv::test::AgentAnswer;
using qv::test::AgentScript;

inline constexpr char16_t kDevice[] = u"{6B1E2D3C-4A5F-4E60-9B7A-8C9D0E1F2A3B}";
inline const std::u16string kQueueId = u"LAQ;" + std::u16string(kDevice);

class PrinterTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // The port map makes the product folder the current one.
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_NO_FATAL_FAILURE(events_test::ListenOnLoopback());
        HKEY k = nullptr;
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
    // The page of one device; settingsAttrs and queueAttrs are added to the elements.
    HRESULT LoadPage(const std::string& archive, const char16_t* context, const std::u16string& settingsAttrs,
                     const std::u16string& queueAttrs = u"", const char16_t* supported = u"true",
                     const std::u16string& deviceAttrs = u"") {
        return LoadLocalQueuePage(archive, u"<Tray id='tray' context='" + std::u16string(context) + u"'><Device id='" + kDevice +
                                           u"' supported='" + supported + u"' address='127.0.0.1' " + deviceAttrs + u"><Fragment id='frag' resource='alerts.xml'>"
                                           u"<AlertSettings " + settingsAttrs + u"/><LocalAlertQueue archive='QVPUSAM:///" + W(archive) +
                                           u"' version='1' " + queueAttrs + u"/></Fragment></Device></Tray>");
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
    static long AtPrinter() { return AgentScript::Subscriptions(); }
    qv::ComPtr<IEventManagerEx> em_;
};

}  // namespace alert::test
