// The registry steps of the registry handlers, on keys a solution names.
// Every key is checked against the allowed key prefixes before it is opened.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "IActionTypeHandler.h"
#include "registry/registry.h"

namespace qv::support::regactions {

// A solution's key path split into its hive and subkey ("/" as "\", one
// leading "\" skipped, empty steps folded). kBadParameter for an unknown
// hive; kAccessDenied for a hive root, the classes tree or a key outside
// the allowed prefixes.
HRESULT SplitKey(std::u16string_view path, HKEY& hive, std::u16string& subKey);

// "True"/"False" in any case; absent keeps fallback; other text kBadParameter.
HRESULT Flag(IAction* action, std::u16string_view name, bool fallback, bool& value);

// The registry type of a "Type" text (case ignored); false for none.
bool TypeOf(std::u16string_view text, DWORD& type);
// The bytes of "Data" for type: false when they do not convert or fit.
bool Convert(DWORD type, const std::vector<std::u16string>& data, std::vector<BYTE>& bytes);

HRESULT MakeKeys(IAction* action);
HRESULT SetValue(IAction* action);
HRESULT RemoveEntry(IAction* action);

}  // namespace qv::support::regactions
