// What the facades of the module share: creation by ProgID without
// self-registration, the XML accessor over caller text, and small text helpers.
#pragma once
#include <string>
#include <string_view>
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/ComText.h"

namespace zivsvc {

using qv::MakeBstr;
// A copy of the text for an [out] argument (E_POINTER for a null slot).
HRESULT CopyOut(const std::u16string& text, BSTR* out);
// ASCII letters upper-cased, the rest kept.
std::u16string UpperAscii(std::u16string_view text);
bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b);

// A new XML accessor holding the document of caller text. Only XML text is
// taken: the accessor would read any other text as a file name or cache id.
// S_OK, the accessor's creation failure, or E_INVALIDARG for text that is
// not a well-formed document.
HRESULT LoadCallerXml(std::u16string_view text, qv::ComPtr<IXMLSimpleAccessor>& accessor);

// One text read of the accessor: S_OK with the text, S_FALSE (empty) when
// nothing matches, or the failure.
HRESULT ReadText(IXMLSimpleAccessor* accessor, std::u16string_view path, ULONG options, std::u16string& out);

}  // namespace zivsvc
