// The event operations of the job-control object.
#include <cstdlib>

#include "BaseSoap.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "net/socket.h"
#include "qvjcH.h"

namespace soapjobs {

namespace {

const char kCookieMarker[] = "CliCook:";

// The text of the first node the XPath selects; false when none.
bool SelectText(IXMLDOMDocument2* doc, const char16_t* xpath, std::string& out) {
    qv::ComPtr<IXMLDOMNode> node = qv::dom::SelectSingle(doc, xpath);
    if (!node) return false;
    out = qv::ToUtf8(qv::dom::Text(node.get()));
    return true;
}

qv::ComPtr<IXMLDOMDocument2> Load(const std::string& xml) {
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), qv::ToUtf16(xml))) return nullptr;
    qv::dom::SetProperty(doc.get(), u"SelectionLanguage", u"XPath");
    return doc;
}

const OpTexts kSubscribe{
    "IBaseSoap::Subscribe - Enter", "IBaseSoap::Subscribe - invoking gSoap subscribe function.",
    "IBaseSoap::Subscribe - error: gSoap subscribe function failed - attempting retry!!!",
    "IBaseSoap::Subscribe - error: subscribe failed - throwing exception!!!", "Subscribe Failed!!!"};
const OpTexts kUnsubscribe{
    "IBaseSoap::Unsubscribe - Enter", "IBaseSoap::Unsubscribe - invoking gSoap unsubscribe function.",
    "IBaseSoap::Unsubscribe - error: gSoap unsubscribe function failed - attempting retry!!!",
    "IBaseSoap::Unsubscribe - error: unsubscribe failed - throwing exception!!!", "Unsubscribe Failed!!!"};
const OpTexts kSupportedEvents{
    "IBaseSoap::GetSupportedEvents - Enter",
    "IBaseSoap::GetSupportedEvents - invoking gSoap get supported events function.",
    "IBaseSoap::GetSupportedEvents - error: gSoap get supported events function failed - attempting retry!!!",
    "IBaseSoap::GetSupportedEvents - error: get supported events failed - throwing exception!!!",
    "GetSupportedEvents Failed!!!"};

}  // namespace

bool IBaseSoap::SelectPairs(const std::string& xml, const char16_t* elements, const char16_t* first,
                            const char16_t* second, std::vector<std::pair<std::string, std::string>>& pairs) {
    qv::ComPtr<IXMLDOMDocument2> doc = Load(xml);
    if (!doc) return false;
    const std::u16string firstPath = std::u16string(u"*[local-name()='") + first + u"']";
    const std::u16string secondPath = std::u16string(u"*[local-name()='") + second + u"']";
    qv::ComPtr<IXMLDOMNodeList> list = qv::dom::SelectNodes(doc.get(), elements);
    for (long i = 0, n = qv::dom::Length(list.get()); i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> element = qv::dom::Item(list.get(), i);
        qv::ComPtr<IXMLDOMNode> a = qv::dom::SelectSingle(element.get(), firstPath);
        qv::ComPtr<IXMLDOMNode> b = qv::dom::SelectSingle(element.get(), secondPath);
        if (!a || !b) continue;
        pairs.emplace_back(qv::ToUtf8(qv::dom::Text(a.get())), qv::ToUtf8(qv::dom::Text(b.get())));
    }
    return true;
}

RmtString IBaseSoap::Subscribe(RmtString subscriptionInfo, RmtString filterProperties, RmtString consumer) {
    QV_LOG(5, "%s", kSubscribe.enter);
    if (ObtainSession().empty()) Fail(kSubscribe);

    std::string event, cookie;
    bool hasCookie = false;
    auto reliability = qvjc::bsi__EventReliabilityDescriptor_USCOREt__NoRetry;
    if (qv::ComPtr<IXMLDOMDocument2> info = Load(subscriptionInfo)) {
        if (!SelectText(info.get(), u"//EventName", event)) {
            QV_LOG(1, "IBaseSoap::Subscribe - error: unable determine target event from subscription info xml: %s",
                   subscriptionInfo.c_str());
        } else {
            QV_LOG(3, "IBaseSoap::Subscribe - event target: %s", event.c_str());
            std::string text;
            if (SelectText(info.get(), u"//ClientCookie", text)) {
                hasCookie = true;
                cookie = consumer + kCookieMarker + text;
                QV_LOG(3, "IBaseSoap::Subscribe - client cookie: %s", cookie.c_str());
            }
            if (SelectText(info.get(), u"//ReliabilityOption", text) && !text.empty()) {
                QV_LOG(3, "IBaseSoap::Subscribe - reliability option: %s", text.c_str());
                if (text == "Retry") reliability = qvjc::bsi__EventReliabilityDescriptor_USCOREt__Retry;
                else if (text == "PersistentRetry") reliability = qvjc::bsi__EventReliabilityDescriptor_USCOREt__PersistentRetry;
            }
        }
    } else {
        QV_LOG(1, "IBaseSoap::Subscribe - error: unable to load subscription info xml: %s", subscriptionInfo.c_str());
    }

    // The address the printer reaches us at is the one its route leaves from.
    const std::string host = ServiceHost(ServiceUrl());
    int error = 0;
    const std::string local = event.empty() ? "" : qv::net::LocalAddressTowards(host, &error);
    if (local.empty()) {
        QV_LOG(1, "IBaseSoap::Subscribe - error: invalid event target: %s -or- unable to get host ip: %s | wsa error code:0x%X",
               event.c_str(), host.c_str(), static_cast<unsigned>(error));
        Fail(kSubscribe);
    }

    std::vector<std::pair<std::string, std::string>> filters;
    if (!filterProperties.empty())
        SelectPairs(filterProperties, u"//FilterOn", u"Name", u"Value", filters);

    std::string address;
    if (const char* port = std::getenv("PUVELK_SOAP_SERVICE_PORT")) {
        address = "http://" + local + ":" + port + "/EventCallback";
        QV_LOG(3, "IBaseSoap::Subscribe - client delivery address: %s", address.c_str());
    } else {
        address = consumer;
        QV_LOG(2, "IBaseSoap::Subscribe - warning: unable to determine client delivery address - using: %s",
               consumer.c_str());
    }

    struct soap* soap = Context();
    std::string id;
    const bool ok = Attempts(kSubscribe, Retry::WhenRefused, [&] {
        return Invoke(false, [&] {
                auto* request = qvjc::soap_new__bsi__Subscribe(soap);
                request->bsi__SubscriptionInfo = qvjc::soap_new_bsi__SubscriptionInfo_USCOREt(soap);
                request->bsi__SubscriptionInfo->bsi__EventName = event;
                request->bsi__SubscriptionInfo->bsi__ReliabilityOption = reliability;
                if (hasCookie) {
                    request->bsi__SubscriptionInfo->bsi__ClientCookie = qvjc::soap_new_std__string(soap);
                    *request->bsi__SubscriptionInfo->bsi__ClientCookie = cookie;
                }
                if (!filters.empty()) {
                    request->bsi__FilterProperties = qvjc::soap_new_bsi__FilterProperties_USCOREt(soap);
                    for (const auto& f : filters) {
                        auto* pair = qvjc::soap_new_bsi__Pair_USCOREt(soap);
                        pair->bsi__Name = f.first;
                        pair->bsi__Value = f.second;
                        request->bsi__FilterProperties->bsi__FilterOn.push_back(pair);
                    }
                }
                request->bsi__ClientDeliveryAddress = address;
                auto* response = qvjc::soap_new__bsi__SubscribeResponse(soap);
                const int err =
                    qvjc::soap_call___bsiwsdl__Subscribe(soap, ServiceUrl().c_str(), "Subscribe", request, *response);
                id = err == SOAP_OK && response->bsi__SubscribeResult ? response->bsi__SubscribeResult->__item : "";
                return err;
        });
    });
    if (!ok || id.empty()) Fail(kSubscribe);
    QV_LOG(5, "IBaseSoap::Subscribe - Exit | subscription id: %s", id.c_str());
    return id;
}

void IBaseSoap::Unsubscribe(RmtString subscriptionId) {
    QV_LOG(5, "%s", kUnsubscribe.enter);
    if (ObtainSession().empty() || subscriptionId.empty()) {
        QV_LOG(1, "IBaseSoap::Unsubscribe - error: subscription id is empty string!!!");
        Fail(kUnsubscribe);
    }
    QV_LOG(3, "IBaseSoap::Unsubscribe - unsubscribing for event: %s", subscriptionId.c_str());
    struct soap* soap = Context();
    const bool ok = Attempts(kUnsubscribe, Retry::Always, [&] {
        return Invoke(false, [&] {
                auto* request = qvjc::soap_new__bsi__Unsubscribe(soap);
                request->bsi__SubscriptionID = qvjc::soap_new_bsi__SubscriptionID_USCOREt(soap);
                request->bsi__SubscriptionID->__item = subscriptionId;
                char* answer = nullptr;
                return qvjc::soap_call___bsiwsdl__Unsubscribe(soap, ServiceUrl().c_str(), "Unsubscribe", request, answer);
        });
    });
    if (!ok) Fail(kUnsubscribe);
    QV_LOG(5, "IBaseSoap::Unsubscribe - Exit");
}

RemoteArray* IBaseSoap::GetSupportedEvents() {
    QV_LOG(5, "%s", kSupportedEvents.enter);
    if (ObtainSession().empty()) Fail(kSupportedEvents);
    struct soap* soap = Context();
    std::vector<std::string> events;
    const bool ok = Attempts(kSupportedEvents, Retry::Always, [&] {
        events.clear();
        return Invoke(false, [&] {
                auto* response = qvjc::soap_new__bsi__GetSupportedEventsResponse(soap);
                const int err = qvjc::soap_call___bsiwsdl__GetSupportedEvents(soap, ServiceUrl().c_str(),
                                                                              "GetSupportedEvents", nullptr, *response);
                if (err == SOAP_OK && response->bsi__GetSupportedEventsResult)
                    events = response->bsi__GetSupportedEventsResult->bsi__Event;
                return err;
        });
    });
    if (!ok) Fail(kSupportedEvents);
    RemoteArray* list = nullptr;
    if (!events.empty()) {
        auto* names = new RmtString[events.size()];
        for (size_t i = 0; i < events.size(); ++i) {
            QV_LOG(4, "IBaseSoap::GetSupportedEvents - supported event: %s", events[i].c_str());
            names[i] = events[i];
        }
        list = new RemoteArray();
        list->Init(names, static_cast<int32_t>(events.size()));
    }
    QV_LOG(5, "IBaseSoap::GetSupportedEvents - Exit");
    return list;
}

}  // namespace soapjobs
