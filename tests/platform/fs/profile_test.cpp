// Profile files read with GetPrivateProfileStringA.
#include <string>
#include "fs/fs.h"
#include "qvtest.h"

namespace {

class ProfileTest : public qv::test::RootTest {};

TEST_F(ProfileTest, ReadsAValueFromTheWindowsFolder) {
    std::string folder = qv::fs::WindowsFolder();
    EXPECT_EQ(root() + "/windows", folder);
    // The same key stands in the sections before and after, so a lookup that ignores sections
    // returns a wrong value. Line endings are mixed and blanks surround key and value to show that
    // they are trimmed, while quotes keep theirs.
    ASSERT_TRUE(qv::test::WriteFile(folder + "/test.ini",
                                    "; a comment\n[Other]\nloc=wrong\n\n[QVOSLocation]\r\n  LOC =  http://server:8080/os  \r\n"
                                    "quoted=\"  with blanks  \"\nempty=\n[Third]\nloc=also wrong\n"));
    // A key that is present but empty gives "" and not the default; a null default counts as "".
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* want;
    } cases[] = {
        {"QVOSLocation", "loc", "", "http://server:8080/os"},
        {"qvoslocation", "LOC", "", "http://server:8080/os"},  // names ignore case
        {"QVOSLocation", "quoted", "", "  with blanks  "},
        {"QVOSLocation", "empty", "dflt", ""},
        {"QVOSLocation", "missing", "dflt", "dflt"},
        {"Missing", "loc", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The "x" shows that the buffer is written even when the result is empty.
        char buf[500] = "x";
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf, "test.ini");
        EXPECT_EQ(c.want, std::string(buf));
        EXPECT_EQ(std::string(c.want).size(), n);
    }
    // A small buffer gets what fits.
    char small[5];
    // Four characters and the terminator fill the five bytes, and the terminator is not counted.
    EXPECT_EQ(4u, GetPrivateProfileStringA("QVOSLocation", "loc", "", small, sizeof small, "test.ini"));
    EXPECT_EQ("http", std::string(small));
    // A missing file gives the default; so does a full path to one.
    char buf[50];
    EXPECT_EQ(3u, GetPrivateProfileStringA("QVOSLocation", "loc", "def", buf, sizeof buf, "none.ini"));
    EXPECT_EQ("def", std::string(buf));
    EXPECT_EQ(21u, GetPrivateProfileStringA("QVOSLocation", "loc", "", buf, sizeof buf, (folder + "/test.ini").c_str()));
}

}  // namespace
