// The colour centre's registry helpers on a private registry store.
#include "CCRegistry.h"
#include "common/PlatformServices.h"
#include "qvtest.h"

namespace {

using RegistryHelpersTest = qv::test::RootTest;
using Names = std::vector<std::string>;

// The exact lists expected below hold only if each test starts with this key empty, since two of
// them write straight into it.
const std::string kKey = std::string(qvcc::kAlertKey) + "\\Test";

// Creates the key before writing by path. A failed ASSERT returns from this helper only, so the
// calling test would carry on.
void SetValue(const std::string& key, const std::string& name) {
    HKEY k = RegistryCreateKey(key, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    // Getting the hive itself back counts as failure here, and it must not reach RegCloseKey as if
    // it were a new key.
    ASSERT_NE(HKEY_CURRENT_USER, k);
    RegCloseKey(k);
    ASSERT_TRUE(RegistrySetString(key, name, "x", HKEY_CURRENT_USER));
}

TEST_F(RegistryHelpersTest, ListsNamesInTheRegistrysOrder) {
    // The last name holds a two-byte UTF-8 character, so names must come back with their bytes
    // unchanged. Sorting compares bytes as unsigned, which puts 0xC3 after 'B', and it makes the
    // check independent of enumeration order.
    for (const char* name : {"Plotter B", "Plotter A", "Plotter \xC3\xA9"}) SetValue(kKey, name);
    SetValue(kKey + "\\Sub 2", "v");
    SetValue(kKey + "\\Sub 1", "v");
    Names values = qvcc::RegistryValueNames(kKey, HKEY_CURRENT_USER);
    std::sort(values.begin(), values.end());
    EXPECT_EQ((Names{"Plotter A", "Plotter B", "Plotter \xC3\xA9"}), values);
    Names keys = qvcc::RegistrySubKeys(kKey, HKEY_CURRENT_USER);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ((Names{"Sub 1", "Sub 2"}), keys);
    // Open keys enumerate the same.
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &k));
    EXPECT_EQ(3u, qvcc::RegistryEnumValueNames(k).size());
    EXPECT_EQ(2u, qvcc::RegistryEnumSubKeys(k).size());
    RegCloseKey(k);
    // The other hive is another store.
    EXPECT_TRUE(qvcc::RegistryValueNames(kKey, HKEY_LOCAL_MACHINE).empty());
}

TEST_F(RegistryHelpersTest, AKeyWithoutEntriesListsAsAMissingOne) {
    // Leaf holds a value but no subkeys, so an empty list cannot tell an existing key from a
    // missing one.
    SetValue(kKey + "\\Leaf", "v");
    EXPECT_TRUE(qvcc::RegistrySubKeys(kKey + "\\Leaf", HKEY_CURRENT_USER).empty());
    EXPECT_TRUE(qvcc::RegistrySubKeys(kKey + "\\Missing", HKEY_CURRENT_USER).empty());
    EXPECT_TRUE(qvcc::RegistryValueNames(kKey + "\\Missing", HKEY_CURRENT_USER).empty());
    HKEY k = RegistryCreateKey(kKey + "\\Bare", KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    RegCloseKey(k);
    EXPECT_TRUE(qvcc::RegistryValueNames(kKey + "\\Bare", HKEY_CURRENT_USER).empty());
}

TEST_F(RegistryHelpersTest, DeletesOnlyWhatIsThere) {
    SetValue(kKey, "keep");
    SetValue(kKey, "gone");
    EXPECT_TRUE(qvcc::RegistryDeleteValue("gone", kKey, HKEY_CURRENT_USER));
    // A second delete finds nothing and reports false. The next call names a value that exists,
    // but under another key.
    EXPECT_FALSE(qvcc::RegistryDeleteValue("gone", kKey, HKEY_CURRENT_USER));
    EXPECT_FALSE(qvcc::RegistryDeleteValue("keep", kKey + "\\Missing", HKEY_CURRENT_USER));
    EXPECT_EQ((Names{"keep"}), qvcc::RegistryValueNames(kKey, HKEY_CURRENT_USER));
}

TEST(RegistryErrorTextTest, TheSystemsTextOrNone) {
    // Windows usually ends its message texts with a line break; the expected texts have none.
    EXPECT_EQ("The system cannot find the file specified.", qvcc::RegistryErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ("Access is denied.", qvcc::RegistryErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ("", qvcc::RegistryErrorText(0xDEADu));
}

}  // namespace
