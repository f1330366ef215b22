// What tests of printer events share: a service of one port, the documents
// of a subscription and of a printer's event, posting that event to the
// listener as a printer does, and the printer: the scripted fixture ticket
// agent of every port, and its calls.
#pragma once
#include <curl/curl.h>
#include <string>
#include <vector>
#include "agent_script.h"
#include "com/owners.h"
#include "listen_on_loopback.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "service_fixture.h"

namespace events_test {

inline qv::ComPtr<IUnknown> ServiceFor(const std::u16string& port) {
    qv::ComPtr<IUnknown> s;
    qv::test::FakeService::CreateInstance(nullptr, IID_IUnknown, s.put_void(), port, u"svc", u"http://127.0.0.1/svc");
    return s;
}

inline std::u16string BsiSubscription(const std::u16string& cookie, const std::u16string& filters) {
    return u"<SubscriptionInfo><EventName>PrinterAlert</EventName><ReliabilityOption>ON</ReliabilityOption>"
           u"<ClientCookie>" + cookie + u"</ClientCookie><ConsumerInterface>progID:RADIZ.TestEventConsumer"
           u"</ConsumerInterface><FilterProperties>" + filters + u"</FilterProperties></SubscriptionInfo>";
}
inline std::u16string Filter(const std::u16string& n, const std::u16string& v) {
    return u"<FilterOn><Name>" + n + u"</Name><Value>" + v + u"</Value></FilterOn>";
}

// A SOAP Deliver of one printer event, as the printer sends it.
inline std::string PrinterEvent(const std::string& deviceId, const std::string& port, int n) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><bsi:Deliver "
           "xmlns:bsi=\"http://schemas.qv-imaging.example/schemas/imaging/con/bsi/2003/08/21\"><Event>"
           "<Properties xmlns:p=\"urn:p\"><SubscriptionID>" + deviceId + "</SubscriptionID><ClientCookie>"
           "progID:RADIZ.EventManagerEx CliCook:" + port + "</ClientCookie><EventName>PrinterAlert</EventName>"
           "</Properties><Payload><n>" + std::to_string(n) + "</n></Payload></Event></bsi:Deliver>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline long Post(const std::string& port, const std::string& body) {
    CURL* c = curl_easy_init();
    std::string url = "http://127.0.0.1:" + port + "/EventCallback";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

// The printer refuses to subscribe, to unsubscribe, or neither; it
// numbers its subscriptions "dev_1", "dev_2"... and ends any it is asked to.
inline void PrinterRefuses(bool subscribe, bool unsubscribe) {
    using qv::test::AgentScript;
    AgentScript::Answer(u"Subscribe", subscribe ? qv::test::AgentAnswer(E_FAIL) : qv::test::AgentAnswer(S_OK, u"{new}", u"No Info"));
    AgentScript::Answer(u"Unsubscribe", unsubscribe ? E_FAIL : S_OK);
}
// The printer forgets its calls, subscriptions and refusals; the fixture
// factory makes the agent the client API hands out for a port.
inline void ResetPrinter() {
    using qv::test::AgentScript;
    AgentScript::Clear();
    AgentScript::Answer(u"CreateTicketAgent", S_OK);
    AgentScript::Ends(u"Unsubscribe", S_OK);
    PrinterRefuses(false, false);
}

struct DeviceCall {
    char kind;  // 'S' or 'U'
    std::string port, id, listener;
};

// The subscriptions the printer made ('S') and ended ('U'), in order.
inline std::vector<DeviceCall> PrinterCalls() {
    std::vector<DeviceCall> calls;
    for (const auto& c : qv::test::AgentScript::History()) calls.push_back({c.kind, c.agent, c.id, c.listener});
    return calls;
}
// The printer's open subscriptions.
inline LONG PrinterActive() { return qv::test::AgentScript::Subscriptions(); }
// The documents of the last subscribe.
inline void PrinterDocuments(BSTR* info, BSTR* filters) {
    *info = SysAllocString(qv::ToUtf16(qv::test::AgentScript::Last("Subscribe", 1)).c_str());
    *filters = SysAllocString(qv::ToUtf16(qv::test::AgentScript::Last("Subscribe", 2)).c_str());
}

}  // namespace events_test
