#include "XdmEvents.h"

#include "ClientApi.h"
#include "ITicketAgent.h"
#include "Notification.h"
#include "PUService.h"
#include "SoftwareEvents.h"
#include "TimerPersistence.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "proc/proc.h"

namespace events {
namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// The event access of the port's ticket agent, found through the client API.
HRESULT GetEventAccess(const std::u16string& portId, qv::ComPtr<ITAEventAccess>& access, std::u16string* error) {
    QV_LOG(5, "Going to create IUnknown from port %S", portId.c_str());
    qv::ComPtr<IVanduClientAPI> api;
    qv::ComPtr<IUnknown> agent;
    qv::Bstr port(portId.c_str());
    if (FAILED(qv::CreateByProgId(VIPROGID_VanduClientAPI, api)) || FAILED(api->getTicketAgentFromPort(port.get(), agent.put())) ||
        !agent) {
        QV_LOG(1, "Failed to get TicketAgent object");
        *error = u"Failed to get TicketAgent object";
        return kNoXdmTicketAgent;
    }
    if (FAILED(agent->QueryInterface(IID_ITAEventAccess, access.put_void()))) {
        QV_LOG(1, "Failed to get Ticket Access object");
        *error = u"Failed to get Ticket Access object";
        return kNoEventAccess;
    }
    return S_OK;
}

// Beside "ISID": the machine that holds that device subscription, so a
// profile carried to another machine never ends it there.
constexpr char16_t kIssuedBy[] = u"ISIDHost";

std::u16string ThisHost() {
    char16_t name[256] = {};
    DWORD cch = 256;
    return GetComputerNameW(name, &cch) ? std::u16string(name) : std::u16string();
}

constexpr qv::Boundary kExtractBoundary = AnyFailure(kUnknownFailure, 4, "Unknown exception occurred");
constexpr qv::Boundary kUnSubscribeBoundary = AnyFailure(kUnknownFailure, 1, "Unknown exception occurred in %s");
constexpr qv::Boundary kCapabilitiesBoundary = AnyFailure(E_FAIL, 1, "%s--Unknown exception occurred");

std::u16string Results(const std::u16string& id) {
    return u"<SubscriptionResults><SubscriptionID>" + qv::EscapeXml(id) + u"</SubscriptionID></SubscriptionResults>";
}

}  // namespace

HRESULT ExtractInternalID(const std::u16string& results, std::u16string* id) {
    return qv::Guard(kExtractBoundary, "ExtractInternalID", [&]() -> HRESULT {
        auto doc = qv::dom::CreateDocument();
        if (!doc) return kNoAccessor;
        if (!qv::dom::LoadXml(doc.get(), results)) QV_LOG(1, "Failed to create instance of XMLSimpleAccessor");
        auto n = qv::dom::SelectSingle(doc.get(), u"/SubscriptionResults/SubscriptionID");
        *id = n ? qv::dom::Text(n.get()) : std::u16string();
        return id->empty() ? kValueNotFound : S_OK;
    });
}

FullResourceSrcManager& FullResourceSrcManager::Instance() {
    static auto* instance = new FullResourceSrcManager();  // lives as long as the process
    return *instance;
}

HRESULT FullResourceSrcManager::SubscribeToDevice(const std::u16string& portId, const XDMSubscription& record,
                                                  std::u16string* results, std::u16string* error) {
    try {
        qv::ComPtr<ITAEventAccess> access;
        HRESULT hr = GetEventAccess(portId, access, error);
        if (FAILED(hr)) return hr;
        std::u16string document;
        if (record.ToXML(&document) != S_OK || document.empty()) {
            QV_LOG(1, "Failed to create XDM XML ticket");
            *error = u"Failed to create XDM XML ticket";
            return kNoDeviceDocument;
        }
        results->clear();
        error->clear();
        qv::Bstr doc(document.c_str());
        BSTR exc = nullptr, out = nullptr;
        hr = access->SubscribeForEvents(doc.get(), &exc, &out);
        *results = Text(out);
        *error = Text(exc);
        SysFreeString(out);
        SysFreeString(exc);
        if (hr == S_OK && !results->empty()) QV_LOG(5, "Subscription Success");
        else QV_LOG(1, "Failed to subscribe with the device");
        return hr;
    } catch (...) {
        QV_LOG(1, "Unknown exception in FullResourceSrcManager::SubscribeToDevice");
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

HRESULT FullResourceSrcManager::UnSubscribeFromDevice(const std::u16string& portId, const std::u16string& deviceId,
                                                      std::u16string* error) {
    try {
        qv::ComPtr<ITAEventAccess> access;
        HRESULT hr = GetEventAccess(portId, access, error);
        if (FAILED(hr)) return hr;
        QV_LOG(5, "going to actually unsubscribe with Ticket Access Subscr ID is");
        QV_LOG(5, "%S", deviceId.c_str());
        error->clear();
        qv::Bstr id(deviceId.c_str());
        BSTR exc = nullptr;
        hr = access->UnsubscribeForEvents(id.get(), &exc);
        *error = Text(exc);
        SysFreeString(exc);
        QV_LOG(hr == S_OK ? 5 : 1, hr == S_OK ? "Unsubscribed successfully" : "Failed to unsubscribe with the device");
        return hr;
    } catch (...) {
        QV_LOG(1, "Unknown exception occurred");
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

bool FullResourceSrcManager::FindShared(const XDMSubscription& record, std::u16string* shared, std::u16string* deviceId) {
    std::map<std::u16string, std::u16string> live;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        live = byDevice_;
    }
    const std::u16string details = record.GetEventDetails();
    EventPersistance store;
    for (const auto& [device, id] : live) {
        BaseSubscriptionInfo base;
        if (store.GetBaseValue(id, u"EventDetails") != details || !store.GetBaseSubscriptionInfo(id, &base)) continue;
        if (base.persisted != record.Base().persisted) continue;
        *shared = id;
        *deviceId = device;
        return true;
    }
    return false;
}

HRESULT FullResourceSrcManager::Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error,
                                          LocalTime* agingEnd) {
    try {
        std::u16string portId;
        if (FAILED(ServicePortId(request.service, &portId))) {
            *error = u"Invalid Service Object";
            return Logged("FullResourceSrcManager::Subscribe", kNoPortId);
        }
        XDMSubscription record(request.document, portId);
        if (record.ErrorCode() != S_OK) {
            *error = record.ErrorText();
            QV_LOG(1, "Failed to create XDMsubscription object");
            return Logged("FullResourceSrcManager::Subscribe", record.ErrorCode());
        }
        *agingEnd = record.Client().agingEnd;
        std::lock_guard<std::mutex> change(changeLock_);
        std::u16string shared, deviceId;
        if (FindShared(record, &shared, &deviceId)) {
            // The device already watches these values for another client.
            record.SetIdentifiers(shared, {}, deviceId);
            NamedLock lock(shared);
            if (!record.Serialize()) {
                *error = u"Failed to persist the data in registry";
                return Logged("FullResourceSrcManager::Subscribe", kStoreFailed);
            }
            ClientCache::Instance().Invalidate(shared);
        } else {
            std::u16string results;
            HRESULT hr = SubscribeToDevice(portId, record, &results, error);
            if (hr != S_OK || results.empty()) {
                QV_LOG(1, "Failed to subscribe with the device");
                return Logged("FullResourceSrcManager::Subscribe", hr == S_OK ? E_FAIL : hr);
            }
            if (ExtractInternalID(results, &deviceId) != S_OK) {
                *error = u"Failed to get internal ID";
                QV_LOG(1, "Failed to extract the internal ID");
                return Logged("FullResourceSrcManager::Subscribe", kNoInternalId);
            }
            record.SetIdentifiers({}, {}, deviceId);
            if (!record.Serialize()) {
                *error = u"Failed to persist the data in registry";
                QV_LOG(2, "Failed to persist the data in persistance");
                EventPersistance store;
                if (!record.SharedId().empty()) store.Remove(record.SharedId(), {});
                std::u16string ignored;
                if (FAILED(UnSubscribeFromDevice(portId, deviceId, &ignored))) {
                    QV_LOG(1, "Failed to unsubscribe with the device");
                    std::lock_guard<std::mutex> l(mapLock_);
                    issuedAt_[deviceId] = portId;  // its payloads end it later
                }
                return Logged("FullResourceSrcManager::Subscribe", kStoreFailed);
            }
            EventPersistance().SetBaseValue(record.SharedId(), kIssuedBy, ThisHost());
            std::lock_guard<std::mutex> l(mapLock_);
            byDevice_[deviceId] = record.SharedId();
            issuedAt_[deviceId] = portId;
        }
        std::u16string subscriptionId;
        CreateClientId(record.SharedId(), record.ClientId(), &subscriptionId);
        *id = Results(subscriptionId);
        return Logged("FullResourceSrcManager::Subscribe", S_OK);
    } catch (...) {
        QV_LOG(1, "Unknown exception in FullResourceSrcManager::Subscribe");
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

HRESULT FullResourceSrcManager::UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) {
    return qv::Guard(kUnSubscribeBoundary, "FullResourceSrcManager::UnSubscribe", [&]() -> HRESULT {
        std::u16string shared, client;
        if (!ExtractIds(subscriptionId, &shared, &client)) {
            *error = u"Invalid Subscription ID passed";
            return Logged("FullResourceSrcManager::UnSubscribe", kInvalidId);
        }
        std::lock_guard<std::mutex> change(changeLock_);
        NamedLock lock(shared);
        EventPersistance store;
        std::list<std::u16string> clients;
        store.GetClientIds(shared, &clients);
        bool known = false;
        for (const auto& c : clients) known = known || c == client;
        const std::u16string details = store.GetBaseValue(shared, u"EventDetails");
        if (!known && !clients.empty()) {
            *error = u"Invalid Subscription ID passed";
            return Logged("FullResourceSrcManager::UnSubscribe", kInvalidId);
        }
        if (details.empty() || !known) {
            *error = u"Failed to get XDM Event information from persistance";
            QV_LOG(1, "Failed to get EventInformation from persistance");
            return Logged("FullResourceSrcManager::UnSubscribe", kNoEventDetails);
        }
        if (clients.size() > 1) {
            // Others still watch through the same device subscription.
            HRESULT hr = store.Remove(shared, client, u"XDM") >= 0 ? S_OK : E_FAIL;
            ClientCache::Instance().Invalidate(shared);
            return Logged("FullResourceSrcManager::UnSubscribe", hr);
        }
        std::u16string portId;
        std::vector<XDMEventDetail> events;
        ParseEventDetails(details, &portId, &events);
        if (portId.empty()) {
            *error = u"Failed to get port ID";
            QV_LOG(1, "Failed to get port ID from persistance");
            return Logged("FullResourceSrcManager::UnSubscribe", kNoStoredPort);
        }
        const std::u16string deviceId = store.GetBaseValue(shared, u"ISID");
        if (deviceId.empty()) {
            *error = u"Failed to get internal ID";
            QV_LOG(1, "Failed to get internal ID from persistance");
            return Logged("FullResourceSrcManager::UnSubscribe", kNoInternalId);
        }
        if (store.Remove(shared, {}) != 0) {
            QV_LOG(2, "Failed to remove the persistance entries from persistance");
        }
        ClientCache::Instance().Invalidate(shared);
        HRESULT hr = EndAtDevice(portId, deviceId, error);
        if (FAILED(hr)) {
            QV_LOG(1, "Failed to unsubscribe with the device");
        } else {
            std::lock_guard<std::mutex> l(mapLock_);
            byDevice_.erase(deviceId);
        }
        return Logged("FullResourceSrcManager::UnSubscribe", hr);
    });
}

HRESULT FullResourceSrcManager::ReSubscribe(const std::u16string& subscriptionId, const LocalTime& endTime, std::u16string* error) {
    try {
        std::u16string shared, client;
        if (!ExtractIds(subscriptionId, &shared, &client)) {
            *error = u"Invalid Subscription ID passed";
            return Logged("FullResourceSrcManager::ReSubscribe", kInvalidId);
        }
        NamedLock lock(shared);
        EventPersistance store;
        if (endTime.IsSet()) {
            if (!store.SetClientValue(shared, client, u"AD", FormatDateTime(endTime))) {
                *error = u"Failed to renew subscription";
                QV_LOG(2, "FullResourceSrcManager::ReSubscribe -Failed to persist the Aging Duration");
                return Logged("FullResourceSrcManager::ReSubscribe", kRenewFailed);
            }
        } else {
            store.RemoveBaseValue(shared, client, u"AD");
        }
        return Logged("FullResourceSrcManager::ReSubscribe", S_OK);
    } catch (...) {
        QV_LOG(1, "FullResourceSrcManager::ReSubscribe --Unknown exception occurred");
        *error = u"Unknown Exception Occured";
        return kUnknownFailure;
    }
}

HRESULT FullResourceSrcManager::HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) {
    if (text.empty() || text.find(u"<EventPayload>") == std::u16string::npos) return S_FALSE;
    std::u16string deviceId;
    if (!ExtractValueFromXml(text, u"SubscriptionID", &deviceId) || deviceId.empty()) return S_FALSE;
    // A device subscription ID is the printer's own text: matched whole, never split.
    std::lock_guard<std::mutex> l(mapLock_);
    auto it = byDevice_.find(deviceId);
    if (it == byDevice_.end()) {
        delivery->clear();
        if (!issuedAt_.count(deviceId)) return S_FALSE;
        // Claimed with no subscription: the notifier hands it to HandleOrphanCallbacks.
        shared->clear();
        *delivery = text;
        return S_OK;
    }
    *shared = it->second;
    *delivery = text;
    return S_OK;
}

HRESULT FullResourceSrcManager::EndAtDevice(const std::u16string& portId, const std::u16string& deviceId, std::u16string* error) {
    HRESULT hr = UnSubscribeFromDevice(portId, deviceId, error);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> l(mapLock_);
        issuedAt_.erase(deviceId);
    }
    return hr;
}

void FullResourceSrcManager::HandleOrphanCallbacks(const std::u16string& text) {
    qv::Guard(kOrphanBoundary, "FullResourceSrcManager::HandleOrphanCallbacks", [&] {
        std::u16string deviceId, cookie, port;
        ExtractValueFromXml(text, u"SubscriptionID", &deviceId);
        QV_LOG(1, "Device Subscription ID %S", deviceId.c_str());
        // The device names the port in the cookie; one naming another port
        // does not redirect the unsubscribe.
        ExtractValueFromXml(text, u"ClientCookie", &cookie);
        {
            std::lock_guard<std::mutex> l(mapLock_);
            auto it = issuedAt_.find(deviceId);
            if (it == issuedAt_.end() || byDevice_.count(deviceId)) {
                QV_LOG(3, "Not unsubscribing %S: not an orphan this process made", deviceId.c_str());
                return;
            }
            if (cookie != it->second) {
                QV_LOG(3, "Failed to unsubscribe orphan subscription %S", deviceId.c_str());
                return;
            }
            // Taken out while the device ends it, so that its other payloads do not end it again.
            port = it->second;
            issuedAt_.erase(it);
        }
        std::u16string error;
        if (SUCCEEDED(UnSubscribeFromDevice(port, deviceId, &error))) {
            QV_LOG(3, "Succeeded in unsubscribing orphan subscription %S", deviceId.c_str());
        } else {
            QV_LOG(3, "Failed to unsubscribe orphan subscription %S", deviceId.c_str());
            std::lock_guard<std::mutex> l(mapLock_);
            issuedAt_.emplace(deviceId, port);
        }
    });
}

HRESULT FullResourceSrcManager::GetXDMSubscription(const std::u16string& sharedId, const std::u16string& clientId,
                                                   XDMSubscription* record) {
    record->Initialize(sharedId, clientId);
    EventPersistance store;
    const std::u16string details = store.GetBaseValue(sharedId, u"EventDetails");
    if (details.empty()) {
        QV_LOG(1, "Failed to get EventInformation from persistance");
        return kNoEventDetails;
    }
    std::u16string port;
    std::vector<XDMEventDetail> events;
    ParseEventDetails(details, &port, &events);
    record->SetPortId(port);
    record->AssignEventList(std::move(events));
    return S_OK;
}

void FullResourceSrcManager::EndEarlier(const std::u16string& sharedId, const std::u16string& portId) {
    EventPersistance store;
    const std::u16string deviceId = store.GetBaseValue(sharedId, u"ISID");
    if (deviceId.empty() || portId.empty()) return;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        if (issuedAt_.count(deviceId)) return;  // this process's own: its payloads end it
    }
    const std::u16string host = ThisHost();
    if (host.empty() || store.GetBaseValue(sharedId, kIssuedBy) != host) {
        QV_LOG(3, "Leaving device subscription %S of %S: not made on this machine", deviceId.c_str(), sharedId.c_str());
        return;
    }
    std::u16string error;
    HRESULT hr = UnSubscribeFromDevice(portId, deviceId, &error);
    if (FAILED(hr)) {
        QV_LOG(1, "Failed to end the earlier device subscription %S of %S, hr 0x%08x: %S", deviceId.c_str(), sharedId.c_str(),
               static_cast<unsigned>(hr), error.c_str());
        std::lock_guard<std::mutex> l(mapLock_);
        issuedAt_[deviceId] = portId;  // its payloads end it later
        return;
    }
    QV_LOG(3, "Ended the earlier device subscription %S of %S", deviceId.c_str(), sharedId.c_str());
    store.SetBaseValue(sharedId, u"ISID", {});
    store.SetBaseValue(sharedId, kIssuedBy, {});
}

HRESULT FullResourceSrcManager::Initialize(const std::list<std::u16string>& sharedIds) {
    HRESULT result = S_OK;
    try {
        std::lock_guard<std::mutex> change(changeLock_);
        EventPersistance store;
        for (const std::u16string& id : sharedIds) {
            std::list<std::u16string> clients;
            if (store.GetClientIds(id, &clients) <= 0) {
                result = kUnreadable;
                continue;
            }
            XDMSubscription record;
            if (GetXDMSubscription(id, clients.front(), &record) != S_OK) {
                QV_LOG(1, "Failed to get XDMSubscription Object");
                result = kUnreadable;
                continue;
            }
            EndEarlier(id, record.PortId());
            if (!record.Base().persisted) {
                store.Remove(id, {});
                result = S_OK;
                continue;
            }
            if (DropUnregisteredClients(id) == 0) {
                store.Remove(id, {});
                continue;
            }
            if (record.PortId().empty()) {
                QV_LOG(1, "Failed to get portID");
                result = kNoStoredPort;
                continue;
            }
            std::u16string results, error, deviceId;
            HRESULT hr = SubscribeToDevice(record.PortId(), record, &results, &error);
            if (hr != S_OK || results.empty()) {
                QV_LOG(1, "Failed to subscribe with the device");
                result = S_OK;  // tried again at the next start
                continue;
            }
            if (ExtractInternalID(results, &deviceId) != S_OK) {
                QV_LOG(1, "Failed to get internal ID");
                result = kNoInternalId;
                continue;
            }
            if (!store.SetBaseValue(id, u"ISID", deviceId)) {
                QV_LOG(2, "Failed to set the internal ID in persistance");
                result = kStoreFailed;
                continue;
            }
            store.SetBaseValue(id, kIssuedBy, ThisHost());
            // Every client of the subscription ages on its own.
            for (const std::u16string& client : clients) {
                LocalTime end;
                std::u16string agingId;
                CreateClientId(id, client, &agingId);
                if (PersistanceUtilityForTimer::GetAgingEndDateTime(id, client, &end))
                    if (SrcManagerBase* timer = GetSourceManager(u"TIM")) timer->SubscribeForAgingEvent(agingId, end);
            }
            {
                std::lock_guard<std::mutex> l(mapLock_);
                byDevice_[deviceId] = id;
                issuedAt_[deviceId] = record.PortId();
            }
            result = S_OK;
        }
    } catch (...) {
        QV_LOG(1, "FullResourceSrcManager::Initialize--Unknown exception occurred");
        return Logged("FullResourceSrcManager::Initialize", kUnknownFailure);
    }
    return Logged("FullResourceSrcManager::Initialize", result);
}

HRESULT FullResourceSrcManager::ShutDown() {
    std::lock_guard<std::mutex> change(changeLock_);
    std::map<std::u16string, std::u16string> live;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        live = byDevice_;
    }
    if (live.empty()) return S_OK;  // the store is not opened for nothing (also at exit)
    EventPersistance store;
    // Each stays mapped until its turn: its payloads are delivered, never taken for orphans.
    for (const auto& [deviceId, shared] : live) {
        const std::u16string details = store.GetBaseValue(shared, u"EventDetails");
        std::u16string port, scratch;
        std::vector<XDMEventDetail> events;
        if (!details.empty()) ParseEventDetails(details, &port, &events);
        if (!port.empty() && !FAILED(EndAtDevice(port, deviceId, &scratch))) {
            QV_LOG(5, "Succeeded to unsubscribe %S with the device", deviceId.c_str());
            store.SetBaseValue(shared, u"ISID", {});
            store.SetBaseValue(shared, kIssuedBy, {});
        } else if (!port.empty()) {
            QV_LOG(5, "Failed to unsubscribe %S with the device", deviceId.c_str());
        }
        std::lock_guard<std::mutex> l(mapLock_);
        byDevice_.erase(deviceId);
    }
    return S_OK;
}

HRESULT FullResourceSrcManager::GetEventCapabilities(IUnknown* service, std::u16string* capabilities, std::u16string* error) {
    return qv::Guard(kCapabilitiesBoundary, "FullResourceSrcManager::GetEventCapabilities", [&]() -> HRESULT {
        std::u16string portId;
        if (FAILED(ServicePortId(service, &portId))) {
            *error = u"Failed to get port ID";
            QV_LOG(1, "Failed to get port ID");
            return Logged("FullResourceSrcManager::GetEventCapabilities", E_FAIL);
        }
        qv::ComPtr<ITAEventAccess> access;
        HRESULT hr = GetEventAccess(portId, access, error);
        if (hr == kNoXdmTicketAgent) {
            QV_LOG(1, "Failed to get ticket agent for port ID %S", portId.c_str());
            return Logged("FullResourceSrcManager::GetEventCapabilities", E_FAIL);
        }
        if (FAILED(hr)) return Logged("FullResourceSrcManager::GetEventCapabilities", hr);
        capabilities->clear();
        error->clear();
        BSTR exc = nullptr, caps = nullptr;
        hr = access->GetEventCapabilities(&exc, &caps);
        *capabilities = Text(caps);
        *error = Text(exc);
        SysFreeString(caps);
        SysFreeString(exc);
        if (hr != S_OK || capabilities->empty()) QV_LOG(4, "Failed to get Event Capabilities from TicketAccess");
        return Logged("FullResourceSrcManager::GetEventCapabilities", hr);
    });
}

}  // namespace events
