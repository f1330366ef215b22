#include "XmlText.h"

namespace qv {

std::u16string XPathLiteral(std::u16string_view text) {
    if (text.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(text) + u"'";
    if (text.find(u'"') == std::u16string_view::npos) return u"\"" + std::u16string(text) + u"\"";
    std::u16string out = u"concat(";
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t q = text.find(u'\'', start);
        std::u16string_view part = text.substr(start, q == std::u16string_view::npos ? std::u16string_view::npos : q - start);
        if (!part.empty()) {
            if (!first) out += u", ";
            out += u"'" + std::u16string(part) + u"'";
            first = false;
        }
        if (q == std::u16string_view::npos) break;
        if (!first) out += u", ";
        out += u"\"'\"";
        first = false;
        start = q + 1;
    }
    // concat() needs two arguments; a lone apostrophe gives one.
    if (out.find(u',') == std::u16string::npos) out += u", ''";
    out += u")";
    return out;
}

std::u16string EscapeXml(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'\'': out += u"&apos;"; break;
            case u'"': out += u"&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace qv
