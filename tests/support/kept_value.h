// A value an object keeps for its callers, one at a time (test fixtures).
#pragma once
#include <mutex>
#include "com/com.h"

namespace qv::test {

class KeptValue {
public:
    KeptValue() { VariantInit(&kept_); }
    ~KeptValue() { VariantClear(&kept_); }
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;
    // Keeps a copy of value and hands back what was kept before: the caller's now.
    HRESULT Swap(const VARIANT& value, VARIANT* previous) {
        if (!previous) return E_POINTER;
        VARIANT keep;
        VariantInit(&keep);
        HRESULT hr = VariantCopy(&keep, &value);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> l(mu_);
        *previous = kept_;
        kept_ = keep;
        return S_OK;
    }

private:
    std::mutex mu_;
    VARIANT kept_;
};

}  // namespace qv::test
