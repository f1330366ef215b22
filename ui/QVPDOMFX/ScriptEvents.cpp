// Script events: named event handlers of the host, and the connection-point
// proxy that stands in for an object towards the engine's event binding.
#include <cinttypes>
#include <map>
#include "CScriptHost.h"
#include "ScriptText.h"
#include "com/connpoint.h"
#include "common/Component.h"

namespace domfx {
namespace {

class CScriptConnectionPointProxy;
// The module's proxies by the object each is attached to. An entry lives
// only while its proxy holds that object: an address freed and reused by
// another object must not find the old proxy, with the old object's
// connection interface and sinks.
std::map<IUnknown*, CScriptConnectionPointProxy*> gProxies;

class CScriptConnectionPointProxy final
    : public qv::ComObject<CScriptConnectionPointProxy, qv::DispatchImpl<CScriptConnectionPointProxy, IScriptConnectionPointProxy>,
                           IProvideClassInfo2, IConnectionPointContainer, IConnectionPoint> {
public:
    CScriptConnectionPointProxy() { HostTrace(kTraceLife, "CScriptConnectionPointProxy::Constructor"); }
    QV_DECL_IScriptConnectionPointProxy

    HRESULT GetClassInfo(ITypeInfo** ti) override {
        if (!object_) return E_UNEXPECTED;
        qv::ComPtr<IProvideClassInfo> info;
        HRESULT hr = object_->QueryInterface(IID_IProvideClassInfo, info.put_void());
        if (SUCCEEDED(hr) && info) hr = info->GetClassInfo(ti);
        if (FAILED(hr))
            HostTrace(kTraceWarning, "CScriptConnectionPointProxy::GetClassInfo - warning: | proxee=0x%" PRIXPTR " | hret=0x%X",
                      reinterpret_cast<uintptr_t>(object_.get()), static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT GetGUID(DWORD kind, GUID* guid) override {
        if (!object_) return E_UNEXPECTED;
        qv::ComPtr<IProvideClassInfo2> info;
        HRESULT hr = object_->QueryInterface(IID_IProvideClassInfo2, info.put_void());
        if (SUCCEEDED(hr) && info) hr = info->GetGUID(kind, guid);
        if (FAILED(hr))
            HostTrace(kTraceWarning, "CScriptConnectionPointProxy::GetGUID - warning: | proxee=0x%" PRIXPTR " | hret=0x%X",
                      reinterpret_cast<uintptr_t>(object_.get()), static_cast<unsigned>(hr));
        return hr;
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (object_ && !real_) {
            qv::ComPtr<IConnectionPointContainer> cpc;
            HRESULT hr = object_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
            if (SUCCEEDED(hr) && cpc) {
                iid_ = iid;
                hr = cpc->FindConnectionPoint(iid, real_.put());
            }
            if (FAILED(hr) || !real_) {
                HostTrace(kTraceWarning,
                          "CScriptConnectionPointProxy::FindConnectionPoint - warning: | connectionpoint=0x%" PRIXPTR " | hret=0x%X",
                          reinterpret_cast<uintptr_t>(real_.get()), static_cast<unsigned>(hr));
                return FAILED(hr) ? hr : E_FAIL;
            }
        }
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT GetConnectionInterface(IID* iid) override {
        if (!real_) return E_UNEXPECTED;
        HRESULT hr = real_->GetConnectionInterface(iid);
        if (FAILED(hr))
            HostTrace(kTraceWarning,
                      "CScriptConnectionPointProxy::GetConnectionInterface - warning: | connectionpoint=0x%" PRIXPTR " | hret=0x%X",
                      reinterpret_cast<uintptr_t>(real_.get()), static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = this;
        AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return S_OK;
        DWORD c = 1;
        while (sinks_.count(c)) ++c;
        DWORD realCookie = 0;
        HRESULT hr = S_OK;
        if (real_) hr = real_->Advise(sink, &realCookie);
        if (SUCCEEDED(hr)) {
            sinks_[c] = {realCookie, qv::ComPtr<IUnknown>(sink)};
            *cookie = c;
        }
        HostTrace(kTraceEntry, "CScriptConnectionPointProxy::Advise - connectionpoint=0x%" PRIXPTR " | cookie=0x%X | hret=0x%X",
                  reinterpret_cast<uintptr_t>(real_.get()), static_cast<unsigned>(c), static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT Unadvise(DWORD cookie) override {
        auto it = sinks_.find(cookie);
        HRESULT hr = CONNECT_E_NOCONNECTION;
        if (it != sinks_.end()) {
            hr = S_OK;
            if (real_ && it->second.cookie) hr = real_->Unadvise(it->second.cookie);
            sinks_.erase(it);
        }
        HostTrace(kTraceEntry, "CScriptConnectionPointProxy::Unadvise - connectionpoint=0x%" PRIXPTR " | cookie=0x%X | hret=0x%X",
                  reinterpret_cast<uintptr_t>(real_.get()), static_cast<unsigned>(cookie), static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    HRESULT SetProxee(const VARIANT& value);

private:
    ~CScriptConnectionPointProxy() override {
        HostTrace(kTraceLife, "CScriptConnectionPointProxy::Destructor");
        Detach();
        sinks_.clear();
    }
    void Detach();

    struct Sink {
        DWORD cookie = 0;  // on the real connection point; 0 while not advised
        qv::ComPtr<IUnknown> sink;
    };
    qv::ComPtr<IUnknown> object_;
    IID iid_ = GUID_NULL;
    qv::ComPtr<IConnectionPoint> real_;
    std::map<DWORD, Sink> sinks_;
};

HRESULT CScriptConnectionPointProxy::get_Object(IUnknown** pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = object_.get();
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
}

HRESULT CScriptConnectionPointProxy::put_Object(VARIANT newVal) { return SetProxee(newVal); }

void CScriptConnectionPointProxy::Detach() {
    if (!object_) return;
    auto entry = gProxies.find(object_.get());
    qv::ComPtr<IUnknown> tableRef;
    if (entry != gProxies.end() && entry->second == this) {
        tableRef.attach(static_cast<IScriptConnectionPointProxy*>(entry->second));  // the table's reference
        gProxies.erase(entry);
    }
    object_.reset();
    if (real_) {
        for (auto& [cookie, s] : sinks_) {
            if (!s.cookie) continue;
            HRESULT hr = real_->Unadvise(s.cookie);
            if (SUCCEEDED(hr))
                HostTrace(kTraceInfo, "CScriptConnectionPointProxy::SetProxee - connection point proxee unadvise | cookie=0x%X | hr=0x%X",
                          static_cast<unsigned>(cookie), static_cast<unsigned>(hr));
            else
                HostTrace(kTraceWarning,
                          "CScriptConnectionPointProxy::SetProxee - warning: connection point proxee return failure for unadvise | "
                          "cookie=0x%X | hr=0x%X",
                          static_cast<unsigned>(cookie), static_cast<unsigned>(hr));
            s.cookie = 0;
        }
        real_.reset();
    }
}

HRESULT CScriptConnectionPointProxy::SetProxee(const VARIANT& value) {
    HostTrace(kTraceEntry, "CScriptConnectionPointProxy::SetProxee - Enter");
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH && value.vt != VT_EMPTY && value.vt != VT_NULL) return E_INVALIDARG;
    qv::ComPtr<IUnknown> next;
    if (value.vt == VT_UNKNOWN && value.punkVal) value.punkVal->QueryInterface(IID_IUnknown, next.put_void());
    if (value.vt == VT_DISPATCH && value.pdispVal) value.pdispVal->QueryInterface(IID_IUnknown, next.put_void());
    if (next.get() == object_.get()) return S_OK;
    HostTrace(kTraceInfo, "CScriptConnectionPointProxy::SetProxee - modifying proxee object");
    qv::ComPtr<IScriptConnectionPointProxy> self(this);  // detaching drops the table's reference
    Detach();
    if (!next) {
        HostTrace(kTraceInfo, "CScriptConnectionPointProxy::SetProxee - setting connection point proxee to null");
        return S_OK;
    }
    object_ = next;
    HRESULT hr = S_OK;
    qv::ComPtr<IConnectionPointContainer> cpc;
    if (FAILED(hr = object_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void())) || !cpc) {
        HostTrace(kTraceError, "CScriptConnectionPointProxy::SetProxee - error: connection point proxee doesn't support CPContainer interface");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    if (iid_ == GUID_NULL || FAILED(cpc->FindConnectionPoint(iid_, real_.put())) || !real_) {
        HostTrace(kTraceWarning, "CScriptConnectionPointProxy::SetProxee - warning: invalid connection point");
    } else {
        for (auto& [cookie, s] : sinks_) {
            HRESULT one = real_->Advise(s.sink.get(), &s.cookie);
            if (FAILED(one)) {
                s.cookie = 0;
                HostTrace(kTraceWarning,
                          "CScriptConnectionPointProxy::SetProxee - warning: connection point proxee return failure for advise | "
                          "cookie=0x%X | hr=0x%X",
                          static_cast<unsigned>(cookie), static_cast<unsigned>(one));
            }
            hr |= one;
        }
    }
    HostTrace(kTraceEntry, "CScriptConnectionPointProxy::SetProxee - proxee=0x%" PRIXPTR " | connectionpoint=0x%" PRIXPTR " | hret=0x%X",
              reinterpret_cast<uintptr_t>(object_.get()), reinterpret_cast<uintptr_t>(real_.get()), static_cast<unsigned>(hr));
    return hr;
}

}  // namespace

HRESULT CreateScriptProxy(IUnknown* outer, REFIID riid, void** ppv) {
    return CScriptConnectionPointProxy::CreateInstance(outer, riid, ppv);
}

bool IsProxy(IUnknown* obj) {
    for (auto& [object, proxy] : gProxies)
        if (static_cast<IUnknown*>(static_cast<IScriptConnectionPointProxy*>(proxy)) == obj) return true;
    qv::ComPtr<IScriptConnectionPointProxy> p;
    return obj && SUCCEEDED(obj->QueryInterface(IID_IScriptConnectionPointProxy, p.put_void())) && p;
}

HRESULT GetProxy(IUnknown* object, IScriptConnectionPointProxy** proxy) {
    if (!object || !proxy) return E_INVALIDARG;
    *proxy = nullptr;
    qv::ComPtr<IUnknown> key;
    object->QueryInterface(IID_IUnknown, key.put_void());
    if (!key) key = object;
    qv::ComPtr<IScriptConnectionPointProxy> p;
    HRESULT hr = S_OK;
    auto it = gProxies.find(key.get());
    if (it != gProxies.end()) p = static_cast<IScriptConnectionPointProxy*>(it->second);
    else hr = CoCreateInstance(CLSID_ScriptConnectionPointProxy, nullptr, CLSCTX_ALL, IID_IScriptConnectionPointProxy, p.put_void());
    if (SUCCEEDED(hr) && p) {
        p->put_Object(qv::Variant::Unknown(key.get()).v);
        if (gProxies.find(key.get()) == gProxies.end()) {
            gProxies[key.get()] = static_cast<CScriptConnectionPointProxy*>(p.get());
            p->AddRef();  // the table's reference
        }
        *proxy = p.detach();
        return S_OK;
    }
    HostTrace(kTraceWarning, "CScriptConnectionPointProxy::GetProxy - warning: | object=0x%" PRIXPTR " | hret=0x%X",
              reinterpret_cast<uintptr_t>(key.get()), static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CScriptHost::AddEventHandler(VARIANT EventSource, BSTR EventName, VARIANT EventSink, BSTR NamespaceContext) {
    HostTrace(kTraceEntry, "CScriptHost::AddEventHandler - Enter");
    auto valid = [](const VARIANT& v) {
        return (v.vt == VT_BSTR && SysStringLen(v.bstrVal) > 0) || (v.vt == VT_DISPATCH && v.pdispVal) || (v.vt == VT_UNKNOWN && v.punkVal);
    };
    HRESULT hr = E_FAIL;
    std::u16string event(qv::View(EventName)), ns(qv::View(NamespaceContext));
    if (event.empty() || !valid(EventSource) || !valid(EventSink) || (!ns.empty() && !IsScriptIdentifier(ns))) {
        hr = E_INVALIDARG;
    } else if (!engine_ || !parser_) {
        HostTrace(kTraceError, "CScriptHost::AddEventHandler - error: script engine is null!!!");
    } else {
        std::u16string source;
        if (EventSource.vt == VT_BSTR) {
            source = qv::View(EventSource.bstrVal);
            hr = FindItem(source) ? S_OK : E_INVALIDARG;
        } else {
            hr = AddNamedItemEntry(source, EventSource, false, true, false);
        }
        if (FAILED(hr)) {
            HostTrace(kTraceError, "CScriptHost::AddEventHandler - error: invalid event source!!!");
        } else {
            std::u16string handler;
            if (EventSink.vt == VT_BSTR) {
                handler = qv::View(EventSink.bstrVal);
                if (!ns.empty()) handler = u"with(" + ns + u"){" + handler + u"}";
            } else {
                hr = AddNamedItemEntry(handler, EventSink, false, true, false);
                handler += u"(arguments);";
            }
            if (SUCCEEDED(hr)) {
                HostTrace(kTraceInfo, "CScriptHost::AddEventHandler - adding scriptlet to script engine | event=%S | src=%S | scriptlet=%S",
                          event.c_str(), source.c_str(), handler.c_str());
                EXCEPINFO ei{};
                qv::Bstr name;
                hr = parser_->AddScriptlet(nullptr, handler.c_str(), source.c_str(), nullptr, event.c_str(), nullptr, 0, 0,
                                           SCRIPTTEXT_ISVISIBLE, name.put(), &ei);
                SysFreeString(ei.bstrSource);
                SysFreeString(ei.bstrDescription);
                SysFreeString(ei.bstrHelpFile);
            }
        }
    }
    HostTrace(kTraceEntry, "CScriptHost::AddEventHandler - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace domfx
