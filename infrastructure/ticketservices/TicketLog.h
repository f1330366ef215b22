// The module's logger (the foundation library's). TLOG builds its
// arguments only when the configured level lets the line through.
#pragma once
#include <string>
#include <string_view>
#include "base/strconv.h"
#include "common/Logging.h"

namespace tickets {
inline bool LogOn(unsigned level) { return LogAdmits(level); }
// 8-bit form of a wide text for a "%s" argument.
inline std::string N(std::u16string_view s) { return qv::ToUtf8(s); }
}  // namespace tickets

#define TLOG(level, ...)                                          \
    do {                                                          \
        if (tickets::LogOn(level)) LogMessage(level, __VA_ARGS__); \
    } while (0)
