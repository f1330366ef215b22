// The solution document reader: a signed XSD document parsed once, its
// signature verified on that tree with the pinned key, and the verified
// tree read into a new Solution of the object model. The first fault ends
// the reading with its own code.
#pragma once
#include <string_view>
#include "SignatureCheck.h"
#include "SolutionsManagerLib.h"

namespace solutions {

namespace doc {
inline constexpr HRESULT kNotXml = static_cast<HRESULT>(0x800404E2);
inline constexpr HRESULT kUnsigned = static_cast<HRESULT>(0x80040460);
inline constexpr HRESULT kBadSignature = static_cast<HRESULT>(0x80040461);
inline constexpr HRESULT kNoKey = static_cast<HRESULT>(0x80040462);
}  // namespace doc

// Reads the UTF-8 document. check: the pinned key, null when there is none.
// *verdict, when given, receives the signature check's answer when one ran.
HRESULT LoadSolutionDocument(std::string_view text, const qv::support::SignatureCheck* check, ISolution** out,
                             qv::support::SignatureVerdict* verdict = nullptr);

// True when the operator word is allowed for the data type.
bool IsOperatorAllowedForType(AtomDataType type, std::u16string_view word);
// The data format a word names; 0x8004044F for none.
HRESULT ParseDataFormat(std::u16string_view word, DataFormat* out);

}  // namespace solutions
