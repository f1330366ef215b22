// The fixtures' shared count of overlapping calls.
#include "overlap.h"
#include <atomic>
#include <chrono>
#include <thread>

namespace {
// A call that enters while gInside is already above zero adds one overlap, so three calls at once
// count two.
std::atomic<int> gInside{0}, gOverlaps{0};
}

OVERLAP_API void OverlapCall(unsigned micros) {
    if (gInside.fetch_add(1) != 0) gOverlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    gInside.fetch_sub(1);
}

OVERLAP_API int OverlapCount() { return gOverlaps.load(); }
