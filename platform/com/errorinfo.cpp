// Error objects: one per thread, handed over (and cleared) by GetErrorInfo.
#include <mutex>
#include <string>
#include "com/object.h"

namespace {

class ErrorInfo final : public qv::ComObject<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* g) override {
        if (!g) return E_INVALIDARG;
        std::lock_guard<std::mutex> l(m_);
        *g = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* b) override { return give(source_, b); }
    HRESULT GetDescription(BSTR* b) override { return give(description_, b); }
    HRESULT GetHelpFile(BSTR* b) override { return give(helpFile_, b); }
    HRESULT GetHelpContext(DWORD* c) override {
        if (!c) return E_INVALIDARG;
        std::lock_guard<std::mutex> l(m_);
        *c = helpContext_;
        return S_OK;
    }
    HRESULT SetGUID(REFGUID g) override {
        std::lock_guard<std::mutex> l(m_);
        guid_ = g;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override { return take(source_, s); }
    HRESULT SetDescription(LPOLESTR s) override { return take(description_, s); }
    HRESULT SetHelpFile(LPOLESTR s) override { return take(helpFile_, s); }
    HRESULT SetHelpContext(DWORD c) override {
        std::lock_guard<std::mutex> l(m_);
        helpContext_ = c;
        return S_OK;
    }

private:
    HRESULT give(const std::u16string& s, BSTR* out) {
        if (!out) return E_INVALIDARG;
        std::lock_guard<std::mutex> l(m_);
        *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT take(std::u16string& s, LPOLESTR v) {
        std::lock_guard<std::mutex> l(m_);
        s = v ? v : u"";
        return S_OK;
    }
    std::mutex m_;
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;

private:
    ~ErrorInfo() override = default;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError() {
        if (info) info->Release();
    }
};
thread_local ThreadError tError;

}  // namespace

extern "C" {

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    if (info) info->AddRef();
    IErrorInfo* old = tError.info;
    tError.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = tError.info;
    tError.info = nullptr;
    return *out ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    return ErrorInfo::CreateInstance(nullptr, IID_ICreateErrorInfo, reinterpret_cast<void**>(out));
}

}  // extern "C"
