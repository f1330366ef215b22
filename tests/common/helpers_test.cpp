// Registry, folder, path and conversion helpers.
#include <gtest/gtest.h>

#include <set>
#include <dlfcn.h>
#include <unistd.h>
#include "com/object.h"
#include "common/IICCParametersContainer.h"
#include "common/UserLanguage.h"
#include "fs/fs.h"
#include "log_support.h"
#include "pattern.h"

using namespace logtest;

namespace {

// Exercises the registry, folder, module path, text conversion, ticket parameter and language
// helpers by writing the values or files a test needs and reading them back through the helper.
// Tests on LoggerTest start with the logger unconfigured and keep their own files below its root
// folder; those on HelpersTest use the running process or an object in memory. Within a registry
// test the order of steps matters, because the first checks rely on nothing having been written
// yet and later ones build on earlier values. FakeParams gives GetTicketParameter a container with
// a fixed answer for a key.
const char kPlugin[] = "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";

TEST_F(LoggerTest, PluginFolderFromRegistry) {
    // This has to come before the first SetString: null here means that the value is absent.
    EXPECT_EQ(nullptr, GetPluginFolderFromRegistry());
    ASSERT_TRUE(SetString(kPlugin, "Vellmar", "C:\\Program Files\\X\\Plug.dll"));
    // The file name is cut off and the final backslash kept, so a caller can append a name
    // directly. The text belongs to the caller, who releases it with free.
    char* folder = GetPluginFolderFromRegistry();
    ASSERT_NE(nullptr, folder);
    EXPECT_STREQ("C:\\Program Files\\X\\", folder);
    free(folder);
    // The same name now holds a number. The helper must look at the value's type, not just at its
    // presence.
    ASSERT_TRUE(SetDword(kPlugin, "Vellmar", 3));
    EXPECT_EQ(nullptr, GetPluginFolderFromRegistry());
}

TEST_F(LoggerTest, RegistryStringHelpers) {
    const std::string key = "SOFTWARE\\QVTest\\Helpers";
    EXPECT_EQ("dflt", RegistryGetString(key, "v", "dflt", HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(RegistrySetString(key, "v", "x", HKEY_LOCAL_MACHINE));  // creates nothing
    // The refused write above must not have left an empty key behind.
    EXPECT_FALSE(RegistryKeyExists(key, HKEY_LOCAL_MACHINE));
    HKEY k = RegistryCreateKey(key, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    // A result equal to the root would mean that no key of its own was opened, so the test stops
    // before it closes the handle.
    ASSERT_NE(HKEY_LOCAL_MACHINE, k);
    RegCloseKey(k);
    EXPECT_TRUE(RegistryKeyExists(key, HKEY_LOCAL_MACHINE));
    // The e with acute accent is two bytes in UTF-8; both must survive the way into the registry
    // and back.
    EXPECT_TRUE(RegistrySetString(key, "v", "value \xc3\xa9", HKEY_LOCAL_MACHINE));
    EXPECT_EQ("value \xc3\xa9", RegistryGetString(key, "v", "dflt", HKEY_LOCAL_MACHINE));
    std::string out;
    // This form fills the caller's string, which receives the default when the value is missing.
    RegistryGetString(out, key, "missing", "d2", HKEY_LOCAL_MACHINE);
    EXPECT_EQ("d2", out);
    // Writing 300 characters succeeds, but reading them gives the default, not a shortened text.
    // The next pair shows that 255 characters still come back whole.
    EXPECT_TRUE(RegistrySetString(key, "long", std::string(300, 'l'), HKEY_LOCAL_MACHINE));
    EXPECT_EQ("dflt", RegistryGetString(key, "long", "dflt", HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(RegistrySetString(key, "max", std::string(255, 'm'), HKEY_LOCAL_MACHINE));
    EXPECT_EQ(std::string(255, 'm'), RegistryGetString(key, "max", "dflt", HKEY_LOCAL_MACHINE));
}

TEST_F(LoggerTest, AppDataProductFolderIsCreatedAndNeverEntered) {
    std::string log = Path("h.log");
    // Level 1 is enough for the helper's message about the new folder, which is counted below.
    ASSERT_NE(0u, LogConfigure(("file," + log + ",1").c_str()));
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    CPWStringBuffer p;
    GetAppDataProductFolder(p);
    std::string want = qv::fs::AppDataFolder() + "\\QV\\Tessaly\\";
    EXPECT_EQ(want, qv::ToUtf8(p.Text()));
    char now[4096];
    ASSERT_NE(nullptr, getcwd(now, sizeof now));
    EXPECT_STREQ(before, now);  // created, not entered
    EXPECT_EQ(1u, Count(qv::test::ReadFile(log), "::Directory for archive files does not exist, creating one!\r\n"));
    // The helper speaks in backslash paths, so the path is translated before access can look for
    // the folder on disk.
    std::string native = qv::fs::NativePath(want);
    EXPECT_EQ(0, access(native.c_str(), F_OK));
    // The second call finds the folder. The message count stays at one, which shows that it is
    // written on creation and not on each call.
    CPWStringBuffer again = GetAppDataProductFolder();
    EXPECT_EQ(want, qv::ToUtf8(again.Text()));
    ASSERT_NE(nullptr, getcwd(now, sizeof now));
    EXPECT_STREQ(before, now);  // found, not entered either
    EXPECT_EQ(1u, Count(qv::test::ReadFile(log), "creating one!"));
}

TEST_F(LoggerTest, DirectoryEnumeratorListsEveryEntry) {
    std::string dir = MakeDir("listing");
    ASSERT_TRUE(qv::test::WriteFile(dir + "/a.txt", "a"));
    ASSERT_TRUE(qv::test::WriteFile(dir + "/b.xml", "b"));
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    // A set makes the test independent of the order in which the folder is listed. Just the
    // presence of the three names is checked, so further entries do no harm.
    std::set<std::u16string> names;
    for (DirectoryEnumerator e(qv::ToUtf16(dir).c_str()); !e.AtEnd(); e.Next()) names.insert(e.Current().str());
    EXPECT_TRUE(names.count(u"a.txt"));
    EXPECT_TRUE(names.count(u"b.xml"));
    EXPECT_TRUE(names.count(u"sub"));
    // A folder that cannot be listed is at its end from the start, and moving on from there keeps
    // it at the end.
    DirectoryEnumerator missing(qv::ToUtf16(dir + "/nothing").c_str());
    EXPECT_TRUE(missing.AtEnd());
    missing.Next();
    EXPECT_TRUE(missing.AtEnd());
}

TEST_F(LoggerTest, FileFinderGoesThroughThePatternsMatches) {
    std::string dir = MakeDir("finding");
    // B.TXT tests that case is ignored, and d.txt.bak that a pattern has to match the whole name
    // and not a part of it.
    for (const char* name : {"a.txt", "B.TXT", "c.xml", "d.txt.bak"}) ASSERT_TRUE(qv::test::WriteFile(dir + "/" + name, "x"));
    struct Case { std::string pattern; std::set<std::u16string> names; };
    // The patterns cover the star, the question mark with a backslash as separator, a pattern
    // without matches and a folder that does not exist. The last two look alike to the caller.
    const Case cases[] = {
        {dir + "/*.txt", {u"a.txt", u"B.TXT"}},
        {dir + "\\?.xml", {u"c.xml"}},
        {dir + "/*.none", {}},
        {dir + "/missing/*", {}},
    };
    for (const Case& c : cases) {
        FileFinder f(qv::ToUtf16(c.pattern).c_str());
        EXPECT_TRUE(f.Name().IsEmpty());  // nothing before the first search
        for (int round = 0; round < 2; ++round) {  // a second FindFirst starts again
            std::set<std::u16string> names;
            // An empty name is the sign that the search is over; there is no separate end test.
            for (f.FindFirst(); !f.Name().IsEmpty(); f.FindNext()) names.insert(f.Name().str());
            EXPECT_EQ(c.names, names) << c.pattern;
        }
        f.FindNext();  // past the end: still nothing
        EXPECT_TRUE(f.Name().IsEmpty());
    }
    // Starting again in the middle of a search.
    FileFinder f(qv::ToUtf16(dir + "/*.txt").c_str());
    // Two files match, so FindNext really leaves the first one before the search is started again.
    f.FindFirst();
    std::u16string first = f.Name().str();
    f.FindNext();
    f.FindFirst();
    EXPECT_EQ(first, f.Name().str());
}

// A name that no loaded module bears fails and leaves the buffer as it was.
TEST(HelpersTest, ModulePathOfNamedModules) {
    char self[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    Dl_info info{};
    // Looking up the address of GetModuleHandleA tells which loaded file contains it, so the test
    // needs no fixed library name.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&GetModuleHandleA), &info));
    char platform[4096];
    // Links are resolved here because the helper is expected to give the real path of the module.
    ASSERT_NE(nullptr, realpath(info.dli_fname, platform));
    const std::string leaf = std::string(platform).substr(std::string(platform).rfind('/') + 1);
    // The extension is exchanged, so a leaf such as libx.so becomes libx.dll. Both spellings must
    // lead to the same loaded module.
    const std::string dll = leaf.substr(0, leaf.rfind('.')) + ".dll";
    struct Case { const char* name; const char* want; } cases[] = {
        {nullptr, self},
        {"", self},
        {leaf.c_str(), platform},
        {dll.c_str(), platform},
        {"qvNoSuchModule.dll", nullptr},
        {"/no/such/folder/qvNoSuchModule.so", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        CPWStringBuffer path(u"unchanged");
        uint32_t len = GetModuleFilePath(c.name, path);
        if (c.want) {
            EXPECT_EQ(std::string(c.want), qv::ToUtf8(path.Text()));
            // On success the result is the length of the text in the buffer; zero is kept for
            // failure.
            EXPECT_EQ(path.Length(), len);
        } else {
            EXPECT_EQ(0u, len);
            EXPECT_EQ(u"unchanged", std::u16string(path.Text()));
        }
    }
}

TEST(HelpersTest, ModulePathGuidAndWideCopy) {
    CPWStringBuffer path;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    uint32_t len = GetModuleFilePath(nullptr, path);
    EXPECT_EQ(std::string(self), qv::ToUtf8(path.Text()));
    EXPECT_EQ(path.Length(), len);
    CPWStringBuffer p2;
    // An empty name means the running program, just as null does.
    EXPECT_EQ(len, GetModuleFilePath("", p2));
    EXPECT_EQ(std::string(self), qv::ToUtf8(p2.Text()));

    // The form is 32 upper-case hexadecimal digits in five groups, 36 characters with the hyphens
    // and without braces.
    qv::test::Pattern form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    std::string g1 = NewGuidString(), g2 = NewGuidString();
    EXPECT_TRUE(form.Match(g1)) << g1;
    EXPECT_NE(g1, g2);

    // The input is read as UTF-8: the pairs c3 bc and c3 9f each become one wide character.
    char16_t* w = AnsiToWideDup("gr\xc3\xbc\xc3\x9f");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(u"gr\u00fc\u00df", std::u16string(w));
    // The copy is the caller's and is released with free. Null input gives null, so there is
    // nothing to release then.
    free(w);
    EXPECT_EQ(nullptr, AnsiToWideDup(nullptr));
}

// A container that knows two keys: Media has a text, Empty has an empty one, and another key fails
// with E_FAIL without touching the output. The methods the helper does not need answer E_NOTIMPL
// or report no type information.
class FakeParams final : public qv::ComObject<FakeParams, IICCParametersContainer> {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Set(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT Get(BSTR key, BSTR* value) override {
        std::u16string k(key);
        // The string is allocated for the caller, who has to free it, as is usual for a BSTR
        // handed out by a COM method.
        if (k == u"Media") { *value = SysAllocString(u"Gl\u00e4nzend"); return S_OK; }
        if (k == u"Empty") { *value = SysAllocString(u""); return S_OK; }
        return E_FAIL;
    }
    HRESULT Remove(BSTR) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }

private:
    // A private destructor keeps the object off the stack, so its life is governed by its
    // reference count.
    ~FakeParams() override = default;
};

TEST(HelpersTest, TicketParameter) {
    auto params = FakeParams::Make<IICCParametersContainer>();
    // The old content shows whether the helper clears the output when it fails.
    std::string out = "stale";
    EXPECT_TRUE(GetTicketParameter(params.get(), u"Media", out));
    EXPECT_EQ("Gl\xc3\xa4nzend", out);
    // Get succeeds for this key, yet an empty value counts as no parameter.
    EXPECT_FALSE(GetTicketParameter(params.get(), u"Empty", out));
    EXPECT_EQ("", out);
    out = "stale";
    EXPECT_FALSE(GetTicketParameter(params.get(), u"Absent", out));
    EXPECT_EQ("", out);
    EXPECT_FALSE(GetTicketParameter(nullptr, u"Media", out));
}

}  // namespace

namespace {
// Writes one text below the language key of the given root, creating the key if needed. A null
// name sets the key's default value. A failed assertion leaves this function but not the test that
// called it.
void SetLanguageValue(HKEY root, const char16_t* name, const char16_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, qv::kLanguageKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const std::u16string v(value);
    // The size is in bytes and includes the terminator: it-it has 5 units, so (5 + 1) * 2 = 12.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2));
    RegCloseKey(key);
}
}  // namespace

TEST_F(LoggerTest, TheUsersLanguageComesFromTheUsersHiveThenTheMachinesKey) {
    // The machine's key can hold a value named after the user next to its default value, and this
    // is that name.
    const std::u16string user = qv::LanguageValueName();
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(u"", qv::StoredUserLanguage());
    SetLanguageValue(HKEY_LOCAL_MACHINE, nullptr, u"it-it");
    EXPECT_EQ(u"it-it", qv::StoredUserLanguage());
    EXPECT_EQ(u"it-it", qv::MachineLanguage());
    // The value under the user's name now wins over the default value, which is still it-it.
    SetLanguageValue(HKEY_LOCAL_MACHINE, user.c_str(), u"de-de");
    EXPECT_EQ(u"de-de", qv::StoredUserLanguage());
    // A choice made in a page is the user's own and wins over the installation's.
    ASSERT_TRUE(qv::StoreUserLanguage(u"fr-fr"));
    EXPECT_EQ(u"fr-fr", qv::StoredUserLanguage());
    HKEY key = nullptr;
    // Reading the machine's key directly shows that the user's choice was stored elsewhere and did
    // not overwrite de-de.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, qv::kLanguageKey, 0, KEY_READ, &key));
    char16_t buf[32] = {};
    DWORD size = sizeof buf;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, user.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(std::u16string(u"de-de"), std::u16string(buf));
    RegCloseKey(key);
}
