#include "merge.h"
#include <new>
#include "com/strconv.h"

namespace xmlmerge {
namespace {

std::optional<std::u16string_view> TicketOf(BSTR b) {
    if (!b) return std::nullopt;
    return std::u16string_view(b, SysStringLen(b));
}

// Leaves the reason in the thread's error object for the caller.
void SetError(const std::string& what) {
    qv::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create) return;
    std::u16string text = qv::ToUtf16(what);
    std::u16string source = u"RADIZ.xmlmerge";
    create->SetGUID(IID_IXMLMerge);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    qv::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info))) SetErrorInfo(0, info.get());
}

bool SameName(const char16_t* a, std::u16string_view b) {
    if (!a) return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return !a[i] && i == b.size();
}

}  // namespace

merge::merge(IUnknown* outer) : outer_(outer ? outer : &inner_) {
    inner_.self = this;
    ++qv::ModuleLockCount();
}

merge::~merge() { --qv::ModuleLockCount(); }

HRESULT merge::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object must hand its own IUnknown to the outer one.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    merge* obj = new (std::nothrow) merge(outer);
    if (!obj) return E_OUTOFMEMORY;
    obj->inner_.AddRef();
    HRESULT hr = obj->inner_.QueryInterface(riid, ppv);
    obj->inner_.Release();
    return hr;
}

HRESULT merge::Inner::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IXMLMerge || riid == IID_IDispatch) *ppv = static_cast<IXMLMerge*>(self);
    else if (riid == IID_ISupportErrorInfo) *ppv = static_cast<ISupportErrorInfo*>(self);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Through the interface, so an aggregated object counts on its outer.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

ULONG merge::Inner::AddRef() { return static_cast<ULONG>(++self->refs_); }

ULONG merge::Inner::Release() {
    long n = --self->refs_;
    if (n == 0) delete self;
    return static_cast<ULONG>(n);
}

HRESULT merge::MergeTickets(BSTR primaryTicket, BSTR secondaryTicket, BSTR* presultTicket) {
    if (!presultTicket) {
        SetError("no place for the result");
        return E_FAIL;
    }
    *presultTicket = nullptr;
    try {
        std::u16string result = merger_.MergeTickets(TicketOf(primaryTicket), TicketOf(secondaryTicket));
        BSTR out = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
        if (!out) {
            SetError("out of memory");
            return E_FAIL;
        }
        *presultTicket = out;
        return S_OK;
    } catch (const CPException& e) {
        SetError(e.what());
    } catch (const std::bad_alloc&) {
        SetError("out of memory");
    } catch (...) {
        SetError("the merge failed");
    }
    return E_FAIL;
}

HRESULT merge::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    HRESULT hr = DispatchImpl::GetIDsOfNames(riid, names, count, lcid, ids);
    if (hr != DISP_E_UNKNOWNNAME || count < 2 || ids[0] != DISPID_XMLMerge_MergeTickets) return hr;
    hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        if (ids[i] == DISPID_UNKNOWN && SameName(names[i], u"presultTicket")) ids[i] = 2;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT merge::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) {
    if (id == DISPID_XMLMerge_MergeTickets && (flags & DISPATCH_METHOD) && params && params->cArgs != 2)
        return DISP_E_BADPARAMCOUNT;
    return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

HRESULT merge::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IXMLMerge ? S_OK : S_FALSE;
}

}  // namespace xmlmerge
