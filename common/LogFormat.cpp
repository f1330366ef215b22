#include "common/LogFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "base/strconv.h"

namespace qv::log_detail {
namespace {

template <class T> void emit(BoundedText& o, const char* piece, T value) {
    char tmp[512];
    int k = std::snprintf(tmp, sizeof tmp, piece, value);
    if (k < 0) return;
    if (static_cast<size_t>(k) < sizeof tmp) { o.add(tmp, static_cast<size_t>(k)); return; }
    std::string big(static_cast<size_t>(k) + 1, '\0');
    std::snprintf(big.data(), big.size(), piece, value);
    o.add(big.data(), static_cast<size_t>(k));
}

}  // namespace

size_t FormatV(char* out, size_t cap, const char* f, va_list ap) {
    if (!out || cap == 0) return 0;
    BoundedText o{out, cap};
    if (!f) { out[0] = 0; return 0; }
    while (*f) {
        if (*f != '%') {
            const char* s = f;
            while (*f && *f != '%') ++f;
            o.add(s, static_cast<size_t>(f - s));
            continue;
        }
        const char* start = f++;
        if (*f == '%') { o.addc('%'); ++f; continue; }
        std::string flags;
        while (*f && std::strchr("-+ #0'", *f)) flags += *f++;
        int width = -1, prec = -1;
        if (*f == '*') { width = va_arg(ap, int); ++f; if (width < 0) { flags += '-'; width = -width; } }
        else if (*f >= '0' && *f <= '9') { width = 0; while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0'); if (width > 4096) width = 4096; }
        if (*f == '.') {
            ++f;
            prec = 0;
            if (*f == '*') { prec = va_arg(ap, int); ++f; if (prec < 0) prec = -1; }
            else while (*f >= '0' && *f <= '9') { prec = prec * 10 + (*f++ - '0'); if (prec > 100000) prec = 100000; }
        }
        // length: 0 none, 1 hh, 2 h, 3 l, 4 ll, 5 j, 6 z, 7 t, 8 L
        int len = 0;
        if (f[0] == 'h' && f[1] == 'h') { len = 1; f += 2; }
        else if (*f == 'h') { len = 2; ++f; }
        else if (f[0] == 'l' && f[1] == 'l') { len = 4; f += 2; }
        else if (*f == 'l') { len = 3; ++f; }
        else if (*f == 'q') { len = 4; ++f; }
        else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { len = 4; f += 3; }
        else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') { len = 0; f += 3; }
        else if (*f == 'I') { len = 7; ++f; }
        else if (*f == 'j') { len = 5; ++f; }
        else if (*f == 'z') { len = 6; ++f; }
        else if (*f == 't') { len = 7; ++f; }
        else if (*f == 'L') { len = 8; ++f; }
        char conv = *f;
        if (!conv) { o.add(start, static_cast<size_t>(f - start)); break; }  // cut conversion: literal
        ++f;
        std::string piece = "%" + flags;
        if (width >= 0) piece += std::to_string(width);
        auto withPrec = [&](const std::string& s) { return prec >= 0 ? s + "." + std::to_string(prec) : s; };
        switch (conv) {
        case 'd': case 'i': {
            std::string sp = withPrec(piece);
            switch (len) {
            case 1: case 2: case 0: emit(o, (sp + "d").c_str(), va_arg(ap, int)); break;
            case 3: emit(o, (sp + "ld").c_str(), va_arg(ap, long)); break;
            case 4: emit(o, (sp + "lld").c_str(), va_arg(ap, long long)); break;
            case 5: emit(o, (sp + "jd").c_str(), va_arg(ap, intmax_t)); break;
            case 6: emit(o, (sp + "zd").c_str(), va_arg(ap, ssize_t)); break;
            default: emit(o, (sp + "td").c_str(), va_arg(ap, ptrdiff_t)); break;
            }
            break;
        }
        case 'u': case 'o': case 'x': case 'X': {
            std::string sp = withPrec(piece);
            std::string c(1, conv);
            switch (len) {
            case 1: case 2: case 0: emit(o, (sp + c).c_str(), va_arg(ap, unsigned)); break;
            case 3: emit(o, (sp + "l" + c).c_str(), va_arg(ap, unsigned long)); break;
            case 4: emit(o, (sp + "ll" + c).c_str(), va_arg(ap, unsigned long long)); break;
            case 5: emit(o, (sp + "j" + c).c_str(), va_arg(ap, uintmax_t)); break;
            case 6: emit(o, (sp + "z" + c).c_str(), va_arg(ap, size_t)); break;
            default: emit(o, (sp + "t" + c).c_str(), va_arg(ap, ptrdiff_t)); break;
            }
            break;
        }
        case 'c': case 'C': {
            int v = va_arg(ap, int);
            std::string s;
            if (conv == 'C' || len == 3) {
                char16_t w[2] = {static_cast<char16_t>(v), 0};
                s = qv::ToUtf8(w);
            } else {
                s.assign(1, static_cast<char>(v));
            }
            emit(o, (piece + "s").c_str(), s.c_str());
            break;
        }
        case 's': case 'S': {
            if (conv == 'S' || len == 3) {
                const char16_t* w = va_arg(ap, const char16_t*);
                std::string s;
                if (!w) s = "(null)";
                else if (prec >= 0) {
                    size_t n = 0;
                    while (n < static_cast<size_t>(prec) && w[n]) ++n;
                    s = qv::ToUtf8(std::u16string_view(w, n));
                } else s = qv::ToUtf8(w);
                emit(o, (piece + "s").c_str(), s.c_str());
            } else {
                const char* s = va_arg(ap, const char*);
                emit(o, (withPrec(piece) + "s").c_str(), s ? s : "(null)");
            }
            break;
        }
        case 'p': emit(o, (piece + "p").c_str(), va_arg(ap, void*)); break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            std::string sp = withPrec(piece);
            if (len == 8) emit(o, (sp + "L" + conv).c_str(), va_arg(ap, long double));
            else emit(o, (sp + conv).c_str(), va_arg(ap, double));
            break;
        }
        case 'n': (void)va_arg(ap, void*); break;  // never writes through a pointer
        default: o.add(start, static_cast<size_t>(f - start)); break;
        }
    }
    out[o.n] = 0;
    return o.n;
}

}  // namespace qv::log_detail
