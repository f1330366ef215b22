#include "TicketTexts.h"

#include <cctype>

namespace ticketcomm {

std::string NormalizeLanguageCode(std::string code) {
    if (code.size() < 5) return code;
    code[2] = '_';
    code[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[3])));
    code[4] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[4])));
    if (code == "pt_BR") code = "pt_PT";
    else if (code == "es_WW") code = "es_ES";
    return code;
}

bool WideScript(const std::string& language) {
    std::string code = NormalizeLanguageCode(language);
    if (code.size() >= 2) {
        code[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(code[0])));
        code[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(code[1])));
    }
    for (const char* wide : {"ru_RU", "ja_JP", "ko_KR", "zh_CN", "zh_TW"})
        if (code == wide) return true;
    return false;
}

std::u16string InsertLineBreak(std::u16string name, const std::string& language) {
    struct Limits {
        size_t d, a, u, l, w;
    };
    const Limits k = WideScript(language) ? Limits{90, 80, 120, 30, 110} : Limits{45, 40, 50, 15, 55};
    if (name.size() <= k.d) return name;
    size_t at = k.d;
    size_t last = std::u16string::npos, beyond = std::u16string::npos;
    for (size_t p = name.find(u' '); p != std::u16string::npos; p = name.find(u' ', p + 1)) {
        if (p > k.a) {
            beyond = p;
            break;
        }
        last = p;
    }
    if (beyond != std::u16string::npos) at = beyond < k.u || beyond <= k.w ? beyond : k.d;
    else if (last != std::u16string::npos) at = last < k.l ? k.d : last;
    name.insert(at, u"_LINE_FEED_");
    return name;
}

}  // namespace ticketcomm
