// The ticket services log through the foundation's QV_LOG.
#pragma once
#include <string>
#include <string_view>
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace tickets {
// 8-bit form of a wide text for a "%s" argument.
inline std::string N(std::u16string_view s) { return qv::ToUtf8(s); }
}  // namespace tickets

