// The key an object map keeps a value under among the values of one id: an
// object by its COM identity (the same object through any interface is one
// key, and the map's reference keeps the identity from being reused),
// anything else by its text, so equal strings are one value whatever buffer
// holds them.
#pragma once
#include <string>
#include "com/com.h"

namespace domfx {
std::u16string IdentityKey(const VARIANT& value);
}  // namespace domfx
