// The XML services module: its manifest and entry points.
#include "com/module.h"
#include "xmlimpl.h"

namespace {

HRESULT CreateDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(false, outer, riid, ppv); }
HRESULT CreateFreeDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(true, outer, riid, ppv); }

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DOMDocument40, .progId = PROGID_DOMDocument40, .viProgId = VIPROGID_DOMDocument40,
     .description = u"XML DOM Document 4.0", .threading = qv::Threading::Both, .create = &CreateDoc},
    {.clsid = &CLSID_FreeThreadedDOMDocument40, .progId = PROGID_FreeThreadedDOMDocument40,
     .viProgId = VIPROGID_FreeThreadedDOMDocument40, .description = u"Free Threaded XML DOM Document 4.0",
     .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {.clsid = &CLSID_XSLTemplate40, .progId = PROGID_XSLTemplate40, .viProgId = VIPROGID_XSLTemplate40,
     .description = u"XSL Template 4.0", .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {.clsid = &CLSID_SAXXMLReader40, .progId = PROGID_SAXXMLReader40, .viProgId = VIPROGID_SAXXMLReader40,
     .description = u"SAX XML Reader 4.0", .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    // Class ids that callers use without a version; their ProgIDs name the 4.0 classes' behaviour.
    {.clsid = &CLSID_DOMDocument, .progId = PROGID_DOMDocument, .viProgId = VIPROGID_DOMDocument,
     .description = u"XML DOM Document", .threading = qv::Threading::Both, .create = &CreateDoc},
    {.clsid = &CLSID_FreeThreadedDOMDocument, .progId = PROGID_FreeThreadedDOMDocument,
     .viProgId = VIPROGID_FreeThreadedDOMDocument, .description = u"Free Threaded XML DOM Document",
     .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {.clsid = &CLSID_XSLTemplate, .progId = PROGID_XSLTemplate, .viProgId = VIPROGID_XSLTemplate,
     .description = u"XSL Template", .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {.clsid = &CLSID_SAXXMLReader, .progId = PROGID_SAXXMLReader, .viProgId = VIPROGID_SAXXMLReader,
     .description = u"SAX XML Reader", .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    {.clsid = &CLSID_XMLDOMDocumentLegacy, .progId = PROGID_XMLDOMDocumentLegacy, .viProgId = VIPROGID_XMLDOMDocumentLegacy,
     .description = u"XML DOM Document", .threading = qv::Threading::Both, .create = &CreateDoc},
};

// Standard class keys only: no AppID, type library or script.

}  // namespace

QV_MODULE(.name = u"qvxml", .classes = kClasses)
