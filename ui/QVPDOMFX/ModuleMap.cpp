#include "ModuleMap.h"

#include <mutex>

#include "base/strconv.h"
#include "com/owners.h"
#include "common/XMLDomHelpers.h"

namespace domfx {

const char16_t kBuiltInModuleMap[] =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    u"<Modules>\n"
    u"<Module id=\"#ModuleLoader\" progid=\"ZEZOD.DOMFXModuleLoader\"/>\n"
    u"<Module id=\"#ObjectCollection\" progid=\"ZEZOD.DOMFXObjectCollection\"/>\n"
    u"<Module id=\"FILE:///\" progid=\"ZEZOD.DOMFXFileProtocolHandler\"/>\n"
    u"<Module id=\"QVPUFILE:///\" progid=\"ZEZOD.DOMFXFileProtocolHandler\"/>\n"
    u"<Module id=\"QVPUZIP:///\" progid=\"ZEZOD.DOMFXZipProtocolHandler\"/>\n"
    u"<Module id=\"QVPUSAM:///\" progid=\"ZEZOD.DOMFXSAMProtocolHandler\"/>\n"
    u"<Module id=\"#text\" progid=\"ZEZOD.DOMFXCharData\"/>\n"
    u"<Module id=\"Script\" progid=\"ZEZOD.DOMFXScript\"/>\n"
    u"<Module id=\"Reference\" progid=\"ZEZOD.DOMFXReference\"/>\n"
    u"<Module id=\"*\" progid=\"ZEZOD.DOMFXGenericObject\"/>\n"
    u"</Modules>\n";

namespace {

// The element's attributes by lower-cased name.
void ReadEntry(IXMLDOMNode* node, ModuleMap::Entry& e, bool& hasId, bool& hasClass) {
    std::u16string progid, clsid;
    bool hasProgid = false, hasClsid = false;
    LONG n = qv::dom::ForEachAttribute(node, [&](const qv::Bstr& name, const qv::Bstr& value) {
        std::u16string key = qv::LowerAscii(name.str());
        if (key == u"id") e.id = qv::LowerAscii(value.str()), hasId = true;
        else if (key == u"namespace") e.ns = value.str();
        else if (key == u"clsid") clsid = value.str(), hasClsid = true;
        else if (key == u"progid") progid = value.str(), hasProgid = true;
    });
    if (n < 0) return;
    hasClass = hasClsid || hasProgid;
    e.cls = qv::LowerAscii(hasClsid ? clsid : progid);
}

}  // namespace

void ModuleMap::Put(Entry e) {
    const std::u16string key = e.Key();
    for (Entry& have : entries_)
        if (have.Key() == key) {
            have = std::move(e);
            return;
        }
    entries_.push_back(std::move(e));
}

HRESULT ModuleMap::Parse(IXMLDOMElement* modules) {
    if (!modules) return E_FAIL;
    qv::Bstr name;
    modules->get_nodeName(name.put());
    if (!qv::EqualsNoCaseAscii(name.view(), u"Modules")) return E_FAIL;
    qv::ComPtr<IXMLDOMNode> child;
    modules->get_firstChild(child.put());
    while (child) {
        qv::ComPtr<IXMLDOMNode> node = child;
        DOMNodeType t = NODE_INVALID;
        // An entity reference stands for its first child (bounded: entity content nests finitely).
        for (int hops = 0; node && SUCCEEDED(node->get_nodeType(&t)) && t == NODE_ENTITY_REFERENCE && hops < 64; ++hops) {
            qv::ComPtr<IXMLDOMNode> first;
            node->get_firstChild(first.put());
            node = std::move(first);
        }
        qv::Bstr nodeName;
        if (node && t == NODE_ELEMENT && SUCCEEDED(node->get_nodeName(nodeName.put())) &&
            qv::EqualsNoCaseAscii(nodeName.view(), u"Module")) {
            Entry e;
            bool hasId = false, hasClass = false;
            ReadEntry(node.get(), e, hasId, hasClass);
            if (hasId && hasClass) Put(std::move(e));
        }
        qv::ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return S_OK;
}

HRESULT ModuleMap::ParseText(std::u16string_view xml) {
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    if (!doc) return E_FAIL;
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->put_validateOnParse(VARIANT_FALSE);
    qv::Bstr text(xml);
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok) return E_FAIL;
    qv::ComPtr<IXMLDOMElement> root;
    doc->get_documentElement(root.put());
    return Parse(root.get());
}

const ModuleMap::Entry* ModuleMap::Find(std::u16string_view key) const {
    for (const Entry& e : entries_)
        if (e.Key() == key) return &e;
    return nullptr;
}

std::u16string ModuleMap::ToXml() const {
    std::u16string s = u"<Modules loader='ZEZOD.DOMFXModuleLoader'>\n";
    for (const Entry& e : entries_) {
        s += u"\t<Module id='" + e.id;
        if (!e.ns.empty()) s += u"' namespace='" + e.ns;
        s += e.cls.starts_with(u"{") ? u"' clsid='" : u"' progid='";
        s += e.cls + u"'/>\n";
    }
    return s + u"</Modules>";
}

const ModuleMap& DefaultModuleMap() {
    static std::mutex lock;
    static ModuleMap map;
    std::lock_guard<std::mutex> hold(lock);
    if (map.empty()) map.ParseText(kBuiltInModuleMap);
    return map;
}

std::u16string ResolveClass(const ModuleMap& own, std::u16string_view key) {
    const ModuleMap& def = DefaultModuleMap();
    auto find = [&](std::u16string_view k) {
        const ModuleMap::Entry* e = own.Find(k);
        return e ? e : def.Find(k);
    };
    const ModuleMap::Entry* e = find(key);
    if (!e) return {};
    std::vector<const ModuleMap::Entry*> seen{e};
    for (;;) {
        const ModuleMap::Entry* next = find(e->cls);
        if (!next) return e->cls;
        for (const ModuleMap::Entry* s : seen)
            if (s == next) return next->cls;
        seen.push_back(next);
        e = next;
    }
}

}  // namespace domfx
