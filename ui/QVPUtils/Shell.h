// The shell object's work: programs of the allow-list started with their
// arguments as a list, registry values by one path string (writes and
// deletes only in the product's keys), windows found and messaged (only the
// product's own). Every failure is E_FAIL; nothing is kept between calls.
#pragma once
#include <string>
#include <string_view>
#include "com/com.h"

namespace utils::shell {

HRESULT Run(std::u16string_view commandLine);
HRESULT Execute(std::u16string_view action, std::u16string_view target, std::u16string_view params, std::u16string_view dir);
HRESULT RegRead(std::u16string_view path, VARIANT* result);
HRESULT RegWrite(std::u16string_view path, const VARIANT& value, std::u16string_view type);
HRESULT RegDelete(std::u16string_view path);
// S_FALSE with 0 when no window matches.
HRESULT FindWindow(std::u16string_view cls, std::u16string_view name, ULONG* hwnd);
HRESULT PostMessage(const VARIANT& window, ULONG msg, const VARIANT& wParam, const VARIANT& lParam);

}  // namespace utils::shell
