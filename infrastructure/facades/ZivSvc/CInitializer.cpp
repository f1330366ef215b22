#include "CInitializer.h"

#include "ICHController.h"
#include "ZivSvcCommon.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kInitErrors{u"RADIZ.ZIVInitializer", &IID_IInitializer, 1, {}};
const qv::ErrorSource kNameErrors{u"RADIZ.ZIVFriendlyNameList", &IID_IFriendlyNameList, 1, {}};

}  // namespace

CInitializer::CInitializer() = default;
CInitializer::~CInitializer() = default;

// The controller checks that the process id is the caller's own.
HRESULT CInitializer::Initialize(ULONG processID) {
    return qv::Guard(kInitErrors, [&] {
        QV_LOG(5, "Initialize: Enter - initializing ZIV");
        qv::ComPtr<ICHController> controller;
        HRESULT hr = qv::CreateByProgId(VIPROGID_CHController, controller);
        if (FAILED(hr)) {
            QV_LOG(1, "Initialize: Error - unable to instantiate CHController instance.");
        } else {
            hr = controller->Init(processID);
            if (FAILED(hr)) QV_LOG(1, "Initialize: Error - Call to CHController->Init() failed.");
            else QV_LOG(5, "Initialize: Call to CHController->Init() succeeded.");
        }
        QV_LOG(5, "Initialize: Exit - done intializing ZIV");
        return hr;
    });
}

CFriendlyNameList::CFriendlyNameList() = default;
CFriendlyNameList::~CFriendlyNameList() = default;

HRESULT CFriendlyNameList::Add(BSTR friendlyName) {
    return qv::Guard(kNameErrors, [&] {
        if (!friendlyName) return E_POINTER;
        names_.emplace(names_.begin(), qv::View(friendlyName));
        return S_OK;
    });
}

HRESULT CFriendlyNameList::Clear() {
    names_.clear();
    position_ = 0;
    return S_OK;
}

HRESULT CFriendlyNameList::HasNext(VARIANT_BOOL* pHasNext) {
    if (!pHasNext) {
        QV_LOG(1, "%s: Error, passed NULL pointer for return variable.", "CFriendlyNameList::HasNext");
        return E_POINTER;
    }
    *pHasNext = position_ < names_.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CFriendlyNameList::Next(BSTR* pHasNext) {
    return qv::Guard(kNameErrors, [&] {
        if (!pHasNext) {
            QV_LOG(1, "%s: Error, passed NULL pointer for return variable.", "CFriendlyNameList::Next");
            return E_POINTER;
        }
        if (*pHasNext) {
            QV_LOG(3, "%s: Warning, passed non-empty variable for return variable.", "CFriendlyNameList::Next");
            SysFreeString(*pHasNext);
            *pHasNext = nullptr;
        }
        if (position_ >= names_.size()) return E_FAIL;
        HRESULT hr = qv::ReturnText(names_[position_], pHasNext);
        if (SUCCEEDED(hr)) ++position_;
        return hr;
    });
}

// Does no work, as the list has always done: scripts walk it with HasNext and Next.
HRESULT CFriendlyNameList::First(BSTR*) { return E_FAIL; }

}  // namespace zivsvc
