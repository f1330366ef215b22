// AlertDataSource: what the alert client's data sources share on top of the
// data-source template: a binding proxy per qualifier that stays the same
// while the data member behind it changes, and the binding refresh after a
// reload. The proxy is "ZEZOD.DSOXMLElementProxy"; while no such class is
// registered the member itself is handed out and nothing is kept for it.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>
#include "ActiveScript.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "common/CallByName.h"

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
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        QV_LOG(0x8000, "%s::msDataSourceObject - qualifier=%S", TraceClass(), qualifier ? qualifier : u"");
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
    // The implementing class's name in the log lines: "C" and the class's own.
    static const char* TraceClass() {
        static const std::string name = "C" + qv::ToUtf8(Derived::kNames.name);
        return name.c_str();
    }
    static const char16_t* Txt(const qv::Bstr& b) { return b.get() ? b.get() : u""; }

    // The parse's loader: the given one (else a new one) replaced by its
    // clone, rooted at the element's "archive" with the installation's token.
    void TakeLoader(const VARIANT& XMLModuleLoader, const std::unordered_map<std::u16string, std::u16string>& attrs) {
        this->TakeModuleLoader(XMLModuleLoader);
        if (!this->loader_) return;
        qv::ComPtr<IDOMFXModuleLoader> clone;
        if (FAILED(this->loader_->Clone(clone.put())) || !clone) return;
        this->loader_ = clone;
        auto archive = attrs.find(u"archive");
        this->loader_->put_ProtocolHandler(nullptr);
        this->loader_->put_RootPath(qv::Bstr(archive == attrs.end() ? std::u16string() : archive->second));
        this->loader_->put_AccessToken(qv::Bstr(ArchiveAccessToken()), VARIANT_FALSE);
    }
    // The element's attributes, with the parse's namespace and loader taken.
    std::unordered_map<std::u16string, std::u16string> TakeElement(IXMLDOMNode* element, BSTR NamespaceContext,
                                                                   const VARIANT& XMLModuleLoader) {
        std::unordered_map<std::u16string, std::u16string> attrs;
        dso::ReadXMLAttributes(element, attrs);
        this->namespace_ = qv::Bstr(qv::View(NamespaceContext));
        TakeLoader(XMLModuleLoader, attrs);
        return attrs;
    }
    // Enters the object under its id in the document's map that Param holds.
    void AddToIdMap(const VARIANT& Param) {
        if (this->id_.view().empty()) return;
        IUnknown* p = domfx::ObjectIn(Param);
        qv::ComPtr<IDOMFXObjectMap> map;
        if (p) p->QueryInterface(IID_IDOMFXObjectMap, map.put_void());
        if (!map) return;
        map->Add(this->id_.get(), qv::Variant::Dispatch(static_cast<Main*>(static_cast<Derived*>(this))).v);
    }

    // Fires the event with the object's main interface as its one argument:
    // the advised sinks, then the script handlers of the name.
    HRESULT FireWithSelf(const qv::ConnectionPoint<IDispatch>& events, CEventHandlerDispContainer& handlers, DISPID id,
                         const char16_t* name) {
        Main* self = static_cast<Derived*>(this);
        std::vector<qv::ComPtr<IDispatch>> sinks;
        for (auto& s : events.Sinks()) sinks.push_back(s);
        qv::ComPtr<Main> keep(self);
        qv::Args arg;
        arg.Dispatch(self);
        qv::Variant result;
        return handlers.FireEvent(id, arg.Params(), result.put(), name, sinks);
    }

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
                QV_LOG(1, "%s::RefreshBindings - error: exception while re-targeting a proxy", TraceClass());
            }
        }
        this->ReloadBindings(TraceClass(), "RefreshBindings");
    }

    std::unordered_map<std::u16string, qv::ComPtr<IDispatch>> proxies_;
};

}  // namespace alert
