// A stamp of the registry's state, for caches of what it holds.
#pragma once
#include <cstring>

namespace qv::reg {
// The registry's state as a value to compare: two equal stamps mean that no
// change was committed to either hive, by any process, in between, and that
// both were read from the same registry folder.
struct Stamp {
    const void* hive[2] = {};
    unsigned char header[2][48] = {};
    bool operator==(const Stamp& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
// False when the hives cannot tell, or inside a write transaction of this
// thread: callers then take it that anything may have changed.
bool ReadStamp(Stamp* out);
}  // namespace qv::reg
