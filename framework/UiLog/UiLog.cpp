#include "UiLog.h"

namespace qv::ui {
bool LogAdmits(uint32_t m) { return LogAdmitsEffective(m); }
}  // namespace qv::ui
