// The XML services module: its manifest and entry points.
#include "com/module.h"
#include "xmlimpl.h"

namespace {

HRESULT CreateDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(false, outer, riid, ppv); }
HRESULT CreateFreeDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(true, outer, riid, ppv); }

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_DOMDocument40, .progId = u"Msxml2.DOMDocument.4.0", .viProgId = u"Msxml2.DOMDocument",
     .description = u"XML DOM Document 4.0", .threading = qv::Threading::Both, .create = &CreateDoc},
    {.clsid = &CLSID_FreeThreadedDOMDocument40, .progId = u"Msxml2.FreeThreadedDOMDocument.4.0",
     .viProgId = u"Msxml2.FreeThreadedDOMDocument", .description = u"Free Threaded XML DOM Document 4.0",
     .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {.clsid = &CLSID_XSLTemplate40, .progId = u"Msxml2.XSLTemplate.4.0", .viProgId = u"Msxml2.XSLTemplate",
     .description = u"XSL Template 4.0", .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {.clsid = &CLSID_SAXXMLReader40, .progId = u"Msxml2.SAXXMLReader.4.0", .viProgId = u"Msxml2.SAXXMLReader",
     .description = u"SAX XML Reader 4.0", .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    // Class ids that callers use without a version; their ProgIDs name the 4.0 classes' behaviour.
    {.clsid = &CLSID_DOMDocument, .progId = u"Msxml2.DOMDocument.Default.1", .viProgId = u"Msxml2.DOMDocument.Default",
     .description = u"XML DOM Document", .threading = qv::Threading::Both, .create = &CreateDoc},
    {.clsid = &CLSID_FreeThreadedDOMDocument, .progId = u"Msxml2.FreeThreadedDOMDocument.Default.1",
     .viProgId = u"Msxml2.FreeThreadedDOMDocument.Default", .description = u"Free Threaded XML DOM Document",
     .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {.clsid = &CLSID_XSLTemplate, .progId = u"Msxml2.XSLTemplate.Default.1", .viProgId = u"Msxml2.XSLTemplate.Default",
     .description = u"XSL Template", .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {.clsid = &CLSID_SAXXMLReader, .progId = u"Msxml2.SAXXMLReader.Default.1", .viProgId = u"Msxml2.SAXXMLReader.Default",
     .description = u"SAX XML Reader", .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    {.clsid = &CLSID_XMLDOMDocumentLegacy, .progId = u"Microsoft.XMLDOM.1.0", .viProgId = u"Microsoft.XMLDOM",
     .description = u"XML DOM Document", .threading = qv::Threading::Both, .create = &CreateDoc},
};

// Standard class keys only: no AppID, type library or script.

}  // namespace

QV_MODULE(.name = u"qvxml", .classes = kClasses)
