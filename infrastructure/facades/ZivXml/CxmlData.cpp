#include "CxmlData.h"

using zivxml::kDataErrors;

CxmlData::CxmlData() {
    zivxml::CreateService(u"RADIZ.XMLDataUnion", ticket_, "Constructor: Error - Unable to create XMLDataUnion interface.");
}

HRESULT CxmlData::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return qv::Guard(kDataErrors, [&] { return CreateInstance(outer, riid, ppv); });
}

// Forwards to the held ticket; without one, E_FAIL.
#define XMLDATA_FORWARD(call) return qv::Guard(kDataErrors, [&] { return ticket_ ? ticket_->call : E_FAIL; })

HRESULT CxmlData::get_type(ULONG* type) { XMLDATA_FORWARD(get_type(type)); }
HRESULT CxmlData::put_type(ULONG type) { XMLDATA_FORWARD(put_type(type)); }
HRESULT CxmlData::get_options(ULONG* options) { XMLDATA_FORWARD(get_options(options)); }
HRESULT CxmlData::put_options(ULONG options) { XMLDATA_FORWARD(put_options(options)); }
HRESULT CxmlData::get_xml(BSTR* xml) { XMLDATA_FORWARD(get_xml(xml)); }
HRESULT CxmlData::put_xml(BSTR xml) { XMLDATA_FORWARD(put_xml(xml)); }
HRESULT CxmlData::get_xmldom(IUnknown** dom) { XMLDATA_FORWARD(get_xmldom(dom)); }
HRESULT CxmlData::put_xmldom(IUnknown* dom) { XMLDATA_FORWARD(put_xmldom(dom)); }
HRESULT CxmlData::get_xmlfileid(BSTR* fileId) { XMLDATA_FORWARD(get_xmlfileid(fileId)); }
HRESULT CxmlData::put_xmlfileid(BSTR fileId) { XMLDATA_FORWARD(put_xmlfileid(fileId)); }
HRESULT CxmlData::get_hash(BSTR* hash) { XMLDATA_FORWARD(get_hash(hash)); }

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
