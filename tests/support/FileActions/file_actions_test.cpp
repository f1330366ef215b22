// The file handlers by their ProgIDs in a root of the test's own: copies,
// moves and deletes of files, patterns and trees; payload files; https
// downloads from a TLS peer on loopback with an optional digest; the stop
// event; and the places a fix may never change, checked by a listing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "FileActionsClasses.h"
#include "base/strconv.h"
#include "crypto/crypto.h"
#include "fix_action.h"
#include "fs/fs.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "tls_peer.h"

namespace {

using namespace ::handler;
using qv::test::FixParameter;
using qv::test::ReadFile;
using qv::test::RunFix;
using qv::test::WriteFile;
using Params = std::vector<FixParameter>;
namespace fs = std::filesystem;

std::u16string Url(const std::string& path) { return u"file://" + qv::ToUtf16(path); }

// Every entry below folder with its kind and content, to see that nothing
// changed; the platform's own registry and run-time objects left out.
std::map<std::string, std::string> Listing(const std::string& folder) {
    std::map<std::string, std::string> out;
    // With an error code in place of exceptions, a folder that can't be opened gives an empty map,
    // and a failed step ends the walk.
    std::error_code ec;
    // The iterator does not descend into linked folders by default, so what a link points at is
    // listed only where it really lies.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (p == folder + "/registry" || p == folder + "/run") {
            // Without this the walk would still enter the skipped folder, since continue passes
            // over the entry alone.
            it.disable_recursion_pending();
            continue;
        }
        // Links are asked for first because is_directory follows them: a link to a folder would be
        // noted as "folder", and a link turned to another target would go unseen.
        if (it->is_symlink()) out[p] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[p] = "folder";
        else out[p] = ReadFile(p);
    }
    return out;
}

// lstat looks at the entry itself, so a link counts as there even when its target is gone.
bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Builds the tree the tests work on: an allowed folder data_ and a forbidden one, outside_, joined
// by two links. Each file below a/ holds its own relative path as its content, so a test can tell
// from the bytes alone which source a copy or move came from.
class FileActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        // The base goes first, as the folders asked for and made below belong to the root it sets
        // up.
        RootTest::SetUp();
        data_ = qv::fs::LocalAppDataFolder() + "/fix";
        // An empty answer from Allowed means the place is refused. This check and the one on
        // outside_ pin down the two halves the tests rely on; if either fails, the test body does
        // not run.
        ASSERT_FALSE(qv::support::places::Allowed(data_).empty());
        outside_ = MakeDir("outside");
        ASSERT_TRUE(qv::support::places::Allowed(outside_ + "/x").empty());
        // The names are chosen for their edge cases: logs.log is a folder that matches *.log, sub
        // has no dot yet must match *.*, and .hidden shows that a tree is taken with its dot
        // files.
        for (const char* f : {"a/x.txt", "a/y.log", "a/sub/z.log", "a/sub/deep/w.txt", "a/logs.log/v.txt", "a/sub/.hidden"})
            ASSERT_TRUE(WriteFile(data_ + "/" + f, f));
        ASSERT_TRUE(WriteFile(outside_ + "/secret", "secret"));
        // Both links lie inside the allowed folder by name but lead outside it, so a check that
        // compared only the text of a path would let them through.
        ASSERT_EQ(0, symlink(outside_.c_str(), (data_ + "/out-link").c_str()));
        ASSERT_EQ(0, symlink((outside_ + "/secret").c_str(), (data_ + "/secret-link").c_str()));
    }
    std::u16string In(const std::string& rel) { return Url(data_ + "/" + rel); }
    // The machine setting of the folders fixes may change.
    static void AllowOnly(const std::vector<std::string>& folders) {
        std::u16string list;
        // Every folder ends with its own NUL and one more ends the list: {"/a", "/b"} becomes
        // "/a\0/b\0\0", 7 units, written below as 14 bytes.
        for (const auto& f : folders) list += qv::ToUtf16(f) + u'\0';
        list += u'\0';
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::places::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        // An EXPECT, so that the key is still closed when the write fails.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"FixFolders", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                                static_cast<DWORD>(list.size() * 2)));
        RegCloseKey(key);
    }
    std::string data_, outside_;
};

TEST_F(FileActionsTest, EveryHandlerIsRegisteredAsTheEngineFindsIt) {
    // Each row ties a class id to its two ProgIDs and its class name; the arguments after the rows
    // are common to all three handlers.
    qv::test::ExpectHandlersRegistered({{&CLSID_AHCopyFile, PROGID_AHCopyFile, VIPROGID_AHCopyFile, u"AHCopyFile Class"},
                                        {&CLSID_AHDeleteFile, PROGID_AHDeleteFile, VIPROGID_AHDeleteFile, u"AHDeleteFile Class"},
                                        {&CLSID_AHMoveFile, PROGID_AHMoveFile, VIPROGID_AHMoveFile, u"AHMoveFile Class"}},
                                       APPID_ActionsFileSystem, u"ActionsFileSystem", LIBID_FileActionsLib, "qvpsFileActions");
}

TEST_F(FileActionsTest, CopiesFilesPatternsAndTrees) {
    struct Case {
        std::string source, destination;
        HRESULT hr;
        // Paths that must exist after the call, whatever its result: a copy that finds no source
        // has still made its destination folder, as h/new shows.
        std::vector<std::string> made;
    } cases[] = {
        {"a/x.txt", "b/", S_OK, {"b/x.txt"}},
        {"a/x.txt", "c/y.txt", S_OK, {"c/y.txt"}},
        {"a/*.log", "d", S_OK, {"d/y.log", "d/logs.log/v.txt"}},
        {"a/*.*", "e", S_OK, {"e/x.txt", "e/sub/deep/w.txt"}},
        {"a", "f/", S_OK, {"f/a/x.txt", "f/a/sub/z.log", "f/a/sub/deep/w.txt", "f/a/sub/.hidden"}},
        {"a/", "g", S_OK, {"g/a/sub/deep/w.txt"}},
        {"a/missing.txt", "h/new/", kNoFile, {"h/new"}},
        {"a/*.none", "i/", kNoFile, {"i"}},
        {"a", "a/sub/", E_FAIL, {}},
    };
    // The cases share one tree and only copy, so a/ stays whole for the next. They fix how a
    // destination is read: "b/" is a folder and gives b/x.txt, "c/y.txt" names the new file, a
    // pattern treats "d" as a folder, and a source folder keeps its name with or without a slash
    // at its end, so "a/" to "g" gives g/a. The last case would copy a tree into itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        EXPECT_EQ(c.hr, RunFix(u"CopyFile", Params{{u"Source", {In(c.source)}}, {u"Destination", {In(c.destination)}}}));
        for (const auto& m : c.made) EXPECT_TRUE(Exists(data_ + "/" + m)) << m;
    }
    EXPECT_EQ("a/x.txt", ReadFile(data_ + "/c/y.txt"));
    // x.txt doesn't match *.log, so it must not have come along with the pattern's files.
    EXPECT_FALSE(Exists(data_ + "/d/x.txt"));
    // The copy into itself has to be refused before it makes its first folder.
    EXPECT_FALSE(Exists(data_ + "/a/sub/a"));
    // An existing target is replaced; a read-only one is not.
    EXPECT_EQ(S_OK, RunFix(u"CopyFile", Params{{u"Source", {In("a/y.log")}}, {u"Destination", {In("c/y.txt")}}}));
    EXPECT_EQ("a/y.log", ReadFile(data_ + "/c/y.txt"));
    // A rename over a file needs write permission on its folder only, so mode 0444 would not by
    // itself keep the file from being replaced. The content is read again to see that it stayed.
    ASSERT_EQ(0, chmod((data_ + "/c/y.txt").c_str(), 0444));
    EXPECT_EQ(kAccessDenied, RunFix(u"CopyFile", Params{{u"Source", {In("a/x.txt")}}, {u"Destination", {In("c/y.txt")}}}));
    EXPECT_EQ("a/y.log", ReadFile(data_ + "/c/y.txt"));
    EXPECT_EQ(kMissingParameter, RunFix(u"CopyFile", Params{{u"Source", {In("a/x.txt")}}}));
    // A parameter that is present but holds no value counts as missing, just like an absent one.
    EXPECT_EQ(kMissingParameter, RunFix(u"CopyFile", Params{{u"Source", {}}, {u"Destination", {In("b/")}}}));
}

TEST_F(FileActionsTest, MovesFilesAndFolders) {
    EXPECT_EQ(S_OK, RunFix(u"MoveFile", Params{{u"Source", {In("a/x.txt")}}, {u"Destination", {In("m/")}}}));
    EXPECT_FALSE(Exists(data_ + "/a/x.txt"));
    EXPECT_EQ("a/x.txt", ReadFile(data_ + "/m/x.txt"));
    // Here b does not exist and has no slash, yet a lands in it as b/a; the folder is not renamed
    // to b.
    EXPECT_EQ(S_OK, RunFix(u"MoveFile", Params{{u"Source", {In("a")}}, {u"Destination", {In("b")}}}));
    EXPECT_FALSE(Exists(data_ + "/a"));
    EXPECT_EQ("a/sub/deep/w.txt", ReadFile(data_ + "/b/a/sub/deep/w.txt"));
    EXPECT_EQ("a/sub/.hidden", ReadFile(data_ + "/b/a/sub/.hidden"));
    // The same call a second time: its source has gone, and the b/a already there doesn't hide
    // that.
    EXPECT_EQ(kNoFile, RunFix(u"MoveFile", Params{{u"Source", {In("a")}}, {u"Destination", {In("b")}}}));
    // A web source is for copies only; a move refuses the URL itself, as there is nothing it could
    // remove afterwards.
    EXPECT_EQ(kBadParameter, RunFix(u"MoveFile", Params{{u"Source", {u"https://localhost/x"}}, {u"Destination", {In("b")}}}));
}

TEST_F(FileActionsTest, DeletesEveryValueAndGoesOnAfterAFailure) {
    // The missing value comes first on purpose: x.txt must still be deleted, while the call
    // reports the earlier failure.
    EXPECT_EQ(kNoFile, RunFix(u"DeleteFile", Params{{u"Source", {In("a/missing"), In("a/x.txt")}}, {u"ToTrash", {u"FALSE"}}}));
    EXPECT_FALSE(Exists(data_ + "/a/x.txt"));
    // The pattern takes the folder logs.log with its content as well as y.log. ToTrash is read
    // without regard to case, but a word such as "no" below is an error and not taken as false.
    EXPECT_EQ(S_OK, RunFix(u"DeleteFile", Params{{u"Source", {In("a/*.log"), In("a/sub")}}, {u"ToTrash", {u"false"}}}));
    EXPECT_FALSE(Exists(data_ + "/a/y.log"));
    EXPECT_FALSE(Exists(data_ + "/a/logs.log"));
    EXPECT_FALSE(Exists(data_ + "/a/sub"));
    // Emptying a folder by patterns and names leaves the folder itself.
    EXPECT_TRUE(Exists(data_ + "/a"));
    EXPECT_EQ(kBadParameter, RunFix(u"DeleteFile", Params{{u"Source", {In("a")}}, {u"ToTrash", {u"no"}}}));
    EXPECT_EQ(kMissingParameter, RunFix(u"DeleteFile", Params{{u"ToTrash", {u"false"}}}));
    // To the user's trash by default, through the desktop.
    const std::string trash = MakeDir("trash-home");
    // The desktop's trash lies in Trash/files below this folder, so the test can look into it and
    // leaves the user's own trash alone. data_ was stored in SetUp and does not move with the
    // variable.
    setenv("XDG_DATA_HOME", trash.c_str(), 1);
    ASSERT_TRUE(WriteFile(data_ + "/t.txt", "trash me"));
    EXPECT_EQ(S_OK, RunFix(u"DeleteFile", Params{{u"Source", {In("t.txt")}}}));
    EXPECT_FALSE(Exists(data_ + "/t.txt"));
    EXPECT_EQ("trash me", ReadFile(trash + "/Trash/files/t.txt"));
}

TEST_F(FileActionsTest, NothingOutsideTheAllowedFoldersChanges) {
    const std::string home = qv::fs::HomeFolder();
    // rfind with position 0 is a test for a prefix. The home folder must lie in the test's root,
    // because a case below asks for its deletion.
    ASSERT_EQ(0u, home.rfind(root(), 0)) << home;
    // The resolved path of the allowed folder itself: what lies in it may change, but the cases
    // below must not move or delete it as a whole.
    std::string canonicalData;
    ASSERT_TRUE(qv::support::places::Canonical(qv::fs::LocalAppDataFolder(), canonicalData));
    // The climbs below count on this depth. From data/fix/a, the three ".." lead to data/fix, data
    // and then the root, so "outside" after them is the forbidden folder; at another depth they
    // would test some other place.
    ASSERT_EQ(root() + "/data/fix", data_);
    const std::u16string climb = In("a/../../../outside/secret");
    // The same climb with its dots written as %2e, in both cases of the hex digit. It is refused
    // only if the place is checked after the URL is decoded.
    const std::u16string escaped = In("a/%2e%2e/%2E%2E/%2e%2e/outside");
    struct Case {
        const char* what;
        std::u16string type;
        // In a Source such as {u"x"}, true, true the first flag makes the value the content to
        // write instead of a URL, and the second chooses the form without a byte order mark.
        Params params;
        // Two refusals are kept apart: kAccessDenied for a well-formed file URL whose place is not
        // allowed, and kBadParameter for a value that can't be used as a URL here, such as another
        // scheme, a plain path, another host or a climb above the root.
        HRESULT hr;
    } cases[] = {
        {"a source outside", u"CopyFile", {{u"Source", {Url(outside_ + "/secret")}}, {u"Destination", {In("b/")}}}, kAccessDenied},
        {"a destination outside", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {Url(outside_ + "/")}}}, kAccessDenied},
        {"a climb out", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {climb}}}, kAccessDenied},
        {"an escaped climb", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {escaped + u"/"}}}, kAccessDenied},
        {"a climb above /", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {In("a/../../../../../../../../../../../../../../x")}}}, kBadParameter},
        {"a linked folder as source", u"CopyFile", {{u"Source", {In("out-link/secret")}}, {u"Destination", {In("b/")}}}, kAccessDenied},
        {"a linked folder as target", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {In("out-link/")}}}, kAccessDenied},
        {"a linked file as target", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {In("secret-link")}}}, kAccessDenied},
        {"a payload to a link", u"CopyFile", {{u"Source", {u"x"}, true, true}, {u"Destination", {In("secret-link")}}}, kAccessDenied},
        {"a payload outside", u"CopyFile", {{u"Source", {u"x"}, true, true}, {u"Destination", {Url(outside_ + "/p")}}}, kAccessDenied},
        {"a move from outside", u"MoveFile", {{u"Source", {Url(outside_ + "/secret")}}, {u"Destination", {In("b/")}}}, kAccessDenied},
        {"a move of a link", u"MoveFile", {{u"Source", {In("secret-link")}}, {u"Destination", {In("b/")}}}, kAccessDenied},
        {"a move of an allowed folder", u"MoveFile", {{u"Source", {Url(canonicalData)}}, {u"Destination", {In("b/")}}}, kAccessDenied},
        {"a delete outside", u"DeleteFile", {{u"Source", {Url(outside_)}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete of a link", u"DeleteFile", {{u"Source", {In("out-link")}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete through a link", u"DeleteFile", {{u"Source", {In("out-link/*")}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete of an allowed folder", u"DeleteFile", {{u"Source", {Url(canonicalData)}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete of the home folder", u"DeleteFile", {{u"Source", {Url(home)}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete of the root", u"DeleteFile", {{u"Source", {u"file:///"}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"a delete of every root", u"DeleteFile", {{u"Source", {Url(root() + "/*")}}, {u"ToTrash", {u"False"}}}, kAccessDenied},
        {"ftp", u"CopyFile", {{u"Source", {u"ftp://127.0.0.1/fix.bin"}}, {u"Destination", {In("b/fix.bin")}}}, kBadParameter},
        {"plain http", u"CopyFile", {{u"Source", {u"http://127.0.0.1/fix.bin"}}, {u"Destination", {In("b/fix.bin")}}}, kBadParameter},
        {"a plain path", u"CopyFile", {{u"Source", {qv::ToUtf16(data_ + "/a/x.txt")}}, {u"Destination", {In("b/")}}}, kBadParameter},
        {"a drive path", u"CopyFile", {{u"Source", {u"C:\\a\\x.txt"}}, {u"Destination", {In("b/")}}}, kBadParameter},
        {"another host", u"CopyFile", {{u"Source", {u"file://server/share/x.txt"}}, {u"Destination", {In("b/")}}}, kBadParameter},
        {"a script", u"DeleteFile", {{u"Source", {u"javascript:alert(1)"}}}, kBadParameter},
        {"a destination on the web", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {u"https://localhost/x"}}}, kBadParameter},
        {"an escaped NUL", u"DeleteFile", {{u"Source", {In("a/x.txt%00.log")}}, {u"ToTrash", {u"False"}}}, kBadParameter},
        {"an overlong URL", u"DeleteFile", {{u"Source", {In(std::string(2100, 'x'))}}, {u"ToTrash", {u"False"}}}, kBadParameter},
    };
    // Taken once, before the first case, and over the whole root, so changes in the allowed folder
    // count too: a refused call must not leave even a new destination folder such as b.
    const auto before = Listing(root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hr, RunFix(c.type, c.params));
        const auto after = Listing(root());
        // This loop finds new and altered entries, the next one those that are gone. count comes
        // before at, which would throw for a path that is new.
        for (const auto& [path, what] : after) EXPECT_TRUE(before.count(path) && before.at(path) == what) << "changed: " << path;
        for (const auto& [path, what] : before) EXPECT_TRUE(after.count(path)) << "gone: " << path;
    }
}

TEST_F(FileActionsTest, AFolderThatHoldsAnAllowedOneIsNeverRemovedWhole) {
    const std::string top = root() + "/fixes", inner = top + "/a/inner";
    ASSERT_TRUE(WriteFile(inner + "/keep.txt", "keep"));
    ASSERT_TRUE(WriteFile(top + "/a/other/x.txt", "x"));
    // Both folders are allowed, and inner lies two levels below top. Removing top/a stays within
    // top but would take inner with it, which is what must be refused.
    AllowOnly({top, inner});
    const auto before = Listing(top + "/a");
    const struct {
        const char* what;
        std::u16string type;
        Params params;
    } cases[] = {
        {"a delete of its parent", u"DeleteFile", {{u"Source", {Url(top + "/a")}}, {u"ToTrash", {u"False"}}}},
        {"a delete of a pattern over it", u"DeleteFile", {{u"Source", {Url(top + "/*")}}, {u"ToTrash", {u"False"}}}},
        {"a move of its parent", u"MoveFile", {{u"Source", {Url(top + "/a")}}, {u"Destination", {Url(top + "/b/")}}}},
        {"a move of a pattern over it", u"MoveFile", {{u"Source", {Url(top + "/a/*")}}, {u"Destination", {Url(top + "/b/")}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kAccessDenied, RunFix(c.type, c.params));
        EXPECT_EQ("keep", ReadFile(inner + "/keep.txt"));
    }
    EXPECT_EQ(before, Listing(top + "/a"));
    // The counterpart: a sibling that holds no allowed folder can be deleted, so the refusals
    // above came from inner and not from the place.
    EXPECT_EQ(S_OK, RunFix(u"DeleteFile", Params{{u"Source", {Url(top + "/a/other")}}, {u"ToTrash", {u"False"}}}));
    EXPECT_FALSE(Exists(top + "/a/other"));
}

TEST_F(FileActionsTest, TheRegistrysStoreIsNeverAFixsToChange) {
    // Installed, the store lies below the user's data folder, an allowed one.
    const std::string store = qv::support::places::RegistryStore();
    ASSERT_EQ(root() + "/registry", store);
    // With the whole root allowed, the store lies in an allowed folder, so only a rule for the
    // store itself can refuse the calls below.
    AllowOnly({root()});
    const std::string hive = store + "/machine.db";
    const std::string before = ReadFile(hive);
    // The hive must already be there with content, or the checks that it still exists would prove
    // nothing.
    ASSERT_FALSE(before.empty());
    const struct {
        const char* what;
        std::u16string type;
        Params params;
    } cases[] = {
        {"a delete of a hive", u"DeleteFile", {{u"Source", {Url(hive)}}, {u"ToTrash", {u"False"}}}},
        {"a delete of the store", u"DeleteFile", {{u"Source", {Url(store)}}, {u"ToTrash", {u"False"}}}},
        {"a delete of a pattern in it", u"DeleteFile", {{u"Source", {Url(store + "/*")}}, {u"ToTrash", {u"False"}}}},
        {"a copy over a hive", u"CopyFile", {{u"Source", {In("a/x.txt")}}, {u"Destination", {Url(hive)}}}},
        {"a payload over a hive", u"CopyFile", {{u"Source", {u"x"}, true, true}, {u"Destination", {Url(hive)}}}},
        {"a move of the store", u"MoveFile", {{u"Source", {Url(store)}}, {u"Destination", {In("b/")}}}},
        {"a move of what holds the store", u"MoveFile", {{u"Source", {Url(root() + "/*")}}, {u"Destination", {In("b/")}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's pattern matches the store and the data folder alike, and must be refused
        // as a whole.
        EXPECT_EQ(kAccessDenied, RunFix(c.type, c.params));
        EXPECT_TRUE(Exists(hive));
        EXPECT_TRUE(Exists(data_ + "/a/x.txt"));  // nothing moved before the refusal
    }
}

TEST_F(FileActionsTest, PayloadsCarryAnyByte) {
    struct Case {
        std::u16string text;
        bool ascii;
        // Lengths are given where a NUL would end the literal early, and "\xFF\xFE" is split from
        // "A" because the hex escape would take the A as another digit.
        std::string bytes;
    } cases[] = {
        {u"AB&#0;C", true, std::string("AB\0C", 4)},
        {u"AB&#0;C", false, std::string("\xFF\xFE" "A\0B\0\0\0C\0", 10)},
        {u"&#;&#x;&#65", true, std::string("\0&#x;&#65", 9)},
        {u"&#321;", true, "A"},
        {u"&#8364;", false, "\xFF\xFE\xAC\x20"},
        {u"caf\u00e9", true, "caf\xc3\xa9"},
    };
    // A reference gives one unit: "AB&#0;C" is 4 bytes, or with the mark FF FE and two bytes a
    // unit, 10. "&#;" counts as 0, while "&#x;" and the unended "&#65" stay as text, 1 + 4 + 4 = 9
    // bytes. In the ascii form a reference keeps its low byte, so 321 = 256 + 65 gives "A", yet a
    // letter typed directly, as in café, is written in UTF-8.
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.text));
        // Every case writes the same file, so a shorter payload after a longer one, 1 byte after
        // 9, also shows that no old tail is left. The first case has to make both folders.
        ASSERT_EQ(S_OK, RunFix(u"CopyFile", Params{{u"Source", {c.text}, true, c.ascii}, {u"Destination", {In("p/new/file.bin")}}}));
        EXPECT_EQ(c.bytes, ReadFile(data_ + "/p/new/file.bin"));
    }
    // A payload has no file name of its own, so a destination that is a folder can't be completed.
    EXPECT_EQ(kBadParameter, RunFix(u"CopyFile", Params{{u"Source", {u"x"}, true, true}, {u"Destination", {In("a/")}}}));
}

TEST_F(FileActionsTest, AStopEndsACopyAndIsCleared) {
    const std::u16string event = qv::support::handler::StopEventName(u"QvFixTest");
    // A manual-reset event that starts unset. It stays set through any number of waits, so finding
    // it unset later proves that the handler reset it. The name must be the one the handler run by
    // RunFix listens to.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(event.c_str()));
    ASSERT_TRUE(stop);
    // Set before the call, so the copy has to notice it before its first file.
    SetEvent(stop);
    EXPECT_EQ(kCancelled, RunFix(u"CopyFile", Params{{u"Source", {In("a/x.txt")}}, {u"Destination", {In("s/")}}}));
    // A wait of 0 returns at once, and WAIT_TIMEOUT means unset. Left set, the event would cancel
    // the next fix as well.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0));
    EXPECT_FALSE(Exists(data_ + "/s/x.txt"));

    // Enough files that the copy is still running when the stop comes, on a loaded machine too.
    const int files = 4000;
    const std::string block(4096, 'b');
    // Counting from 1000 gives all names four digits, f1000 to f4999, so f1000 is the first by
    // name.
    for (int i = 0; i < files; ++i) ASSERT_TRUE(WriteFile(data_ + "/many/f" + std::to_string(1000 + i), block));
    std::atomic<bool> done{false};
    // Stops the copy once f1000 has arrived, when work is surely under way. The done flag lets the
    // thread leave the loop if the copy returns without ever making that file.
    std::thread stopper([&] {
        while (!done && !Exists(data_ + "/t/f1000")) std::this_thread::sleep_for(std::chrono::microseconds(200));
        SetEvent(stop);
    });
    const HRESULT hr = RunFix(u"CopyFile", Params{{u"Source", {In("many/*")}}, {u"Destination", {In("t")}}});
    // Must come before the join, which could otherwise wait forever for a stopper still looking
    // for f1000.
    done = true;
    stopper.join();
    EXPECT_EQ(kCancelled, hr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0));
    size_t copied = 0;
    for (const auto& e : fs::directory_iterator(data_ + "/t")) {
        // A file in progress bears ".part-" in its name, so a match here is one the stop left
        // unfinished.
        EXPECT_EQ(std::string::npos, e.path().string().find(".part-")) << "a partial file stayed";
        ++copied;
    }
    // At least the file the stopper waited for is there, and fewer than all 4000: the stop came in
    // the middle, and what was already copied stays.
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, static_cast<size_t>(files));
    CloseHandle(stop);
}

// Adds an HTTPS peer on loopback to the tree above, with a certificate authority made for the test
// and entered in the settings the download reads.
class FileDownloadTest : public FileActionsTest {
protected:
    void SetUp() override {
        FileActionsTest::SetUp();
        tls_ = MakeDir("tls");
        // The authority comes before the peer, which is started on the same folder, and the port
        // is asked for only once the peer runs.
        ASSERT_TRUE(qv::test::MakeTestAuthority(tls_));
        ASSERT_TRUE(qv::test::StartTlsPeer(peer_, tls_, "srv", tls_ + "/peer.log"));
        base_ = u"https://localhost:" + qv::ToUtf16(std::to_string(peer_.port()));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::places::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        const std::u16string ca = qv::ToUtf16(tls_ + "/ca.pem");
        // The size counts the closing NUL, two bytes a unit. Without this setting the handler
        // would have no reason to accept the test authority's certificate, and the downloads would
        // fail.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"FixDownloadCAFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(ca.c_str()),
                                                static_cast<DWORD>((ca.size() + 1) * 2)));
        RegCloseKey(key);
    }
    std::string tls_;
    // Scheme, host and port without a slash at the end, so the paths added to it begin with one.
    std::u16string base_;
    qv::test::PeerProcess peer_;
};

TEST_F(FileDownloadTest, FetchesHttpsOnlyWholeAndAsItsDigestSays) {
    // The first download has no digest. Its body is what later ones are compared with and the
    // source of the right digest, so the test can't go on without it.
    ASSERT_EQ(S_OK, RunFix(u"CopyFile", Params{{u"Source", {base_ + u"/binary.bin"}}, {u"Destination", {In("dl/first.bin")}}}));
    const std::string body = ReadFile(data_ + "/dl/first.bin");
    ASSERT_FALSE(body.empty());
    const auto d = qv::crypto::Sha256Of(qv::crypto::View(body));
    const std::u16string digest = qv::ToUtf16(qv::crypto::HexText(qv::crypto::ByteView(d.data(), d.size())));
    struct Case {
        const char* what;
        std::u16string path, digest, target;
        HRESULT hr;
    } cases[] = {
        {"the right digest", u"/binary.bin", digest, u"dl/ok.bin", S_OK},
        {"a scheme in capitals", u"HTTPS" + base_.substr(5) + u"/binary.bin", {}, u"dl/caps.bin", S_OK},
        {"another digest", u"/binary.bin", std::u16string(64, u'0'), u"dl/bad.bin", kNoFile},
        {"not found", u"/missing.htm", {}, u"dl/missing.htm", kNoFile},
        {"a server error", u"/error.htm", {}, u"dl/error.htm", kNoFile},
        {"a folder as target", u"/binary.bin", {}, u"dl/", kNoFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A path that begins with "HTTPS" is already a whole URL, made by cutting the 5 letters of
        // "https" from base_; the others get base_ in front.
        Params p{{u"Source", {c.path.rfind(u"HTTPS", 0) == 0 ? c.path : base_ + c.path}}, {u"Destination", {In(qv::ToUtf8(c.target))}}};
        // The parameter is left out when a case has no digest, and the download then goes through
        // unchecked by one.
        if (!c.digest.empty()) p.push_back({u"SHA256", {c.digest}});
        // A wrong digest, an error status and a folder as target all end in kNoFile; the last
        // differs from a payload, where a folder is a bad parameter.
        EXPECT_EQ(c.hr, RunFix(u"CopyFile", p));
        if (c.hr == S_OK) {
            EXPECT_EQ(body, ReadFile(data_ + "/" + qv::ToUtf8(c.target)));
        }
    }
    // Nothing but the whole, checked files is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(data_ + "/dl")) left.push_back(e.path().filename().string());
    // A folder is read in no fixed order, so the names are sorted before they are compared. The
    // list shows that failed downloads leave neither a target nor a partial file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"caps.bin", "first.bin", "ok.bin"}), left);
    // A download keeps to the same places as a copy from disk, even with a good source.
    EXPECT_EQ(kAccessDenied, RunFix(u"CopyFile", Params{{u"Source", {base_ + u"/binary.bin"}}, {u"Destination", {Url(outside_ + "/x")}}}));
    EXPECT_FALSE(Exists(outside_ + "/x"));
}

TEST_F(FileDownloadTest, AStopEndsADownloadAndLeavesNoFile) {
    const std::u16string event = qv::support::handler::StopEventName(u"QvFixTest");
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(event.c_str()));
    ASSERT_TRUE(stop);
    std::thread stopper([&] {
        // The delay gives the request time to start, so that the stop meets a download in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SetEvent(stop);
    });
    const auto start = std::chrono::steady_clock::now();
    // The peer answers this path slowly, so the call can only return early by being stopped.
    const HRESULT hr = RunFix(u"CopyFile", Params{{u"Source", {base_ + u"/slow-loris?n=100000&gap=5"}}, {u"Destination", {In("dl/slow.bin")}}});
    stopper.join();
    EXPECT_EQ(kCancelled, hr);
    // Bounds the whole call, to show that the stop breaks off a slow transfer and does not wait
    // for it to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0));
    // is_empty throws for a missing path, so this also needs dl to have been made before the stop.
    EXPECT_TRUE(fs::is_empty(data_ + "/dl"));
    CloseHandle(stop);
}

}  // namespace
