// The registry handlers by their ProgIDs over a registry of the test's own:
// key paths and their hives, value types and their data, the conditions of
// a write and of a removal, and the keys a fix may never reach.
#include <map>

#include "RegActionsClasses.h"
#include "base/strconv.h"
#include "fix_action.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

using namespace ::handler;
using qv::test::FixParameter;
using qv::test::RunFix;
using Params = std::vector<FixParameter>;

constexpr char16_t kBase[] = u"SOFTWARE\\Corvanne\\Fixes";

bool KeyExists(HKEY hive, const std::u16string& sub) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(hive, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// A value's type and bytes; type -1 when missing.
std::pair<long, std::vector<BYTE>> ValueOf(HKEY hive, const std::u16string& sub, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(hive, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {-1, {}};
    DWORD type = 0, size = 4096;
    std::vector<BYTE> data(size);
    const LONG rc = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return {-1, {}};
    data.resize(size);
    return {static_cast<long>(type), data};
}

void Put(HKEY hive, const std::u16string& sub, const char16_t* name, DWORD type, std::vector<BYTE> data) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(hive, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())));
    RegCloseKey(k);
}

std::vector<BYTE> Sz(std::u16string_view text) {
    std::vector<BYTE> b;
    for (char16_t c : text) b.insert(b.end(), {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)});
    b.insert(b.end(), {0, 0});
    return b;
}

// Every key and value below a hive, as lines, to see that nothing changed.
void Dump(HKEY key, const std::u16string& path, std::map<std::u16string, std::vector<BYTE>>& out) {
    out[path];
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD n = 512, type = 0, size = 8192;
        std::vector<BYTE> data(size);
        if (RegEnumValueW(key, i, name, &n, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        data.resize(size);
        data.push_back(static_cast<BYTE>(type));
        out[path + u"|" + name] = data;
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD n = 512;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        Dump(sub, path + u"\\" + name, out);
        RegCloseKey(sub);
    }
}

std::map<std::u16string, std::vector<BYTE>> Everything() {
    std::map<std::u16string, std::vector<BYTE>> all;
    Dump(HKEY_LOCAL_MACHINE, u"HKLM", all);
    Dump(HKEY_CURRENT_USER, u"HKCU", all);
    Dump(HKEY_CLASSES_ROOT, u"HKCR", all);
    return all;
}

class RegActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        Put(HKEY_CURRENT_USER, kBase, u"Text", REG_SZ, Sz(u"old"));
    }
};

TEST_F(RegActionsTest, EveryHandlerIsRegisteredAsTheEngineFindsIt) {
    qv::test::ExpectHandlersRegistered({{&CLSID_AHMakeRegKey, PROGID_AHMakeRegKey, VIPROGID_AHMakeRegKey, u"AHMakeRegKey Class"},
                                        {&CLSID_AHSetRegValue, PROGID_AHSetRegValue, VIPROGID_AHSetRegValue, u"AHSetRegValue Class"},
                                        {&CLSID_AHRemoveRegEntry, PROGID_AHRemoveRegEntry, VIPROGID_AHRemoveRegEntry, u"AHRemoveRegEntry Class"}},
                                       APPID_ActionsRegistry, u"ActionsRegistry", LIBID_RegActionsLib, "qvpsRegActions");
}

TEST_F(RegActionsTest, MakeRegKeyTakesEveryValueAndEveryHiveSpelling) {
    EXPECT_EQ(S_OK, RunFix(u"MakeRegKey", Params{{u"Key", {u"hklm/SOFTWARE/Corvanne/Test"}}}));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Test"));
    EXPECT_EQ(S_OK, RunFix(u"MakeRegKey", Params{{u"Key", {u"\\HKEY_CURRENT_USER\\Software\\corvanne\\A\\\\B\\"}}}));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"SOFTWARE\\Corvanne\\A\\B"));
    // A bad value does not stop the others; the last failure is the answer.
    EXPECT_EQ(kBadParameter, RunFix(u"MakeRegKey", Params{{u"Key", {u"HKCU\\Software\\Corvanne\\One", u"HKXY\\Software\\Corvanne\\Two",
                                                                     u"HKCU\\Software\\Corvanne\\Three"}}}));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Corvanne\\One"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Corvanne\\Three"));
    EXPECT_EQ(E_INVALIDARG, RunFix(u"MakeRegKey", Params{{u"Key", {u""}}}));
    EXPECT_EQ(kMissingParameter, RunFix(u"MakeRegKey", Params{{u"Other", {u"HKCU\\Software\\Corvanne"}}}));
}

TEST_F(RegActionsTest, KeysOutsideTheAllowedPrefixesAreNeverTouched) {
    Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", u"Keep", REG_SZ, Sz(u"keep"));
    Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", u"", REG_SZ, Sz(u"x"));
    const char16_t folders[] = u"/tmp/fixes\0\0";
    Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Aurnell", u"FixFolders", REG_MULTI_SZ,
        std::vector<BYTE>(reinterpret_cast<const BYTE*>(folders), reinterpret_cast<const BYTE*>(folders) + sizeof folders - 2));
    const auto before = Everything();
    const std::u16string paths[] = {
        u"HKLM", u"HKLM\\", u"HKCU/", u"\\HKCU", u"HKEY_LOCAL_MACHINE\\SOFTWARE", u"HKLM\\SOFTWARE\\Other",
        u"HKLM\\SOFTWARE\\CorvanneX\\Y", u"HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32",
        u"HKEY_CLASSES_ROOT\\Fix", u"HKLM\\SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}",
        u"hkcu/software/classes/Fix", u"HKU\\.DEFAULT\\Software\\Corvanne", u"HKCC\\Software\\Corvanne",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(qv::ToUtf8(path));
        EXPECT_EQ(kAccessDenied, RunFix(u"MakeRegKey", Params{{u"Key", {path + u"\\New"}}}));
        EXPECT_EQ(kAccessDenied, RunFix(u"MakeRegKey", Params{{u"Key", {path}}}));
        EXPECT_EQ(kAccessDenied, RunFix(u"SetRegValue", Params{{u"Key", {path}}, {u"Name", {u"Keep"}}, {u"Data", {u"changed"}},
                                                              {u"IfKeyExists", {u"False"}}, {u"IfNameExists", {u"False"}}}));
        EXPECT_EQ(kAccessDenied, RunFix(u"RemoveRegEntry", Params{{u"Key", {path}}, {u"IfKeyIsEmpty", {u"False"}}}));
        EXPECT_EQ(kAccessDenied, RunFix(u"RemoveRegEntry", Params{{u"Key", {path}}, {u"Name", {u"Keep"}}}));
    }
    // The setting that bounds fixes is not theirs to widen or remove.
    const std::u16string setting = u"HKLM\\SOFTWARE\\Corvanne\\Aurnell";
    const Params bounds[] = {
        {{u"Key", {setting}}, {u"Name", {u"FixFolders"}}, {u"Type", {u"REG_MULTI_SZ"}}, {u"Data", {u"/"}}, {u"IfNameExists", {u"False"}}},
        {{u"Key", {u"hklm/software/corvanne/aurnell"}}, {u"Name", {u"fixkeys"}}, {u"Data", {u"HKLM\\SOFTWARE"}}, {u"IfNameExists", {u"False"}}},
    };
    for (const auto& p : bounds) EXPECT_EQ(kAccessDenied, RunFix(u"SetRegValue", p));
    for (const auto* path : {u"HKLM\\SOFTWARE\\Corvanne", u"HKLM\\SOFTWARE\\Corvanne\\Aurnell"})
        EXPECT_EQ(kAccessDenied, RunFix(u"RemoveRegEntry", Params{{u"Key", {path}}, {u"IfKeyIsEmpty", {u"False"}}}));
    EXPECT_EQ(kAccessDenied, RunFix(u"RemoveRegEntry", Params{{u"Key", {setting}}, {u"Name", {u"FixFolders"}}}));
    for (const auto* path : {u"HKXX\\Software\\Corvanne", u"Software\\Corvanne", u""})
        EXPECT_EQ(kBadParameter, RunFix(u"RemoveRegEntry", Params{{u"Key", {path}}, {u"IfKeyIsEmpty", {u"False"}}}));
    EXPECT_EQ(before, Everything());
}

TEST_F(RegActionsTest, SetRegValueWritesEachTypeAsTheRegistryHoldsIt) {
    const std::u16string key = std::u16string(u"HKCU\\") + kBase;
    struct Case {
        std::u16string type;
        std::vector<std::u16string> data;
        HRESULT hr;
        long stored;
        std::vector<BYTE> bytes;
    } cases[] = {
        {u"REG_SZ", {u"Plotara"}, S_OK, 1, Sz(u"Plotara")},
        {u"reg_expand_sz", {u"%TEMP%"}, S_OK, 2, Sz(u"%TEMP%")},
        {u"REG_MULTI_SZ", {u"a", u"bc"}, S_OK, 7, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
        {u"reg_dword", {u"12abc"}, S_OK, 4, {12, 0, 0, 0}},
        {u"REG_DWORD", {u"-2"}, S_OK, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
        {u"REG_DWORD", {u"abc"}, S_OK, 4, {0, 0, 0, 0}},
        {u"REG_DWORD_BIG_ENDIAN", {u"258"}, S_OK, 5, {2, 1, 0, 0}},
        {u"REG_QWORD", {u"-5000000000"}, S_OK, 11, {0x00, 0x0E, 0xFA, 0xD5, 0xFE, 0xFF, 0xFF, 0xFF}},
        {u"REG_BINARY", {u"01 a0 ff"}, S_OK, 3, {0x01, 0xA0, 0xFF}},
        {u"REG_BINARY", {u"0a"}, S_OK, 3, {0x0A}},
        {u"REG_NONE", {u""}, S_OK, 0, {}},
        {u"REG_BINARY", {u"0A"}, E_FAIL, -1, {}},
        {u"REG_BINARY", {u"01-02"}, E_FAIL, -1, {}},
        {u"REG_BINARY", {u"0g"}, E_FAIL, -1, {}},
        {u"REG_BINARY", {std::u16string(2048 * 3 - 1, u'0')}, E_FAIL, -1, {}},
        {u"REG_SZ", {}, E_FAIL, -1, {}},
        {u"REG_SZ", {std::u16string(1100, u'x')}, E_FAIL, -1, {}},
        {u"REG_TEXT", {u"x"}, kBadParameter, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.type));
        EXPECT_EQ(c.hr, RunFix(u"SetRegValue", Params{{u"Key", {key}}, {u"Name", {u"V"}}, {u"Type", {c.type}}, {u"Data", c.data},
                                                      {u"IfNameExists", {u"false"}}}));
        const auto got = ValueOf(HKEY_CURRENT_USER, kBase, u"V");
        EXPECT_EQ(c.stored, got.first);
        if (c.stored >= 0) {
            EXPECT_EQ(c.bytes, got.second);
        }
        RunFix(u"RemoveRegEntry", Params{{u"Key", {key}}, {u"Name", {u"V"}}});
    }
}

TEST_F(RegActionsTest, SetRegValueHonoursItsConditions) {
    const std::u16string key = std::u16string(u"HKCU\\") + kBase;
    Put(HKEY_CURRENT_USER, kBase, u"Count", REG_DWORD, {1, 0, 0, 0});
    struct Case {
        Params params;
        HRESULT hr;
    } cases[] = {
        // The defaults: key and value must exist, with the same type.
        {{{u"Key", {key}}, {u"Name", {u"Text"}}, {u"Data", {u"new"}}}, S_OK},
        {{{u"Key", {key + u"\\Missing"}}, {u"Name", {u"Text"}}, {u"Data", {u"new"}}}, kRegistry0},
        {{{u"Key", {key}}, {u"Name", {u"Missing"}}, {u"Data", {u"new"}}}, kRegistry0 + 1},
        {{{u"Key", {key}}, {u"Name", {u"Count"}}, {u"Data", {u"new"}}}, kRegistry0 + 2},
        {{{u"Key", {key}}, {u"Name", {u"Count"}}, {u"Data", {u"new"}}, {u"IfTypeMatches", {u"FALSE"}}}, S_OK},
        {{{u"Key", {key + u"\\Made"}}, {u"Name", {u"N"}}, {u"Data", {u"x"}}, {u"IfKeyExists", {u"False"}},
          {u"IfNameExists", {u"False"}}},
         S_OK},
        {{{u"Key", {key}}, {u"Name", {u"Text"}}, {u"Data", {u"x"}}, {u"IfKeyExists", {u"yes"}}}, kBadParameter},
        {{{u"Key", {key}}, {u"Data", {u"x"}}}, kMissingParameter},
        {{{u"Key", {key}}, {u"Name", {u"Text"}}}, kMissingParameter},
        {{{u"Name", {u"Text"}}, {u"Data", {u"x"}}}, kMissingParameter},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].hr, RunFix(u"SetRegValue", cases[i].params));
    }
    EXPECT_EQ(Sz(u"new"), ValueOf(HKEY_CURRENT_USER, kBase, u"Text").second);
    EXPECT_EQ(1, ValueOf(HKEY_CURRENT_USER, kBase, u"Count").first);
    EXPECT_EQ(Sz(u"x"), ValueOf(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Made", u"N").second);
}

TEST_F(RegActionsTest, RemoveRegEntryDeletesAValueAnEmptyKeyOrAWholeTree) {
    const std::u16string key = std::u16string(u"HKCU\\") + kBase;
    Put(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Tree\\Deep", u"X", REG_SZ, Sz(u"x"));
    Put(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Tree", u"Y", REG_SZ, Sz(u"y"));
    EXPECT_EQ(kRegistry0 + 1, RunFix(u"RemoveRegEntry", Params{{u"Key", {key}}, {u"Name", {u"Missing"}}}));
    EXPECT_EQ(S_OK, RunFix(u"RemoveRegEntry", Params{{u"Key", {key}}, {u"Name", {u"Text"}}}));
    EXPECT_EQ(-1, ValueOf(HKEY_CURRENT_USER, kBase, u"Text").first);
    EXPECT_EQ(kRegistry0, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Missing"}}}));
    // A key with a value stays, unless the whole tree is asked for.
    EXPECT_EQ(kRegistry0 + 3, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Tree"}}}));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Tree\\Deep"));
    EXPECT_EQ(kBadParameter, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Tree"}}, {u"IfKeyIsEmpty", {u"maybe"}}}));
    EXPECT_EQ(S_OK, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Tree"}}, {u"IfKeyIsEmpty", {u"false"}}}));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Tree"));
    // An empty key goes; one with subkeys cannot.
    Put(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Parent\\Child", u"X", REG_SZ, Sz(u"x"));
    EXPECT_EQ(kBadParameter, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Parent"}}}));
    EXPECT_EQ(S_OK, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Parent\\Child"}}, {u"Name", {u"X"}}}));
    EXPECT_EQ(S_OK, RunFix(u"RemoveRegEntry", Params{{u"Key", {key + u"\\Parent\\Child"}}}));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::u16string(kBase) + u"\\Parent\\Child"));
}

TEST_F(RegActionsTest, ArgumentsAreCheckedFirst) {
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"dizorazu.ahsetregvalue", &clsid));
    EXPECT_EQ(CLSID_AHSetRegValue, clsid);
    qv::ComPtr<IActionTypeHandler> h;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AHMakeRegKey, nullptr, CLSCTX_ALL, IID_IActionTypeHandler, h.put_void()));
    auto action = qv::test::FixAction({{u"Key", {u"HKCU\\Software\\Corvanne\\Arg"}}});
    auto solution = qv::test::FixSolution();
    BSTR app = SysAllocString(u"QvApp"), empty = SysAllocString(u"");
    EXPECT_EQ(E_POINTER, h->Execute(nullptr, nullptr, action.get(), solution.get()));
    EXPECT_EQ(E_POINTER, h->Execute(app, nullptr, nullptr, solution.get()));
    EXPECT_EQ(E_POINTER, h->Execute(app, nullptr, action.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, h->Execute(empty, nullptr, action.get(), solution.get()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Corvanne\\Arg"));
    SysFreeString(app);
    SysFreeString(empty);
}

}  // namespace
