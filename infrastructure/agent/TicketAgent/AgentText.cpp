#include "AgentText.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace agent {
namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The first place at or after from where word stands, without regard to case.
size_t FindFolded(std::u16string_view text, std::u16string_view word, size_t from) {
    if (word.empty()) return from <= text.size() ? from : text.npos;
    for (size_t i = from; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && Fold(text[i + k]) == Fold(word[k])) ++k;
        if (k == word.size()) return i;
    }
    return text.npos;
}

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

size_t SkipBlanks(std::u16string_view text, size_t at) {
    while (at < text.size() && Blank(text[at])) ++at;
    return at;
}

std::optional<std::u16string> ElementValue(std::u16string_view text, size_t from) {
    size_t gt = text.find(u'>', from);
    if (gt == text.npos) return std::nullopt;
    size_t start = SkipBlanks(text, gt + 1);
    size_t lt = text.find(u'<', start);
    if (lt == text.npos || lt == start) return std::nullopt;
    return std::u16string(text.substr(start, lt - start));
}

std::optional<std::u16string> Scan(std::u16string_view text, std::u16string_view keyword, std::u16string_view attribute) {
    size_t at = FindFolded(text, keyword, 0);
    const bool haveKeyword = at != text.npos;
    if (!haveKeyword) {
        QV_LOG(3, "  ParseSubmitResponse could not find keyword, looking for any URI\n");
        at = 0;
    } else {
        at += keyword.size();
    }
    if (!attribute.empty()) {
        size_t gt = text.find(u'>', at);
        size_t name = FindFolded(text, attribute, at);
        if (name != text.npos && (gt == text.npos || name < gt)) {
            QV_LOG(3, "  ParseSubmitResponse found URI attribute\n");
            size_t quote = text.find_first_of(u"\"'", name + attribute.size());
            if (quote != text.npos) {
                size_t start = SkipBlanks(text, quote + 1);
                size_t close = text.find(text[quote], start);
                if (close != text.npos) {
                    if (close == start) return std::nullopt;
                    return std::u16string(text.substr(start, close - start));
                }
                at = start;
            }
        }
        QV_LOG(3, "  ParseSubmitResponse missed URI attribute,");
    }
    if (!haveKeyword) return std::nullopt;
    return ElementValue(text, at);
}

}  // namespace

std::optional<std::u16string> ParseSubmitResponse(const char16_t* response, std::u16string_view keyword,
                                                  std::u16string_view attribute) {
    if (!response) {
        QV_LOG(3, "CTicketAgent::ParseSubmitResponse Parameter \"Resp\" is NULL!");
        return std::nullopt;
    }
    auto found = Scan(response, keyword, attribute);
    if (!found) QV_LOG(1, "  ParseSubmitResponse did not find URI\n");
    else QV_LOG(3, "  ParseSubmitResponse found complete URI='%S'\n", found->c_str());
    return found;
}

std::u16string Array2XML(const std::vector<std::u16string>& items, std::u16string_view root, std::u16string_view item) {
    std::u16string out = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
    out.append(root).append(u">\n");
    for (const auto& value : items) {
        out.append(u"  <").append(item).append(u">").append(qv::EscapeXml(value)).append(u"</").append(item).append(u">\n");
    }
    out.append(u"</").append(root).append(u">\n");
    return out;
}

}  // namespace agent
