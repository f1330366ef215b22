#include "CredentialsManager.h"
#include <cstdlib>
#include <optional>
#include "ICHController.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/cpMutex.h"

namespace wssjobs {
namespace {

std::optional<std::u16string> FromController() {
    QV_LOG(4, "CredentialsManager::GetName() trying controller GetName()\n");
    qv::ComPtr<ICHController> controller;
    HRESULT hr = qv::CreateByProgId(PROGID_CHController, controller);
    if (FAILED(hr) || !controller) {
        QV_LOG(1, "CredentialsManager::GetName() failed to create cont -- %08lx\n", static_cast<unsigned long>(hr));
        return std::nullopt;
    }
    qv::Bstr name;
    hr = controller->GetCachedUserName(name.put());
    if (!name.get()) {
        QV_LOG(1, "CredentialsManager::GetName() failed cont GetCachedUsername -- %08lx\n", static_cast<unsigned long>(hr));
        return std::nullopt;
    }
    return std::u16string(qv::View(name.get()));
}

}  // namespace

CredentialsManager::CredentialsManager(ISessionInfoWrapper* wrapper) : wrapper_(wrapper) {
    TraceScope scope("CredentialsManager::CredentialsManager", __LINE__, __FILE__);
    if (!wrapper_) QV_LOG(2, "CredentialsManager initialized with NULL SessionInfo!\n");
}

std::string CredentialsManager::GetName() {
    TraceScope scope("CredentialsManager::GetName", __LINE__, __FILE__);
    if (wrapper_) {
        qv::Bstr cached;
        if (SUCCEEDED(wrapper_->GetCachedUserName(cached.put())) && !qv::View(cached.get()).empty())
            return qv::ToUtf8(qv::View(cached.get()));
    }
    std::optional<std::u16string> name;
    try {
        if (const char* env = getenv("WF_USERNAME")) name = qv::ToUtf16(env);
        else name = FromController();
    } catch (...) {
        QV_LOG(2, "CredentialsManager::GetName() failed in try block\n");
        name.reset();
    }
    if (!name) {
        QV_LOG(2, "CredentialsManager::GetName() failed.\n");
        throw CPException("CredentialsManager::GetName() failed.\n", E_FAIL);
    }
    if (wrapper_) wrapper_->SetCachedUserName(qv::Bstr(*name).get());
    return qv::ToUtf8(*name);
}

}  // namespace wssjobs
