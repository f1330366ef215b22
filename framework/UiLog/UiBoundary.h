// The user-interface modules' one method boundary: "Entering" and "Exiting"
// lines at class 0x10, and each kind of exception mapped to a code with its
// line. A failed call made inside can carry its source file and line:
//   return qv::ui::Run("CFoo::Bar", [&] { QV_UI_CALL(kSource, doc->load(...)); return S_OK; });
#pragma once
#include "base/hresult.h"
#include "common/ComGuard.h"

namespace qv::ui {

inline constexpr qv::Boundary kBoundary{
    .to = qv::FailureTo::Nowhere,
    .traceLevel = 0x10,
    .entry = "%s - Entering",
    .exit = "%s - Exiting ( res: %#08x)",
    .thrown = {.from = qv::CodeFrom::ThrownFailed, .line = "%s - *Exception* '_com_error', mapping to %#08x", .showThrown = true},
    .standard = {.code = E_FAIL, .line = "%s - *Exception* '%s', mapping to %#08x", .args = qv::LineArgs::NameWhatCode},
    .unknown = {.code = E_UNEXPECTED, .level = 0, .line = "%s - *Exception* unexpected exception"},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY, .line = "%s - *Exception* 'CAtlException', mapping to %#08x"},
};

// The same mapping without the entry and exit lines.
inline constexpr qv::Boundary kMapping = [] {
    qv::Boundary b = kBoundary;
    b.entry = b.exit = nullptr;
    return b;
}();

// A call that failed inside a boundary, and where it was made.
struct CallFailure {
    HRESULT hr;
    const char* source;
    int line;
};
#define QV_UI_CALL(source, expr)                                                \
    do {                                                                        \
        HRESULT hr_ = (expr);                                                   \
        if (FAILED(hr_)) throw ::qv::ui::CallFailure{hr_, (source), __LINE__};  \
    } while (0)

// Logs "%s - *Error* (%#8x) in %s at line %d" at class 1.
void LogError(const char* name, HRESULT hr, const char* source, int line);
// Logs a result error other than a CPException as the table logs one; its code.
HRESULT ResultFailure(const char* name, HRESULT code);

// Runs a method body (returning an HRESULT, or nothing for S_OK) inside the
// boundary b: a CallFailure answers its code after its "*Error*" line.
template <class F> HRESULT RunIn(const qv::Boundary& b, const char* name, F&& body) noexcept {
    return qv::Guard(b, name, [&]() -> HRESULT {
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                return S_OK;
            } else {
                return body();
            }
        } catch (const CallFailure& f) {
            LogError(name, f.hr, f.source, f.line);
            return f.hr;
        } catch (const CPException&) {
            throw;
        } catch (const qv::ResultError& e) {
            return ResultFailure(name, e.result());
        }
    });
}
template <class F> HRESULT Run(const char* name, F&& body) noexcept { return RunIn(kBoundary, name, std::forward<F>(body)); }

}  // namespace qv::ui
