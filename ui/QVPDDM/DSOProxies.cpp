#include "DSOProxies.h"

#include "com/owners.h"

namespace ddm {
namespace {

// The proxy is reached by name only: its interface belongs to its own module.
HRESULT PutByName(IDispatch* d, const char16_t* name, VARIANT value, bool byRef) {
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{&value, &put, 1, 1};
    return d->Invoke(id, IID_NULL, 0, byRef ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
}

qv::ComPtr<IDispatch> NewProxy() {
    qv::ComPtr<IDispatch> proxy;
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(u"ZEZOD.DSOXMLElementProxy", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, proxy.put_void());
    return proxy;
}

}  // namespace

HRESULT ProxyTable::Hand(const std::u16string& qualifier, IUnknown* member, IUnknown** ppUnk) {
    auto it = proxies_.find(qualifier);
    if (it == proxies_.end()) {
        qv::ComPtr<IDispatch> proxy = NewProxy();
        if (!proxy) {
            *ppUnk = member;
            if (member) member->AddRef();
            return S_OK;
        }
        it = proxies_.emplace(qualifier, std::move(proxy)).first;
    }
    qv::ComPtr<IDispatch> proxy = it->second;
    Aim(proxy.get(), qualifier, member);
    return proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}

void ProxyTable::Aim(IDispatch* proxy, const std::u16string& qualifier, IUnknown* target) {
    qv::Variant path(qualifier);
    PutByName(proxy, u"TargetPath", path.v, false);
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_UNKNOWN;
    t.punkVal = target;
    PutByName(proxy, u"Target", t, true);
}

}  // namespace ddm
