#include "CXMLAccess.h"

#include "FacadeCreate.h"

QV_DISPATCH_TABLE(IXMLAccess, nullptr,
    QV_DISP_GET(u"delimiter", 1, get_delimiter),
    QV_DISP_PUT(u"delimiter", 1, put_delimiter),
    QV_DISP_GET(u"namespaces", 2, get_namespaces),
    QV_DISP_PUT(u"namespaces", 2, put_namespaces),
    QV_DISP_PUT(u"xmlData", 3, put_xmlData),
    QV_DISP_METHOD(u"LoadXML", 4, LoadXML, {u"xmlSpec"}),
    QV_DISP_METHOD(u"SaveXML", 5, SaveXML, {u"xmlfile", u"encoding"}),
    QV_DISP_METHOD(u"XMLSetContext", 6, XMLSetContext, {u"xpathexp"}),
    QV_DISP_METHOD(u"XMLGet", 7, XMLGet, {u"xpathexp", u"options", u"result"}),
    QV_DISP_METHOD(u"XMLGetEx", 8, XMLGetEx, {u"xsltemplate", u"templateArgs", u"xpathexp", u"result"}),
    QV_DISP_METHOD(u"XMLSet", 9, XMLSet, {u"xpathexp", u"data", u"options"}),
    QV_DISP_METHOD(u"XMLSetEx", 10, XMLSetEx, {u"xsltemplate", u"templateArgs", u"xpathexp", u"options"}));

HRESULT CXMLAccess::Create(IUnknown* outer, REFIID riid, void** ppv) { return zivxml::CreateFacade<CXMLAccess>(outer, riid, ppv); }

HRESULT CXMLAccess::Init() {
    log_.emplace("RADIZ.ASIXMLAccess");
    HRESULT hr = tickets::CreateByProgId(u"RADIZ.XMLSimpleAccessor", inner_);
    if (SUCCEEDED(hr)) tickets::ConfineToProductFolders(inner_.get());
    return hr;
}

#define ACCESS_FORWARD(call) return inner_ ? inner_->call : E_FAIL

HRESULT CXMLAccess::get_delimiter(BSTR* delimiter) { ACCESS_FORWARD(get_delimiter(delimiter)); }
HRESULT CXMLAccess::put_delimiter(BSTR delimiter) { ACCESS_FORWARD(put_delimiter(delimiter)); }
HRESULT CXMLAccess::get_namespaces(BSTR* namespaces) { ACCESS_FORWARD(get_namespaces(namespaces)); }
HRESULT CXMLAccess::put_namespaces(BSTR namespaces) { ACCESS_FORWARD(put_namespaces(namespaces)); }
HRESULT CXMLAccess::LoadXML(BSTR xmlSpec) { ACCESS_FORWARD(LoadXML(xmlSpec)); }
HRESULT CXMLAccess::SaveXML(BSTR xmlfile, BSTR encoding) { ACCESS_FORWARD(SaveXML(xmlfile, encoding)); }
HRESULT CXMLAccess::XMLSetContext(BSTR xpathexp) { ACCESS_FORWARD(XMLSetContext(xpathexp)); }
HRESULT CXMLAccess::XMLGet(BSTR xpathexp, ULONG options, BSTR* result) { ACCESS_FORWARD(XMLGet(xpathexp, options, result)); }
HRESULT CXMLAccess::XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) {
    ACCESS_FORWARD(XMLGetEx(xsltemplate, templateArgs, xpathexp, result));
}
HRESULT CXMLAccess::XMLSet(BSTR xpathexp, BSTR data, ULONG options) { ACCESS_FORWARD(XMLSet(xpathexp, data, options)); }
HRESULT CXMLAccess::XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) {
    ACCESS_FORWARD(XMLSetEx(xsltemplate, templateArgs, xpathexp, options));
}

HRESULT CXMLAccess::put_xmlData(IXMLData* xmlData) {
    if (!inner_) return E_FAIL;
    static const zivxml::TicketMessages kMsgs{"put_xmlData: Error - unable to get internal IUnknown object.",
                                              "put_xmlData: Error - unable to query internal dataUnion object.", nullptr, 3};
    qv::ComPtr<IXMLDataUnion> ticket;
    HRESULT hr = zivxml::TicketOf(xmlData, kMsgs, ticket);
    if (FAILED(hr)) return hr;
    return inner_->put_xmlDataUnion(ticket.get());
}
