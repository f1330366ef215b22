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
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        userName_ = std::u16string(qv::View(name));
        return S_OK;
    });
}

HRESULT SessionInfoWrapper::GetCachedUserName(BSTR* name) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        return Hand(userName_, name, S_FALSE);
    });
}

HRESULT SessionInfoWrapper::SetLanguage(BSTR language) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        language_ = std::u16string(qv::View(language));
        return S_OK;
    });
}

HRESULT SessionInfoWrapper::GetLanguage(BSTR* language) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        return Hand(language_, language, S_FALSE);
    });
}

HRESULT SessionInfoWrapper::SetRoles(BSTR roles) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        roles_ = std::u16string(qv::View(roles));
        return S_OK;
    });
}

HRESULT SessionInfoWrapper::GetRoles(BSTR* roles) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard lock(mutex_);
        return Hand(roles_, roles, S_FALSE);
    });
}
