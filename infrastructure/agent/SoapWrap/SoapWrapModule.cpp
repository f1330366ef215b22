// qvliSoapWrap: "RADIZ.SoapWrapper", ISoapWrapper and the service facades'
// initialisation over the plain SoapWrapper. Apartment-threaded: one gSOAP
// context per object, used on the object's thread only, so no locks.
#include <filesystem>
#include "SoapWrap.h"
#include "SoapWrapper.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/Component.h"

namespace {

const qv::ErrorSource kErrors{u"RADIZ.SoapWrapper", &IID_ISoapWrapper, 1, {}};

// The offline answers: "SoapMsgs" beside this module.
std::string ReplyFolder() {
    std::filesystem::path module(qv::ToUtf8(qv::ModulePathOf(reinterpret_cast<const void*>(&ReplyFolder))));
    return (module.parent_path() / "SoapMsgs").string() + "/";
}

class CSoapWrapper final
    : public qv::ComObject<CSoapWrapper, qv::DispatchImpl<CSoapWrapper, ISoapWrapper>, ISoapWrapperInit, ISupportErrorInfo> {
public:
    QV_DECL_ISoapWrapper
    HRESULT Init(BSTR serviceType, BSTR serviceAddress) override {
        return qv::Guard(kErrors, [&] {
            serviceType_ = qv::MakeBstr(qv::View(serviceType));
            return put_ServiceUri(serviceAddress);
        });
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ISoapWrapper ? S_OK : S_FALSE; }

private:
    ~CSoapWrapper() override = default;
    soapwrap::SoapWrapper wrapper_{ReplyFolder()};
    qv::Bstr serviceType_;  // kept for the caller, not used
};

HRESULT CSoapWrapper::get_HTTPVersion(BSTR* version) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(qv::ToUtf16(wrapper_.Service().HttpVersion()), version); });
}

HRESULT CSoapWrapper::put_HTTPVersion(BSTR version) {
    return qv::Guard(kErrors, [&] {
        return version && wrapper_.Service().SetHttpVersion(qv::ToUtf8(qv::View(version))) ? S_OK : E_INVALIDARG;
    });
}

HRESULT CSoapWrapper::get_ServiceUri(BSTR* uri) {
    return qv::Guard(kErrors, [&] { return qv::ReturnText(qv::ToUtf16(wrapper_.Service().Endpoint()), uri); });
}

HRESULT CSoapWrapper::put_ServiceUri(BSTR uri) {
    return qv::Guard(kErrors, [&] {
        wrapper_.Service().SetServiceUrl(qv::ToUtf8(qv::View(uri)));
        return S_OK;
    });
}

HRESULT CSoapWrapper::get_TimeStampHeader(VARIANT_BOOL* on) {
    if (!on) return E_POINTER;
    *on = wrapper_.Service().TimeStamp() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSoapWrapper::put_TimeStampHeader(VARIANT_BOOL on) {
    wrapper_.Service().SetTimeStamp(on == VARIANT_TRUE);
    return S_OK;
}

HRESULT CSoapWrapper::get_ResponseHeaders(BSTR* headers) {
    return qv::Guard(kErrors, [&] {
        if (!headers) return E_POINTER;
        const auto& last = wrapper_.ResponseHeaders();
        if (!last) {
            *headers = nullptr;
            return S_OK;
        }
        return qv::ReturnText(*last, headers);
    });
}

HRESULT CSoapWrapper::AddRequestHeader(BSTR Id, BSTR Header) {
    return qv::Guard(kErrors, [&] {
        if (!Id) return E_INVALIDARG;
        wrapper_.Headers().Set(qv::View(Id), qv::View(Header));
        return S_OK;
    });
}

HRESULT CSoapWrapper::RemoveRequestHeader(BSTR Id) {
    return qv::Guard(kErrors, [&] {
        wrapper_.Headers().Remove(qv::View(Id));
        return S_OK;
    });
}

HRESULT CSoapWrapper::SoapRequestToDOM(BSTR soapaction, BSTR request, IUnknown** response) {
    return qv::Guard(kErrors, [&] {
        if (!response) return E_POINTER;
        *response = nullptr;
        CPXMLDocumentPtr doc = wrapper_.RequestToDom(qv::View(soapaction), qv::View(request));
        return doc.Get()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(response));
    });
}

HRESULT CSoapWrapper::SendSoapRequest(BSTR soapaction, BSTR request, BSTR* response) {
    return qv::Guard(kErrors, [&] {
        if (!response) return E_POINTER;
        CPXMLDocumentPtr doc = wrapper_.RequestToDom(qv::View(soapaction), qv::View(request));
        return qv::ReturnText(doc.AsNode().xml().c_str(), response);
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_SoapWrapper, .threading = qv::Threading::Apartment, .create = &CSoapWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

qv::ModuleLog gModuleLog{"RADIZ.SoapWrapper"};

}  // namespace

QV_MODULE(.name = u"qvliSoapWrap", .classes = kClasses, .appId = &APPID_SoapWrapApp, .appName = u"QVDCSSW",
          .typeLib = &LIBID_SoapWrapLib)
