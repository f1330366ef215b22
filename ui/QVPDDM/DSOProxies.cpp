#include "DSOProxies.h"

#include "com/owners.h"

namespace ddm {

HRESULT ProxyTable::Hand(const std::u16string& qualifier, IUnknown* member, IUnknown** ppUnk) {
    auto it = proxies_.find(qualifier);
    if (it == proxies_.end()) {
        qv::ComPtr<IDSOXMLElementProxy> proxy;
        if (FAILED(CoCreateInstance(CLSID_DSOXMLElementProxy, nullptr, CLSCTX_ALL, IID_IDSOXMLElementProxy, proxy.put_void())) || !proxy) {
            *ppUnk = member;
            if (member) member->AddRef();
            return S_OK;
        }
        proxy->put_TargetPath(qv::Bstr(qualifier).get());
        it = proxies_.emplace(qualifier, std::move(proxy)).first;
    }
    qv::ComPtr<IDSOXMLElementProxy> proxy = it->second;
    proxy->put_Target(member);
    return proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}

void ProxyTable::Aim(IDSOXMLElementProxy* proxy, IUnknown* target) { proxy->put_Target(target); }

}  // namespace ddm
