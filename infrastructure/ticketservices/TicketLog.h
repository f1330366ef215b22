// The module's logger (the foundation library's): TLOG is the foundation's
// QV_LOG under the name the ticket services' code uses.
#pragma once
#include <string>
#include <string_view>
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace tickets {
inline bool LogOn(unsigned level) { return LogAdmits(level); }
// 8-bit form of a wide text for a "%s" argument.
inline std::string N(std::u16string_view s) { return qv::ToUtf8(s); }
}  // namespace tickets

#define TLOG QV_LOG
