#include "SoftwareEvents.h"

#include <cstdlib>
#include "Notification.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace events {
namespace {

constexpr qv::Boundary kCallbackBoundary = AnyFailure(kUnknownFailure, 5, "Unknown exception occurred in %s");

std::u16string TextAt(IXMLDOMNode* base, const char16_t* xpath, bool* found = nullptr) {
    auto n = qv::dom::SelectSingle(base, xpath);
    if (found) *found = static_cast<bool>(n);
    return n ? qv::dom::Text(n.get()) : std::u16string();
}

// An event name must be one subscription key and split back out of the IDs
// made from it.
bool IsValidEventName(const std::u16string& name) {
    return IsValidKeyName(name) && name.find(u'_') == std::u16string::npos;
}

}  // namespace

SoftwareSusbcription::SoftwareSusbcription(const std::u16string& document) {
    base_.eventType = u"SOF";
    try {
        std::u16string rootName;
        auto doc = LoadDocument(document, "Failed to load XML", &rootName);
        if (!doc) return;
        if (rootName != u"SoftwareEvent") {
            QV_LOG(1, "The root node specified is invalid");
            { Fail(kWrongRoot, u""); return; }
        }
        eventName_ = TextAt(doc.get(), u"/SoftwareEvent//EventName");
        if (eventName_.empty()) {
            QV_LOG(1, "Failed to get Software Event Name");
            { Fail(kNoEventName, u"Failed to get Software Event Name"); return; }
        }
        if (!IsValidEventName(eventName_)) {
            QV_LOG(1, "Software Event Name holds \\ or _");
            { Fail(E_INVALIDARG, u"Invalid Software Event Name"); return; }
        }
        auto info = qv::dom::SelectSingle(doc.get(), u"//NotificationInfo");
        auto notifies = qv::dom::SelectNodes(doc.get(), u"//NotificationInfo/Notify");
        long count = notifies ? qv::dom::Length(notifies.get()) : 0;
        if (!info || count == 0) {
            QV_LOG(1, "Failed to get software event notify info");
            { Fail(kNoNotifyInfo, u"Failed to get software event notify info"); return; }
        }
        client_.mode = IsParallelMode(TextAt(doc.get(), u"//NotificationInfo/@Mode"));
        // Timeout and retry come from the first Notify that has them, for every entry.
        Duration timeout, frequency;
        std::u16string text = TextAt(doc.get(), u"//Notify/Timeout");
        if (!text.empty() && !ParseDuration(text, &timeout)) {
            QV_LOG(1, "Failed to get software event notify info");
            { Fail(kBadTimeout, u"Failed to get software event notify info"); return; }
        }
        int32_t attempts = 0;
        if (qv::dom::SelectSingle(doc.get(), u"//Notify/Retry")) {
            text = TextAt(doc.get(), u"//Notify/Retry/RetryFrequency");
            if (!text.empty() && !ParseDuration(text, &frequency)) {
                QV_LOG(1, "Invalid software retry frequency");
                { Fail(kBadRetryFrequency, u"Invalid software retry frequency"); return; }
            }
            text = TextAt(doc.get(), u"//Notify/Retry/RetryAttempts");
            if (!text.empty()) attempts = static_cast<int32_t>(std::strtol(qv::ToUtf8(text).c_str(), nullptr, 10));
        }
        for (long i = 0; i < count; ++i) {
            auto n = qv::dom::Item(notifies.get(), i);
            NotifyEntry e;
            std::u16string type = qv::dom::GetAttribute(n.get(), u"type");
            if (!type.empty()) e.callbackType = CallbackTypeFromText(type);
            e.client = TextAt(n.get(), u"Client");
            if (e.client.empty()) {
                QV_LOG(1, "Failed to get software event notify info");
                { Fail(kNoNotifyClient, u"Failed to get software event notify info"); return; }
            }
            if (RegisteredConsumer(e.client).empty()) {
                QV_LOG(1, "Notify Client %S is not a registered event consumer", e.client.c_str());
                { Fail(E_INVALIDARG, u"Notify Client is not a registered event consumer"); return; }
            }
            e.cookie = TextAt(n.get(), u"ClientCookie");
            e.timeout = timeout;
            e.retry.frequency = frequency;
            e.retry.attempts = attempts;
            client_.notify.push_back(e);
        }
        const std::u16string persisted = TextAt(doc.get(), u"/SoftwareEvent/Persisted");
        base_.persisted = persisted == u"true" || persisted == u"TRUE" || persisted == u"True";
    } catch (...) {
        Fail(kUnknownFailure, u"Unknown Exception Occured");
    }
}

bool SoftwareSusbcription::Serialize() {
    try {
        std::u16string client = NewGuidText();
        if (client.empty()) {
            QV_LOG(4, "Failed to create GUIDs");
            return false;
        }
        SetIdentifiers(eventName_, client, {});
        EventPersistance store;
        bool ok = store.AddSubscription(sharedId_, clientId_, &base_, &client_);
        return LoggedResult("SoftwareSusbcription::Serialize", ok);
    } catch (...) {
        QV_LOG(4, "Unknown exception occurred in SoftwareSusbcription::Serialize");
        return false;
    }
}

bool SoftwareSusbcription::Initialize(const std::u16string& shared, const std::u16string& client) {
    try {
        eventName_ = shared;
        SetIdentifiers(shared, client, {});
        EventPersistance store;
        store.GetBaseSubscriptionInfo(shared, &base_);
        bool ok = store.GetClientSpecificSubscriptionInfo(shared, client, &client_);
        return LoggedResult("SoftwareSusbcription::Initialize", ok);
    } catch (...) {
        QV_LOG(4, "Unknown exception occurred in SoftwareSusbcription::Initialize");
        return false;
    }
}

SoftwareEventManager& SoftwareEventManager::Instance() {
    static auto* instance = new SoftwareEventManager();  // lives as long as the process
    return *instance;
}

HRESULT SoftwareEventManager::Initialize(const std::list<std::u16string>& sharedIds) {
    HRESULT hr = S_OK;
    try {
        EventPersistance store;
        for (const std::u16string& shared : sharedIds) {
            std::list<std::u16string> clients;
            store.GetClientIds(shared, &clients);
            for (const std::u16string& client : clients) {
                bool keep = store.GetClientValue(shared, client, u"PER") == u"1";
                if (keep) {
                    QV_LOG(5, "Persisted value for External ID %S is TRUE, Not going to delete it", client.c_str());
                    SoftwareSusbcription record;
                    record.Initialize(shared, client);
                    for (const NotifyEntry& e : record.Client().notify)
                        if (!e.client.empty() && RegisteredConsumer(e.client).empty()) {
                            QV_LOG(1, "Notify Client %S is not a registered event consumer", e.client.c_str());
                            keep = false;
                        }
                } else {
                    QV_LOG(5, "Persisted value for External ID %S is FALSE, going to delete it", client.c_str());
                }
                if (keep) continue;
                std::u16string id, error;
                CreateClientId(shared, client, &id);
                UnSubscribe(id, &error);
            }
            ClientCache::Instance().Invalidate(shared);
        }
    } catch (...) {
        QV_LOG(1, "Some Exception is thrown");
        hr = E_UNEXPECTED;
    }
    QV_LOG(1, "SoftwareEventManager::Initialize   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

HRESULT SoftwareEventManager::Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error,
                                        LocalTime*) {
    HRESULT hr = S_OK;
    try {
        SoftwareSusbcription record(request.document);
        if (record.ErrorCode() != S_OK) {
            *error = record.ErrorText();
            hr = record.ErrorCode();
        } else {
            NamedLock lock(record.GetEventName());
            if (!record.Serialize()) {
                hr = E_FAIL;
                *error = u"Failed to Serialize data to persistance";
            } else if (!record.SubscriptionId(id)) {
                hr = E_FAIL;
                *error = u"Failed to create client id";
            }
            ClientCache::Instance().Invalidate(record.GetEventName());
        }
    } catch (...) {
        hr = kUnknownFailure;
        *error = u"Failed";
        QV_LOG(1, "UnKnown Exception ");
    }
    QV_LOG(1, "SoftwareEventManager::Subscribe   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

HRESULT SoftwareEventManager::ReSubscribe(const std::u16string&, const LocalTime&, std::u16string*) {
    QV_LOG(1, "SoftwareEventManager::ReSubscribe   ::Function Return value is %ld", static_cast<long>(E_NOTIMPL));
    return E_NOTIMPL;
}

HRESULT SoftwareEventManager::UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) {
    HRESULT hr = S_OK;
    std::u16string shared, client;
    if (!ExtractIds(subscriptionId, &shared, &client) || shared == client) {
        *error = u"Invalid Subscription ID passed";
        hr = kInvalidId;
    } else {
        try {
            NamedLock clientLock(client), sharedLock(shared);
            hr = SrcManagerBase::UnSubscribe(subscriptionId, error);
            if (hr == kLastClient) {
                EventPersistance store;
                hr = store.Remove(shared, {}, Type()) == 0 ? S_OK : E_FAIL;
                if (FAILED(hr)) *error = u"Failed";
            }
            ClientCache::Instance().Invalidate(shared);
        } catch (...) {
            hr = kUnknownFailure;
            *error = u"Failed";
            QV_LOG(1, "UnKnown Exception ");
        }
    }
    QV_LOG(1, "SoftwareEventManager::UnSubscribe   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

HRESULT SoftwareEventManager::HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) {
    qv::ComPtr<IXMLDOMDocument2> parsed;
    HRESULT hr = Prepare(text, delivery, shared, &parsed, false);
    const HRESULT made = qv::Guard(kCallbackBoundary, "SoftwareEventManager::HandleCallback", [&] {
        if (parsed && delivery->empty()) *delivery = qv::dom::Xml(parsed.get());
    });
    return FAILED(made) ? made : hr;
}

HRESULT SoftwareEventManager::PrepareCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared,
                                              qv::ComPtr<IXMLDOMDocument2>* parsed) {
    return Prepare(text, delivery, shared, parsed, true);
}

HRESULT SoftwareEventManager::Prepare(const std::u16string& text, std::u16string* delivery, std::u16string* shared,
                                      qv::ComPtr<IXMLDOMDocument2>* parsed, bool plain) {
    return qv::Guard(kCallbackBoundary, "SoftwareEventManager::HandleCallback", [&]() -> HRESULT {
        HRESULT hr = HandleGenericCallback(u"<SoftwareEvent>", text, delivery, shared, nullptr);
        if (hr != S_OK || delivery->empty() || shared->empty()) {
            QV_LOG(5, "Failed to handle Software event callback");
            return hr;
        }
        // A plain document is edited as text: the clients' documents are
        // made from it without a tree as well.
        if (plain && PlainAddEventName(delivery, *shared)) return hr;
        // The subscribers learn the event's name from the first child of
        // Properties; the poster's own content is left as it is.
        auto doc = qv::dom::CreateDocument();
        if (!doc || !qv::dom::LoadXml(doc.get(), *delivery)) return hr;
        auto props = qv::dom::SelectSingle(doc.get(), u"//Properties");
        if (props && !qv::dom::SelectSingle(props.get(), u"EventName")) {
            auto e = qv::dom::CreateElement(doc.get(), u"EventName");
            qv::ComPtr<IXMLDOMNode> n;
            e.As(n);
            qv::dom::SetText(n.get(), *shared);
            qv::dom::InsertBefore(props.get(), n.get(), qv::dom::FirstChild(props.get()).get());
            delivery->clear();  // the document's text now
        }
        *parsed = std::move(doc);
        return hr;
    });
}

}  // namespace events
