// Text views for assertions and failure messages: a BSTR's text by its
// recorded length (so embedded nulls count), and UTF-8/UTF-16 in one call.
// Header only, so component fixtures built as modules use it too.
#pragma once
#include <string>
#include <string_view>
#include "base/strconv.h"
#include "com/com.h"

namespace qv::test {

// The text of a BSTR; empty for null.
inline std::u16string Str(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
// The text of a VT_BSTR value; empty for any other value.
inline std::u16string Str(const VARIANT& v) { return v.vt == VT_BSTR ? Str(v.bstrVal) : std::u16string(); }

// UTF-8 of a BSTR (by its length) or of UTF-16 text.
inline std::string U8(BSTR b) { return ToUtf8(Str(b)); }
inline std::string U8(std::u16string_view s) { return ToUtf8(s); }
// UTF-16 of UTF-8 text.
inline std::u16string W(std::string_view s) { return ToUtf16(s); }

}  // namespace qv::test
