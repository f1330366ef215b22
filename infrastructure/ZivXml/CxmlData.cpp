#include "CxmlData.h"

#include "FacadeCreate.h"

QV_DISPATCH_TABLE(IXMLData, nullptr,
    QV_DISP_GET(u"type", 1, get_type),
    QV_DISP_PUT(u"type", 1, put_type),
    QV_DISP_GET(u"options", 2, get_options),
    QV_DISP_PUT(u"options", 2, put_options),
    QV_DISP_GET(u"xml", 3, get_xml),
    QV_DISP_PUT(u"xml", 3, put_xml),
    QV_DISP_GET(u"xmldom", 4, get_xmldom),
    QV_DISP_PUT(u"xmldom", 4, put_xmldom),
    QV_DISP_GET(u"xmlfileid", 5, get_xmlfileid),
    QV_DISP_PUT(u"xmlfileid", 5, put_xmlfileid),
    QV_DISP_GET(u"hash", 6, get_hash),
    QV_DISP_METHOD(u"GetXMLDataUnionObj", 7, GetXMLDataUnionObj, {u"ppXMLDataUnion"}),
    QV_DISP_METHOD(u"SetXMLDataUnionObj", 8, SetXMLDataUnionObj, {u"pXMLDataUnion"}));

HRESULT CxmlData::Create(IUnknown* outer, REFIID riid, void** ppv) { return zivxml::CreateFacade<CxmlData>(outer, riid, ppv); }

HRESULT CxmlData::Init() {
    log_.emplace("RADIZ.ASIXMLData");
    HRESULT hr = tickets::CreateByProgId(u"RADIZ.XMLDataUnion", ticket_);
    if (FAILED(hr)) TLOG(1, "Constructor: Error - Unable to create XMLDataUnion interface.");
    else tickets::ConfineToProductFolders(ticket_.get());
    return hr;
}

// Forwards to the held ticket; without one, E_FAIL.
#define XMLDATA_FORWARD(call) return ticket_ ? ticket_->call : E_FAIL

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
    if (!ppXMLDataUnion || !ticket_) {
        TLOG(1, "GetXMLDataUnionObj: Error - No internal XMLDataUnion object.");
        return E_FAIL;
    }
    *ppXMLDataUnion = nullptr;
    HRESULT hr = ticket_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppXMLDataUnion));
    if (FAILED(hr)) TLOG(1, "GetXMLDataUnionObj: Error - Unable to query for IUnknown interface.");
    return hr;
}

HRESULT CxmlData::SetXMLDataUnionObj(IUnknown* pXMLDataUnion) {
    if (!pXMLDataUnion) return E_FAIL;
    ticket_.reset();
    HRESULT hr = pXMLDataUnion->QueryInterface(QV_IID_OF(IXMLDataUnion), ticket_.put_void());
    if (FAILED(hr) || !ticket_) {
        ticket_.reset();
        TLOG(1, "SetXMLDataUnionObj: Error - Unable to query for IXMLDataUnion interface.");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return S_OK;
}
