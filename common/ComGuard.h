// The one boundary of every COM method in a component. Inside, failures are
// CPExceptions (an HRESULT and a text); the guard turns them into the
// method's result, leaves the text in the thread's error object and logs it.
//
//   const qv::ErrorSource kErrors{u"RADIZ.Foo", &IID_IFoo, 1, kFooTexts};
//   HRESULT CFoo::Bar(BSTR x) { return qv::Guard(kErrors, [&] { return impl_.Bar(x); }); }
//
// With a trace table the method's entry, failure and exit lines come too:
//   const qv::TraceTable kTrace{3, "Entering %s::%s ", "Leaving %s::%s "};
//   return qv::Guard(kErrors, qv::Trace(kTrace, "CFoo", "Bar"), [&] { ... });
//
// A boundary whose failures answer differently (an ExceptionInfo [out]
// text, fixed codes, lines of its own) is a qv::Boundary table:
//   return qv::Guard(kBoundary, "CFoo::Bar", exceptionInfo, [&] { ... });
#pragma once
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include "com/com.h"
#include "common/CPException.h"
#include "common/Logging.h"

namespace qv {

// The lines boundaries share: a CPException (place, code, text), entry and
// exit (place, result), a standard exception mapped to a code (place, text,
// code) and an unknown one (place).
inline constexpr char kCPExceptionLine[] = "%s - CPException (code: %#x, what: '%s')";
inline constexpr char kEnteringLine[] = "%s - Entering";
inline constexpr char kExitingLine[] = "%s - Exiting (res: %#x)";
inline constexpr char kMappingLine[] = "%s - Exception: '%s', mapping to %#x";
inline constexpr char kUnexpectedLine[] = "%s - Unexpected Exception";

// One of a module's result codes with its message text.
struct ErrorText {
    HRESULT code;
    const char* text;
};

// The text of code in a module's list, or null.
const char* FindErrorText(std::span<const ErrorText> list, HRESULT code);

// Where a module's guard reports: the error object's source and interface,
// the level of its log line, and the module's texts for codes thrown without one.
struct ErrorSource {
    const char16_t* source;
    const IID* iid;
    uint32_t logLevel;
    std::span<const ErrorText> texts;
};

// Sets the thread's error object and writes the log line for one failure.
void ReportFailure(const ErrorSource& where, HRESULT code, const char* what);

// Runs a method body that returns an HRESULT.
// A module code returned rather than thrown reaches the caller's error
// object too: callers read its text either way.
template <class F> HRESULT Guard(const ErrorSource& where, F&& body) noexcept {
    try {
        HRESULT hr = body();
        if (FAILED(hr) && FindErrorText(where.texts, hr)) ReportFailure(where, hr, nullptr);
        return hr;
    } catch (const CPException& e) {
        HRESULT hr = FAILED(e.code()) ? e.code() : E_FAIL;
        ReportFailure(where, hr, e.what());
        return hr;
    } catch (const std::bad_alloc&) {
        ReportFailure(where, E_OUTOFMEMORY, "out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        ReportFailure(where, E_FAIL, e.what());
        return E_FAIL;
    } catch (...) {
        ReportFailure(where, E_FAIL, "unexpected failure");
        return E_FAIL;
    }
}

// The same boundary inside a traced scope: a failure writes the trace's
// failure line before the guard's own.
template <class F> HRESULT Guard(const ErrorSource& where, const Trace& trace, F&& body) noexcept {
    return Guard(where, [&]() -> HRESULT {
        try {
            return body();
        } catch (...) {
            trace.Failed();
            throw;
        }
    });
}

// Writes the text the guard would report for the exception in flight into
// a method's [out] ExceptionInfo (nothing without one).
void FailureInfo(const ErrorSource& where, BSTR* exceptionInfo, std::exception_ptr failure) noexcept;

// The same boundary for a member declared [exceptioninfo]: the failure's
// text also goes to its ExceptionInfo out-parameter.
template <class F> HRESULT Guard(const ErrorSource& where, BSTR* exceptionInfo, F&& body) noexcept {
    return Guard(where, [&]() -> HRESULT {
        try {
            return body();
        } catch (...) {
            FailureInfo(where, exceptionInfo, std::current_exception());
            throw;
        }
    });
}

// A traced boundary that leaves the error object alone: any failure writes
// the trace's failure line and answers E_FAIL.
template <class F> HRESULT Guard(const Trace& trace, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        trace.Failed();
        return E_FAIL;
    }
}

// A class's creation as a method boundary, for a manifest's create field
// (`.create = &qv::GuardedCreate<CFoo, kFooErrors>`): a constructor's
// failure reaches the error object and the log as a method's does.
template <class C, const ErrorSource& Errors> HRESULT GuardedCreate(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return Guard(Errors, [&] { return C::CreateInstance(outer, riid, ppv); });
}

// Where a boundary leaves a failure's text.
enum class FailureTo : uint8_t {
    ErrorObject,    // the thread's error object, as Guard(ErrorSource) does (with its line)
    ExceptionInfo,  // the method's [out] BSTR* ExceptionInfo
    Nowhere,
    Record,         // the caller's FailureRecord (a session's last error)
};

// A failure a boundary left for its caller to keep: its answer and text.
struct FailureRecord {
    bool failed = false;
    HRESULT code = S_OK;
    std::string text;
};

// Where a boundary call leaves failure texts beside the error object: the
// method's ExceptionInfo out-parameter or the caller's record.
struct FailurePlace {
    FailurePlace(BSTR* info) : exceptionInfo(info) {}
    FailurePlace(FailureRecord& r) : record(&r) {}
    BSTR* exceptionInfo = nullptr;
    FailureRecord* record = nullptr;
};

// The code a failure answers: a fixed one, the thrown one, or the thrown one
// when it is a failure and E_FAIL otherwise (no caller takes S_FALSE for success).
enum class CodeFrom : uint8_t { Fixed, Thrown, ThrownFailed };

// The order a failure line takes the method's name, the code and the text
// in; NameSignedCode gives the name and the code as a signed long ("%ld").
enum class LineArgs : uint8_t { NameCodeWhat, NameWhatCode, NameSignedCode };

// One kind of failure at a boundary.
struct FailureCase {
    CodeFrom from = CodeFrom::Fixed;
    HRESULT code = E_FAIL;            // the answer when from is Fixed
    uint32_t level = 1;               // of the line
    const char* line = nullptr;       // printf format over args; null: no line
    LineArgs args = LineArgs::NameCodeWhat;
    HRESULT shown = S_OK;             // the code the line shows; S_OK: the answer
    bool showThrown = false;          // the line shows the thrown code instead
    const char* text = nullptr;       // left at the destination, a format over (name, what); null: what
    bool report = true;               // whether the text reaches the destination
};

// A module's boundary as data: where failure texts go, each kind of
// failure's code, line and text, and the method's entry and exit lines.
struct Boundary {
    FailureTo to = FailureTo::ErrorObject;
    const ErrorSource* errors = nullptr;  // for ErrorObject
    bool keepInfo = false;                // ExceptionInfo: a text already there stays, an empty one is freed
                                          // (else the place is written as an [out] one)
    uint32_t traceLevel = 5;
    const char* entry = nullptr;          // (name); null: none
    const char* exit = nullptr;           // (name, result); null: none
    FailureCase thrown{};                 // a CPException
    FailureCase standard{};                // another std::exception
    FailureCase unknown{};                 // anything else
    std::optional<FailureCase> outOfMemory = std::nullopt;  // std::bad_alloc; none: as standard
};

// A boundary with the shared entry and exit lines, its texts going where to says.
constexpr Boundary TracedBoundary(FailureCase thrown, FailureCase standard, FailureCase unknown,
                                  FailureTo to = FailureTo::Nowhere) {
    return {.to = to, .entry = kEnteringLine, .exit = kExitingLine, .thrown = thrown, .standard = standard,
            .unknown = unknown};
}

// The boundary's answer to one failure: writes its line, leaves its text
// (info, when given, in place of the case's own).
HRESULT BoundaryFailure(const Boundary& b, const FailureCase& c, const char* name, FailurePlace place, HRESULT thrown,
                        const char* what, const std::u16string* info = nullptr);
// The entry line; a module code the body returned rather than threw, which
// reaches the error object as in Guard; the exit line with the result.
void BoundaryEntry(const Boundary& b, const char* name);
HRESULT BoundaryReturned(const Boundary& b, HRESULT hr);
HRESULT BoundaryExit(const Boundary& b, const char* name, HRESULT hr);

namespace detail {
template <class F>
HRESULT GuardTable(const Boundary& b, const char* name, FailurePlace exceptionInfo, const std::u16string* info,
                   F&& body) noexcept {
    HRESULT hr = E_FAIL;
    BoundaryEntry(b, name);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            hr = S_OK;
        } else {
            hr = BoundaryReturned(b, body());
        }
    } catch (const CPException& e) {
        hr = BoundaryFailure(b, b.thrown, name, exceptionInfo, e.code(), e.what(), info);
    } catch (const std::bad_alloc& e) {
        hr = BoundaryFailure(b, b.outOfMemory ? *b.outOfMemory : b.standard, name, exceptionInfo, E_OUTOFMEMORY,
                             b.outOfMemory ? "out of memory" : e.what(), info);
    } catch (const std::exception& e) {
        hr = BoundaryFailure(b, b.standard, name, exceptionInfo, E_FAIL, e.what(), info);
    } catch (...) {
        hr = BoundaryFailure(b, b.unknown, name, exceptionInfo, E_FAIL, "unexpected failure", info);
    }
    return BoundaryExit(b, name, hr);
}
}  // namespace detail

// Runs a method body (returning an HRESULT, or nothing for S_OK) inside a
// boundary table; exceptionInfo is the method's ExceptionInfo out-parameter,
// or the caller's FailureRecord, where the table sends texts there.
template <class F> HRESULT Guard(const Boundary& b, const char* name, FailurePlace exceptionInfo, F&& body) noexcept {
    return detail::GuardTable(b, name, exceptionInfo, nullptr, std::forward<F>(body));
}
template <class F> HRESULT Guard(const Boundary& b, const char* name, F&& body) noexcept {
    return Guard(b, name, nullptr, std::forward<F>(body));
}
// The same where a failure leaves the body's own text (info as it stands
// when the failure is caught: what the body had learnt of it) in place of
// the table's.
template <class F>
HRESULT Guard(const Boundary& b, const char* name, BSTR* exceptionInfo, const std::u16string& info, F&& body) noexcept {
    return detail::GuardTable(b, name, exceptionInfo, &info, std::forward<F>(body));
}

// Throws a CPException for a failed HRESULT.
inline void Check(HRESULT hr, const char* what = "") {
    if (FAILED(hr)) throw CPException(what, hr);
}
[[noreturn]] inline void Fail(HRESULT hr, const char* what = "") { throw CPException(what, hr); }

}  // namespace qv
