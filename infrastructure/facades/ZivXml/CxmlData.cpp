#include "CxmlData.h"

using zivxml::kDataErrors;

CxmlData::CxmlData() {
    zivxml::CreateService(VIPROGID_XMLDataUnion, ticket_, "Constructor: Error - Unable to create XMLDataUnion interface.");
}

HRESULT CxmlData::GetXMLDataUnionObj(IUnknown** ppXMLDataUnion) {
    return qv::Guard(kDataErrors, [&] {
        if (!ppXMLDataUnion || !ticket_) qv::Fail(E_FAIL, "GetXMLDataUnionObj: Error - No internal XMLDataUnion object.");
        *ppXMLDataUnion = nullptr;
        HRESULT hr = ticket_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppXMLDataUnion));
        if (FAILED(hr)) qv::Fail(hr, "GetXMLDataUnionObj: Error - Unable to query for IUnknown interface.");
        return hr;
    });
}

HRESULT CxmlData::SetXMLDataUnionObj(IUnknown* pXMLDataUnion) {
    return qv::Guard(kDataErrors, [&] {
        if (!pXMLDataUnion) return E_FAIL;
        ticket_.reset();
        HRESULT hr = pXMLDataUnion->QueryInterface(QV_IID_OF(IXMLDataUnion), ticket_.put_void());
        if (FAILED(hr) || !ticket_) {
            ticket_.reset();
            qv::Fail(FAILED(hr) ? hr : E_NOINTERFACE, "SetXMLDataUnionObj: Error - Unable to query for IXMLDataUnion interface.");
        }
        return S_OK;
    });
}
