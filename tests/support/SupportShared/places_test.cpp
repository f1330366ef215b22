// Where fixes may change things, with the installation's defaults in a
// fresh root and with the machine setting: paths that climb, links below an
// allowed folder, roots and home that are never removed whole, and registry
// keys outside the product's, at hive roots or in the classes tree.
#include <sys/stat.h>
#include <unistd.h>

#include "AllowedPlaces.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {
using namespace qv::support::places;

class PlacesTest : public qv::test::RootTest {};

TEST_F(PlacesTest, PathsAreCheckedLexicallyAndWithoutFollowingLinks) {
    const std::string data = qv::fs::LocalAppDataFolder();
    const std::string tmp = qv::fs::TempFolder();
    std::string c;
    ASSERT_TRUE(Canonical(data, c));
    // By its text a path under this link lies in an allowed folder, but it leads to /etc; the
    // table refuses both the link and what is behind it.
    ASSERT_EQ(0, symlink("/etc", (data + "/etc-link").c_str()));
    ASSERT_EQ(0, mkdir((data + "/tools").c_str(), 0700));
    // A path need not exist: tools/new/deeper/file is allowed though tools alone was made. Doubled
    // slashes and single dots are ignored, while two climbs from tools leave the allowed folder.
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {data + "/tools/fix.bin", true},
        {data + "//tools/./fix.bin", true},
        {data + "/tools/new/deeper/file", true},
        {data + "/tools/../../" + qv::fs::NativePath("x"), false},
        {data + "/etc-link/passwd", false},
        {data + "/etc-link", false},
        {tmp + "/payload.zip", true},
        {"/etc/passwd", false},
        {"relative/path", false},
        {"/../etc", false},
        {"", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(k.allowed, !Allowed(k.path).empty());
    }
    EXPECT_TRUE(Protected("/"));
    // An allowed folder may be changed below but is itself protected; its subfolder tools is not.
    EXPECT_TRUE(Protected(c));
    std::string home;
    ASSERT_TRUE(Canonical(qv::fs::HomeFolder(), home));
    EXPECT_TRUE(Protected(home));
    EXPECT_FALSE(Protected(c + "/tools"));
}

TEST_F(PlacesTest, TheMachineSettingReplacesTheDefaults) {
    const std::string only = MakeDir("only");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    const std::u16string folders = qv::ToUtf16(only) + u'\0' + u'\0';
    // A REG_MULTI_SZ ends each string with a null and the list with another, hence two for a list
    // of one. The size is given in bytes: 20 characters of this key plus 2 nulls make 22 units, 44
    // bytes.
    const std::u16string keys = std::u16string(u"HKCU\\SOFTWARE\\QvTest") + u'\0' + u'\0';
    RegSetValueExW(key, u"FixFolders", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(folders.data()),
                   static_cast<DWORD>(folders.size() * 2));
    RegSetValueExW(key, u"FixKeys", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(keys.data()),
                   static_cast<DWORD>(keys.size() * 2));
    RegCloseKey(key);
    EXPECT_FALSE(Allowed(only + "/a").empty());
    // The temp folder is allowed by default, as the test above shows; with the setting in place it
    // no longer is.
    EXPECT_TRUE(Allowed(qv::fs::TempFolder() + "/a").empty());
    // The setting says HKCU and SOFTWARE: short and long hive names match, and letter case does
    // not count.
    EXPECT_TRUE(KeyAllowed(u"HKEY_CURRENT_USER\\Software\\QvTest\\Sub"));
    EXPECT_FALSE(KeyAllowed(u"HKLM\\SOFTWARE\\Corvanne\\Aurnell"));
}

TEST_F(PlacesTest, KeysOnlyBelowTheProductsOwn) {
    // The product's own key is allowed too, not just keys below it, and doubled or trailing
    // backslashes change nothing. Names are compared whole, so a longer one that merely begins
    // alike is refused, as are the classes tree and a key without a hive.
    const struct {
        const char16_t* key;
        bool allowed;
    } cases[] = {
        {u"HKLM\\SOFTWARE\\Corvanne\\Aurnell\\Fixes", true},
        {u"HKEY_CURRENT_USER\\Software\\corvanne\\Tessaly", true},
        {u"HKLM\\SOFTWARE\\Corvanne", true},
        {u"HKLM\\SOFTWARE\\Corvanne\\\\Aurnell\\", true},
        {u"HKLM\\SOFTWARE\\CorvanneEvil", false},
        {u"HKLM\\SOFTWARE", false},
        {u"HKLM", false},
        {u"HKLM\\", false},
        {u"HKEY_CLASSES_ROOT\\CLSID", false},
        {u"HKCR\\Corvanne", false},
        {u"HKLM\\SOFTWARE\\Classes\\CLSID", false},
        {u"HKCU\\Software\\Classes", false},
        {u"HKEY_USERS\\.DEFAULT\\SOFTWARE\\Corvanne", false},
        {u"SOFTWARE\\Corvanne", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(qv::ToUtf8(k.key));
        EXPECT_EQ(k.allowed, KeyAllowed(k.key));
    }
}
}  // namespace
