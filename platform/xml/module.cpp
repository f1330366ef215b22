// The XML services module: its manifest and entry points.
#include "com/module.h"
#include "xml/xmlimpl.h"

namespace {

// Offers the XML DOM documents, XSL templates and SAX readers as creatable COM classes. Each table
// row ties a class id and its ProgIDs to a creator function, and the module record hands the whole
// table to the entry points. The two document creators differ only in the flag they pass to the
// shared Document class.
HRESULT CreateDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(false, outer, riid, ppv); }
// True selects the free-threaded variant; everything else is forwarded unchanged.
HRESULT CreateFreeDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(true, outer, riid, ppv); }

// Several ids may share one creator: three rows lead to CreateDoc. ProgIDs must stay distinct
// between rows, or two classes would claim one registry key.
const qv::ClassEntry kClasses[] = {
    {&CLSID_DOMDocument40, u"Msxml2.DOMDocument.4.0", u"Msxml2.DOMDocument", u"XML DOM Document 4.0", u"Both", &CreateDoc},
    {&CLSID_FreeThreadedDOMDocument40, u"Msxml2.FreeThreadedDOMDocument.4.0", u"Msxml2.FreeThreadedDOMDocument",
     u"Free Threaded XML DOM Document 4.0", u"Both", &CreateFreeDoc},
    {&CLSID_XSLTemplate40, u"Msxml2.XSLTemplate.4.0", u"Msxml2.XSLTemplate", u"XSL Template 4.0", u"Both", &qvxml::CreateXSLTemplate},
    {&CLSID_SAXXMLReader40, u"Msxml2.SAXXMLReader.4.0", u"Msxml2.SAXXMLReader", u"SAX XML Reader 4.0", u"Both", &qvxml::CreateSAXReader},
    // Class ids that callers use without a version; their ProgIDs name the 4.0 classes' behaviour.
    {&CLSID_DOMDocument, u"Msxml2.DOMDocument.Default.1", u"Msxml2.DOMDocument.Default", u"XML DOM Document", u"Both", &CreateDoc},
    {&CLSID_FreeThreadedDOMDocument, u"Msxml2.FreeThreadedDOMDocument.Default.1", u"Msxml2.FreeThreadedDOMDocument.Default",
     u"Free Threaded XML DOM Document", u"Both", &CreateFreeDoc},
    {&CLSID_XSLTemplate, u"Msxml2.XSLTemplate.Default.1", u"Msxml2.XSLTemplate.Default", u"XSL Template", u"Both", &qvxml::CreateXSLTemplate},
    {&CLSID_SAXXMLReader, u"Msxml2.SAXXMLReader.Default.1", u"Msxml2.SAXXMLReader.Default", u"SAX XML Reader", u"Both", &qvxml::CreateSAXReader},
    {&CLSID_XMLDOMDocumentLegacy, u"Microsoft.XMLDOM.1.0", u"Microsoft.XMLDOM", u"XML DOM Document", u"Both", &CreateDoc},
};

// Standard class keys only: no AppID, type library or script.
const qv::ModuleInfo kModule{u"qvxml", kClasses};

}  // namespace

// Kept outside the unnamed namespace, whose internal linkage would hide the entry points.
QV_MODULE(kModule)
