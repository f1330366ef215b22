// The logger's printf engine: like vsnprintf, but %S, %ls take UTF-16
// strings and %C, %lc UTF-16 characters; %n writes nothing. Output is cut
// to cap - 1 bytes and always terminated; returns the bytes written.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace qv::log_detail {
size_t FormatV(char* out, size_t cap, const char* format, va_list args);

// Bounded appends into a fixed buffer of cap bytes, kept terminated.
struct BoundedText {
    char* p;
    size_t cap;
    size_t n = 0;
    void add(const char* s, size_t len) {
        if (n + 1 >= cap) return;
        if (len > cap - 1 - n) len = cap - 1 - n;
        std::memcpy(p + n, s, len);
        n += len;
        p[n] = 0;
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void addc(char c) { add(&c, 1); }
};
}
