// A look-up in a document's id map that remembers where it found its id, so
// the next one of the same id checks that slot before it hashes.
#pragma once
#include <cstddef>

#include "QVPDOMFX.h"

namespace domfx {

struct IdMapSlot {
    size_t slot = 0;
};

// As map->Item with the id as the key; where is read and updated.
HRESULT IdMapItem(IDOMFXObjectMap* map, BSTR id, VARIANT* value, IdMapSlot& where);

}  // namespace domfx
