// The user-interface modules' test of a line's class against the effective
// level E (a mask from 8 up, else a threshold), for what a module does
// beyond writing the line; the lines themselves go through QV_LOG.
#pragma once
#include <cstdint>
#include "common/Logging.h"

namespace qv::ui {
// Whether a module's own call of class m goes on to LogMessage.
bool LogAdmits(uint32_t m);
}  // namespace qv::ui
