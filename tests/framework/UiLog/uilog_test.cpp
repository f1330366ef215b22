// The user-interface modules' own logging calls test the effective level E
// first: an own registry value under "Logging-Ui" adds bit 0x1000 to a mask,
// the key's default value does not, and a threshold never lets a class of 8
// or more through. The one method boundary maps each kind of exception to
// its code and line between its entry and exit lines at class 0x10.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "UiBoundary.h"
#include "UiLog.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "text.h"
#include "registration.h"

QV_COMMON_BUILD(QV_BUILD_UI);

namespace {

using UiLogTest = qv::test::RootTest;

void SetValue(const char16_t* name, const std::string& text) {
    qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", name, qv::test::W(text));
}

TEST_F(UiLogTest, OwnCallsTestTheEffectiveLevel) {
    struct Case {
        const char16_t* valueName;  // the module's own value, or the default
        const char* level;
        uint32_t effective;
        std::vector<uint32_t> written, dropped;
    };
    const Case cases[] = {
        {u"ZEZOD.BrowserUICore", "5", 5, {1, 5}, {0x2000, 0x2010, 8}},
        {u"ZEZOD.BrowserUICore", "8208|1", 0x3011, {1, 0x2010, 0x2004}, {0x4000, 0x8000, 8}},
        {u"", "8208|1", 0x2011, {1, 0x2010, 0x2004}, {0x4000, 0x8000, 8}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = MakeDir("log" + std::to_string(n++)) + "/ui.log";
        SetValue(c.valueName, "file," + file + "," + c.level);
        ASSERT_NE(0u, LogInit("ZEZOD.BrowserUICore"));
        EXPECT_EQ(c.effective, LogEffectiveLevel()) << c.level;
        for (uint32_t m : c.written) QV_LOG(m, "class %#x", m);
        for (uint32_t m : c.dropped) QV_LOG(m, "class %#x", m);
        LogEnd();
        std::string text = qv::test::ReadFile(file);
        for (uint32_t m : c.written) {
            char line[32];
            std::snprintf(line, sizeof line, "::class %#x\r\n", m);
            EXPECT_NE(std::string::npos, text.find(line)) << c.level << " " << m << "\n" << text;
        }
        for (uint32_t m : c.dropped) {
            char line[32];
            std::snprintf(line, sizeof line, "::class %#x\r\n", m);
            EXPECT_EQ(std::string::npos, text.find(line)) << c.level << " " << m << "\n" << text;
        }
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", 0, KEY_ALL_ACCESS, &k));
        RegDeleteValueW(k, c.valueName);
        RegCloseKey(k);
    }
}

struct Unknown {};
struct OtherResult : qv::ResultError {
    HRESULT result() const noexcept override { return E_ACCESSDENIED; }
};

TEST_F(UiLogTest, BoundaryMapsEachFailureToItsCodeBetweenEntryAndExit) {
    struct Case {
        const char* name;
        void (*body)();
        HRESULT expected;
        std::vector<std::string> lines;  // in order, after the entry line
    };
    const Case cases[] = {
        {"C::Thrown", [] { throw CPException("no such item", E_INVALIDARG); }, E_INVALIDARG,
         {"C::Thrown - *Exception* '_com_error', mapping to 0x80070057"}},
        {"C::ThrownSuccess", [] { throw CPException("odd", S_FALSE); }, E_FAIL,
         {"C::ThrownSuccess - *Exception* '_com_error', mapping to 0x000001"}},
        {"C::Standard", [] { throw std::runtime_error("broken"); }, E_FAIL,
         {"C::Standard - *Exception* 'broken', mapping to 0x80004005"}},
        {"C::Memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY,
         {"C::Memory - *Exception* 'CAtlException', mapping to 0x8007000e"}},
        {"C::Result", [] { throw OtherResult(); }, E_ACCESSDENIED,
         {"C::Result - *Exception* 'CAtlException', mapping to 0x80070005"}},
        {"C::Unknown", [] { throw Unknown(); }, E_UNEXPECTED, {}},  // its line is class 0: below
        {"C::Call", [] { QV_UI_CALL(".\\Here", E_NOTIMPL); }, E_NOTIMPL,
         {"C::Call - *Error* (0x80004001) in .\\Here at line "}},
        {"C::Fine", [] {}, S_OK, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = MakeDir("log" + std::to_string(n++)) + "/ui.log";
        SetValue(u"", "file," + file + ",16|1");
        ASSERT_NE(0u, LogInit("ZEZOD.BrowserUICore"));
        EXPECT_EQ(c.expected, qv::ui::Run(c.name, c.body)) << c.name;
        LogEnd();
        const std::string text = qv::test::ReadFile(file);
        std::vector<std::string> lines{std::string(c.name) + " - Entering"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        char exit[96];
        std::snprintf(exit, sizeof exit, "%s - Exiting ( res: %#08x)", c.name, static_cast<unsigned>(c.expected));
        lines.push_back(exit);
        size_t at = 0;
        for (const std::string& line : lines) {
            at = text.find("::" + line, at);
            ASSERT_NE(std::string::npos, at) << c.name << ": " << line << "\n" << text;
        }
    }
}

// Without the entry and exit lines a failure answers and logs as in the
// boundary; an unknown exception's line is class 0, which only a threshold writes.
TEST_F(UiLogTest, MappingAloneAnswersAsTheBoundary) {
    struct Case {
        void (*body)();
        const char* level;
        HRESULT expected;
        const char* line;
    };
    const Case cases[] = {
        {[] { throw CPException("gone", E_ABORT); }, "16|1", E_ABORT, "::C::Mapped - *Exception* '_com_error', mapping to 0x80004004"},
        {[] { throw Unknown(); }, "1", E_UNEXPECTED, "::C::Mapped - *Exception* unexpected exception"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = MakeDir("mapped" + std::to_string(n++)) + "/ui.log";
        SetValue(u"", "file," + file + "," + c.level);
        ASSERT_NE(0u, LogInit("ZEZOD.BrowserUICore"));
        EXPECT_EQ(c.expected, qv::ui::RunIn(qv::ui::kMapping, "C::Mapped", c.body)) << c.line;
        LogEnd();
        const std::string text = qv::test::ReadFile(file);
        EXPECT_NE(std::string::npos, text.find(c.line)) << text;
        EXPECT_EQ(std::string::npos, text.find("Entering")) << text;
        EXPECT_EQ(std::string::npos, text.find("Exiting")) << text;
    }
}

}  // namespace
