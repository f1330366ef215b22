// The browser application's command line, its hand-over script and the
// launcher's folder.
#include <gtest/gtest.h>

#include <string>
#include "BrowserCommand.h"
#include "base/strconv.h"

namespace {

// The first token is the address, the second the features, and the rest is ignored. Quotes let an
// address hold spaces, and a missing closing quote takes the text to its end. Without quotes a
// token ends at white space, so "width=400, height=300" leaves "width=400,".
TEST(BrowserCommandTest, AddressAndFeatures) {
    struct Case {
        std::u16string line, address, features;
    } cases[] = {
        {u"qvpuzip:///start/main.htm", u"qvpuzip:///start/main.htm", u""},
        {u"  qvpuzip:///start/main.htm \t", u"qvpuzip:///start/main.htm", u""},
        {u"\"qvpuzip:///start/my page.htm\" \"id=main, singleton=yes\"", u"qvpuzip:///start/my page.htm", u"id=main, singleton=yes"},
        {u"qvpuzip:///start/main.htm id=main;singleton=yes", u"qvpuzip:///start/main.htm", u"id=main;singleton=yes"},
        {u"qvpuzip:///start/main.htm width=400, height=300", u"qvpuzip:///start/main.htm", u"width=400,"},
        {u"\"\"", u"", u""},
        {u"\"qvpuzip:///a.htm", u"qvpuzip:///a.htm", u""},
        {u"a.htm \"id=x y\" rest", u"a.htm", u"id=x"},
    };
    for (const Case& c : cases) {
        browser::BrowserCommand got = browser::ParseBrowserCommand(c.line);
        EXPECT_EQ(qv::ToUtf8(c.address), qv::ToUtf8(got.address)) << qv::ToUtf8(c.line);
        EXPECT_EQ(qv::ToUtf8(c.features), qv::ToUtf8(got.features)) << qv::ToUtf8(c.line);
    }
}

TEST(BrowserCommandTest, HandOverScriptEscapesEveryLiteralCharacter) {
    // Each backslash is doubled and the quote gets one before it, so C:\a'b stays within its
    // JavaScript literal.
    EXPECT_EQ(u"try{_OnNewInstance_('C:\\\\a\\'b','main');}catch(e){}", browser::HandOverScript(u"C:\\a'b", u"main"));
    std::u16string script = browser::HandOverScript(u"x\u2028y\u2029\n\r\x01\"", u"i'd");
    // The whole script must be printable ASCII: a raw line break, or U+2028 and U+2029 in older
    // engines, would end the literal early.
    for (char16_t c : script) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    EXPECT_NE(std::u16string::npos, script.find(u"'i\\'d'"));
}

TEST(BrowserCommandTest, LauncherFolder) {
    // Both kinds of separator are understood, and a doubled one before the file name goes
    // completely. A bare name has no folder and gives an empty text, while a file in the root
    // keeps "/".
    EXPECT_EQ("/opt/qv/bin", browser::LauncherFolder("/opt/qv/bin/qvpu.exe"));
    EXPECT_EQ("C:\\Apps\\Tool", browser::LauncherFolder("C:\\Apps\\Tool\\launcher.exe"));
    EXPECT_EQ("C:\\Apps\\Tool", browser::LauncherFolder("C:\\Apps\\Tool\\\\launcher.exe"));
    EXPECT_EQ("", browser::LauncherFolder("launcher.exe"));
    EXPECT_EQ("/", browser::LauncherFolder("/qvpu"));
}

}  // namespace
