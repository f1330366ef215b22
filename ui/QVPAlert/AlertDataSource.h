// AlertDataSource: what the alert client's data sources share on top of the
// data-source template: a binding proxy per qualifier that stays the same
// while the data member behind it changes, and the binding refresh after a
// reload. The proxy is "ZEZOD.DSOXMLElementProxy"; while no such class is
// registered the member itself is handed out and nothing is kept for it.
#pragma once
#include <string>
#include <unordered_map>
#include "OLEDBSimpleProviderImpl.h"
#include "UiLog.h"

namespace alert {

// A new proxy, or null when the class cannot be made.
qv::ComPtr<IDispatch> NewElementProxy();
// Sets the proxy's TargetPath and Target (by name); the first failure.
HRESULT AimProxy(IDispatch* proxy, std::u16string_view qualifier, IUnknown* target);
// The installation's access token for the user-interface modules' secured
// archives (a per-installation setting; never logged).
std::u16string ArchiveAccessToken();

template <class Derived, class Main, class... Extra>
class AlertDataSource : public dso::IOLEDBSimpleProviderImpl<Derived, Main, Extra...> {
    using Base = dso::IOLEDBSimpleProviderImpl<Derived, Main, Extra...>;

public:
    HRESULT get_ReadyState(LONG* state) override { return Base::get_ReadyState(state); }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        QVU_LOG(0x8000, "%s::msDataSourceObject - qualifier=%S", Derived::kTraceClass, qualifier ? qualifier : u"");
        HRESULT hr = Base::msDataSourceObject(qualifier, ppUnk);
        if (FAILED(hr) || !*ppUnk) return hr;
        return this->Run([&]() -> HRESULT {
            qv::ComPtr<IUnknown> self, member(*ppUnk);
            this->QueryInterface(IID_IUnknown, self.put_void());
            qv::ComPtr<IUnknown> memberId;
            member->QueryInterface(IID_IUnknown, memberId.put_void());
            if (memberId.get() == self.get()) return hr;
            const std::u16string q(qv::View(qualifier));
            auto it = proxies_.find(q);
            if (it == proxies_.end()) {
                qv::ComPtr<IDispatch> proxy = NewElementProxy();
                if (!proxy) return hr;  // the member itself, and no entry a refresh could take for a proxy
                it = proxies_.emplace(q, std::move(proxy)).first;
            }
            AimProxy(it->second.get(), q, member.get());
            (*ppUnk)->Release();
            *ppUnk = nullptr;
            return it->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
        });
    }

protected:
    using Base::Base;
    ~AlertDataSource() override { proxies_.clear(); }
    static const char16_t* Txt(const qv::Bstr& b) { return b.get() ? b.get() : u""; }

    // After the field map was emptied and the element parsed again: proxies
    // aimed anew, recordsets reloaded, listeners told the row was replaced.
    void RefreshBindings() {
        for (auto& [q, proxy] : proxies_) {
            try {
                qv::ComPtr<IUnknown> member;
                qv::Bstr name(q);
                Base::msDataSourceObject(q.empty() ? nullptr : name.get(), member.put());
                AimProxy(proxy.get(), q, member.get());
            } catch (...) {
                QVU_LOG(1, "%s::RefreshBindings - error: exception while re-targeting a proxy", Derived::kTraceClass);
            }
        }
        const auto sets = this->recordsets_;
        for (const auto& [name, r] : sets) {
            qv::ComPtr<IDSOXMLElementCollection> c;
            if (r && SUCCEEDED(r->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c) c->Load(VARIANT_TRUE);
        }
        const auto listeners = this->listeners_;
        for (const auto& l : listeners) {
            try {
                l->aboutToDeleteRows(1, 1);
                l->deletedRows(1, 1);
                l->aboutToInsertRows(1, 1);
                l->insertedRows(1, 1);
                l->transferComplete(OSPXFER_COMPLETE);
            } catch (...) {
                QVU_LOG(1, "%s::RefreshBindings - error: Listener threw exception!!!", Derived::kTraceClass);
            }
        }
    }

    std::unordered_map<std::u16string, qv::ComPtr<IDispatch>> proxies_;
};

}  // namespace alert
