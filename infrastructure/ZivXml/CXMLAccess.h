// "RADIZ.ASIXMLAccess": the XPath accessor for scripts.
#pragma once
#include <optional>
#include "FacadeSupport.h"

class CXMLAccess final : public qv::ComObject<CXMLAccess, qv::DispatchImpl<CXMLAccess, IXMLAccess>> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    HRESULT Init();

    HRESULT get_delimiter(BSTR* delimiter) override;
    HRESULT put_delimiter(BSTR delimiter) override;
    HRESULT get_namespaces(BSTR* namespaces) override;
    HRESULT put_namespaces(BSTR namespaces) override;
    HRESULT put_xmlData(IXMLData* xmlData) override;
    HRESULT LoadXML(BSTR xmlSpec) override;
    HRESULT SaveXML(BSTR xmlfile, BSTR encoding) override;
    HRESULT XMLSetContext(BSTR xpathexp) override;
    HRESULT XMLGet(BSTR xpathexp, ULONG options, BSTR* result) override;
    HRESULT XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) override;
    HRESULT XMLSet(BSTR xpathexp, BSTR data, ULONG options) override;
    HRESULT XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) override;

private:
    std::optional<zivxml::FacadeLog> log_;
    qv::ComPtr<IXMLSimpleAccessor> inner_;
};
