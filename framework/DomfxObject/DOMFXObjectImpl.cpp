#include "DOMFXObjectImpl.h"

#include "common/CPComPtr.h"

namespace domfx {

HRESULT CreateModuleLoader(qv::ComPtr<IDOMFXModuleLoader>& loader) {
    return qv::CreateByProgId(VIPROGID_DOMFXModuleLoader, loader);
}

bool ReadsOwnDocument(IDOMFXModuleLoader* loader) {
    ULONG properties = 0;
    return loader && SUCCEEDED(loader->get_LoadProperties(&properties)) && (properties & eOwnDocument);
}

ULONG MarkOwnDocument(IDOMFXModuleLoader* loader, bool own) {
    ULONG properties = 0;
    if (!loader || FAILED(loader->get_LoadProperties(&properties))) return properties;
    loader->put_LoadProperties(own ? properties | eOwnDocument : properties & ~static_cast<ULONG>(eOwnDocument));
    return properties;
}

qv::ComPtr<IDOMFXObjectMap> IdMapOf(IDOMFXObject* document) {
    qv::ComPtr<IDOMFXObjectMap> map;
    qv::ComPtr<IDOMFXIdMapContainer> container;
    if (document && SUCCEEDED(document->QueryInterface(IID_IDOMFXIdMapContainer, container.put_void())) && container)
        container->get_IdMap(map.put());
    return map;
}

std::u16string ParseModuleDeclarations(IXMLDOMNode* node, IDOMFXModuleLoader* fetch, IDOMFXModuleLoader* parse) {
    std::u16string result;
    qv::ComPtr<IXMLDOMNodeList> children;
    LONG n = 0;
    if (FAILED(node->get_childNodes(children.put())) || !children || FAILED(children->get_length(&n))) return result;
    for (LONG i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> child;
        if (FAILED(children->get_item(i, child.put())) || !child) break;
        DOMNodeType t = NODE_INVALID;
        child->get_nodeType(&t);
        if (t != NODE_PROCESSING_INSTRUCTION) continue;
        qv::Bstr target, text;
        child->get_nodeName(target.put());
        if (qv::EqualsNoCaseAscii(target.view(), u"xml") || !qv::EqualsNoCaseAscii(target.view(), u"DOMFXModules")) continue;
        child->get_text(text.put());
        qv::Bstr data;
        if (FAILED(fetch->GetItem(text.get(), eDecodeUTF8ToUnicode, data.put()))) continue;
        qv::Variant none;
        parse->ParseXML(qv::Variant(data.view()).v, none.v);
        result = text.str();
    }
    return result;
}

}  // namespace domfx
