#include "AlertDataSource.h"

#include "common/PlatformServices.h"

namespace alert {
namespace {

HRESULT PutByName(IDispatch* d, const char16_t* name, VARIANT value, WORD flags) {
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{&value, &put, 1, 1};
    return d->Invoke(id, IID_NULL, 0, flags, &p, nullptr, nullptr, nullptr);
}

}  // namespace

qv::ComPtr<IDispatch> NewElementProxy() {
    qv::ComPtr<IDispatch> proxy;
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(u"ZEZOD.DSOXMLElementProxy", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, proxy.put_void());
    return proxy;
}

HRESULT AimProxy(IDispatch* proxy, std::u16string_view qualifier, IUnknown* target) {
    if (!proxy) return E_POINTER;
    qv::Variant path(qualifier);
    HRESULT hr = PutByName(proxy, u"TargetPath", path.v, DISPATCH_PROPERTYPUT);
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_UNKNOWN;
    t.punkVal = target;
    // The proxy declares Target as a plain property put; a by-reference put is the fallback.
    HRESULT r = PutByName(proxy, u"Target", t, DISPATCH_PROPERTYPUT);
    if (FAILED(r)) r = PutByName(proxy, u"Target", t, DISPATCH_PROPERTYPUTREF);
    return FAILED(hr) ? hr : r;
}

std::u16string ArchiveAccessToken() {
    // The installation's archives are made with this token; an installation
    // that made its own keeps it in its machine settings.
    const std::string token = RegistryGetString("Software\\Corvanne\\Tessaly\\AlertClient", "ArchiveAccessToken",
                                                "{5C3B9E21-7D4F-4B86-A1E0-93F2C7D8B614}", HKEY_LOCAL_MACHINE);
    return qv::ToUtf16(token);
}

}  // namespace alert
