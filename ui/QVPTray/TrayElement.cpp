#include "TrayElement.h"

#include "common/ScriptletText.h"

namespace tray {

qv::ComPtr<IXMLDOMNode> ElementOf(const VARIANT& xml, qv::ComPtr<IXMLDOMDocument2>* doc) {
    qv::ComPtr<IXMLDOMNode> node;
    if (xml.vt == VT_BSTR) {
        *doc = qv::dom::CreateDocument();
        if (*doc && qv::dom::LoadXml(doc->get(), qv::View(xml.bstrVal)))
            if (auto root = qv::dom::DocumentElement(doc->get())) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
    } else if (IUnknown* p = domfx::ObjectIn(xml)) {
        p->QueryInterface(IID_IXMLDOMNode, node.put_void());
    }
    return node;
}

LONG NumberOf(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    unsigned long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = (n * 10 + (text[i] - u'0')) & 0xFFFFFFFFull;
    const auto v = static_cast<uint32_t>(n);
    return static_cast<LONG>(negative ? 0u - v : v);
}

const std::u16string* Find(const Attributes& attrs, const char16_t* name) {
    auto it = attrs.find(name);
    return it == attrs.end() ? nullptr : &it->second;
}

bool IsTrue(const Attributes& attrs, const char16_t* name) {
    const std::u16string* v = Find(attrs, name);
    return v && qv::EqualsNoCaseAscii(*v, u"true");
}

std::u16string SubscribeScript(std::u16string_view item, std::u16string_view event, std::u16string_view handler,
                               std::u16string_view id, std::u16string_view context) {
    return qv::SubscribeToEventScript(item, event, handler, id, context);
}

}  // namespace tray
