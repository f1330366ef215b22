// A count of the writes of the stored port map, shared by every process of
// the user, so that a reader can keep what it found in the map for as long
// as the count stays the same, without reading the map or the file system.
#pragma once
#include <cstdint>
#include <optional>

namespace portmap {

// The count now; nothing when the shared count cannot be reached (the
// caller then takes it that the map may have changed).
std::optional<uint32_t> PortMapChangeCount();

// Advances the count; called after every write of the stored map.
void NotePortMapChange();

}  // namespace portmap
