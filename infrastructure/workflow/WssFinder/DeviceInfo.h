// DeviceInfo: one destination of the workflow discovery (a registered device
// with its service id and search capabilities), and what the discovery's
// pieces share: tokenising, accessor creation and the logged boundary.
#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <vector>
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "common/NonCopyable.h"

namespace wssfinder {

inline constexpr char16_t kEmptyCapabilities[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><searchCapabilities></searchCapabilities>";
inline constexpr HRESULT kStdExceptionCode = static_cast<HRESULT>(0x80004401);

// The pieces of text between the characters of delimiters; runs count as
// one separator and empty pieces are dropped.
std::vector<std::u16string> Tokenise(std::u16string_view text, std::u16string_view delimiters);

// A fresh "RADIZ.XMLSimpleAccessor"; throws what with the HRESULT on failure.
qv::ComPtr<IXMLSimpleAccessor> NewAccessor(const char* what);

// XMLGet as text; the result code in hr.
std::u16string Get(IXMLSimpleAccessor* a, std::u16string_view path, ULONG options, HRESULT& hr);

// The accessor's delimiter; throws when it cannot be read.
std::u16string Delimiter(IXMLSimpleAccessor* a);

// The discovery's boundaries: entry and exit lines, and what a body throws
// logged. A method answers E_FAIL for every exception; a kept one gives a
// CPException's code; a lifecycle one also maps a standard exception to
// kStdExceptionCode and anything else to E_UNEXPECTED.
inline constexpr qv::FailureCase kStandardFailure{.line = qv::kMappingLine,
                                                  .args = qv::LineArgs::NameWhatCode, .shown = kStdExceptionCode};
inline constexpr qv::FailureCase kUnexpectedFailure{.line = qv::kUnexpectedLine};
inline constexpr qv::FailureCase kThrownKept{.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine};
inline constexpr qv::Boundary kMethodBoundary = qv::TracedBoundary(
    {.line = qv::kCPExceptionLine, .showThrown = true}, kStandardFailure, kUnexpectedFailure);
inline constexpr qv::Boundary kKeptBoundary = qv::TracedBoundary(kThrownKept, kStandardFailure, kUnexpectedFailure);
inline constexpr qv::Boundary kLifecycleBoundary = qv::TracedBoundary(
    kThrownKept, {.code = kStdExceptionCode, .line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode},
    {.code = E_UNEXPECTED, .line = qv::kUnexpectedLine});

// The kept boundary, then what body threw is thrown on to the caller.
template <class F> void LoggedRethrowing(const char* name, F&& body) {
    std::exception_ptr failure;
    qv::Guard(kKeptBoundary, name, [&] {
        try {
            return body();
        } catch (...) {
            failure = std::current_exception();
            throw;
        }
    });
    if (failure) std::rethrow_exception(failure);
}

class DeviceInfo : qv::NonCopyable {
public:
    DeviceInfo(std::u16string name, std::u16string connectionType, std::u16string address);
    ~DeviceInfo();

    // 1 for an empty text or one that cannot replace the document, else the
    // result of the replacement.
    HRESULT SetSearchCapabilities(std::u16string_view text);
    // True when the capabilities offer the choice of every element of the
    // intent; throws when the intent cannot be read.
    bool MatchCapabilities(std::u16string_view searchIntent);
    // id + "/" + name, connection type and address joined by delimiter.
    std::u16string Uri(std::u16string_view delimiter) const;

    std::u16string id;
    const std::u16string name, connectionType, address;

private:
    void Initialize();
    qv::ComPtr<IXMLSimpleAccessor> capabilities_;
};

}  // namespace wssfinder
