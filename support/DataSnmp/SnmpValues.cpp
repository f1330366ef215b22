#include "SnmpValues.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SnmpPath.h"

namespace dasnmp {

namespace {

constexpr size_t kValueBuffer = 1024;

// Roman-8's bytes 161..255 as ISO 8859-1.
constexpr unsigned char kRoman8[95] = {
    0xC0, 0xC2, 0xC8, 0xCA, 0xCB, 0xCE, 0xCF, 0xB4, 0x60, 0x5E, 0xA8, 0x7E, 0xD9, 0xDB, 0xA3, 0xAF, 0xDD, 0xFD, 0xB0,
    0xC7, 0xE7, 0xD1, 0xF1, 0xA1, 0xBF, 0xA4, 0xA3, 0xA5, 0xA7, 0x66, 0xA2, 0xE2, 0xEA, 0xF4, 0xFB, 0xE1, 0xE9, 0xF3,
    0xFA, 0xE0, 0xE8, 0xF2, 0xF9, 0xE4, 0xEB, 0xF6, 0xFC, 0xC5, 0xEE, 0xD8, 0xC6, 0xE5, 0xED, 0xF8, 0xE6, 0xC4, 0xEC,
    0xD6, 0xDC, 0xC9, 0xEF, 0xDF, 0xD4, 0xC1, 0xC3, 0xE3, 0xD0, 0xF0, 0xCD, 0xCC, 0xD3, 0xD2, 0xD5, 0xF5, 0x53, 0x73,
    0xDA, 0xFF, 0xFF, 0xDE, 0xFE, 0xB7, 0xB5, 0xB6, 0xBE, 0x5C, 0x2D, 0xBC, 0xBD, 0xAA, 0xBA, 0xAB, 0x20, 0xBB, 0xB1};

// ISO 8859-2, -5 and -9 above 0x9F (0x80..0x9F are the C1 controls in all).
constexpr char16_t kLatin2[96] = {
    0xA0, 0x104, 0x2D8, 0x141, 0xA4, 0x13D, 0x15A, 0xA7, 0xA8, 0x160, 0x15E, 0x164, 0x179, 0xAD, 0x17D, 0x17B,
    0xB0, 0x105, 0x2DB, 0x142, 0xB4, 0x13E, 0x15B, 0x2C7, 0xB8, 0x161, 0x15F, 0x165, 0x17A, 0x2DD, 0x17E, 0x17C,
    0x154, 0xC1, 0xC2, 0x102, 0xC4, 0x139, 0x106, 0xC7, 0x10C, 0xC9, 0x118, 0xCB, 0x11A, 0xCD, 0xCE, 0x10E,
    0x110, 0x143, 0x147, 0xD3, 0xD4, 0x150, 0xD6, 0xD7, 0x158, 0x16E, 0xDA, 0x170, 0xDC, 0xDD, 0x162, 0xDF,
    0x155, 0xE1, 0xE2, 0x103, 0xE4, 0x13A, 0x107, 0xE7, 0x10D, 0xE9, 0x119, 0xEB, 0x11B, 0xED, 0xEE, 0x10F,
    0x111, 0x144, 0x148, 0xF3, 0xF4, 0x151, 0xF6, 0xF7, 0x159, 0x16F, 0xFA, 0x171, 0xFC, 0xFD, 0x163, 0x2D9};

char16_t Latin5(unsigned char b) {  // ISO 8859-9: Latin-1 but six letters
    switch (b) {
    case 0xD0: return 0x11E;
    case 0xDD: return 0x130;
    case 0xDE: return 0x15E;
    case 0xF0: return 0x11F;
    case 0xFD: return 0x131;
    case 0xFE: return 0x15F;
    default: return b;
    }
}

char16_t Cyrillic(unsigned char b) {  // ISO 8859-5
    if (b < 0xA1 || b == 0xAD) return b;
    if (b == 0xF0) return 0x2116;
    if (b == 0xFD) return 0xA7;
    return static_cast<char16_t>(0x401 + (b - 0xA1));
}

bool XmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 text to code points; a malformed sequence is dropped byte by byte.
std::u32string FromUtf8(const unsigned char* s, size_t n) {
    std::u32string out;
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (!len || i + len > n) {
            ++i;
            continue;
        }
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && c >= least[len] && !(c >= 0xD800 && c <= 0xDFFF)) out += c;
        i += ok ? len : 1;
    }
    return out;
}

}  // namespace

std::string HexPairs(const unsigned char* bytes, size_t size) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

std::string DecodePmlString(const unsigned char* bytes, size_t size) {
    if (size <= 2) return {};
    const unsigned symbolSet = (bytes[0] << 8) | bytes[1];
    const unsigned char* s = bytes + 2;
    const size_t n = size - 2;
    std::u32string chars;
    switch (symbolSet) {
    case 14:
        for (size_t i = 0; i < n; ++i) chars += s[i];
        break;
    case 78:
        for (size_t i = 0; i < n; ++i) chars += s[i] < 0xA0 ? s[i] : kLatin2[s[i] - 0xA0];
        break;
    case 174:
        for (size_t i = 0; i < n; ++i) chars += Latin5(s[i]);
        break;
    case 334:
        for (size_t i = 0; i < n; ++i) chars += Cyrillic(s[i]);
        break;
    case 590:
        for (size_t i = 0; i + 1 < n; i += 2) chars += static_cast<char32_t>(s[i] | (s[i + 1] << 8));
        break;
    case 65000: chars = FromUtf8(s, n); break;
    default:
        for (size_t i = 0; i < n; ++i) chars += s[i] > 160 ? kRoman8[s[i] - 161] : s[i];
        break;
    }
    std::string out;
    for (char32_t c : chars)
        if (XmlChar(c)) AppendUtf8(out, c);
    return out.size() < kValueBuffer ? out : std::string();
}

std::optional<std::string> FormatValue(const SnmpValue& v, const FormatContext& c) {
    std::string text;
    char buf[64];
    if (v.syntax == 4) {
        const size_t n = std::min(v.octets.size(), kValueBuffer - 1);
        auto strip = [](const std::string& id) { return !id.empty() && id[0] == '.' ? id.substr(1) : id; };
        const bool special = !c.pmlRoot.empty() && strip(c.id) == strip(c.pmlRoot) + ".1.16.1.2.0";
        if (special) {
            if (v.octets.size() != 4) return std::nullopt;
            const uint32_t bits = (uint32_t{v.octets[0]} << 24) | (v.octets[1] << 16) | (v.octets[2] << 8) | v.octets[3];
            float f;
            std::memcpy(&f, &bits, sizeof f);
            std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(f));
            return std::string(buf);
        }
        // PML octets are read whole: a string's symbol set begins with a zero byte.
        const bool inPml = !c.pmlSubtree.empty() && (c.id == c.pmlSubtree || UnderBase(c.id, c.pmlSubtree));
        if (inPml && c.binary) {
            text = HexPairs(v.octets.data(), n);
        } else if (inPml && n > 2) {
            text = DecodePmlString(v.octets.data(), n);
        } else {
            text.assign(v.octets.begin(), v.octets.begin() + n);
            if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
            const size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
            text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
        }
    } else {
        switch (v.syntax) {
        case 2: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.number)); break;
        case 0x41:
        case 0x47: std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v.number)); break;
        case 0x43: {
            const unsigned long t = static_cast<unsigned long>(v.number);
            std::snprintf(buf, sizeof buf, "%lu days, %lu:%02lu:%02lu.%02lu", t / 8640000, t / 360000 % 24,
                          t / 6000 % 60, t / 100 % 60, t % 100);
            break;
        }
        case 6: {
            std::string id;
            for (unsigned long a : v.arcs) id += "." + std::to_string(a);
            return id.empty() ? std::nullopt : std::optional<std::string>(id);
        }
        default: return std::nullopt;
        }
        text = buf;
    }
    size_t lead = 0;
    while (lead < text.size() && static_cast<unsigned char>(text[lead]) >= 0x80) ++lead;
    return text.substr(lead);
}

}  // namespace dasnmp
