// The logger's printf engine: like vsnprintf, but %S, %ls take UTF-16
// strings and %C, %lc UTF-16 characters; %n writes nothing. Output is cut
// to cap - 1 bytes and always terminated; returns the bytes written.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace qv::log_detail {
size_t FormatV(char* out, size_t cap, const char* format, va_list args);
}
