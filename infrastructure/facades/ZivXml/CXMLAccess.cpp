#include "CXMLAccess.h"

using zivxml::kAccessErrors;

CXMLAccess::CXMLAccess() { zivxml::CreateService(u"RADIZ.XMLSimpleAccessor", inner_, nullptr); }

HRESULT CXMLAccess::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return qv::Guard(kAccessErrors, [&] { return CreateInstance(outer, riid, ppv); });
}

#define ACCESS_FORWARD(call) return qv::Guard(kAccessErrors, [&] { return inner_ ? inner_->call : E_FAIL; })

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
    return qv::Guard(kAccessErrors, [&] {
        if (!inner_) return E_FAIL;
        qv::ComPtr<IXMLDataUnion> ticket = zivxml::TicketOf(xmlData, "put_xmlData: Error - unable to get internal IUnknown object.",
                                                            "put_xmlData: Error - unable to query internal dataUnion object.");
        return inner_->put_xmlDataUnion(ticket.get());
    });
}
