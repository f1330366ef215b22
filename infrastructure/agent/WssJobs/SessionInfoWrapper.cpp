#include "SessionInfoWrapper.h"
#include <mutex>
#include "common/ComText.h"

namespace {
const qv::ErrorSource kErrors{u"RADIZ.SessionInfoWrapper", &IID_ISessionInfoWrapper, 1, {}};

HRESULT Hand(const std::optional<std::u16string>& value, BSTR* out, HRESULT none) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!value) return none;
    return qv::ReturnText(*value, out);
}

// A text kept as given, an empty one too.
HRESULT Keep(std::mutex& mutex, std::optional<std::u16string>& slot, BSTR text) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex);
        slot = std::u16string(qv::View(text));
        return S_OK;
    });
}

// S_FALSE and a null text when none was kept.
HRESULT Give(std::mutex& mutex, const std::optional<std::u16string>& slot, BSTR* out) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex);
        return Hand(slot, out, S_FALSE);
    });
}
}  // namespace

HRESULT SessionInfoWrapper::SetSessionID(BSTR id) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        if (qv::View(id).empty()) sessionId_.reset();
        else sessionId_ = std::u16string(qv::View(id));
        return S_OK;
    });
}

HRESULT SessionInfoWrapper::GetSessionID(BSTR* id) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        return Hand(sessionId_, id, E_FAIL);
    });
}

HRESULT SessionInfoWrapper::SetCachedUserName(BSTR name) {
    return Keep(mutex_, userName_, name);
}

HRESULT SessionInfoWrapper::GetCachedUserName(BSTR* name) {
    return Give(mutex_, userName_, name);
}

HRESULT SessionInfoWrapper::SetLanguage(BSTR language) {
    return Keep(mutex_, language_, language);
}

HRESULT SessionInfoWrapper::GetLanguage(BSTR* language) {
    return Give(mutex_, language_, language);
}

HRESULT SessionInfoWrapper::SetRoles(BSTR roles) {
    return Keep(mutex_, roles_, roles);
}

HRESULT SessionInfoWrapper::GetRoles(BSTR* roles) {
    return Give(mutex_, roles_, roles);
}
