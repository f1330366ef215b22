// The proxies a data source hands to pages, one per qualifier: kept for the
// source's whole life so that a page stays bound to the same object while
// the source re-aims it at whatever the qualifier resolves to now.
#pragma once
#include <string>
#include <unordered_map>
#include "QVPDDM.h"
#include "com/object.h"

namespace ddm {

class ProxyTable {
public:
    // The proxy of qualifier (made on its first request) aimed at member;
    // member itself, and no entry, when no proxy can be made.
    HRESULT Hand(const std::u16string& qualifier, IUnknown* member, IUnknown** ppUnk);
    // Every proxy aimed at what resolve(qualifier) gives now (null: none).
    template <class F> void Reaim(F&& resolve) {
        const auto all = proxies_;  // a listener told of the change may ask for another
        for (const auto& [qualifier, proxy] : all) {
            qv::ComPtr<IUnknown> target = resolve(qualifier);
            Aim(proxy.get(), target.get());
        }
    }

private:
    static void Aim(IDSOXMLElementProxy* proxy, IUnknown* target);

    std::unordered_map<std::u16string, qv::ComPtr<IDSOXMLElementProxy>> proxies_;
};

}  // namespace ddm
