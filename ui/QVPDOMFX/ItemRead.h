// Reading an item through the pages' archive protocol handler, and the
// text form of item bytes, shared by the folder and zip handlers.
#pragma once
#include <regex>
#include <string>
#include <string_view>
#include "com/com.h"
#include "com/owners.h"
#include "common/Component.h"

namespace domfx {

// Start and Read until the end; made tells whether the handler could be
// created at all. Error lines begin with the caller's trace prefix.
HRESULT ReadThroughArchiveHandler(const char* tracePrefix, const std::u16string& url, std::string& bytes, bool& made);
// Bytes as UTF-8 (or UTF-16 with its mark) decoded, carriage returns left out.
std::u16string DecodeItemText(const std::string& bytes);

// Data of GetItem: the bytes as they are, or with eDecodeUTF8ToUnicode the
// decoded text; result is the read's result, kept on success.
HRESULT ReturnItemData(const char* tracePrefix, const std::string& bytes, ULONG options, HRESULT result, BSTR* data);
// ContextPath put of the handlers: NULL or empty clears it; a value that
// starts with a separator or could leave the root is refused; a trailing
// separator is dropped and "/" becomes "\".
HRESULT PutContextPath(const char* tracePrefix, const qv::ErrorSource& errors, BSTR value, qv::Bstr& context);

// The item list filter (ECMAScript syntax, case ignored); an expression
// that does not compile fails the call with E_INVALIDARG.
std::wregex CompileItemFilter(std::u16string_view filter);
// Whether the filter finds a match in the name.
bool FilterMatches(const std::wregex& filter, std::u16string_view name);

}  // namespace domfx
