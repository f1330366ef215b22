// What the XDM source's test programs share: a device service of one port
// and the documents of a subscription and of a device's payload.
#pragma once
#include <string>
#include "PUService.h"
#include "agent_script.h"
#include "com/owners.h"
#include "events_test.h"
#include "portmap_fixture.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace events_test {

// A device service of one port, as the service list gives it.
class Service final : public qv::ComObject<Service, qv::DispatchImpl<Service, IPUService>> {
public:
    explicit Service(std::u16string port) : port_(std::move(port)) {}
    HRESULT get_portID(BSTR* p) override { return Text(port_, p); }
    HRESULT get_serviceID(BSTR* p) override { return Text(u"WSS1", p); }
    HRESULT get_serviceURI(BSTR* p) override { return Text(u"http://127.0.0.1/WSS1", p); }
    HRESULT get_model(BSTR* p) override { return Text(u"", p); }
    HRESULT get_friendlyName(BSTR* p) override { return Text(u"", p); }
    HRESULT get_address(BSTR* p) override { return Text(u"127.0.0.1", p); }
    HRESULT get_addressType(BSTR* p) override { return Text(u"", p); }
    HRESULT get_homepage(BSTR* p) override { return Text(u"", p); }
    HRESULT IsSupported(LONG* s) override { return *s = 1, S_OK; }
    HRESULT InPrintersFolder(LONG* s) override { return *s = 0, S_OK; }
    HRESULT get_friendlyNames(REFIID, IUnknown** p) override { return *p = nullptr, E_NOTIMPL; }
    HRESULT CreateServiceInstance(BSTR, IUnknown** p) override { return *p = nullptr, E_NOTIMPL; }
    HRESULT get_hostname(BSTR* p) override { return Text(u"localhost", p); }

private:
    ~Service() override = default;
    static HRESULT Text(const std::u16string& t, BSTR* out) {
        *out = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
        return S_OK;
    }
    std::u16string port_;
};

inline const std::u16string kConsumer = u"progID:RADIZ.TestEventConsumer";

inline std::u16string Watch(const std::u16string& cookie, const std::u16string& more = u"", const std::u16string& xpath = u"/Device/Status") {
    return u"<EventSubscription><Notification><Input><URI>" + kConsumer + u"</URI></Input></Notification><ClientCookie>" + cookie +
           u"</ClientCookie>" + more + u"<Event><XPath pollingRate=\"5\">" + xpath + u"</XPath></Event></EventSubscription>";
}
inline std::u16string Payload(const std::u16string& deviceId, int value, const std::u16string& cookie = u"") {
    return u"<EventPayload><SubscriptionID>" + deviceId + u"</SubscriptionID>" +
           (cookie.empty() ? u"" : u"<ClientCookie>" + cookie + u"</ClientCookie>") + u"<Value>" + W(std::to_string(value)) +
           u"</Value></EventPayload>";
}

// A printer on that port in the root's port map, with the service WSS1.
inline void AddPrinterPort(const char16_t* port) {
    using portmaptest::MakeRecord;
    using portmaptest::Put;
    auto map = portmaptest::MakePortMap();
    auto d = portmaptest::Device(port, u"Printer " + std::u16string(port), u"QV Plotara 5000");
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    auto s = MakeRecord(u"RADIZ.ServiceContent.1");
    Put(s.get(), &IContent::put_ServiceID, u"WSS1");
    Put(s.get(), &IContent::put_ServiceAddress, u"http://127.0.0.1/WSS1");
    ASSERT_EQ(S_OK, list->Add(s.get()));
    ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));
    ASSERT_EQ(S_OK, map->Add(d.get()));
}

// What the device answers the method: its own answer (S_OK), or a refusal.
// It numbers its subscriptions "dev_1", "dev_2"... and ends only open ones.
inline void DeviceAnswers(const char16_t* method, HRESULT hr) {
    using qv::test::AgentScript;
    const std::u16string m(method);
    if (hr != S_OK) {
        AgentScript::Answer(m, {hr, u"", m == u"SubscribeForEvents" ? u"device refused" : u""});
    } else if (m == u"GetEventCapabilities") {
        AgentScript::Answer(m, {S_OK, u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>"});
    } else if (m == u"SubscribeForEvents") {
        AgentScript::Answer(m, {S_OK, u"<SubscriptionResults><SubscriptionID>{new}</SubscriptionID></SubscriptionResults>"});
    } else {
        AgentScript::Answer(m, {S_OK});
    }
}
// The device forgets its calls, subscriptions and refusals.
inline void ResetDevice() {
    qv::test::AgentScript::Clear();
    qv::test::AgentScript::Answer(u"GetCapabilitiesTicket", {S_OK, u"<capabilities/>"});
    qv::test::AgentScript::Ends(u"UnsubscribeForEvents", E_FAIL);
    for (const char16_t* m : {u"GetEventCapabilities", u"SubscribeForEvents", u"UnsubscribeForEvents"}) DeviceAnswers(m, S_OK);
}
// The fixture ticket agent as the agent of every port, answering as the
// device, cleared, and a printer on that port.
inline void OpenDevice(const char16_t* port) {
    ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
    ResetDevice();
    AddPrinterPort(port);
}
// Calls of one method the fixture device has had.
inline LONG DeviceCalls(const char16_t* method) { return qv::test::AgentScript::Count(qv::ToUtf8(method)); }
// The fixture device's open subscriptions.
inline LONG DeviceLive() { return qv::test::AgentScript::Subscriptions(); }
// A device's callback, as the ticket agent hands it to the event manager.
inline void DeliverTo(IEventManagerEx* em, const std::u16string& doc) {
    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, em->QueryInterface(IID_IPUComBaseClient, client.put_void()));
    qv::Bstr d(doc.c_str());
    BSTR exc = nullptr;
    EXPECT_EQ(S_OK, client->Deliver(d.get(), &exc));
    SysFreeString(exc);
}

inline std::u16string SubscriptionKey(const std::u16string& shared) { return u"Software\\Corvanne\\Tessaly\\Events\\" + shared; }
// A value the event manager stored under a subscription key of the root's
// registry; empty when there is none.
inline std::u16string StoredValue(const std::u16string& shared, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SubscriptionKey(shared).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    char16_t buf[512] = {};
    DWORD type = 0, size = sizeof buf - sizeof(char16_t);
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : std::u16string();
}
inline void Store(const std::u16string& shared, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, SubscriptionKey(shared).c_str(), 0, KEY_WRITE, &k));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
    RegCloseKey(k);
}

}  // namespace events_test
