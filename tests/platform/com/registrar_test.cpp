// The registration script runner on its own.
#include <gtest/gtest.h>
#include <string>
#include "com/module.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "registration.h"

namespace {

using qv::test::KeyExists;
using qv::test::ReadSz;

std::u16string LastErrorText() {
    IErrorInfo* ei = nullptr;
    if (GetErrorInfo(0, &ei) != S_OK) return {};
    BSTR d = nullptr;
    ei->GetDescription(&d);
    std::u16string s = d ? d : u"";
    SysFreeString(d);
    ei->Release();
    return s;
}

class Registrar : public qv::test::RootTest {};

TEST_F(Registrar, ValuesQuotesAndReplacements) {
    const char16_t* script = uR"(
HKEY_CURRENT_USER {
  NoRemove Software {
    'Test Key'=s 'top'
    {
      val "Dq" = s "say ""hi"""
      val Hex = d '0xFFFFFFFF'
      val Neg = d '-1'
      val Bin = b '00FF10'
      val Path = s '%DIR%\%FILE%'
      val Pct = s '%%NAME%%'
      Sub{val X=s 'y'}
      {01234567-89AB-CDEF-0123-456789ABCDEF} = s 'guid named'
    }
  }
}
)";
    std::map<std::u16string, std::u16string> repl{{u"DIR", u"C:\\Prog"}, {u"file", u"a'b.dll"}};
    HRESULT hr = qv::RunRegistrationScript(script, true, repl);
    std::u16string why = FAILED(hr) ? LastErrorText() : u"";
    ASSERT_EQ(hr, S_OK) << std::string(why.begin(), why.end());
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key", nullptr), u"top");
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key", u"Dq"), u"say \"hi\"");
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key", u"Path"), u"C:\\Prog\\a'b.dll");  // a replaced quote stays text
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key", u"Pct"), u"%NAME%");
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key\\Sub", u"X"), u"y");
    EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, u"Software\\Test Key\\{01234567-89AB-CDEF-0123-456789ABCDEF}", nullptr), u"guid named");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test Key", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD v = 0, cb = sizeof v, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"Hex", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_EQ(RegQueryValueExW(k, u"Neg", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    BYTE bin[8] = {};
    cb = sizeof bin;
    ASSERT_EQ(RegQueryValueExW(k, u"Bin", nullptr, &type, bin, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(bin[1], 0xFF);
    RegCloseKey(k);

    ASSERT_EQ(qv::RunRegistrationScript(script, false, repl), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Test Key"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
}

TEST_F(Registrar, DeleteForceRemoveAndSharedKeys) {
    ASSERT_EQ(qv::RunRegistrationScript(uR"(HKLM { Old { Child = s 'x' } Shared { Mine = s '1' } })", true, {}), S_OK);
    ASSERT_EQ(qv::RunRegistrationScript(uR"(HKLM { Shared { Theirs = s '2' } })", true, {}), S_OK);
    const char16_t* script = uR"(HKLM { Delete Old  Shared { Mine = s '1' } ForceRemove Fresh { val A = s 'a' } })";
    ASSERT_EQ(qv::RunRegistrationScript(script, true, {}), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Old"));
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, u"Fresh", u"A"), u"a");
    ASSERT_EQ(qv::RunRegistrationScript(script, false, {}), S_OK);
    // A plain key still holding another's keys stays; only what the script named goes.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Shared\\Theirs"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Shared\\Mine"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Fresh"));
    // Unregistering twice, or what was never there, is fine.
    EXPECT_EQ(qv::RunRegistrationScript(script, false, {}), S_OK);
}

TEST_F(Registrar, BadScriptsChangeNothingAndSayWhy) {
    struct C { const char16_t* script; const char16_t* says; } cases[] = {
        {u"HKXX { A }", u"line 2: unknown root key 'HKXX'"},
        {u"HKLM {\n A {\n val B = s 'x'\n", u"line 5: missing '}' after key 'A'"},
        {u"HKLM { A = q 'x' }", u"unknown value type 'q'"},
        {u"HKLM { A { val N = d 'twelve' } }", u"bad number 'twelve'"},
        {u"HKLM { A { val N = d '4294967296' } }", u"bad number '4294967296'"},
        {u"HKLM { A = s 'unterminated }", u"unterminated quoted text"},
        {u"HKLM { A = s '%NOPE%' }", u"unknown replacement %NOPE%"},
        {u"HKLM { val A = s 'x' }", u"a value cannot stand directly below a root key"},
        {u"HKLM { A { val B s 'x' } }", u"expected '=' after the value name"},
        {u"HKLM { A { val B = b '0' } }", u"odd number of digits"},
    };
    for (const auto& c : cases) {
        // A first block that would be written if parsing did not come first.
        std::u16string s = u"HKCU { Written { } }\n";
        s += c.script;
        HRESULT hr = qv::RunRegistrationScript(s.c_str(), true, {});
        EXPECT_EQ(hr, DISP_E_EXCEPTION);
        std::u16string why = LastErrorText();
        EXPECT_NE(why.find(c.says), std::u16string::npos) << std::string(why.begin(), why.end());
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Written"));
    }
    EXPECT_EQ(qv::RunRegistrationScript(nullptr, true, {}), E_INVALIDARG);
    EXPECT_EQ(qv::RunRegistrationScript(u"", true, {}), S_OK);
}

TEST_F(Registrar, ClassEntriesAndModulePath) {
    constexpr GUID g = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000C1");
    qv::ClassEntry e{&g, u"QvTest.Entry.1", u"QvTest.Entry", u"Entry Class", qv::Threading::Apartment, nullptr};
    ASSERT_EQ(qv::RegisterClassEntry(e, u"/opt/x/Entry.so", true), S_OK);
    EXPECT_EQ(ReadSz(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000C1}\\InprocServer32", nullptr), u"/opt/x/Entry.so");
    EXPECT_EQ(ReadSz(HKEY_CLASSES_ROOT, u"QvTest.Entry", nullptr), u"Entry Class");
    CLSID c;
    ASSERT_EQ(CLSIDFromProgID(u"QvTest.Entry", &c), S_OK);
    EXPECT_EQ(c, g);

    // A ProgID taken over by another class since is not removed with this one.
    constexpr GUID g2 = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000C2");
    qv::ClassEntry e2{&g2, u"QvTest.Entry.2", u"QvTest.Entry", u"Entry Class", qv::Threading::Apartment, nullptr};
    ASSERT_EQ(qv::RegisterClassEntry(e2, u"/opt/x/Entry.so", true), S_OK);
    ASSERT_EQ(qv::RegisterClassEntry(e, u"/opt/x/Entry.so", false), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Entry.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000C1}"));
    ASSERT_EQ(CLSIDFromProgID(u"QvTest.Entry", &c), S_OK);
    EXPECT_EQ(c, g2);

    // A version-independent ProgID that only has CurVer still resolves.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"QvTest.OnlyCurVer\\CurVer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    const char16_t cur[] = u"QvTest.Entry.2";
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(cur), sizeof cur);
    RegCloseKey(k);
    ASSERT_EQ(CLSIDFromProgID(u"qvtest.onlycurver", &c), S_OK);
    EXPECT_EQ(c, g2);

    std::u16string self = qv::ModulePathOf(reinterpret_cast<const void*>(&CoCreateInstance));
    EXPECT_NE(self.find(u"qvplatform.so"), std::u16string::npos);
    EXPECT_EQ(self[0], u'/');
}

TEST_F(Registrar, ThreadingModelText) {
    constexpr GUID g = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000C3");
    const char16_t* key = u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000C3}\\InprocServer32";
    const struct {
        qv::Threading model;
        const char16_t* text;
    } cases[] = {{qv::Threading::Apartment, u"Apartment"},
                 {qv::Threading::Free, u"Free"},
                 {qv::Threading::Both, u"Both"},
                 {qv::Threading::FreeLowerCase, u"free"}};
    for (const auto& c : cases) {
        qv::ClassEntry e{.clsid = &g, .progId = nullptr, .viProgId = nullptr, .description = u"Entry Class",
                         .threading = c.model, .create = nullptr};
        ASSERT_EQ(qv::RegisterClassEntry(e, u"/opt/x/Entry.so", true), S_OK);
        EXPECT_EQ(ReadSz(HKEY_CLASSES_ROOT, key, u"ThreadingModel"), c.text);
        ASSERT_EQ(qv::RegisterClassEntry(e, u"/opt/x/Entry.so", false), S_OK);
    }
    // A value outside the enumeration writes nothing.
    qv::ClassEntry bad{.clsid = &g, .progId = nullptr, .viProgId = nullptr, .description = u"Entry Class",
                       .threading = static_cast<qv::Threading>(0), .create = nullptr};
    EXPECT_EQ(qv::RegisterClassEntry(bad, u"/opt/x/Entry.so", true), E_INVALIDARG);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000C3}"));
}

}  // namespace
