// The thread's error information as a failing method of a fixture component
// leaves it for its caller.
#pragma once
#include "com/com.h"

namespace qv::test {

// source and guid are left out when null.
inline void SetErrorDescription(const char16_t* description, const char16_t* source = nullptr, const GUID* guid = nullptr) {
    ICreateErrorInfo* cei = nullptr;
    if (FAILED(CreateErrorInfo(&cei))) return;
    if (source) cei->SetSource(const_cast<char16_t*>(source));
    cei->SetDescription(const_cast<char16_t*>(description));
    if (guid) cei->SetGUID(*guid);
    IErrorInfo* ei = nullptr;
    if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
        SetErrorInfo(0, ei);
        ei->Release();
    }
    cei->Release();
}

}  // namespace qv::test
