// The secured archive's trace lines: "CSecuredArchive::<step> Enter" and
// "... Exit" at level 5 around each operation and step.
#pragma once
#include "common/ComGuard.h"

namespace archives {

inline constexpr qv::TraceTable kStepTrace{5, "%s::%s Enter", "%s::%s Exit"};
inline constexpr char kTraceOwner[] = "CSecuredArchive";

}  // namespace archives
