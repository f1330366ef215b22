/*
 * Turns a failure caught at a COM method's edge into a result code, a log line and a text for the
 * caller. The guard templates call in here from their catch handlers: the plain guard goes
 * straight to ReportFailure, while a table-driven one goes through BoundaryFailure, which picks
 * code, line and destination from the table and comes back to ReportFailure only for the error
 * object.
 */
#include "common/ComGuard.h"
#include <cstdio>
#include <string>
#include "com/object.h"
#include "base/strconv.h"

namespace qv {

const char* FindErrorText(std::span<const ErrorText> list, HRESULT code) {
    for (const ErrorText& t : list)
        if (t.code == code) return t.text;
    return nullptr;
}

void ReportFailure(const ErrorSource& where, HRESULT code, const char* what) {
    std::string text = what ? what : "";
    // An empty text counts as none, so the module's own text for the code is used, or an empty one
    // if the list lacks it.
    if (text.empty()) {
        const char* known = FindErrorText(where.texts, code);
        text = known ? known : "";
    }
    // Logged before the error object is built, so the line survives an early return below.
    QV_LOG(where.logLevel, "%s failed (0x%08X): %s", where.source ? ToUtf8(where.source).c_str() : "",
           static_cast<unsigned>(code), text.c_str());
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create) return;
    std::u16string desc = ToUtf16(text);
    if (where.iid) create->SetGUID(*where.iid);
    if (where.source) create->SetSource(const_cast<LPOLESTR>(where.source));
    create->SetDescription(desc.data());
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info))) SetErrorInfo(0, info.get());
}

void FailureInfo(const ErrorSource& where, BSTR* exceptionInfo, std::exception_ptr failure) noexcept {
    if (!exceptionInfo) return;
    std::string text;
    try {
        std::rethrow_exception(failure);
    } catch (const CPException& e) {
        text = e.what();
        if (text.empty()) {
            // A CPException holding a success code is looked up as E_FAIL, the code the guard
            // answers for it.
            const char* known = FindErrorText(where.texts, FAILED(e.code()) ? e.code() : E_FAIL);
            text = known ? known : "";
        }
    } catch (const std::bad_alloc&) {
        text = "out of memory";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unexpected failure";
    }
    // Conversion may throw while this function is noexcept, so a failure here leaves a null text
    // instead of ending the process.
    try {
        const std::u16string info = ToUtf16(text);
        *exceptionInfo = SysAllocStringLen(info.data(), static_cast<UINT>(info.size()));
    } catch (...) {
        *exceptionInfo = nullptr;
    }
}

namespace {
// A format over the method's name and the failure's text.
std::string Formatted(const char* format, const char* name, const char* what) {
    char buf[1024];
    // snprintf returns the full length without the terminator: 1023 fits the buffer, while 1024
    // needs the second pass with 1025 bytes, cut back to 1024.
    int n = std::snprintf(buf, sizeof buf, format, name, what);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, name, what);
    out.resize(static_cast<size_t>(n));
    return out;
}
}  // namespace

HRESULT BoundaryFailure(const Boundary& b, const FailureCase& c, const char* name, FailurePlace place, HRESULT thrown,
                        const char* what, const std::u16string* info) {
    HRESULT hr = c.code;
    if (c.from == CodeFrom::Thrown) hr = thrown;
    // With S_FALSE thrown, this answers E_FAIL, whereas Thrown would pass S_FALSE on to the
    // caller.
    if (c.from == CodeFrom::ThrownFailed) hr = FAILED(thrown) ? thrown : E_FAIL;
    if (!what) what = "";
    if (!name) name = "";
    if (c.line) {
        // The thrown code wins when asked for, then a fixed shown code, then the answer; S_OK in
        // shown means unset.
        const unsigned shown = static_cast<unsigned>(c.showThrown ? thrown : c.shown != S_OK ? c.shown : hr);
        if (c.args == LineArgs::NameCodeWhat)
            QV_LOG(c.level, c.line, name, shown, what);
        else if (c.args == LineArgs::NameWhatCode)
            QV_LOG(c.level, c.line, name, what, shown);
        else
            QV_LOG(c.level, c.line, name, static_cast<long>(static_cast<HRESULT>(shown)));
    }
    if (!c.report) return hr;
    const std::string text = info ? ToUtf8(*info) : c.text ? Formatted(c.text, name, what) : std::string(what);
    switch (b.to) {
    case FailureTo::ErrorObject:
        if (b.errors) ReportFailure(*b.errors, hr, text.c_str());
        break;
    case FailureTo::ExceptionInfo:
    {
        BSTR* exceptionInfo = place.exceptionInfo;
        if (!exceptionInfo) break;
        // Only with keepInfo is the old value read, so the caller must have initialised it.
        // Otherwise it may be garbage and is overwritten without being freed.
        if (b.keepInfo) {
            if (SysStringLen(*exceptionInfo) != 0) break;
            SysFreeString(*exceptionInfo);
        }
        const std::u16string wide = info ? *info : ToUtf16(text);
        *exceptionInfo = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        break;
    }
    case FailureTo::Nowhere:
        break;
    case FailureTo::Record:
        if (place.record) *place.record = {true, hr, text};
        break;
    }
    return hr;
}

void BoundaryEntry(const Boundary& b, const char* name) {
    if (b.entry) QV_LOG(b.traceLevel, b.entry, name ? name : "");
}

HRESULT BoundaryReturned(const Boundary& b, HRESULT hr) {
    // Codes outside the module's list pass through without touching the error object. The null
    // text makes ReportFailure look the message up.
    if (b.to == FailureTo::ErrorObject && b.errors && FAILED(hr) && FindErrorText(b.errors->texts, hr))
        ReportFailure(*b.errors, hr, nullptr);
    return hr;
}

HRESULT BoundaryExit(const Boundary& b, const char* name, HRESULT hr) {
    if (b.exit) QV_LOG(b.traceLevel, b.exit, name ? name : "", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qv
