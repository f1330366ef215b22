// qvlcNotify: one subscription per printer address at the event manager,
// recorded in the user's registry.
#include "CCRegistry.h"
#include "Events.h"
#include "Handlers.h"
#include "common/PlatformServices.h"

namespace ccnotify {

namespace {

using qvcc::kSubscriptionsKey;
using qvcc::kUserRoot;

std::string StoredId(const std::string& address) {
    if (!RegistryKeyExists(kSubscriptionsKey, kUserRoot)) return {};
    return RegistryGetString(kSubscriptionsKey, address, "", kUserRoot);
}

bool IsSubscribed(const std::string& address) {
    if (!RegistryKeyExists(kSubscriptionsKey, kUserRoot)) return false;
    if (StoredId(address).empty()) {
        QV_LOG(3, "Didn't find subscription for %s.", address.c_str());
        return false;
    }
    QV_LOG(3, "Found subscription for %s.", address.c_str());
    return true;
}

bool StoreSubscription(const SubscriptionRecord& r) {
    if (!RegistryKeyExists(kSubscriptionsKey, kUserRoot)) {
        HKEY k = RegistryCreateKey(kSubscriptionsKey, qvcc::kAlertKeyAccess, kUserRoot);
        if (k == kUserRoot) {
            QV_LOG(1, "Could not create Subscriptions in the register!");
            return false;
        }
        RegCloseKey(k);
    }
    if (RegistrySetString(kSubscriptionsKey, r.address, r.subscriptionId, kUserRoot)) return true;
    QV_LOG(1, "Could not set Notification Information in the registry!");
    return false;
}

// The event manager's answers for a subscription it does not hold.
bool Unknown(HRESULT hr) { return hr == events::kInvalidType || hr == events::kInvalidId || hr == events::kEmptyId; }

}  // namespace

bool SubscribeDevice(EventManager& em, SubscriptionRecord& r) {
    if (IsSubscribed(r.address)) {
        // Kept alive past the document's duration, and made again when the
        // event manager lost it.
        std::u16string error;
        const HRESULT hr = em.Renew(StoredId(r.address), r.duration, error);
        if (SUCCEEDED(hr)) return true;
        if (!Unknown(hr)) {
            QV_LOG(3, "RUX reported: %s", qv::ToUtf8(error).c_str());
            return false;
        }
        qvcc::RegistryDeleteValue(r.address, kSubscriptionsKey, kUserRoot);
    }
    std::u16string results, error;
    if (FAILED(em.Subscribe(r, results, error))) {
        QV_LOG(3, "RUX reported: %s", qv::ToUtf8(error).c_str());
        return false;
    }
    r.subscriptionId = SubscriptionIdOf(results);
    if (r.subscriptionId.empty()) return false;
    return StoreSubscription(r);
}

bool UnsubscribeDevice(EventManager& em, const std::string& address) {
    if (!IsSubscribed(address)) return false;
    const std::string id = StoredId(address);
    if (id.empty()) return false;
    std::u16string error;
    const HRESULT hr = em.Unsubscribe(id, error);
    // The record goes once the event manager has let the subscription go, or
    // does not know it: a refused one stays to be ended later.
    if (SUCCEEDED(hr) || Unknown(hr)) qvcc::RegistryDeleteValue(address, kSubscriptionsKey, kUserRoot);
    if (FAILED(hr)) {
        QV_LOG(3, "RUX reported: %s", qv::ToUtf8(error).c_str());
        return false;
    }
    QV_LOG(3, "Removed subscription successfully");
    return true;
}

HRESULT Subscribe(EventManager& em, std::u16string_view deviceList) {
    const auto devices = ReadDeviceList(deviceList);
    if (!devices) {
        QV_LOG(3, "Ignored subscription (Empty deviceList provided).");
        return S_OK;
    }
    QV_LOG(3, "Started subscribing");
    for (const DeviceEntry& d : *devices) {
        if (IsExcludedModel(d.model)) continue;
        QV_LOG(3, "Subscribing for %s - %s", d.name.c_str(), d.model.c_str());
        SubscriptionRecord r = RecordFor(d);
        if (SubscribeDevice(em, r))
            QV_LOG(3, "Subscribed successfully for %s - %s", d.name.c_str(), d.model.c_str());
        else
            QV_LOG(1, "Error subscribing for %s", d.name.c_str());
    }
    QV_LOG(3, "Finished subscribing");
    return S_OK;
}

HRESULT Unsubscribe(EventManager& em, std::u16string_view deviceList) {
    const auto devices = ReadDeviceList(deviceList);
    if (!devices) return E_FAIL;
    for (const DeviceEntry& d : *devices) {
        QV_LOG(3, "Unsubscribing for %s", d.name.c_str());
        UnsubscribeDevice(em, d.address);
    }
    return S_OK;
}

HRESULT CleanUpSubscriptions(EventManager& em) {
    if (!RegistryKeyExists(kSubscriptionsKey, kUserRoot)) return S_OK;
    for (const std::string& address : qvcc::RegistryValueNames(kSubscriptionsKey, kUserRoot)) {
        QV_LOG(3, "Unsubscribing for %s", address.c_str());
        UnsubscribeDevice(em, address);
    }
    return S_OK;
}

}  // namespace ccnotify
