// A device service object (IPUService) that knows only its port, id and
// URI, for components that read a service object a caller passes them.
#pragma once
#include <string>
#include "PUService.h"
#include "com/object.h"
#include "com/owners.h"

namespace qv::test {

class FakeService final : public qv::ComObject<FakeService, IPUService> {
public:
    FakeService(std::u16string port, std::u16string id, std::u16string uri)
        : port_(std::move(port)), id_(std::move(id)), uri_(std::move(uri)) {}
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_portID(BSTR* p) override { return Give(port_, p); }
    HRESULT get_serviceID(BSTR* p) override { return Give(id_, p); }
    HRESULT get_serviceURI(BSTR* p) override { return Give(uri_, p); }
    HRESULT get_model(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_friendlyName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_address(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_addressType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_homepage(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsSupported(LONG*) override { return E_NOTIMPL; }
    HRESULT InPrintersFolder(LONG*) override { return E_NOTIMPL; }
    HRESULT get_friendlyNames(REFIID, IUnknown**) override { return E_NOTIMPL; }
    HRESULT CreateServiceInstance(BSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_hostname(BSTR*) override { return E_NOTIMPL; }

private:
    ~FakeService() override = default;
    // An empty text is a property the object does not have.
    static HRESULT Give(const std::u16string& text, BSTR* out) {
        if (text.empty()) return E_NOTIMPL;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    std::u16string port_, id_, uri_;
};

}  // namespace qv::test
