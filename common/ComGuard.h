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
#pragma once
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include "com/com.h"
#include "common/CPException.h"
#include "common/Logging.h"

namespace qv {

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

// Throws a CPException for a failed HRESULT.
inline void Check(HRESULT hr, const char* what = "") {
    if (FAILED(hr)) throw CPException(what, hr);
}
[[noreturn]] inline void Fail(HRESULT hr, const char* what = "") { throw CPException(what, hr); }

}  // namespace qv
