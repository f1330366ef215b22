// The registry calls within one process: types and sizes, enumeration,
// names, deletion and the merged classes view.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvtest.h"
#include "registry/registry.h"

namespace {

class RegistryTest : public qv::test::RootTest {};

HKEY Create(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
    return k;
}

LONG Open(HKEY root, const char16_t* path, HKEY* k, REGSAM sam = KEY_ALL_ACCESS) { return RegOpenKeyExW(root, path, 0, sam, k); }

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string W(const std::u16string& s, bool terminator = true) {
    return Bytes(s.c_str(), (s.size() + (terminator ? 1 : 0)) * 2);
}

// ASCII text as a wide string.
std::u16string U(const char* s) {
    std::u16string out;
    while (*s) out += static_cast<char16_t>(*s++);
    return out;
}

struct TypeCase {
    const char* what;
    DWORD type;
    std::string data;  // as written with the W form
};

TEST_F(RegistryTest, TypesKeepTheirBytesAndSizes) {
    const uint32_t dw = 0x12345678;
    const uint64_t qw = 0x1122334455667788ull;
    const std::vector<TypeCase> cases = {
        {"sz", REG_SZ, W(u"hello")},
        {"sz without terminator", REG_SZ, W(u"abc", false)},
        {"empty sz", REG_SZ, W(u"")},
        {"expand", REG_EXPAND_SZ, W(u"%HOME%\\x")},
        {"multi", REG_MULTI_SZ, W(std::u16string(u"a\0bc\0", 5))},
        {"dword", REG_DWORD, Bytes(&dw, 4)},
        {"qword", REG_QWORD, Bytes(&qw, 8)},
        {"binary", REG_BINARY, std::string("\x00\x01\xff\x7f", 4)},
        {"empty binary", REG_BINARY, std::string()},
        {"none", REG_NONE, std::string("zz")},
        {"odd type", 0x1234, std::string("q")},
    };
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Types");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string name = U(c.what);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name.c_str(), 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()), (DWORD)c.data.size()));
        DWORD type = 99, cb = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &cb));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data.size(), cb);
        std::vector<BYTE> buf(c.data.size() + 8, 0xEE);
        cb = (DWORD)buf.size();
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, name.c_str(), nullptr, &type, buf.data(), &cb));
        EXPECT_EQ(c.data, Bytes(buf.data(), cb));
        if (!c.data.empty()) {
            cb = (DWORD)c.data.size() - 1;
            EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(k, name.c_str(), nullptr, &type, buf.data(), &cb));
            EXPECT_EQ(c.data.size(), cb);
        }
    }
    RegCloseKey(k);
}

TEST_F(RegistryTest, AnsiFormsConvertStrings) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Ansi");
    const char text[] = "Gr\xC3\xBC\xC3\x9F" "e";  // 5 characters, 7 bytes
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
    // Stored as UTF-16 with the terminator.
    DWORD type = 0, cb = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"s", nullptr, &type, nullptr, &cb));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(6u * 2, cb);
    // Read back in UTF-8: bytes of the text and terminator.
    cb = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "s", nullptr, &type, nullptr, &cb));
    EXPECT_EQ(sizeof text, cb);
    char small[4];
    cb = sizeof small;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(k, "s", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb));
    EXPECT_EQ(sizeof text, cb);
    char buf[32];
    cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "s", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb));
    EXPECT_EQ(std::string(text, sizeof text), std::string(buf, cb));
    // A W string read through the A form, and a DWORD untouched by it.
    const std::u16string w = u"\u00C4rger";
    RegSetValueExW(k, u"w", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(w.c_str()), (DWORD)(w.size() + 1) * 2);
    cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "W", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    EXPECT_EQ(std::string("\xC3\x84rger", 7), std::string(buf, cb));
    DWORD dw = 7;
    RegSetValueExA(k, "d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
    cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "d", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb));
    EXPECT_EQ(4u, cb);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DefaultValueIsTheEmptyName) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Default");
    const std::u16string v = u"dflt";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), 10));
    char16_t buf[16];
    DWORD cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb));
    EXPECT_EQ(v, std::u16string(buf));
    char16_t name[8];
    DWORD cch = 8;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, cch);
    RegCloseKey(k);
}

TEST_F(RegistryTest, ErrorCodes) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Errors");
    DWORD cb = 4, dw = 1;
    BYTE buf[4];
    DWORD reserved = 0;
    RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(k, u"missing", nullptr, nullptr, buf, &cb));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(k, u"v", &reserved, nullptr, buf, &cb));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(k, u"v", nullptr, nullptr, buf, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(reinterpret_cast<HKEY>(0x4321), u"v", nullptr, nullptr, buf, &cb));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(nullptr, u"v", nullptr, nullptr, buf, &cb));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(0x4321)));
    HKEY sub = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(k, u"nope", &sub));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Open(k, u"x", nullptr));
    // A leading backslash is refused (but for the classes root), trailing ones are ignored.
    EXPECT_EQ(ERROR_BAD_PATHNAME, Open(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Errors", &sub));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Errors\\\\", &sub));
    RegCloseKey(sub);
    HKEY c = Create(HKEY_CLASSES_ROOT, u"Leading");
    RegCloseKey(c);
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"\\Leading", &sub));
    RegCloseKey(sub);
    HKEY made = nullptr;
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr));
    // Access: a key opened for reading refuses writes.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Errors", &sub, KEY_READ));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(sub, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(sub, u"v", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(sub);
    // Disposition.
    DWORD disp = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, u"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, &disp));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
    RegCloseKey(made);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, u"NEW", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, &disp));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
    RegCloseKey(made);
    RegCloseKey(k);
}

// The names an enumeration call gives for index 0, 1, ... up to its end.
template <class Enum>
std::vector<std::u16string> Names(Enum next) {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD cch = 256;
        LONG rc = next(i, name, &cch);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(ERROR_SUCCESS, rc);
        if (rc != ERROR_SUCCESS) break;
        EXPECT_EQ(std::u16string(name).size(), cch);
        out.emplace_back(name);
    }
    return out;
}

std::vector<std::u16string> SubKeys(HKEY k) {
    return Names([k](DWORD i, char16_t* name, DWORD* cch) {
        return RegEnumKeyExW(k, i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::u16string> ValueNames(HKEY k) {
    return Names([k](DWORD i, char16_t* name, DWORD* cch) {
        return RegEnumValueW(k, i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
}

void SetSz(HKEY k, const char16_t* name, const std::u16string& v) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), (DWORD)(v.size() + 1) * 2));
}
std::u16string GetSz(HKEY k, const char16_t* name, LONG* rcOut = nullptr) {
    char16_t buf[256] = {};
    DWORD cb = sizeof buf - 2;
    LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
    if (rcOut) *rcOut = rc;
    return rc == ERROR_SUCCESS ? std::u16string(buf) : std::u16string();
}

TEST_F(RegistryTest, EnumerationAndKeyInfo) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Enum");
    for (const char16_t* n : {u"zeta", u"Alpha", u"beta", u"Gamma"}) RegCloseKey(Create(k, n));
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"Gamma", u"zeta"}), SubKeys(k));
    SetSz(k, u"second", u"2");
    SetSz(k, u"First", u"1");
    SetSz(k, u"a-much-longer-name", u"three");
    SetSz(k, u"second", u"22");  // overwriting keeps the place
    EXPECT_EQ((std::vector<std::u16string>{u"second", u"First", u"a-much-longer-name"}), ValueNames(k));
    // Small buffers.
    char16_t name[4];
    DWORD cch = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    char16_t exact[6];
    cch = 6;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(k, 0, exact, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, cch);
    char16_t vname[32];
    DWORD vcch = 32, cb = 2;
    BYTE data[2];
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(k, 0, vname, &vcch, nullptr, nullptr, data, &cb));
    EXPECT_EQ(6u, cb);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(k, 3, vname, &vcch, nullptr, nullptr, nullptr, nullptr));
    DWORD subKeys, maxSub, values, maxName, maxData;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData, nullptr, nullptr));
    EXPECT_EQ(4u, subKeys);
    EXPECT_EQ(5u, maxSub);
    EXPECT_EQ(3u, values);
    EXPECT_EQ(18u, maxName);
    EXPECT_EQ(12u, maxData);
    // The A form enumerates in UTF-8.
    char aname[8];
    DWORD acch = sizeof aname;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(k, 3, aname, &acch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("zeta", aname);
    EXPECT_EQ(4u, acch);
    RegCloseKey(k);
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepCaseAndMayHoldSlashes) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\MixedCase");
    SetSz(k, u"ValueName", u"x");
    RegCloseKey(k);
    for (const char16_t* spelling : {u"software\\corvanne\\mixedcase", u"SOFTWARE\\CORVANNE\\MIXEDCASE", u"Software\\cORVANNE\\mIXEDcASE"}) {
        HKEY o = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, spelling, &o));
        EXPECT_EQ(u"x", GetSz(o, u"VALUENAME"));
        RegCloseKey(o);
    }
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne", &parent));
    EXPECT_EQ(std::vector<std::u16string>{u"MixedCase"}, SubKeys(parent));
    // Beyond ASCII.
    RegCloseKey(Create(parent, u"\u00C4rger\u0416"));
    HKEY o = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, Open(parent, u"\u00E4rger\u0436", &o));
    RegCloseKey(o);
    // "/" is part of a name, not a separator.
    HKEY slash = Create(parent, u"QV/b+Plotara");
    SetSz(slash, u"a/b", u"slash");
    RegCloseKey(slash);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(parent, u"QV", &o));
    ASSERT_EQ(ERROR_SUCCESS, Open(parent, u"qv/B+plotara", &o));
    EXPECT_EQ(u"slash", GetSz(o, u"A/B"));
    RegCloseKey(o);
    EXPECT_EQ((std::vector<std::u16string>{u"\u00C4rger\u0416", u"MixedCase", u"QV/b+Plotara"}).size(), SubKeys(parent).size());
    // Setting a value under another spelling replaces it and keeps the first spelling.
    ASSERT_EQ(ERROR_SUCCESS, Open(parent, u"MixedCase", &o));
    SetSz(o, u"VALUENAME", u"y");
    EXPECT_EQ(std::vector<std::u16string>{u"ValueName"}, ValueNames(o));
    EXPECT_EQ(u"y", GetSz(o, u"valuename"));
    RegCloseKey(o);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, DeleteRules) {
    HKEY t = Create(HKEY_CURRENT_USER, u"Software\\Del");
    for (const char16_t* n : {u"B\\C\\D", u"BC", u"B C", u"B]", u"Leaf"}) RegCloseKey(Create(t, n));
    HKEY b = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(t, u"B", &b));
    SetSz(b, u"v", u"1");
    // A key with subkeys stays.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(t, u"B"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(t, u"Missing"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(t, u"leaf"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(t, u"Leaf"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
    // A tree goes with its values; keys that only share a prefix stay.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(t, u"B"));
    EXPECT_EQ((std::vector<std::u16string>{u"B C", u"BC", u"B]"}), SubKeys(t));
    // The handle to a deleted key says so.
    LONG rc = 0;
    GetSz(b, u"v", &rc);
    EXPECT_EQ(ERROR_KEY_DELETED, rc);
    DWORD dw = 1;
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(b, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4));
    HKEY o = nullptr;
    EXPECT_EQ(ERROR_KEY_DELETED, Open(b, u"C", &o));
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(b, u"again", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &o, nullptr));
    char16_t name[16];
    DWORD cch = 16;
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(b, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(b));
    // A re-created key is a new key.
    RegCloseKey(Create(t, u"B"));
    // Values.
    SetSz(t, u"gone", u"x");
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(t, u"GONE"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(t, u"gone"));
    // RegDeleteTree without a subkey empties the key and keeps it.
    SetSz(t, u"stay?", u"no");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(t, nullptr));
    EXPECT_TRUE(SubKeys(t).empty());
    EXPECT_TRUE(ValueNames(t).empty());
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Del", &o));
    RegCloseKey(o);
    // The A forms.
    RegCloseKey(Create(t, u"x\\y"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(t, "x"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(t, "X"));
    RegCloseKey(t);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
    HKEY m = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Thing");
    HKEY u = Create(HKEY_CURRENT_USER, u"Software\\Classes\\Thing");
    SetSz(m, u"both", u"machine");
    SetSz(u, u"both", u"user");
    SetSz(m, u"machineOnly", u"m");
    RegCloseKey(Create(m, u"Shared"));
    RegCloseKey(Create(u, u"shared"));
    RegCloseKey(Create(m, u"M"));
    RegCloseKey(Create(u, u"U"));
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly"));
    HKEY c = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"thing", &c));
    EXPECT_EQ(u"user", GetSz(c, u"both"));
    EXPECT_EQ(u"m", GetSz(c, u"machineonly"));
    EXPECT_EQ((std::vector<std::u16string>{u"M", u"shared", u"U"}), SubKeys(c));
    EXPECT_EQ((std::vector<std::u16string>{u"both", u"machineOnly"}), ValueNames(c));
    // Values written through the view go to the user's key when it has one.
    SetSz(c, u"written", u"w");
    EXPECT_EQ(u"w", GetSz(u, u"written"));
    LONG rc;
    GetSz(m, u"written", &rc);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    RegCloseKey(c);
    // New keys go to the machine.
    HKEY n = Create(HKEY_CLASSES_ROOT, u"Fresh\\Sub");
    SetSz(n, u"v", u"1");
    RegCloseKey(n);
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Fresh\\Sub", &n));
    EXPECT_EQ(u"1", GetSz(n, u"v"));
    RegCloseKey(n);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, u"Software\\Classes\\Fresh", &n));
    // The user's own classes show too, and deleting through the view removes the key from it.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"UserOnly", &n));
    RegCloseKey(n);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Thing"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CLASSES_ROOT, u"Thing", &n));
    RegCloseKey(m);
    RegCloseKey(u);
}

TEST_F(RegistryTest, UsersShowTheCurrentUser) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Mine");
    SetSz(k, u"v", u"mine");
    RegCloseKey(k);
    std::vector<std::u16string> users = SubKeys(HKEY_USERS);
    ASSERT_EQ(2u, users.size());
    std::u16string me = users[0] == u".DEFAULT" ? users[1] : users[0];
    EXPECT_TRUE(users[0] == u".DEFAULT" || users[1] == u".DEFAULT");
    HKEY o = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, (me + u"\\Software\\Mine").c_str(), &o));
    EXPECT_EQ(u"mine", GetSz(o, u"v"));
    RegCloseKey(o);
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, u".DEFAULT", &o));
    EXPECT_TRUE(SubKeys(o).empty());
    RegCloseKey(o);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_USERS, u"nobody-else", &o));
    // The current configuration is a part of the machine's hive.
    HKEY cc = Create(HKEY_CURRENT_CONFIG, u"Settings");
    RegCloseKey(cc);
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Settings", &o));
    RegCloseKey(o);
    // Only this machine's registry can be reached.
    HKEY remote = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &remote));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, remote);
    RegCloseKey(remote);
    EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistryW(u"\\\\elsewhere.invalid", HKEY_LOCAL_MACHINE, &remote));
}

TEST_F(RegistryTest, GetValueTerminatesExpandsAndFilters) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Get");
    const char16_t raw[3] = {u'a', u'b', u'c'};
    RegSetValueExW(k, u"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), 6);
    setenv("QV_REG_TEST_VAR", "expanded", 1);
    const std::u16string ex = u"<%QV_REG_TEST_VAR%>";
    RegSetValueExW(k, u"ex", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(ex.c_str()), (DWORD)(ex.size() + 1) * 2);
    DWORD dw = 5;
    RegSetValueExW(k, u"dw", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4);
    RegCloseKey(k);
    char16_t buf[64];
    DWORD cb = sizeof buf, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"unterminated", RRF_RT_REG_SZ, &type, buf, &cb));
    EXPECT_EQ(8u, cb);
    EXPECT_EQ(u"abc", std::u16string(buf));
    cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"ex", RRF_RT_REG_SZ, &type, buf, &cb));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(u"<expanded>", std::u16string(buf));
    cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"ex", RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &cb));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    EXPECT_EQ(ex, std::u16string(buf));
    cb = sizeof buf;
    EXPECT_EQ(1630, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"dw", RRF_RT_REG_SZ, &type, buf, &cb));
    DWORD out = 0;
    cb = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"dw", RRF_RT_REG_DWORD, &type, &out, &cb));
    EXPECT_EQ(5u, out);
    cb = 2;
    EXPECT_EQ(ERROR_MORE_DATA, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"unterminated", RRF_RT_REG_SZ, &type, buf, &cb));
    EXPECT_EQ(8u, cb);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Nope", u"x", RRF_RT_ANY, &type, buf, &cb));
}

TEST_F(RegistryTest, TheFolderFollowsQvRoot) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here");
    RegCloseKey(k);
    EXPECT_FALSE(qv::test::ReadFile(root() + "/registry/machine.db").empty());
    {
        qv::test::ScopedRoot other;
        HKEY o = nullptr;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here", &o));
    }
    HKEY o = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here", &o));
    RegCloseKey(o);
}

size_t OpenFiles() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every test has a registry of its own; the databases of finished ones must not stay open.
TEST_F(RegistryTest, ManyRootsInTurnDoNotPileUpOpenFiles) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Warm"));
    size_t before = OpenFiles();
    for (int i = 0; i < 40; ++i) {
        qv::test::ScopedRoot r;
        HKEY a = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Turn");
        HKEY b = Create(HKEY_CLASSES_ROOT, u"Turn");
        SetSz(a, u"v", u"1");
        EXPECT_EQ(u"1", GetSz(a, u"v"));
        RegCloseKey(a);
        RegCloseKey(b);
    }
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Warm", &k));
    RegCloseKey(k);
    EXPECT_LT(OpenFiles(), before + 12);
}

}  // namespace
