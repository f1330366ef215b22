/*
 * Holds two texts behind one lock, with the four accessors reduced to Get and Put on the chosen
 * member.
 */
#include "CServiceDescription.h"
#include "DiscoveryLog.h"
#include "common/ComText.h"

namespace discovery {

HRESULT CServiceDescription::get_ID(BSTR* pVal) { return Get(id_, pVal); }
HRESULT CServiceDescription::put_ID(BSTR newVal) { return Put(id_, newVal, "SetID -- Warning -- Empty ID"); }
HRESULT CServiceDescription::get_address(BSTR* pVal) { return Get(address_, pVal); }
HRESULT CServiceDescription::put_address(BSTR newVal) { return Put(address_, newVal, "SetAddress -- Warning -- Empty Address"); }

HRESULT CServiceDescription::Get(const std::u16string& field, BSTR* out) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        // The lock is held while the text is copied out, so a put on another thread cannot change
        // it halfway.
        std::lock_guard<std::mutex> hold(lock_);
        return qv::ReturnText(field, out);
    });
}

HRESULT CServiceDescription::Put(std::u16string& field, BSTR value, const char* emptyWarning) {
    return qv::Guard(kServiceDescriptionErrors, [&] {
        // The copy is made before the lock is taken, which keeps the locked part down to a move.
        // An empty text is stored too, after the warning.
        std::u16string text(qv::View(value));
        if (text.empty()) QV_LOG(2, "%s", emptyWarning);
        std::lock_guard<std::mutex> hold(lock_);
        field = std::move(text);
        return S_OK;
    });
}

}  // namespace discovery
