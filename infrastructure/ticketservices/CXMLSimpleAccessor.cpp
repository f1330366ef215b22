/*
 * Connects the accessor's COM interface to impl_, which holds the document and settings between
 * calls. Path, template and data strings are passed down as views valid only for the length of the
 * call. The two reading methods null their out parameter, run the query under Guarded into a local
 * string, and let HandOut decide whether the caller gets a BSTR.
 */
#include "CXMLSimpleAccessor.h"

#include "TicketLog.h"

using tickets::Guarded;
using tickets::ReturnText;
using tickets::View;

// An argument marked opt may be left out by a script; a missing options value is then taken as
// "0". xmlDataUnion has a setter only, so a script can assign a ticket but not read it back.
QV_DISPATCH_TABLE(IXMLSimpleAccessor, nullptr,
    QV_DISP_GET(u"delimiter", 0, get_delimiter),
    QV_DISP_PUT(u"delimiter", 0, put_delimiter),
    QV_DISP_GET(u"namespaces", 1, get_namespaces),
    QV_DISP_PUT(u"namespaces", 1, put_namespaces),
    QV_DISP_PUT(u"xmlDataUnion", 2, put_xmlDataUnion),
    QV_DISP_METHOD(u"LoadXML", 3, LoadXML, {u"xmlSpec"}),
    QV_DISP_METHOD(u"SaveXML", 4, SaveXML, {u"xmlfile", qv::disp::opt(u"encoding")}),
    QV_DISP_METHOD(u"XMLSetContext", 5, XMLSetContext, {u"xpathexp"}),
    QV_DISP_METHOD(u"XMLGet", 6, XMLGet, {u"xpathexp", qv::disp::opt(u"options", u"0"), u"result"}),
    QV_DISP_METHOD(u"XMLGetEx", 7, XMLGetEx, {u"xsltemplate", u"templateArgs", u"xpathexp", u"result"}),
    QV_DISP_METHOD(u"XMLSet", 8, XMLSet, {u"xpathexp", u"data", qv::disp::opt(u"options", u"0")}),
    QV_DISP_METHOD(u"XMLSetEx", 9, XMLSetEx, {u"xsltemplate", u"templateArgs", u"xpathexp", qv::disp::opt(u"options", u"0")}));

namespace {
// An out string is handed out only for S_OK and S_FALSE, and null when empty.
HRESULT HandOut(HRESULT hr, const std::u16string& text, BSTR* out) {
    // A failed call leaves out untouched, which is why callers must set it to null beforehand.
    if (FAILED(hr)) return hr;
    // Returns hr unchanged, so S_FALSE with no text reaches the caller as S_FALSE and a null
    // string. ReturnText would have allocated a zero-length BSTR here.
    if (text.empty()) return hr;
    HRESULT copy = ReturnText(text, out);
    // An allocation failure replaces the result; otherwise the original success code is kept.
    return FAILED(copy) ? copy : hr;
}
}  // namespace

HRESULT CXMLSimpleAccessor::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return Guarded([&] { return CreateInstance(outer, riid, ppv); });
}

HRESULT CXMLSimpleAccessor::get_delimiter(BSTR* delimiter) {
    // Goes through ReturnText directly, so an empty delimiter comes back as a zero-length BSTR,
    // not as null as in XMLGet.
    return ReturnText(impl_.delimiter(), delimiter);
}
HRESULT CXMLSimpleAccessor::put_delimiter(BSTR delimiter) {
    return impl_.SetDelimiter(View(delimiter));
}
HRESULT CXMLSimpleAccessor::get_namespaces(BSTR* namespaces) {
    return Guarded([&] { return ReturnText(impl_.Namespaces(), namespaces); });
}
HRESULT CXMLSimpleAccessor::put_namespaces(BSTR namespaces) {
    return Guarded([&] { return impl_.SetNamespaces(View(namespaces)); });
}
HRESULT CXMLSimpleAccessor::put_xmlDataUnion(IXMLDataUnion* ticket) {
    return Guarded([&] { return impl_.SetxmlDataUnion(ticket); });
}
HRESULT CXMLSimpleAccessor::LoadXML(BSTR xmlSpec) {
    return Guarded([&] { return impl_.LoadXML(View(xmlSpec)); });
}
HRESULT CXMLSimpleAccessor::SaveXML(BSTR xmlfile, BSTR) {
    return Guarded([&] { return impl_.SaveXML(View(xmlfile)); });
}
HRESULT CXMLSimpleAccessor::XMLSetContext(BSTR xpathexp) {
    return Guarded([&] { return impl_.XMLSetContext(View(xpathexp)); });
}
HRESULT CXMLSimpleAccessor::XMLGet(BSTR xpathexp, ULONG options, BSTR* result) {
    // Checked up front, so a null pointer is refused before the query runs, and HandOut can rely
    // on a valid, cleared target.
    if (!result) return E_POINTER;
    *result = nullptr;
    TLOG(7, "XMLSimpleAccessorW::XmlGet enter");
    return Guarded([&] {
        std::u16string text;
        HRESULT hr = impl_.XMLGet(View(xpathexp), options, text);
        return HandOut(hr, text, result);
    });
}
HRESULT CXMLSimpleAccessor::XMLGetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    TLOG(7, "XMLSimpleAccessorW::XmlGetEx enter");
    // The result is kept in hr so that the exit message is logged for failures too; exceptions
    // have already become an HRESULT by then.
    HRESULT hr = Guarded([&] {
        std::u16string text;
        HRESULT r = impl_.XMLGetEx(View(xsltemplate), View(templateArgs), View(xpathexp), text);
        return HandOut(r, text, result);
    });
    TLOG(7, "XMLSimpleAccessorW::XmlGetEx exit");
    return hr;
}
HRESULT CXMLSimpleAccessor::XMLSet(BSTR xpathexp, BSTR data, ULONG options) {
    return Guarded([&] { return impl_.XMLSet(View(xpathexp), View(data), options); });
}
HRESULT CXMLSimpleAccessor::XMLSetEx(BSTR xsltemplate, BSTR templateArgs, BSTR xpathexp, ULONG options) {
    return Guarded([&] { return impl_.XMLSetEx(View(xsltemplate), View(templateArgs), View(xpathexp), options); });
}
