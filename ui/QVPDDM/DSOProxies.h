// The proxies a data source hands to pages, one per qualifier: kept for the
// source's whole life so that a page stays bound to the same object while
// the source re-aims it at whatever the qualifier resolves to now.
#pragma once
#include <string>
#include <unordered_map>
#include "QVPDDM.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/ComText.h"

namespace ddm {

class ProxyTable {
public:
    // msDataSourceObject of a data source whose IUnknown is self: member(q, out)
    // resolves a qualifier as the data-source template does; the source itself
    // comes back as it is, any other member through the qualifier's proxy.
    template <class F> HRESULT DataSourceObject(BSTR qualifier, IUnknown* self, F&& member, IUnknown** ppUnk) {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        qv::ComPtr<IUnknown> found;
        HRESULT hr = member(qualifier, found.put());
        if (FAILED(hr)) return hr;
        qv::ComPtr<IUnknown> foundId, selfId;
        if (found) found->QueryInterface(IID_IUnknown, foundId.put_void());
        self->QueryInterface(IID_IUnknown, selfId.put_void());
        if (foundId && foundId.get() == selfId.get()) {
            *ppUnk = found.detach();
            return S_OK;
        }
        return Hand(std::u16string(qv::View(qualifier)), found.get(), ppUnk);
    }
    // Every proxy aimed at what member(qualifier) resolves to now (none on failure).
    template <class F> void Reaim(F&& member) {
        const auto all = proxies_;  // a listener told of the change may ask for another
        for (const auto& [qualifier, proxy] : all) {
            qv::ComPtr<IUnknown> target;
            member(qv::Bstr(qualifier).get(), target.put());
            Aim(proxy.get(), target.get());
        }
    }

private:
    // The proxy of qualifier (made on its first request) aimed at member;
    // member itself, and no entry, when no proxy can be made.
    HRESULT Hand(const std::u16string& qualifier, IUnknown* member, IUnknown** ppUnk);
    static void Aim(IDSOXMLElementProxy* proxy, IUnknown* target);

    std::unordered_map<std::u16string, qv::ComPtr<IDSOXMLElementProxy>> proxies_;
};

}  // namespace ddm
