// The user-interface modules' logging call: the line's class is tested
// against the effective level E (a mask from 8 up, else a threshold) before
// the foundation's LogMessage tests it against the configured level.
#pragma once
#include <cstdint>
#include "common/Logging.h"

namespace qv::ui {
// Whether a module's own call of class m goes on to LogMessage.
bool LogAdmits(uint32_t m);
}  // namespace qv::ui

#define QVU_LOG(m, ...)                                          \
    do {                                                         \
        if (::qv::ui::LogAdmits(m)) LogMessage(m, __VA_ARGS__);  \
    } while (0)
