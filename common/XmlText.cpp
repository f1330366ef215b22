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

namespace {
constexpr char16_t kReplacement = 0xFFFD;
}  // namespace

size_t XmlCharLength(std::u16string_view text, size_t at) {
    const char16_t c = text[at];
    if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r' ? 1 : 0;
    if (c >= 0xD800 && c <= 0xDBFF)
        return at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF ? 2 : 0;
    if (c >= 0xDC00 && c <= 0xDFFF) return 0;
    return c == 0xFFFE || c == 0xFFFF ? 0 : 1;
}

bool XmlCarries(std::u16string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t n = XmlCharLength(text, at);
        if (!n) return false;
        at += n;
    }
    return true;
}

std::u16string XmlSafe(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = XmlCharLength(text, at);
        if (n) out.append(text.substr(at, n));
        else out += kReplacement;
        at += n ? n : 1;
    }
    return out;
}

std::u16string EscapeXml(std::u16string_view text) {
    std::u16string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const char16_t c = text[at];
        const size_t n = XmlCharLength(text, at);
        if (n != 1) {
            if (n) out.append(text.substr(at++, 2));
            else out += kReplacement;
            continue;
        }
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'\'': out += u"&apos;"; break;
            case u'"': out += u"&quot;"; break;
            case u'\t': out += u"&#9;"; break;
            case u'\n': out += u"&#10;"; break;
            case u'\r': out += u"&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

void AppendMarkup(std::u16string& out, std::u16string_view text) {
    // the runs between the five characters go in whole: most text has none
    size_t from = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char16_t c = text[at];
        if (c > u'>') continue;
        const char16_t* entity = c == u'&'    ? u"&amp;"
                                 : c == u'<'  ? u"&lt;"
                                 : c == u'>'  ? u"&gt;"
                                 : c == u'\'' ? u"&apos;"
                                 : c == u'"'  ? u"&quot;"
                                              : nullptr;
        if (!entity) continue;
        out.append(text.substr(from, at - from)).append(entity);
        from = at + 1;
    }
    out.append(text.substr(from));
}

std::u16string EscapeMarkup(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    AppendMarkup(out, text);
    return out;
}

}  // namespace qv
