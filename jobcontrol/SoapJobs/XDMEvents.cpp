// The device-data events of the job-control object: an EventSubscription
// handed to the printer's device-data service with the address the
// printer posts its payloads to (this process's event listener), renewed
// and ended by the id the printer gave.
#include <cstdlib>
#include <mutex>

#include "BaseSoap.h"
#include "Listener.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/DeviceNamespaces.h"
#include "common/XmlText.h"
#include "net/socket.h"
#include "qvjcH.h"

namespace soapjobs {

namespace {

const char kEventsNs[] = "http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/xdm/events/1.0/";

const OpTexts kSubscribeFor{
    "IXDMAccessSoap::SubscribeForEvents - Enter", "IXDMAccessSoap::SubscribeForEvents - invoking device subscribe.",
    "IXDMAccessSoap::SubscribeForEvents - error: device subscribe failed - attempting retry!!!",
    "IXDMAccessSoap::SubscribeForEvents - error: subscribe failed!!!", "SubscribeForEvents Failed!!!"};
const OpTexts kResubscribe{
    "IXDMAccessSoap::Resubscribe - Enter", "IXDMAccessSoap::Resubscribe - invoking device resubscribe.",
    "IXDMAccessSoap::Resubscribe - error: device resubscribe failed - attempting retry!!!",
    "IXDMAccessSoap::Resubscribe - error: resubscribe failed!!!", "Resubscribe Failed!!!"};
const OpTexts kUnsubscribeFor{
    "IXDMAccessSoap::UnsubscribeForEvents - Enter", "IXDMAccessSoap::UnsubscribeForEvents - invoking device unsubscribe.",
    "IXDMAccessSoap::UnsubscribeForEvents - error: device unsubscribe failed - attempting retry!!!",
    "IXDMAccessSoap::UnsubscribeForEvents - error: unsubscribe failed!!!", "UnsubscribeForEvents Failed!!!"};

std::string Xml(const std::string& text) { return qv::ToUtf8(qv::EscapeXml(qv::ToUtf16(text))); }

// The port of this process's event listener, started on first need.
std::string ListenerPort() {
    // The agents of several printers subscribe on threads of their own.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (const char* port = std::getenv("PUVELK_SOAP_SERVICE_PORT"); port && *port) return port;
    qv::ComPtr<IEventListener> listener;
    if (FAILED(qv::CreateByProgId(PROGID_Listener, listener)) || !listener) return {};
    qv::Bstr port;
    if (FAILED(listener->Start(port.put())) || port.str().empty()) return {};
    // Where the job-control subscriptions of this process look for it too.
    setenv("PUVELK_SOAP_SERVICE_PORT", port.utf8().c_str(), 1);
    return port.utf8();
}

// The document without its XML declaration, to stand inside the request.
std::string Inner(const std::string& document) {
    if (document.rfind("<?xml", 0) != 0) return document;
    const size_t end = document.find("?>");
    return end == std::string::npos ? document : document.substr(end + 2);
}

// The request element name of the events namespace around inner.
std::string Request(const char* name, const std::string& inner) {
    std::string out;
    out.append("<ev:").append(name).append(" xmlns:ev=\"").append(kEventsNs).append("\">");
    out.append(inner).append("</ev:").append(name).append(">");
    return out;
}

std::string Field(const char* name, const std::string& value) {
    std::string out;
    out.append("<ev:").append(name).append(">").append(Xml(value)).append("</ev:").append(name).append(">");
    return out;
}

void SetException(BSTR* exceptionInfo, const std::string& text) {
    if (!exceptionInfo || text.empty()) return;
    if (*exceptionInfo) SysFreeString(*exceptionInfo);
    const std::u16string wide = qv::ToUtf16(text);
    *exceptionInfo = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace

int IXDMAccessSoap::EventCall(const char* action, const std::string& body, std::string& answer, std::string& fault) {
    struct soap* s = Context();
    answer.clear();
    fault.clear();
    s->encodingStyle = nullptr;
    auto write = [&]() -> int {
        if (soap_envelope_begin_out(s) || soap_putheader(s) || soap_body_begin_out(s) ||
            soap_send_raw(s, body.data(), body.size()) || soap_body_end_out(s) || soap_envelope_end_out(s))
            return s->error;
        return SOAP_OK;
    };
    if (soap_begin_count(s)) return soap_closesock(s);
    if ((s->mode & SOAP_IO_LENGTH) && write()) return soap_closesock(s);
    if (soap_end_count(s) || soap_connect(s, ServiceUrl().c_str(), action) || write() || soap_end_send(s))
        return soap_closesock(s);
    if (soap_begin_recv(s) || soap_envelope_begin_in(s) || soap_recv_header(s) || soap_body_begin_in(s))
        return soap_closesock(s);
    if (soap_peek_element(s) == SOAP_OK && !soap_match_tag(s, s->tag, "SOAP-ENV:Fault")) {
        const int err = soap_recv_fault(s, 0);
        const char* why = soap_fault_string(s);
        fault = why ? why : "fault";
        return err ? err : SOAP_FAULT;
    }
    s->error = SOAP_OK;
    char** text = soap_inliteral(s, nullptr, nullptr);
    if (!text || soap_body_end_in(s) || soap_envelope_end_in(s) || soap_end_recv(s)) return soap_closesock(s);
    answer = *text ? *text : "";
    return soap_closesock(s);
}

RmtString IXDMAccessSoap::SubscribeForEvents(RmtString subscription, BSTR* exceptionInfo) {
    QV_LOG(5, "%s", kSubscribeFor.enter);
    if (ObtainSession().empty()) Fail(kSubscribeFor);
    const std::string port = ListenerPort();
    int error = 0;
    const std::string local = port.empty() ? "" : qv::net::LocalAddressTowards(ServiceHost(ServiceUrl()), &error);
    if (local.empty()) {
        QV_LOG(1, "IXDMAccessSoap::SubscribeForEvents - error: no delivery address (listener port %s, wsa error 0x%X)",
               port.c_str(), static_cast<unsigned>(error));
        SetException(exceptionInfo, "No address to deliver events to");
        return {};
    }
    const std::string host = local.find(':') != std::string::npos ? "[" + local + "]" : local;
    const std::string body =
        Request("SubscribeForEvents", Field("DeliveryAddress", "http://" + host + ":" + port + "/EventCallback") + Inner(subscription));
    std::string answer, fault, id;
    const bool ok = Attempts(kSubscribeFor, Retry::WhenRefused, [&] {
        return Invoke(false, [&] {
            const int err = EventCall("SubscribeForEvents", body, answer, fault);
            if (err == SOAP_OK) {
                qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
                if (doc && qv::dom::LoadXml(doc.get(), qv::ToUtf16(answer))) {
                    qv::dom::SetProperty(doc.get(), u"SelectionLanguage", u"XPath");
                    if (auto n = qv::dom::SelectSingle(doc.get(), u"//*[local-name()='SubscriptionID']"))
                        id = qv::ToUtf8(qv::dom::Text(n.get()));
                }
            }
            return err;
        });
    });
    if (!ok || id.empty()) {
        QV_LOG(1, "%s %s", kSubscribeFor.throwing, fault.c_str());
        SetException(exceptionInfo, fault.empty() ? kSubscribeFor.failure : fault);
        return {};
    }
    QV_LOG(5, "IXDMAccessSoap::SubscribeForEvents - Exit | subscription id: %s", id.c_str());
    std::string results = "<SubscriptionResults><SubscriptionID>";
    results.append(Xml(id)).append("</SubscriptionID></SubscriptionResults>");
    return results;
}

bool IXDMAccessSoap::SimpleEvent(const OpTexts& t, const char* action, const std::string& body, BSTR* exceptionInfo) {
    QV_LOG(5, "%s", t.enter);
    if (ObtainSession().empty()) Fail(t);
    std::string answer, fault;
    const bool ok = Attempts(t, Retry::WhenRefused, [&] { return Invoke(false, [&] { return EventCall(action, body, answer, fault); }); });
    if (!ok) {
        QV_LOG(1, "%s %s", t.throwing, fault.c_str());
        SetException(exceptionInfo, fault.empty() ? t.failure : fault);
    }
    return ok;
}

bool IXDMAccessSoap::Resubscribe(RmtString subscriptionId, RmtString duration, BSTR* exceptionInfo) {
    return SimpleEvent(kResubscribe, "Resubscribe",
                       Request("Resubscribe", Field("SubscriptionID", subscriptionId) + Field("Duration", duration)), exceptionInfo);
}

bool IXDMAccessSoap::UnsubscribeForEvents(RmtString subscriptionId, BSTR* exceptionInfo) {
    return SimpleEvent(kUnsubscribeFor, "UnsubscribeForEvents",
                       Request("UnsubscribeForEvents", Field("SubscriptionID", subscriptionId)), exceptionInfo);
}

}  // namespace soapjobs
