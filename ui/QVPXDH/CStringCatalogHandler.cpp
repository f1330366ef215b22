// "ZEZOD.StringCatalogHandler": IStringCatalogHandler over StringCatalog.
// Registered Both: one lock serialises every member; events are fired after
// it is released, on the calling thread, once the member's work is done.
#include <mutex>

#include "EventHandlerDispContainer.h"
#include "Handlers.h"
#include "QVPXDH.h"
#include "StringCatalog.h"
#include "com/connpoint.h"
#include "common/Component.h"

namespace xdh {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.StringCatalogHandler", &IID_IStringCatalogHandler, 1, {}};

class CStringCatalogHandler final
    : public qv::ComObject<CStringCatalogHandler, qv::DispatchImpl<CStringCatalogHandler, IStringCatalogHandler>,
                           qv::ConnectionPointContainerImpl<CStringCatalogHandler>> {
public:
    CStringCatalogHandler() : events_(this, IID__IStringCatalogHandlerEvents) { AddConnectionPoint(&events_); }
    QV_DECL_IStringCatalogHandler

private:
    ~CStringCatalogHandler() override = default;

    template <class F> HRESULT Locked(F&& body) {
        HRESULT hr;
        bool mismatch;
        std::vector<qv::ComPtr<IDispatch>> handlers;
        {
            std::lock_guard<std::mutex> l(m_);
            hr = qv::Guard(kErrors, body);
            mismatch = cat_.TakeMismatch();
            if (mismatch) handlers = proxy_.Handlers(u"OnLanguageMismatch");
        }
        if (mismatch) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            qv::Variant result;
            CEventHandlerDispContainer::Deliver(DISPID__IStringCatalogHandlerEvents_OnLanguageMismatch, &none, result.put(),
                                                events_.Sinks(), handlers);
        }
        return hr;
    }
    HRESULT Load(const std::u16string& name, bool always) {
        HRESULT hr = cat_.LoadCatalog(name, always);
        if (FAILED(hr)) qv::Fail(hr, cat_.LastError().c_str());
        return hr;
    }

    std::mutex m_;
    StringCatalog cat_;
    CEventHandlerDispContainer proxy_;
    qv::ConnectionPoint<IDispatch> events_;
};

HRESULT CStringCatalogHandler::get_CurrentLanguage(BSTR* out) {
    return Locked([&] { return qv::ReturnText(cat_.CurrentLanguage(), out); });
}
HRESULT CStringCatalogHandler::put_CurrentLanguage(BSTR lang) {
    return Locked([&] {
        cat_.SetCurrentLanguage(std::u16string(qv::View(lang)));
        return S_OK;
    });
}
HRESULT CStringCatalogHandler::get_DefaultLanguage(BSTR* out) {
    return Locked([&] { return qv::ReturnText(cat_.defaultLanguage, out); });
}
HRESULT CStringCatalogHandler::put_DefaultLanguage(BSTR lang) {
    return Locked([&] {
        cat_.defaultLanguage = qv::View(lang);
        return S_OK;
    });
}
HRESULT CStringCatalogHandler::get_DefaultCatalog(BSTR* out) {
    return Locked([&] { return qv::ReturnText(cat_.defaultCatalog, out); });
}
HRESULT CStringCatalogHandler::put_DefaultCatalog(BSTR catalog) {
    return Locked([&] {
        cat_.defaultCatalog = qv::View(catalog);
        return S_OK;
    });
}
HRESULT CStringCatalogHandler::LoadCatalog(BSTR catalog, VARIANT_BOOL always) {
    return Locked([&] { return Load(std::u16string(qv::View(catalog)), always == VARIANT_TRUE); });
}
HRESULT CStringCatalogHandler::GetString(BSTR stringId, BSTR catId, BSTR langId, ULONG options, BSTR* value) {
    return Locked([&] {
        if (!value) return E_POINTER;
        *value = nullptr;
        std::u16string text;
        bool found = false;
        HRESULT hr = cat_.GetString(std::u16string(qv::View(stringId)), std::u16string(qv::View(catId)),
                                    std::u16string(qv::View(langId)), options, &text, &found);
        if (FAILED(hr) && !cat_.LastError().empty()) qv::Fail(hr, cat_.LastError().c_str());
        if (SUCCEEDED(hr) && found) *value = qv::MakeBstr(text).detach();
        return hr;
    });
}
HRESULT CStringCatalogHandler::Reset() {
    return Locked([&] {
        cat_.Reset();
        return S_OK;
    });
}
HRESULT CStringCatalogHandler::EmitCatalog(BSTR catalog, ULONG options, BSTR fileSpec, BSTR* result) {
    return Locked([&] {
        if (!result) return E_POINTER;
        *result = nullptr;
        std::string utf8;
        std::u16string text;
        HRESULT hr = cat_.EmitCatalog(std::u16string(qv::View(catalog)), options, std::u16string(qv::View(fileSpec)), &utf8, &text);
        if (FAILED(hr) && !cat_.LastError().empty()) qv::Fail(hr, cat_.LastError().c_str());
        if (SUCCEEDED(hr))
            *result = (options & 0x400) ? SysAllocStringByteLen(utf8.data(), static_cast<UINT>(utf8.size())) : qv::MakeBstr(text).detach();
        return hr;
    });
}
HRESULT CStringCatalogHandler::attachEvent(BSTR event, IDispatch* handler) {
    return Locked([&] { return proxy_.AttachEvent(std::u16string(qv::View(event)), handler); });
}
HRESULT CStringCatalogHandler::detachEvent(BSTR event, IDispatch* handler) {
    return Locked([&] { return proxy_.DetachEvent(std::u16string(qv::View(event)), handler); });
}

}  // namespace

HRESULT CreateStringCatalogHandler(IUnknown* outer, REFIID riid, void** ppv) {
    return CStringCatalogHandler::CreateInstance(outer, riid, ppv);
}

}  // namespace xdh
