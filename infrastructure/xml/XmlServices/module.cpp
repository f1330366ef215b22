// The XML services module: its manifest and entry points.
#include "com/module.h"
#include "xmlimpl.h"

namespace {

HRESULT CreateDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(false, outer, riid, ppv); }
HRESULT CreateFreeDoc(IUnknown* outer, REFIID riid, void** ppv) { return qvxml::Document::Create(true, outer, riid, ppv); }

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DOMDocument40, .threading = qv::Threading::Both, .create = &CreateDoc},
    {QV_CLASS_FreeThreadedDOMDocument40, .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {QV_CLASS_XSLTemplate40, .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {QV_CLASS_SAXXMLReader40, .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    // Class ids that callers use without a version; their ProgIDs name the 4.0 classes' behaviour.
    {QV_CLASS_DOMDocument, .threading = qv::Threading::Both, .create = &CreateDoc},
    {QV_CLASS_FreeThreadedDOMDocument, .threading = qv::Threading::Both, .create = &CreateFreeDoc},
    {QV_CLASS_XSLTemplate, .threading = qv::Threading::Both, .create = &qvxml::CreateXSLTemplate},
    {QV_CLASS_SAXXMLReader, .threading = qv::Threading::Both, .create = &qvxml::CreateSAXReader},
    {QV_CLASS_XMLDOMDocumentLegacy, .threading = qv::Threading::Both, .create = &CreateDoc},
};

// Standard class keys only: no AppID, type library or script.

}  // namespace

QV_MODULE(.name = u"qvxml", .classes = kClasses)
