#include "XdmPrefixes.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace xdmaccess {
namespace {
constexpr std::u16string_view kXmlns = u"xmlns:";
}

std::u16string PrefixesDocument(const NamespaceMap& map) {
    std::u16string s = u"<Prefixes>\n";
    for (const auto& [key, uri] : map) {
        s += u"\t<PrefixMap>\n\t\t<Prefix>";
        s += qv::EscapeXml(std::u16string_view(key).substr(kXmlns.size()));
        s += u"</Prefix>\n\t\t<URL>";
        s += qv::EscapeXml(uri);
        s += u"</URL>\n\t</PrefixMap>\n";
    }
    s += u"</Prefixes>";
    return s;
}

NamespaceMap ReadPrefixes(IXMLDOMNode* prefixes) {
    NamespaceMap map;
    auto entries = qv::dom::SelectNodes(prefixes, u"PrefixMap");
    for (long i = 0, n = qv::dom::Length(entries.get()); i < n; ++i) {
        auto entry = qv::dom::Item(entries.get(), i);
        auto prefix = qv::dom::SelectSingle(entry.get(), u"Prefix");
        auto url = qv::dom::SelectSingle(entry.get(), u"URL");
        map.emplace(std::u16string(kXmlns) + (prefix ? qv::dom::Text(prefix.get()) : std::u16string()),
                    url ? qv::dom::Text(url.get()) : std::u16string());
    }
    return map;
}

std::u16string SelectionNamespaces(const NamespaceMap& map) {
    std::u16string s;
    for (const auto& [key, uri] : map) {
        const char16_t quote = uri.find(u'\'') == std::u16string::npos ? u'\'' : u'"';
        if (quote == u'"' && uri.find(u'"') != std::u16string::npos) continue;
        if (key.size() <= kXmlns.size()) continue;  // the empty prefix cannot be selected
        if (!s.empty()) s += u' ';
        s += key + u'=' + quote + uri + quote;
    }
    return s;
}

}  // namespace xdmaccess
