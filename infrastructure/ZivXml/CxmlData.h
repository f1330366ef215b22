// "RADIZ.ASIXMLData": holds one ticket and forwards its properties.
#pragma once
#include <optional>
#include "FacadeSupport.h"

class CxmlData final : public qv::ComObject<CxmlData, qv::DispatchImpl<CxmlData, IXMLData>> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    HRESULT Init();

    HRESULT get_type(ULONG* type) override;
    HRESULT put_type(ULONG type) override;
    HRESULT get_options(ULONG* options) override;
    HRESULT put_options(ULONG options) override;
    HRESULT get_xml(BSTR* xml) override;
    HRESULT put_xml(BSTR xml) override;
    HRESULT get_xmldom(IUnknown** dom) override;
    HRESULT put_xmldom(IUnknown* dom) override;
    HRESULT get_xmlfileid(BSTR* fileId) override;
    HRESULT put_xmlfileid(BSTR fileId) override;
    HRESULT get_hash(BSTR* hash) override;
    HRESULT GetXMLDataUnionObj(IUnknown** ppXMLDataUnion) override;
    HRESULT SetXMLDataUnionObj(IUnknown* pXMLDataUnion) override;

private:
    std::optional<zivxml::FacadeLog> log_;
    qv::ComPtr<IXMLDataUnion> ticket_;
};
