// Which COM classes an Object element may create: documents can come from
// plain folders, so only classes the installation allows are made.
#pragma once
#include <string_view>
#include "com/com.h"

namespace domfx {

// The allow-list under HKLM (value names are ProgIDs or CLSIDs in braces).
inline constexpr char16_t kAllowedObjectsKey[] = u"Software\\Corvanne\\Tessaly\\DOMFX\\AllowedObjects";

// Whether the class may be created: values named by the ProgID as written,
// the CLSID or the class's registered ProgIDs decide (a REG_DWORD 0 refuses
// and wins, any other value allows);
// without one, only classes served from the installation's module folder
// (the folder of this module) are allowed.
bool ObjectAllowed(std::u16string_view progId, REFCLSID clsid);

}  // namespace domfx
