// The user-interface modules' own logging calls test the effective level E
// first: an own registry value under "Logging-Ui" adds bit 0x1000 to a mask,
// the key's default value does not, and a threshold never lets a class of 8
// or more through.
#include <gtest/gtest.h>

#include "UiLog.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "text.h"

QV_COMMON_BUILD(QV_BUILD_UI);

namespace {

using UiLogTest = qv::test::RootTest;

void SetValue(const char16_t* name, const std::string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    std::u16string v = qv::test::W(text);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                            static_cast<DWORD>((v.size() + 1) * 2)));
    RegCloseKey(k);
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

}  // namespace
