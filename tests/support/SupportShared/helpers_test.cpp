// The system helpers: the system's name from os-release files as the
// distributions write them, folder creation and trimming.
#include <sys/utsname.h>
#include <filesystem>
#include "SupportHelpers.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace {

using HelpersTest = qv::test::RootTest;

// Checks the system helpers on files and folders made under the test's own root.
// OperatingSystemName reads a prepared os-release file for each row and, where that yields no
// name, must give the kernel name and release that uname reports. EnsureDirectoryExists is run
// over a table whose rows depend on the folders made by earlier rows, so their order matters.
// TrimmedCopy is checked on plain strings.
TEST_F(HelpersTest, OperatingSystemNameFromOsRelease) {
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    const std::string kernel = std::string(u.sysname) + " " + u.release;
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        std::string expected;
    } cases[] = {
        {"pretty name in double quotes", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"escapes and single quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ 1\"\n", "Say \"hi\" \\ 1"},
        {"single quotes kept literally", "PRETTY_NAME='A \\ B'\n", "A \\ B"},
        {"name and version", "# comment\nNAME=Alpine\nVERSION_ID=3.19.1\n", "Alpine 3.19.1"},
        {"name alone", "NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"empty pretty name", "PRETTY_NAME=\"\"\nNAME=X\n", "X"},
        {"nothing usable", "ID=debian\n", kernel},
        {"no file", nullptr, kernel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the table numbers the files, so each row has a path of
        // its own, and the path of the row without a file does not exist.
        std::string path = root() + "/os-release-" + std::to_string(&c - cases);
        if (c.file) {
            ASSERT_TRUE(qv::test::WriteFile(path, c.file));
        }
        EXPECT_EQ(c.expected, qv::ToUtf8(qv::support::OperatingSystemName(path)));
    }
    // With no path given the answer depends on the machine, so only its presence can be checked.
    EXPECT_FALSE(qv::support::OperatingSystemName().empty());
}

TEST_F(HelpersTest, FoldersAreMadeWithTheirParents) {
    const std::string base = root() + "/d";
    ASSERT_TRUE(qv::test::WriteFile(root() + "/file", "x"));
    // S_OK means that something was created and S_FALSE that the folder was already there, so the
    // second row needs the first to have run. A trailing slash makes no difference. A plain file
    // at or within the path fails, and so does a relative path.
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {base + "/a/b/c", S_OK},
        {base + "/a/b/c", S_FALSE},
        {base + "/a/b/", S_FALSE},
        {base + "/a/e/", S_OK},
        {root() + "/file", E_FAIL},
        {root() + "/file/sub", E_FAIL},
        {"nowhere-relative", E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.expected, qv::support::EnsureDirectoryExists(c.path));
    }
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/e"));
}

TEST(HelpersTrimTest, TrimmedCopy) {
    EXPECT_EQ(u"x y", qv::support::TrimmedCopy(u"  x y  "));
    // Tabs, line breaks, vertical tabs and form feeds go from both ends, while the tab between the
    // letters stays.
    EXPECT_EQ(u"a\tb", qv::support::TrimmedCopy(u"\t\r\n\v\fa\tb\n"));
    EXPECT_EQ(u"", qv::support::TrimmedCopy(u" \t "));
    EXPECT_EQ(u"", qv::support::TrimmedCopy(u""));
}

}  // namespace
