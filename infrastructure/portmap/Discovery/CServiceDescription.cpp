#include "CServiceDescription.h"
#include "DiscoveryLog.h"
#include "common/ComText.h"

namespace discovery {

HRESULT CServiceDescription::get_ID(BSTR* pVal) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        std::lock_guard<std::mutex> hold(lock_);
        return qv::ReturnText(id_, pVal);
    });
}

HRESULT CServiceDescription::put_ID(BSTR newVal) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        std::u16string text(qv::View(newVal));
        if (text.empty()) QV_LOG(2, "SetID -- Warning -- Empty ID");
        std::lock_guard<std::mutex> hold(lock_);
        id_ = std::move(text);
        return S_OK;
    });
}

HRESULT CServiceDescription::get_address(BSTR* pVal) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        std::lock_guard<std::mutex> hold(lock_);
        return qv::ReturnText(address_, pVal);
    });
}

HRESULT CServiceDescription::put_address(BSTR newVal) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        std::u16string text(qv::View(newVal));
        if (text.empty()) QV_LOG(2, "SetAddress -- Warning -- Empty Address");
        std::lock_guard<std::mutex> hold(lock_);
        address_ = std::move(text);
        return S_OK;
    });
}

}  // namespace discovery
