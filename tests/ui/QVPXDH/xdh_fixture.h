// The handlers' tests: a root of their own with the user's language in the
// registry, stores made with the zip tool, and the catalogue's plain class.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/strconv.h"
#include "comtest.h"
#include "proc/proc.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "text.h"

namespace xt {

namespace sfs = std::filesystem;
using qv::test::U8;
using qv::test::W;

inline std::string Shell(const std::string& cmd) {
    int code = -1;
    std::string out = qv::test::RunCommand(cmd, &code);
    EXPECT_EQ(0, code) << cmd << "\n" << out;
    return out;
}

class XdhTest : public qv::test::ComTest {
protected:
    // The logon user's language under the Lang key.
    void SetLanguage(const std::u16string& lang) {
        char16_t name[261] = {};
        DWORD n = 261;
        ASSERT_TRUE(GetUserNameW(name, &n));
        std::u16string user = qv::LowerAscii(std::u16string(name));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        RegSetValueExW(key, user.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(lang.c_str()),
                       static_cast<DWORD>((lang.size() + 1) * 2));
        RegCloseKey(key);
    }
    // Writes files below a folder of the root and zips them into <name>.zip beside it.
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        std::string dir = root() + "/src-" + name;
        for (const auto& [rel, text] : files) EXPECT_TRUE(qv::test::WriteFile(dir + "/" + rel, text));
        std::string zip = root() + "/" + name + ".zip";
        sfs::create_directories(sfs::path(zip).parent_path());
        Shell("cd '" + dir + "' && zip -qr '" + zip + "' .");
        return zip;
    }
};

// A catalogue file's text.
inline std::string Catalog(const std::string& catId, const std::string& lang, const std::string& strings) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<StringCatalog catID='" + catId + "'><Lang langID='" + lang + "'>" + strings +
           "</Lang></StringCatalog>";
}

}  // namespace xt
