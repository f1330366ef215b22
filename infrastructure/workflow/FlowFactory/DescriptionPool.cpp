#include "DescriptionPool.h"

#include <mutex>
#include "WFDescription.h"
#include "WorkflowContracts.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/Logging.h"

namespace flowfactory {
namespace {
constexpr char kMethod[] = "CWFDescriptionFactoryWrapper::GetDescription";
constexpr char kFailed[] = "%s - Could not initialize WFDescription instance (result: %#x)";
}  // namespace

HRESULT DescriptionPool::GetDescription(std::u16string_view serviceAddress, IUnknown** description) {
    if (!description) return E_POINTER;
    *description = nullptr;
    std::u16string key(serviceAddress);
    std::lock_guard<std::mutex> hold(lock_);
    auto found = descriptions_.find(key);
    if (found == descriptions_.end()) {
        qv::ComPtr<ILoadableModule> made;
        HRESULT hr = qv::CreateByProgId(VIPROGID_WFDescription, made);
        if (FAILED(hr)) {
            QV_LOG(1, kFailed, kMethod, static_cast<unsigned>(hr));
            return E_FAIL;
        }
        // A description that no accessor serves answers S_FALSE and is kept.
        hr = made->Init(qv::MakeBstr(key));
        if (FAILED(hr)) {
            QV_LOG(1, kFailed, kMethod, static_cast<unsigned>(hr));
            return E_FAIL;
        }
        made->Start();
        qv::ComPtr<IUnknown> kept;
        made->QueryInterface(IID_IUnknown, kept.put_void());
        found = descriptions_.emplace(std::move(key), std::move(kept)).first;
    }
    *description = found->second.get();
    (*description)->AddRef();
    return S_OK;
}

}  // namespace flowfactory
