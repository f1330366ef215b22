// Module resources built by qv_resources into a real module: found by id
// through a data handle (the module's code not run) and through the loaded
// module, missing ids and handles refused, and the build step's refusals.
#include <cstdlib>
#include <fstream>

#include "base/strconv.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "res/res.h"
#include "ui/ui.h"

namespace {

std::string FixtureDir() { return qv::test::BuildDir() + "/tests/resfixture"; }
std::u16string U16(const std::string& s) { return qv::ToUtf16(s); }

std::u16string String(HMODULE m, UINT id, int cch = 64) {
    std::vector<char16_t> buf(static_cast<size_t>(cch) + 1, u'?');
    int n = LoadStringW(m, id, reinterpret_cast<LPWSTR>(buf.data()), cch);
    return std::u16string(buf.data(), static_cast<size_t>(n));
}

// An icon's size, from the PNG the platform writes of it.
std::pair<int, int> SizeOf(HICON icon) { return qv::test::PngSize(qv::ui::IconFile(icon)); }

struct Entry {
    std::u16string text;
    UINT state;
    bool sub;
};
std::vector<Entry> Entries(HMENU menu) {
    std::vector<Entry> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char16_t text[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
        info.dwTypeData = reinterpret_cast<LPWSTR>(text);
        info.cch = 64;
        EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        out.push_back({(info.fType & MFT_SEPARATOR) ? u"-" : std::u16string(text), info.fState & (MFS_GRAYED | MFS_CHECKED),
                       info.hSubMenu != nullptr});
    }
    return out;
}

TEST(Resources, AModuleOpenedAsDataAnswersByIdWithoutRunningItsCode) {
    unsetenv("QV_RES_FIXTURE_RAN");
    // The name a component gives, "\\" and ".dll" included.
    HMODULE m = LoadLibraryExW(reinterpret_cast<LPCWSTR>(U16(FixtureDir() + "\\QvResFixture.dll").c_str()), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, getenv("QV_RES_FIXTURE_RAN"));
    EXPECT_EQ(nullptr, GetProcAddress(m, "QvResFixtureAnswer"));

    EXPECT_EQ(u"Open; the \"toolbox\" [now]", String(m, 101));
    EXPECT_EQ(u"Zweite Zeile", String(m, 102));
    EXPECT_EQ(u"Zweit", String(m, 102, 6));  // cut to the buffer, terminated
    SetLastError(0);
    EXPECT_EQ(u"", String(m, 103));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());

    HMENU menu = LoadMenuW(m, MAKEINTRESOURCEW(301));
    ASSERT_NE(nullptr, menu);
    std::vector<Entry> e = Entries(menu);
    ASSERT_EQ(4u, e.size());
    EXPECT_EQ(u"First", e[0].text);
    EXPECT_EQ(0u, GetMenuDefaultItem(menu, TRUE, 0));
    EXPECT_EQ(u"-", e[1].text);
    EXPECT_EQ(u"More", e[2].text);
    EXPECT_EQ(MFS_GRAYED, e[2].state);
    ASSERT_TRUE(e[2].sub);
    std::vector<Entry> inner = Entries(GetSubMenu(menu, 2));
    ASSERT_EQ(1u, inner.size());
    EXPECT_EQ(u"Inner", inner[0].text);
    EXPECT_EQ(MFS_CHECKED, inner[0].state);
    EXPECT_EQ(3u, GetMenuItemID(menu, 3));
    EXPECT_EQ(MFS_GRAYED, e[3].state);
    DestroyMenu(menu);

    // An image of any kind, at its own size or the one asked for.
    HICON own = LoadImageW(m, MAKEINTRESOURCEW(201), IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(std::make_pair(5, 3), SizeOf(own));
    HICON sized = LoadImageW(m, MAKEINTRESOURCEW(201), IMAGE_CURSOR, 16, 16, 0);
    ASSERT_NE(nullptr, sized);
    EXPECT_EQ(std::make_pair(16, 16), SizeOf(sized));
    DestroyIcon(own);
    DestroyIcon(sized);

    // Ids of another kind are not found.
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadMenuW(m, MAKEINTRESOURCEW(101)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadImageW(m, MAKEINTRESOURCEW(301), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());

    // A freed data handle answers nothing.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(u"", String(m, 101));
    EXPECT_EQ(nullptr, LoadMenuW(m, MAKEINTRESOURCEW(301)));
}

TEST(Resources, ALoadedModuleAndFilesWithoutResources) {
    HMODULE loaded = LoadLibraryW(reinterpret_cast<LPCWSTR>(U16(FixtureDir() + "/QvResFixture.so").c_str()));
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(u"Zweite Zeile", String(loaded, 102));

    // The platform library is a module without resources; a text file is no module.
    HMODULE plain = LoadLibraryExW(reinterpret_cast<LPCWSTR>(U16(qv::test::LibDir() + "/qvplatform.so").c_str()), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, plain);
    SetLastError(0);
    EXPECT_EQ(u"", String(plain, 101));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    FreeLibrary(plain);
    char tmpl[] = "/tmp/qvres-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl;
    std::string text = dir + "/not-a-module.txt";
    ASSERT_TRUE(qv::test::WriteFile(text, "string 1 \"x\"\n"));
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryExW(reinterpret_cast<LPCWSTR>(U16(text).c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), GetLastError());
    // A module cut short: its headers point past its end.
    std::string cut = dir + "/cut.so";
    ASSERT_TRUE(qv::test::WriteFile(cut, qv::test::ReadFile(FixtureDir() + "/QvResFixture.so").substr(0, 4096)));
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryExW(reinterpret_cast<LPCWSTR>(U16(cut).c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryExW(u"/no/such/QvNone.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    qv::test::RunCommand("rm -rf " + dir);
}

// Descriptions the build step refuses, each naming the line; the one it takes.
TEST(Resources, TheBuildStepRefusesWhatIsNoDescription) {
    char tmpl[] = "/tmp/qvres-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl;
    struct Case {
        const char* text;
        const char* says;  // empty: taken
    } cases[] = {
        {"string 1 \"a\"\nmenu 2\n  item 3 \"b\" checked\nend\n", ""},
        {"string 1 \"a\"\nstrings 2 \"b\"\n", ":2: not a string, image or menu"},
        {"string 1 unquoted\n", ":1: not a string"},
        {"string x \"a\"\n", ":1: not a string"},
        {"menu 3\n  item 4 \"a\" bold\nend\n", ":2: not an item"},
        {"menu 3\n  popup \"a\"\n  item 4 \"b\"\nend\n", "a menu without its end"},
        {"image 5 \"missing.png\"\n", ":1: no image file"},
        {"string 70000 \"a\"\n", ":1: an id from 1 to 65535"},
        {"menu 1\n  item 0 \"a\"\nend\n", ":2: an id from 1 to 65535"},
        {"string 1 \"a\"\nimage 1 \"r0.qvrc\"\nstring 1 \"b\"\n", ":3: a second string 1"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string stem = dir + "/r" + std::to_string(i++);
        const std::string in = stem + ".qvrc", out = stem + ".cpp";
        ASSERT_TRUE(qv::test::WriteFile(in, c.text));
        std::string command = QV_CMAKE;
        command.append(" -DIN=").append(in).append(" -DOUT=").append(out).append(" -DNAME=t -P ").append(QV_RES_SCRIPT).append(" 2>&1");
        int code = -1;
        std::string said = qv::test::RunCommand(command, &code);
        if (!*c.says) {
            EXPECT_EQ(0, code) << said;
            EXPECT_NE(std::string::npos, qv::test::ReadFile(out).find("section(\".qvres\")"));
        } else {
            EXPECT_NE(0, code);
            EXPECT_NE(std::string::npos, said.find(c.says)) << said;
        }
    }
    qv::test::RunCommand("rm -rf " + dir);
}

// Texts the run time takes or refuses (ids out of range, a second id, a broken image).
TEST(Resources, TheReaderRefusesIdsOutOfRangeAndSecondIds) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        {"string 65535 \"a\"\nimage 1 89504e47\n", true},
        {"string 0 \"a\"\n", false},
        {"string 65536 \"a\"\n", false},
        {"string 1 \"a\"\nstring 1 \"b\"\n", false},
        {"image 1 8950zz\n", false},
        {"menu 1\nend\nmenu 1\nend\n", false},
        {"string 1 \"a\n", false},
    };
    for (const Case& c : cases) {
        qv::res::Resources r;
        EXPECT_EQ(c.taken, r.Parse(c.text)) << c.text;
    }
}

}  // namespace
