// Text decoding by charset, over iconv.
#include "net/charset.h"

#include <iconv.h>
#include <cctype>
#include <cerrno>
#include "base/strconv.h"

namespace qv::net {

std::string CharsetOf(std::string_view contentType) {
    std::string lower;
    for (char c : contentType) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return std::string();
    // The 8 skips "charset=" itself. From "charset=\"utf-8\"; x" the opening quote is dropped and
    // the closing one ends the name, leaving utf-8.
    std::string cs = lower.substr(at + 8);
    if (!cs.empty() && (cs[0] == '"' || cs[0] == '\'')) cs = cs.substr(1);
    size_t end = cs.find_first_of("\"'; \t");
    return cs.substr(0, end);
}

std::u16string DecodeText(std::string_view bytes, std::string_view contentType) {
    std::string cs = CharsetOf(contentType);
    if (cs.empty() || cs == "utf-8" || cs == "utf8") return qv::ToUtf16(bytes);
    iconv_t cd = iconv_open("UTF-16LE", cs.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return qv::ToUtf16(bytes);  // a charset nobody knows: as UTF-8
    std::u16string out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[8192];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        size_t made = sizeof buf - oLeft;
        // UTF-16LE puts the low byte first, so the units come out right on a host of either byte
        // order. This runs before the error check, which keeps the text decoded ahead of a bad
        // byte.
        for (size_t i = 0; i + 1 < made; i += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(buf[i]) | (static_cast<unsigned char>(buf[i + 1]) << 8));
        if (rc == static_cast<size_t>(-1)) {
            // Only the output buffer was full: iconv has already moved in and inLeft past what it
            // used, so the next round goes on from there.
            if (errno == E2BIG) continue;
            // A byte that does not decode (or a sequence cut at the end).
            out += u'\xFFFD';
            // Stepping over one byte ensures the loop ends, since iconv stops at the bad byte.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace qv::net
