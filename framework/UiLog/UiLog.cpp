#include "UiLog.h"
#include "UiBoundary.h"

namespace qv::ui {
bool LogAdmits(uint32_t m) { return LogAdmitsEffective(m); }

void LogError(const char* name, HRESULT hr, const char* source, int line) {
    QV_LOG(1, "%s - *Error* (%#8x) in %s at line %d", name, static_cast<unsigned>(hr), source, line);
}

HRESULT ResultFailure(const char* name, HRESULT code) {
    QV_LOG(1, "%s - *Exception* '%s', mapping to %#08x", name, "CAtlException", static_cast<unsigned>(code));
    return FAILED(code) ? code : E_FAIL;
}
}  // namespace qv::ui
