// Known folders, file search, file operations, case and modules.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "com/com.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "qvtest.h"

namespace {

// Gives the folder for a CSIDL value as UTF-8. Any result but 0 becomes "<failed>", so a failed
// lookup shows up as a plain mismatch in the caller's comparison and the unfilled buffer is never
// read.
std::string FolderW(int csidl) {
    WCHAR buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf) != 0) return "<failed>";
    return qv::ToUtf8(buf);
}

// Follows symbolic links, so a link to a directory counts as one. A missing path, or any other
// stat error, gives false.
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets or clears environment variables for one scope.
class ScopedEnv {
public:
    void Set(const char* name, const char* value) {
        // Only the first Set of a name records the old value. A test that sets XDG_CONFIG_HOME to
        // "/x/config" and later clears it would otherwise save its own "/x/config" and leave that
        // behind at the end of the scope.
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // nullopt means the variable did not exist, which differs from an empty value: the
            // destructor unsets the first and sets the second back to "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Collects the names in the order the search delivers them and does not sort, so callers that
// compare whole lists check the order too. A search that finds nothing gives an empty list and its
// error code in err; after a successful search err is left untouched.
std::vector<std::string> Find(const std::string& pattern, DWORD* err = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (err) *err = GetLastError();
        return names;
    }
    // FindFirstFileA has already filled d with the first entry, so the body must run once before
    // FindNextFileA overwrites it.
    do names.push_back(d.cFileName);
    while (FindNextFileA(h, &d));
    // The end of the list has to be told from a real failure by its code, and the code is read
    // before FindClose gets a chance to change it.
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(h));
    return names;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7f can be
    // negative, as in UTF-8 names; hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

class FsTest : public qv::test::RootTest {};

TEST_F(FsTest, KnownFoldersLieBelowQvRoot) {
    EXPECT_EQ(root() + "/config", FolderW(CSIDL_APPDATA));
    // The create flag travels in the same argument as the folder number, so the lookup has to
    // separate the two and still arrive at the data folder.
    EXPECT_EQ(root() + "/data", FolderW(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE));
    EXPECT_EQ(root() + "/common", FolderW(CSIDL_COMMON_APPDATA));
    EXPECT_EQ(root() + "/cache", qv::fs::CacheFolder());
    EXPECT_TRUE(IsDir(root() + "/config"));
    EXPECT_TRUE(IsDir(root() + "/data"));
    char tmp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, tmp);
    EXPECT_EQ(root() + "/tmp/", std::string(tmp));
    // On success the length leaves out the terminator; in the call with room for 3 characters the
    // result is n + 1, the size that would hold the terminator too.
    EXPECT_EQ(n, strlen(tmp));
    EXPECT_TRUE(IsDir(root() + "/tmp"));
    EXPECT_EQ(n + 1, GetTempPathA(3, tmp)) << "too small: the size needed";
    WCHAR w[MAX_PATH];
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x7f, nullptr, 0, w));
}

TEST(FsFolders, KnownFoldersWithoutQvRootFollowXdg) {
    ScopedEnv env;
    // Clears a QV_ROOT inherited from the caller's environment, so that the variables set below
    // decide the folders.
    env.Set("QV_ROOT", nullptr);
    env.Set("XDG_CONFIG_HOME", "/x/config");
    env.Set("XDG_DATA_HOME", "/x/data");
    // This value and the one for XDG_CACHE_HOME end in a slash on purpose: the folders are
    // expected without it, "/x/tmp/" coming back as "/x/tmp".
    env.Set("TMPDIR", "/x/tmp/");
    env.Set("XDG_CACHE_HOME", "/x/cache/");
    EXPECT_EQ("/x/config", qv::fs::AppDataFolder());
    EXPECT_EQ("/x/cache", qv::fs::CacheFolder());
    EXPECT_EQ("/x/data", qv::fs::LocalAppDataFolder());
    EXPECT_EQ("/x/tmp", qv::fs::TempFolder());
    // With the specific variables gone, the defaults are built from HOME, except for the temporary
    // folder, which falls back to the fixed "/tmp".
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("XDG_DATA_HOME", nullptr);
    env.Set("TMPDIR", nullptr);
    env.Set("XDG_CACHE_HOME", nullptr);
    env.Set("HOME", "/home/someone");
    EXPECT_EQ("/home/someone/.cache", qv::fs::CacheFolder());
    EXPECT_EQ("/home/someone/.config", qv::fs::AppDataFolder());
    EXPECT_EQ("/home/someone/.local/share", qv::fs::LocalAppDataFolder());
    EXPECT_EQ("/tmp", qv::fs::TempFolder());
}

TEST(FsFolders, InstallFolderIsTheBuildFolderUnlessSet) {
    char real[PATH_MAX];
    // The installation folder is expected with its symbolic links resolved, so the build folder
    // has to be resolved as well before the two can be compared.
    ASSERT_NE(nullptr, realpath(qv::test::BuildDir().c_str(), real));
    EXPECT_EQ(std::string(real), qv::fs::InstallFolder());
    ScopedEnv env;
    // The trailing slash must be dropped here too, and CSIDL_PROGRAM_FILES has to name the same
    // folder as InstallFolder.
    env.Set("QV_INSTALL_DIR", "/opt/qv/");
    EXPECT_EQ("/opt/qv", qv::fs::InstallFolder());
    WCHAR w[MAX_PATH];
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, w));
    EXPECT_EQ(u"/opt/qv", std::u16string(w));
}

TEST_F(FsTest, FileSearchPatterns) {
    std::string d = MakeDir("search");
    ASSERT_TRUE(qv::test::WriteFile(d + "/a.xml", "12345"));
    ASSERT_TRUE(qv::test::WriteFile(d + "/B.XML", ""));
    ASSERT_TRUE(qv::test::WriteFile(d + "/c.txt", "x"));
    ASSERT_TRUE(qv::test::WriteFile(d + "/noext", "x"));
    ASSERT_TRUE(qv::test::WriteFile(d + "/.hidden", "x"));
    ASSERT_TRUE(qv::test::WriteFile(d + "/x.xml.bak", "x"));
    MakeDir("search/Sub");
    // The lists are in order without regard to case, so "B.XML" stands between "a.xml" and
    // "c.txt". "*.*" also takes names without a dot, "*." takes just those without an extension,
    // and "noext.*" matches "noext". "?.*" finds "x.xml.bak" because ".*" covers ".xml.bak", while
    // "*.xml" must not find it. "A.XML" returns "a.xml", the name as stored and not as asked for.
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.*", {".", "..", ".hidden", "a.xml", "B.XML", "c.txt", "noext", "Sub", "x.xml.bak"}},
        {"*", {".", "..", ".hidden", "a.xml", "B.XML", "c.txt", "noext", "Sub", "x.xml.bak"}},
        {"*.xml", {"a.xml", "B.XML"}},
        {"?.txt", {"c.txt"}},
        {"?.*", {".", "..", "a.xml", "B.XML", "c.txt", "x.xml.bak"}},
        {"noext.*", {"noext"}},
        {"*.", {".", "..", "noext", "Sub"}},
        {"A.XML", {"a.xml"}},
        {"sub", {"Sub"}},
    };
    for (auto& c : cases) EXPECT_EQ(c.names, Find(d + "/" + c.pattern)) << c.pattern;
    // Backslashes and a folder named in another case.
    EXPECT_EQ((std::vector<std::string>{"a.xml", "B.XML"}), Find(root() + "\\SEARCH\\*.xml"));
    DWORD err = 0;
    // Two kinds of nothing found are kept apart: an existing folder without a match gives
    // ERROR_FILE_NOT_FOUND, a folder that is not there gives ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(Find(d + "/*.zz", &err).empty());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, err);
    EXPECT_TRUE(Find(root() + "/missing/*.*", &err).empty());
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, err);
}

TEST_F(FsTest, FileSearchGivesSizesTimesAndAttributes) {
    std::string d = MakeDir("attrs");
    ASSERT_TRUE(qv::test::WriteFile(d + "/data.bin", std::string(70000, 'x')));
    // Taking away the write permission is what must appear below as FILE_ATTRIBUTE_READONLY.
    ASSERT_EQ(0, chmod((d + "/data.bin").c_str(), 0444));
    MakeDir("attrs/dir");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(qv::ToUtf16(d + "/data.bin").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(u"data.bin", std::u16string(fd.cFileName));
    EXPECT_EQ(70000u, fd.nFileSizeLow);
    EXPECT_EQ(0u, fd.nFileSizeHigh);
    EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A FILETIME is a 64-bit count of 100 ns steps since 1601, split into two halves. Dividing by
    // 10,000,000 gives seconds, and 11,644,473,600 is the number of seconds from 1601 to 1970, so
    // what remains is Unix time. The file was just written, so five seconds of difference are
    // enough.
    uint64_t ft = (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
    int64_t unixSeconds = static_cast<int64_t>(ft / 10000000ull) - 11644473600ll;
    EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(time(nullptr))), 5);
    EXPECT_NE(0u, fd.ftCreationTime.dwHighDateTime);
    EXPECT_FALSE(FindNextFileW(h, &fd));
    EXPECT_TRUE(FindClose(h));
    // A handle that is already closed must be refused, not closed a second time.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA((d + "\\dir").c_str()));
    // A missing last name gives ERROR_FILE_NOT_FOUND; for "none/x" it is a folder on the way that
    // is missing, which gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((d + "/none").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((d + "/none/x").c_str()));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

TEST_F(FsTest, LowerCasedPathsStillReachTheFile) {
    std::string file = MakeDir("Mixed/Case") + "/File.TXT";
    ASSERT_TRUE(qv::test::WriteFile(file, "hello"));
    // Lower changes the whole path, so capitals in the root's own path have to be found again as
    // well, not just those in "Mixed/Case/File.TXT".
    EXPECT_EQ(file, qv::fs::ResolvePath(Lower(file)));
    std::string backslashed = Lower(file);
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(file, qv::fs::ResolvePath(backslashed));
    // A new name below an existing folder keeps its own case.
    EXPECT_EQ(root() + "/Mixed/Case/New.txt", qv::fs::ResolvePath(Lower(root() + "/Mixed/Case") + "/New.txt"));
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA(Lower(file).c_str()));
    // An exact match wins over another case.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/Mixed/Case/file.txt", "other"));
    EXPECT_EQ(root() + "/Mixed/Case/file.txt", qv::fs::ResolvePath(root() + "/Mixed/Case/file.txt"));
}

// The steps build on one another: folder "one" made here holds the files that are later moved,
// copied and deleted, and it can be removed only after the last of them is gone. Changing one step
// changes what later ones find.
TEST_F(FsTest, FileOperations) {
    std::string d = root();
    EXPECT_TRUE(CreateDirectoryA((d + "\\one").c_str(), nullptr));
    // "ONE" has to collide with the existing "one", even on a file system that would keep both.
    EXPECT_FALSE(CreateDirectoryA((d + "/ONE").c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_FALSE(CreateDirectoryW(qv::ToUtf16(d + "/no/two").c_str(), nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    // Unlike CreateDirectoryW just above, this call makes the missing parents too, and it returns
    // the error code itself instead of leaving it to GetLastError.
    EXPECT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, qv::ToUtf16(d + "\\a\\b\\c").c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, SHCreateDirectoryExA(nullptr, (d + "/a/b/c").c_str(), nullptr));
    EXPECT_TRUE(IsDir(d + "/a/b/c"));

    ASSERT_TRUE(qv::test::WriteFile(d + "/one/f.txt", "first"));
    ASSERT_TRUE(qv::test::WriteFile(d + "/one/g.txt", "second"));
    // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move and must keep its
    // content, which is why the two files hold different words.
    EXPECT_FALSE(MoveFileExA((d + "/one/f.txt").c_str(), (d + "/one/g.txt").c_str(), 0));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ("second", qv::test::ReadFile(d + "/one/g.txt"));
    EXPECT_TRUE(MoveFileExA((d + "/one/f.txt").c_str(), (d + "/one/g.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ("first", qv::test::ReadFile(d + "/one/g.txt"));
    // Looked up without regard to case, the target "G.txt" is the source itself. The move must not
    // take that for an existing file and refuse, although no replace flag is given.
    EXPECT_TRUE(MoveFileExW(qv::ToUtf16(d + "/one/g.txt").c_str(), qv::ToUtf16(d + "/one/G.txt").c_str(), 0)) << "a change of case only";
    EXPECT_EQ((std::vector<std::string>{"G.txt"}), Find(d + "/one/*.txt"));

    EXPECT_TRUE(CopyFileA((d + "/one/G.txt").c_str(), (d + "/a/copy.txt").c_str(), TRUE));
    EXPECT_EQ("first", qv::test::ReadFile(d + "/a/copy.txt"));
    // Gives the source a new content, so that a refused copy which wrote to the target all the
    // same would be seen: the copy must still read "first".
    ASSERT_TRUE(qv::test::WriteFile(d + "/one/G.txt", "changed"));
    EXPECT_FALSE(CopyFileA((d + "/one/G.txt").c_str(), (d + "/a/copy.txt").c_str(), TRUE));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    EXPECT_EQ("first", qv::test::ReadFile(d + "/a/copy.txt"));
    EXPECT_TRUE(CopyFileW(qv::ToUtf16(d + "/one/G.txt").c_str(), qv::ToUtf16(d + "/a/copy.txt").c_str(), FALSE));
    EXPECT_EQ("changed", qv::test::ReadFile(d + "/a/copy.txt"));
    EXPECT_FALSE(CopyFileA((d + "/one/none").c_str(), (d + "/a/x").c_str(), FALSE));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    EXPECT_FALSE(RemoveDirectoryA((d + "/one").c_str()));
    EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
    // DeleteFileA must not remove a directory; it reports ERROR_ACCESS_DENIED and not a missing
    // file.
    EXPECT_FALSE(DeleteFileA((d + "/one").c_str()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(DeleteFileW(qv::ToUtf16(d + "/one/G.txt").c_str()));
    EXPECT_FALSE(DeleteFileA((d + "/one/G.txt").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(RemoveDirectoryW(qv::ToUtf16(d + "/one").c_str()));
    EXPECT_FALSE(IsDir(d + "/one"));
    // No temporary files are left behind.
    EXPECT_EQ((std::vector<std::string>{".", "..", "b", "copy.txt"}), Find(d + "/a/*"));
}

TEST_F(FsTest, CurrentDirectoryAndFullPaths) {
    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    std::string d = MakeDir("Work");
    EXPECT_TRUE(SetCurrentDirectoryA(Lower(d).c_str()));
    char buf[PATH_MAX];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_EQ(d, std::string(buf));
    EXPECT_EQ(n, d.size());
    // As with the temporary path, a buffer that is too small gets n + 1, the size including the
    // terminator, while a successful call returns n without it.
    EXPECT_EQ(n + 1, GetCurrentDirectoryA(2, buf));
    WCHAR w[PATH_MAX];
    LPWSTR part = nullptr;
    // Neither "sub" nor "x" exists, so the path has to be worked out from its text alone: "sub\.."
    // cancels out, "." disappears, and "x/file.txt" is put behind the current directory. part must
    // then lead to the last name.
    DWORD len = GetFullPathNameW(u"sub\\..\\x\\.\\file.txt", PATH_MAX, w, &part);
    EXPECT_EQ(qv::ToUtf16(d + "/x/file.txt"), std::u16string(w));
    EXPECT_EQ(len, std::u16string(w).size());
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(u"file.txt", std::u16string(part));
    EXPECT_FALSE(SetCurrentDirectoryA((d + "/none").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // The current directory belongs to the whole process, so it is put back for the tests that run
    // after this one.
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(FsTest, WriteFileAtomicReplacesWholeFilesOnly) {
    std::string d = MakeDir("atomic");
    std::string p = d + "/state.xml";
    ASSERT_TRUE(qv::fs::WriteFileAtomic(p, "one", 3));
    EXPECT_EQ("one", qv::test::ReadFile(p));
    ASSERT_EQ(0, chmod(p.c_str(), 0640));
    // Another case and a backslash still mean the same target. The listing at the end shows that
    // no second file "STATE.xml" was made.
    ASSERT_TRUE(qv::fs::WriteFileAtomic(d + "\\STATE.xml", "two!", 4));
    EXPECT_EQ("two!", qv::test::ReadFile(p));
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    // The mode set before the second write has to survive it, although the content is replaced as
    // a whole.
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_FALSE(qv::fs::WriteFileAtomic(d + "/none/x", "x", 1));
    EXPECT_EQ((std::vector<std::string>{".", "..", "state.xml"}), Find(d + "/*"));
}

// The temporary files beside a target, by name.
std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".qvtmp-") != std::string::npos) r.push_back(e.path().filename().string());
    return r;
}

// A child writing the target over and over; it exits 1 when a write fails.
pid_t StartWriter(const std::string& path, const std::string& data, int times) {
    // The parent returns at once with the child's pid, or with -1 when fork fails, which callers
    // have to check.
    pid_t pid = fork();
    if (pid != 0) return pid;
    // A negative count writes until the process is killed.
    for (int i = 0; times < 0 || i < times; ++i)
        if (!qv::fs::WriteFileAtomic(path, data.data(), data.size())) _exit(1);
    // The child is a copy of the test program. _exit ends it without returning into the test and
    // without flushing output buffers it shares with the parent's state.
    _exit(0);
}

TEST_F(FsTest, WriteFileAtomicRemovesWhatKilledWritersLeftButNotLiveWritersFiles) {
    std::string d = MakeDir("killed");
    std::string p = d + "/state.xml";
    // One megabyte makes each write last long enough for its temporary file to be noticed.
    const std::string big(1 << 20, 'k');
    // Kill a writer while its temporary file is there, until one is left.
    size_t left = 0;
    // A kill can land just after the rename, when nothing is left over, so the attempt is repeated
    // up to 200 times.
    for (int attempt = 0; attempt < 200 && left == 0; ++attempt) {
        pid_t pid = StartWriter(p, big, -1);
        ASSERT_GT(pid, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls without sleeping because the temporary file is short-lived; the five seconds keep
        // a writer that never makes one from hanging the test.
        while (Temporaries(d).empty() && std::chrono::steady_clock::now() < until) {}
        kill(pid, SIGKILL);
        int status = 0;
        // The count has to wait until the writer is surely dead, or it could still rename its file
        // after being counted.
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        left = Temporaries(d).size();
    }
    ASSERT_GT(left, 0u) << "no writer was killed before its rename";
    ASSERT_TRUE(qv::fs::WriteFileAtomic(p, "after", 5));
    EXPECT_EQ("after", qv::test::ReadFile(p));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(d));

    // Two live writers of one target never take each other's files.
    pid_t other = StartWriter(p, big, 300);
    ASSERT_GT(other, 0);
    int failed = 0;
    // Failures are counted instead of asserted, so the loop runs to its end and the other writer
    // is still waited for.
    for (int i = 0; i < 300; ++i) failed += qv::fs::WriteFileAtomic(p, "mine", 4) ? 0 : 1;
    int status = 0;
    ASSERT_EQ(other, waitpid(other, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer's write failed";
    EXPECT_EQ(0, failed);
    std::string now = qv::test::ReadFile(p);
    // Either writer may be the last, but the file must be one whole version; a mixture or a cut
    // one matches neither.
    EXPECT_TRUE(now == "mine" || now == big) << now.size();
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(d));
}

TEST(FsModules, LoadLibraryOfADllNameFindsTheSharedObject) {
    std::string dir = qv::test::BuildDir() + "/tests/fsfixture";
    // Asks for a .dll with a backslash in the path, while the file on disk is "QvFsFixture.so";
    // the loader has to translate both.
    HMODULE h = LoadLibraryExA((dir + "\\QvFsFixture.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(nullptr, h) << qv::fs::LastLoadError();
    typedef int (*Fn)();
    Fn fn = reinterpret_cast<Fn>(GetProcAddress(h, "QvFsFixtureAnswer"));
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(42, fn());
    EXPECT_EQ(nullptr, GetProcAddress(h, "NoSuchExport"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    char path[PATH_MAX];
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath((dir + "/QvFsFixture.so").c_str(), real));
    EXPECT_EQ(strlen(real), GetModuleFileNameA(h, path, sizeof path));
    EXPECT_STREQ(real, path);
    // A lower-cased name (as a caller that folds case would pass) loads the same module.
    EXPECT_EQ(h, LoadLibraryA(Lower(dir + "/QvFsFixture.DLL").c_str()));
    // A loaded module is found by its bare name, with or without extension and in any case, and
    // always gives the handle of the first load.
    EXPECT_EQ(h, GetModuleHandleA("QvFsFixture.dll"));
    EXPECT_EQ(h, GetModuleHandleW(u"qvfsfixture"));
    EXPECT_EQ(h, qv::fs::ModuleFromAddress(reinterpret_cast<void*>(fn)));
    EXPECT_TRUE(FreeLibrary(h));
    // Calls through the pointer taken before FreeLibrary; if the code had been unmapped, this
    // would crash.
    EXPECT_EQ(42, fn()) << "never really unloaded";
    // Too small a buffer: cut, terminated, the buffer's size returned.
    char small[5];
    // Five places hold four characters and the terminator. Returning 5 and not 4 lets a caller
    // tell a cut name from one that just fits.
    EXPECT_EQ(5u, GetModuleFileNameA(h, small, sizeof small));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(std::string(real).substr(0, 4), std::string(small));
}

TEST(FsModules, ProgramAndBareNamesAndFailures) {
    WCHAR w[PATH_MAX];
    DWORD n = GetModuleFileNameW(nullptr, w, PATH_MAX);
    EXPECT_EQ(qv::ToUtf16(qv::test::SelfPath()), std::u16string(w, n));
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(n, GetModuleFileNameW(self, w, PATH_MAX));
    // The address of a function in this test program has to lead to the same handle that
    // GetModuleHandleA gives for a null name.
    EXPECT_EQ(self, qv::fs::ModuleFromAddress(reinterpret_cast<void*>(&FolderW)));
    // A bare name is looked for in the installation's lib/.
    HMODULE plat = LoadLibraryA("qvplatform.dll");
    ASSERT_NE(nullptr, plat) << qv::fs::LastLoadError();
    // LoadLibraryA is itself part of the platform module, so its address must lead to the handle
    // just loaded.
    EXPECT_EQ(plat, qv::fs::ModuleFromAddress(reinterpret_cast<void*>(&LoadLibraryA)));
    EXPECT_EQ(nullptr, LoadLibraryA("NoSuchModule.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_FALSE(qv::fs::LastLoadError().empty());
    EXPECT_EQ(nullptr, GetModuleHandleA("NoSuchModule.dll"));
    // A file that is not a module.
    qv::test::ScopedRoot r;
    ASSERT_TRUE(qv::test::WriteFile(r.path() + "/Bad.so", "not an ELF file"));
    // "Bad.dll" is found as "Bad.so" but cannot be loaded, which must be told apart from a module
    // that is not there at all.
    EXPECT_EQ(nullptr, LoadLibraryA((r.path() + "/Bad.dll").c_str()));
    EXPECT_EQ(ERROR_BAD_FORMAT, GetLastError());
}
