#include "BsiEvents.h"

#include <cstdlib>
#include <memory>
#include "ClientApi.h"
#include "ITicketAgent.h"
#include "Listener.h"
#include "Notification.h"
#include "PUService.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/Logging.h"

namespace events {

const char16_t kBsiCapabilities[] =
    u"<?xml version='1.0' encoding='UTF-8'?><EventSystemCapabilities><PersistentSubscriptions>1</PersistentSubscriptions>"
    u"<ReliableDelivery>1</ReliableDelivery><EventCaching>0</EventCaching><SupportedDeliveryTypes><DeliveryTypes>"
    u"ServicePush</DeliveryTypes></SupportedDeliveryTypes><MaxSubscriptions>1000</MaxSubscriptions></EventSystemCapabilities>";

namespace {

constexpr qv::Boundary kUnknownBoundary = AnyFailure(kUnknownFailure);
constexpr qv::Boundary kListenerStartBoundary = AnyFailure(E_FAIL, 1, "Encountered unknown exception while trying to start listener");
constexpr qv::Boundary kListenerStopBoundary = AnyFailure(E_FAIL, 1, "Encountered unknown exception while trying to stop listener");
constexpr qv::Boundary kDeviceEndBoundary =
    AnyFailure(E_FAIL, 1, "Encountered unknown exception while trying to unsubscribe with the device");
constexpr char16_t kSessionInfo[] = u"<?xml version='1.0' encoding='UTF-8'?><SessionInfo/>";
constexpr char16_t kSelfConsumer[] = u"progID:RADIZ.EventManagerEx";

HRESULT TicketAgentForPort(const std::u16string& portId, qv::ComPtr<IPUComBaseEvent>& agent) {
    QV_LOG(5, "Going to create IUnknown from port %S", portId.c_str());
    qv::ComPtr<IVanduClientAPI> api;
    HRESULT hr = qv::CreateByProgId(VIPROGID_VanduClientAPI, api);
    if (FAILED(hr)) {
        QV_LOG(4, "Could not Instantiate VanduTicketAgent interface");
        return hr;
    }
    qv::Bstr port(portId);
    qv::ComPtr<IUnknown> unknown;
    hr = api->getTicketAgentFromPort(port.get(), unknown.put());
    if (FAILED(hr) || !unknown) {
        QV_LOG(4, "Could not acquire TicketAgent From Port");
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = unknown.As(agent);
    if (FAILED(hr)) QV_LOG(4, "Could not Acquire IPUComBase from IUnknown");
    return hr;
}

// The Event element's first Properties start tag loses its attributes.
void BareProperties(std::u16string* text) {
    size_t at = text->find(u"<Properties ");
    if (at == std::u16string::npos) return;
    size_t end = text->find(u'>', at);
    if (end == std::u16string::npos) return;
    text->replace(at, end - at, u"<Properties");
}

}  // namespace

LowResourceSrcManager& LowResourceSrcManager::Instance() {
    static auto* instance = new LowResourceSrcManager();  // lives as long as the process
    return *instance;
}

HRESULT LowResourceSrcManager::EnsureListener(std::u16string* error) {
    std::lock_guard<std::mutex> l(lock_);
    if (listenerPort_.empty()) {
        qv::Guard(kListenerStartBoundary, "LowResourceSrcManager::EnsureListener", [&] {
            qv::ComPtr<IEventListener> listener;
            if (FAILED(qv::CreateByProgId(PROGID_Listener, listener))) {
                QV_LOG(1, "Failed to create instance of Listener");
            } else {
                qv::Bstr port;
                listener->Start(port.put());
                listenerPort_ = port.str();
            }
        });
    }
    if (listenerPort_.empty()) {
        *error = u"Failed to start the event listener";
        return kNoListener;
    }
    // The job-control client reads it in this process for the callback address.
    setenv("PUVELK_SOAP_SERVICE_PORT", qv::ToUtf8(listenerPort_).c_str(), 1);
    return S_OK;
}

HRESULT LowResourceSrcManager::SubscribeToDevice(BSISubscription& record, std::u16string* deviceId, std::u16string* error) {
    HRESULT hr = S_OK;
    try {
        deviceId->clear();
        if (FAILED(hr = EnsureListener(error))) return hr;
        qv::ComPtr<IPUComBaseEvent> agent;
        if (FAILED(TicketAgentForPort(record.PortId(), agent))) {
            QV_LOG(1, "Failed to create instance of Ticket agent");
            *error = u"Failed to Initialize Ticket Agent";
            return kNoTicketAgent;
        }
        std::u16string info, filters;
        if (FAILED(record.ToXML(&info, &filters)) || info.empty() || filters.empty()) {
            QV_LOG(1, "Failed to generate XML Ticket from current BSI ticket");
            *error = u"Failed to generate XML Ticket from current BSI ticket";
            return kNoPrinterDocuments;
        }
        QV_LOG(5, "%S %S %S", info.c_str(), filters.c_str(), kSelfConsumer);
        qv::Bstr i(info), f(filters), c(kSelfConsumer), s(kSessionInfo), exc, id;
        hr = agent->Subscribe(i.get(), f.get(), c.get(), s.get(), exc.put(), id.put());
        if (!exc.null()) *error = exc.str();
        if (SUCCEEDED(hr) && id.view().empty()) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            *deviceId = id.str();
            std::lock_guard<std::mutex> l(lock_);
            issuedAt_[*deviceId] = record.PortId();
        }
    } catch (...) {
        QV_LOG(1, "unknown error occured");
        *error = u"Unknown Exception Occured";
        hr = kUnknownFailure;
    }
    QV_LOG(1, "LowResourceSrcManager::SubscribeToDevice   ::Function Return value is %ld", static_cast<long>(hr));
    return hr;
}

HRESULT LowResourceSrcManager::UnSubscribeWithDevice(const std::u16string& portId, const std::u16string& deviceId,
                                                     std::u16string* error) {
    qv::ComPtr<IPUComBaseEvent> agent;
    HRESULT hr = TicketAgentForPort(portId, agent);
    QV_LOG(5, "After get Ticket Agent for Port");
    if (FAILED(hr)) {
        *error = u"Failed to get TicketAgent object";
        return hr;
    }
    error->clear();
    qv::Bstr id(deviceId), s(kSessionInfo), exc;
    hr = agent->Unsubscribe(id.get(), s.get(), exc.put());
    if (!exc.null()) *error = exc.str();
    return hr;
}

HRESULT LowResourceSrcManager::GetBSISubscriptionFromSharedID(const std::u16string& sharedId, BSISubscription* record) {
    std::u16string key = EventPersistance().GetBaseValue(sharedId, u"ConcenatedString"), event, port;
    FilterList filters;
    if (key.empty() || !GetEventInfo(key, &event, &port, &filters)) return E_FAIL;
    QV_LOG(5, "For Shared ID - %S ,\n\t\t\t port info - %S- \n\t\t\t EventName %S", sharedId.c_str(), port.c_str(), event.c_str());
    record->SetPortId(port);
    record->SetFilterList(filters);
    record->SetEventName(event);
    return S_OK;
}

HRESULT LowResourceSrcManager::Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error,
                                         LocalTime*) {
    HRESULT hr = S_OK;
    try {
        QV_LOG(5, "BSI Subscription");
        std::u16string port;
        if (FAILED(hr = ServicePortId(request.service, &port))) {
            QV_LOG(5, "Invalid Service Object");
            *error = u"Invalid Service Object";
            return hr;
        }
        BSISubscription record(request.document, port);
        if (record.ErrorCode() != S_OK) {
            QV_LOG(4, "Input ticket is not in proper format");
            *error = record.ErrorText();
            return record.ErrorCode();
        }
        const std::u16string key = record.GetConcatenatedString();
        NamedLock keyLock(key);  // one device subscription per key, across processes
        // Ends this subscribe's turn as under way, recorded or not.
        struct Settle {
            void operator()(LowResourceSrcManager* m) const {
                {
                    std::lock_guard<std::mutex> l(m->lock_);
                    --m->subscribing_;
                }
                m->settled_.notify_all();
            }
        };
        std::unique_ptr<LowResourceSrcManager, Settle> underWay;
        std::u16string shared, deviceId;
        {
            std::lock_guard<std::mutex> l(lock_);
            auto it = sharedByKey_.find(key);
            if (it != sharedByKey_.end()) shared = it->second;
        }
        if (!shared.empty()) {
            QV_LOG(4, "Shared IS is there. Set the shared ID of subscription class.");
        } else {
            QV_LOG(4, "No sharedID ID associated. going to subscribe with Device");
            {
                std::lock_guard<std::mutex> l(lock_);
                ++subscribing_;
            }
            underWay.reset(this);
            if (FAILED(SubscribeToDevice(record, &deviceId, error))) {
                QV_LOG(2, "Failed to subscribe with Device");
                *error = u"Failed to Subscribe with Device";
                return kDeviceRefused;
            }
            QV_LOG(5, "after subscribing with TA , internal ID recieved is %S", deviceId.c_str());
        }
        record.SetIdentifiers(shared, {}, deviceId);
        if (!record.Serialize() || !record.SubscriptionId(id)) {
            // Nobody could ever end a device subscription that is not persisted.
            QV_LOG(4, "Failed to save information.");
            if (!deviceId.empty()) {
                std::u16string ignored;
                if (SUCCEEDED(UnSubscribeWithDevice(port, deviceId, &ignored))) {
                    std::lock_guard<std::mutex> l(lock_);
                    issuedAt_.erase(deviceId);
                }
            }
            id->clear();
            *error = u"Failed to Serialize data to persistance";
            return E_FAIL;
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            sharedByKey_[key] = record.SharedId();
            if (!deviceId.empty()) sharedByDevice_[deviceId] = record.SharedId();
        }
        ClientCache::Instance().Invalidate(record.SharedId());
        QV_LOG(5, "after serializing the thing, client ID recieved is %S", id->c_str());
    } catch (...) {
        QV_LOG(1, "LowResourceSrcManager::Subscribe ~Exception is thrown");
        *error = u"Unknown Exception Occured";
        hr = kUnknownFailure;
    }
    return hr;
}

void LowResourceSrcManager::Forget(const std::u16string& key, const std::u16string& deviceId) {
    std::lock_guard<std::mutex> l(lock_);
    sharedByKey_.erase(key);
    sharedByDevice_.erase(deviceId);
    issuedAt_.erase(deviceId);
}

HRESULT LowResourceSrcManager::UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) {
    HRESULT hr = S_OK;
    try {
        std::u16string shared, client;
        if (!ExtractIds(subscriptionId, &shared, &client) || shared == client) {
            QV_LOG(2, "Invalid Subscription ID passed");
            *error = u"Invalid Subscription ID passed";
            return kInvalidId;
        }
        NamedLock clientLock(client), sharedLock(shared);
        EventPersistance store;
        BaseSubscriptionInfo base;
        if (!store.GetBaseSubscriptionInfo(shared, &base) || base.eventType != u"BSI") {
            *error = u"Invalid Subscription ID passed";
            return kInvalidId;
        }
        const std::u16string key = store.GetBaseValue(shared, u"ConcenatedString");
        std::u16string event, port;
        FilterList filters;
        if (key.empty()) {
            QV_LOG(2, "EventInfo has been removed from persistance");
            *error = u"EventInfo has been removed from persistance";
            return kEventInfoGone;
        }
        if (!GetEventInfo(key, &event, &port, &filters)) {
            QV_LOG(2, "EventInfo is not in proper form in persistance");
            *error = u"EventInfo is not in proper form in persistance";
            return kEventInfoGone;
        }
        NamedLock keyLock(key);
        hr = SrcManagerBase::UnSubscribe(subscriptionId, error);
        ClientCache::Instance().Invalidate(shared);
        if (hr != kLastClient) return hr;
        hr = base.internalId.empty() ? S_OK : UnSubscribeWithDevice(port, base.internalId, error);
        store.Remove(shared, client);
        ClientCache::Instance().Invalidate(shared);
        if (FAILED(hr)) {
            // Kept persisted, so the next start ends it at the printer; a new
            // client makes a subscription of its own, and the printer's
            // events for this one are orphans from now on.
            std::lock_guard<std::mutex> l(lock_);
            sharedByKey_.erase(key);
            sharedByDevice_.erase(base.internalId);
            return hr;
        }
        store.Remove(shared, {});
        Forget(key, base.internalId);
        return S_OK;
    } catch (...) {
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

HRESULT LowResourceSrcManager::HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) {
    return qv::Guard(kUnknownBoundary, "LowResourceSrcManager::HandleCallback", [&]() -> HRESULT {
        std::u16string firstPart;
        HRESULT hr = HandleGenericCallback(u"<Event>", text, delivery, &firstPart, u"Event");
        if (hr != S_OK) return hr;
        QV_LOG(5, "This is a BSI callback");
        BareProperties(delivery);
        // The printer's own ID, "_" and all: only the IDs this host composes split.
        std::u16string deviceId;
        ExtractValueFromXml(text, u"SubscriptionID", &deviceId);
        std::unique_lock<std::mutex> l(lock_);
        settled_.wait_for(l, kSettle, [&] { return subscribing_ == 0 || sharedByDevice_.count(deviceId); });
        auto it = sharedByDevice_.find(deviceId);
        *shared = it == sharedByDevice_.end() ? std::u16string() : it->second;
        return S_OK;
    });
}

void LowResourceSrcManager::HandleOrphanCallbacks(const std::u16string& text) {
    qv::Guard(kOrphanBoundary, "LowResourceSrcManager::HandleOrphanCallbacks", [&] {
        std::u16string deviceId, cookie;
        ExtractValueFromXml(text, u"SubscriptionID", &deviceId);
        QV_LOG(1, "Device Subscription ID %S", deviceId.c_str());
        std::u16string port;
        {
            std::lock_guard<std::mutex> l(lock_);
            auto it = issuedAt_.find(deviceId);
            if (it == issuedAt_.end() || sharedByDevice_.count(deviceId)) {
                QV_LOG(3, "Not unsubscribing %S: not a subscription this host made", deviceId.c_str());
                return;
            }
            port = it->second;
        }
        // A cookie naming another port does not redirect the unsubscribe.
        if (ExtractValueFromXml(text, u"ClientCookie", &cookie) && !cookie.empty()) {
            size_t at = cookie.find(u"CliCook:");
            std::u16string named = at == std::u16string::npos ? cookie : cookie.substr(at + 8);
            if (named != port) {
                QV_LOG(3, "Not unsubscribing %S: the event names port %S", deviceId.c_str(), named.c_str());
                return;
            }
        }
        std::u16string error;
        if (SUCCEEDED(UnSubscribeWithDevice(port, deviceId, &error))) {
            QV_LOG(3, "Succeeded in unsubscribing orphan subscription %S", deviceId.c_str());
            std::lock_guard<std::mutex> l(lock_);
            issuedAt_.erase(deviceId);
        } else {
            QV_LOG(3, "Failed to unsubscribe orphan subscription %S", deviceId.c_str());
        }
    });
}

HRESULT LowResourceSrcManager::ShutDown() {
    std::map<std::u16string, std::u16string> devices;
    std::u16string port;
    {
        std::lock_guard<std::mutex> l(lock_);
        devices.swap(sharedByDevice_);
        sharedByKey_.clear();
        port.swap(listenerPort_);
    }
    for (const auto& [deviceId, shared] : devices) {
        qv::Guard(kDeviceEndBoundary, "LowResourceSrcManager::ShutDown", [&] {
            EventPersistance store;
            std::u16string key = store.GetBaseValue(shared, u"ConcenatedString"), event, portId, error;
            FilterList filters;
            if (!key.empty() && GetEventInfo(key, &event, &portId, &filters) &&
                SUCCEEDED(UnSubscribeWithDevice(portId, deviceId, &error))) {
                {
                    std::lock_guard<std::mutex> l(lock_);
                    issuedAt_.erase(deviceId);
                }
                QV_LOG(5, "Succeeded to unsubscribe %S with the device", deviceId.c_str());
                store.SetBaseValue(shared, u"ISID", u"");
            } else {
                // Kept, so that the next start ends it.
                QV_LOG(5, "Failed to unsubscribe %S with the device", deviceId.c_str());
            }
        });
    }
    if (!port.empty()) {
        qv::Guard(kListenerStopBoundary, "LowResourceSrcManager::ShutDown", [&] {
            qv::ComPtr<IEventListener> listener;
            if (FAILED(qv::CreateByProgId(PROGID_Listener, listener))) QV_LOG(1, "Failed to create instance of Listener");
            else listener->Stop();
        });
    }
    return SrcManagerBase::ShutDown();
}

HRESULT LowResourceSrcManager::Initialize(const std::list<std::u16string>& sharedIds) {
    return qv::Guard(kUnknownBoundary, "LowResourceSrcManager::Initialize", [&]() -> HRESULT {
        EventPersistance store;
        for (const std::u16string& shared : sharedIds) {
            BSISubscription record;
            const std::u16string isid = store.GetBaseValue(shared, u"ISID");
            bool filled = SUCCEEDED(GetBSISubscriptionFromSharedID(shared, &record));
            if (!isid.empty()) {
                QV_LOG(5, "going to unsubscribe for the internal ID with the device %S", isid.c_str());
                std::u16string error;
                if (filled && FAILED(UnSubscribeWithDevice(record.PortId(), isid, &error))) {
                    QV_LOG(1, "Failed to end the earlier device subscription %S: %S", isid.c_str(), error.c_str());
                    std::lock_guard<std::mutex> l(lock_);
                    issuedAt_[isid] = record.PortId();  // its events end it later
                } else if (filled) {
                    std::lock_guard<std::mutex> l(lock_);
                    issuedAt_.erase(isid);
                }
                store.SetBaseValue(shared, u"ISID", u"");
            }
            if (store.GetClientCount(shared) <= 0) {
                QV_LOG(5, "Neither internal ID nor external ID is there. Remove the entries");
                store.Remove(shared, {});
                continue;
            }
            if (!filled) continue;
            QV_LOG(5, "Going to subscribe with Ticket Agent");
            std::u16string deviceId, error;
            const std::u16string key = record.GetConcatenatedString();
            NamedLock keyLock(key);
            if (SUCCEEDED(SubscribeToDevice(record, &deviceId, &error))) {
                QV_LOG(5, "Subscription happened successfully:Add it to Ref and to Map");
                store.SetInternalSubscriptionID(shared, deviceId);
                std::lock_guard<std::mutex> l(lock_);
                sharedByDevice_[deviceId] = shared;
            }
            std::lock_guard<std::mutex> l(lock_);
            sharedByKey_[key] = shared;
        }
        return S_OK;
    });
}

HRESULT LowResourceSrcManager::GetEventCapabilities(IUnknown*, std::u16string* capabilities, std::u16string*) {
    *capabilities = kBsiCapabilities;
    return S_OK;
}

}  // namespace events
