// The boundary table: each destination of a failure's text against each
// kind of failure, read back from the result, the error object, the
// ExceptionInfo out-parameter and the log.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "log_support.h"

using namespace logtest;

namespace {

const char kBoundKey[] = "SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra";
constexpr HRESULT kMine = static_cast<HRESULT>(0x80044001);
constexpr HRESULT kStd = static_cast<HRESULT>(0x80004401);
const qv::ErrorText kTexts[] = {{kMine, "mine failed"}};
const qv::ErrorSource kSource{u"RADIZ.Bound", nullptr, 2, kTexts};

enum class Kind { Thrown, SuccessThrown, OutOfMemory, Standard, Unknown, Returned, Fine };

// A method body failing (or not) in the way of kind.
HRESULT Body(Kind kind) {
    switch (kind) {
    case Kind::Thrown: throw CPException("no paper", kMine);
    case Kind::SuccessThrown: throw CPException("only half", S_FALSE);
    case Kind::OutOfMemory: throw std::bad_alloc();
    case Kind::Standard: throw std::runtime_error("bent");
    case Kind::Unknown: throw 7;
    case Kind::Returned: return kMine;
    case Kind::Fine: break;
    }
    return S_FALSE;
}

HRESULT RunBody(const qv::Boundary& b, Kind kind, BSTR* info) {
    return qv::Guard(b, "CX::Go", info, [&] { return Body(kind); });
}

// The error object's description, and the object cleared.
std::string ErrorObjectText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "(none)";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string text = qv::ToUtf8(std::u16string(d ? d : u""));
    SysFreeString(d);
    info->Release();
    return text;
}

const char kCp[] = "%s - CPException (code: %#x, what: '%s')";
const qv::Boundary kToErrorObject{
    .to = qv::FailureTo::ErrorObject,
    .errors = &kSource,
    .thrown = {.from = qv::CodeFrom::ThrownFailed, .line = kCp, .showThrown = true},
    .standard = {.line = "%s - Exception: '%s', mapping to %#x", .args = qv::LineArgs::NameWhatCode, .shown = kStd},
    .unknown = {.level = 0, .line = "%s - Unexpected Exception"},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY},
};
const qv::Boundary kToExceptionInfo{
    .to = qv::FailureTo::ExceptionInfo,
    .keepInfo = true,
    .entry = "%s - Entering",
    .exit = "%s - Exiting (res: %#x)",
    .thrown = {.from = qv::CodeFrom::Thrown, .line = kCp},
    .standard = {.code = kStd, .line = kCp},
    .unknown = {.code = E_UNEXPECTED, .line = "%s - Unexpected Exception", .text = "%s: Unexpected Exception"},
};
const qv::Boundary kToNowhere{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.level = 2, .line = "%s got exception: %s", .args = qv::LineArgs::NameWhatCode},
    .standard = {.line = "%s - %s", .args = qv::LineArgs::NameWhatCode},
    .unknown = {.line = nullptr},
};

TEST_F(LoggerTest, BoundaryTablesAnswerEachKindOfFailure) {
    ASSERT_TRUE(SetString(kBoundKey, "RADIZ.Bound", "debug,5"));
    ASSERT_EQ(5u, LogInit("RADIZ.Bound"));
    const std::string p = "RADIZ.Bound::";
    struct Case {
        const qv::Boundary* table;
        Kind kind;
        HRESULT result;
        std::string errorObject;
        std::string exceptionInfo;  // "(kept)": the out-parameter is left alone
        std::string log;
    } cases[] = {
        {&kToErrorObject, Kind::Thrown, kMine, "no paper", "(kept)",
         p + "CX::Go - CPException (code: 0x80044001, what: 'no paper')\r\n" + p + "RADIZ.Bound failed (0x80044001): no paper\r\n"},
        {&kToErrorObject, Kind::SuccessThrown, E_FAIL, "only half", "(kept)",
         p + "CX::Go - CPException (code: 0x1, what: 'only half')\r\n" + p + "RADIZ.Bound failed (0x80004005): only half\r\n"},
        {&kToErrorObject, Kind::OutOfMemory, E_OUTOFMEMORY, "out of memory", "(kept)",
         p + "RADIZ.Bound failed (0x8007000E): out of memory\r\n"},
        {&kToErrorObject, Kind::Standard, E_FAIL, "bent", "(kept)",
         p + "CX::Go - Exception: 'bent', mapping to 0x80004401\r\n" + p + "RADIZ.Bound failed (0x80004005): bent\r\n"},
        {&kToErrorObject, Kind::Unknown, E_FAIL, "unexpected failure", "(kept)",
         p + "CX::Go - Unexpected Exception\r\n" + p + "RADIZ.Bound failed (0x80004005): unexpected failure\r\n"},
        {&kToErrorObject, Kind::Returned, kMine, "mine failed", "(kept)", p + "RADIZ.Bound failed (0x80044001): mine failed\r\n"},
        {&kToErrorObject, Kind::Fine, S_FALSE, "(none)", "(kept)", ""},
        {&kToExceptionInfo, Kind::Thrown, kMine, "(none)", "no paper",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - CPException (code: 0x80044001, what: 'no paper')\r\n" + p +
             "CX::Go - Exiting (res: 0x80044001)\r\n"},
        {&kToExceptionInfo, Kind::SuccessThrown, S_FALSE, "(none)", "only half",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - CPException (code: 0x1, what: 'only half')\r\n" + p +
             "CX::Go - Exiting (res: 0x1)\r\n"},
        {&kToExceptionInfo, Kind::OutOfMemory, kStd, "(none)", "std::bad_alloc",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - CPException (code: 0x80004401, what: 'std::bad_alloc')\r\n" + p +
             "CX::Go - Exiting (res: 0x80004401)\r\n"},
        {&kToExceptionInfo, Kind::Standard, kStd, "(none)", "bent",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - CPException (code: 0x80004401, what: 'bent')\r\n" + p +
             "CX::Go - Exiting (res: 0x80004401)\r\n"},
        {&kToExceptionInfo, Kind::Unknown, E_UNEXPECTED, "(none)", "CX::Go: Unexpected Exception",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - Unexpected Exception\r\n" + p + "CX::Go - Exiting (res: 0x8000ffff)\r\n"},
        {&kToExceptionInfo, Kind::Returned, kMine, "(none)", "(kept)",
         p + "CX::Go - Entering\r\n" + p + "CX::Go - Exiting (res: 0x80044001)\r\n"},
        {&kToNowhere, Kind::Thrown, E_FAIL, "(none)", "(kept)", p + "CX::Go got exception: no paper\r\n"},
        {&kToNowhere, Kind::OutOfMemory, E_FAIL, "(none)", "(kept)", p + "CX::Go - std::bad_alloc\r\n"},
        {&kToNowhere, Kind::Standard, E_FAIL, "(none)", "(kept)", p + "CX::Go - bent\r\n"},
        {&kToNowhere, Kind::Unknown, E_FAIL, "(none)", "", ""},
    };
    for (const auto& c : cases) {
        SetErrorInfo(0, nullptr);
        // An empty text in the out-parameter is replaced, a written one kept.
        for (bool written : {false, true}) {
            qv::Bstr before(written ? u"(kept)" : u"");
            BSTR info = before.detach();
            HRESULT hr = S_OK;
            const std::string log = Capture(2, [&] { hr = RunBody(*c.table, c.kind, &info); });
            const std::string infoText = qv::ToUtf8(std::u16string(info ? info : u""));
            SysFreeString(info);
            const std::string what = c.log + " / " + std::to_string(written);
            EXPECT_EQ(c.result, hr) << what;
            EXPECT_EQ(c.log, log) << what;
            EXPECT_EQ(c.errorObject, ErrorObjectText()) << what;
            const bool untouched = written || c.exceptionInfo == "(kept)";
            EXPECT_EQ(untouched ? (written ? "(kept)" : "") : c.exceptionInfo, infoText) << what;
        }
    }
}

TEST_F(LoggerTest, BoundaryWritesExceptionInfoAsAnOutParameterWithoutKeepInfo) {
    const qv::Boundary b{.to = qv::FailureTo::ExceptionInfo, .thrown = {.from = qv::CodeFrom::Thrown}};
    BSTR info = nullptr;
    EXPECT_EQ(kMine, qv::Guard(b, "CX::Go", &info, [] { qv::Fail(kMine, "no paper"); }));
    EXPECT_EQ(u"no paper", std::u16string(info));
    SysFreeString(info);
    // a void body answers S_OK; no place for the text is no failure of its own
    EXPECT_EQ(S_OK, qv::Guard(b, "CX::Go", [] {}));
    EXPECT_EQ(kMine, qv::Guard(b, "CX::Go", [] { qv::Fail(kMine, "no paper"); }));
}

// A body that learns more of its failure than the exception says leaves
// that text; the signed form logs the code as the caller reads it.
TEST_F(LoggerTest, BoundaryLeavesTheBodysOwnTextAndLogsASignedCode) {
    ASSERT_TRUE(SetString(kBoundKey, "RADIZ.Bound", "debug,5"));
    ASSERT_EQ(5u, LogInit("RADIZ.Bound"));
    const qv::Boundary b{
        .to = qv::FailureTo::ExceptionInfo,
        .thrown = {.from = qv::CodeFrom::Thrown, .line = "%s failed: %ld", .args = qv::LineArgs::NameSignedCode},
        .standard = {.code = kStd, .line = "%s failed: %ld", .args = qv::LineArgs::NameSignedCode},
    };
    for (Kind kind : {Kind::Thrown, Kind::Standard}) {
        std::u16string error;
        BSTR info = nullptr;
        HRESULT hr = S_OK;
        const std::string log = Capture(2, [&] {
            hr = qv::Guard(b, "CX::Go", &info, error, [&] {
                error = u"port 3 refused";
                return Body(kind);
            });
        });
        const HRESULT code = kind == Kind::Thrown ? kMine : kStd;
        EXPECT_EQ(code, hr);
        EXPECT_EQ(u"port 3 refused", std::u16string(info ? info : u""));
        EXPECT_EQ("RADIZ.Bound::CX::Go failed: " + std::to_string(static_cast<long>(code)) + "\r\n", log);
        SysFreeString(info);
    }
}

TEST_F(LoggerTest, TheGuardOfAnExceptionInfoMemberFillsItAndTheErrorObject) {
    struct Case {
        Kind kind;
        HRESULT result;
        std::string text;
    } cases[] = {
        {Kind::Thrown, kMine, "no paper"},
        {Kind::SuccessThrown, E_FAIL, "only half"},
        {Kind::OutOfMemory, E_OUTOFMEMORY, "out of memory"},
        {Kind::Standard, E_FAIL, "bent"},
        {Kind::Unknown, E_FAIL, "unexpected failure"},
        {Kind::Fine, S_FALSE, ""},
    };
    for (const auto& c : cases) {
        SetErrorInfo(0, nullptr);
        BSTR info = nullptr;
        const HRESULT hr = qv::Guard(kSource, &info, [&] { return Body(c.kind); });
        EXPECT_EQ(c.result, hr) << c.text;
        EXPECT_EQ(c.text, qv::ToUtf8(std::u16string(info ? info : u""))) << c.text;
        EXPECT_EQ(c.kind == Kind::Fine ? "(none)" : c.text, ErrorObjectText());
        SysFreeString(info);
    }
}

}  // namespace
