// Reading what a module's registration left below HKEY_CLASSES_ROOT, with
// the keys spelled from the declared GUIDs (CLSID_x, APPID_x, LIBID_x of the
// generated interface headers), never from GUID text written by hand.
//
//   qv::test::ExpectClassRegistered({.clsid = &CLSID_merge, .description = u"merge Object",
//                                    .progId = u"RADIZ.xmlmerge.1", .versionIndependent = u"RADIZ.xmlmerge",
//                                    .threading = u"free", .typeLib = &LIBID_XMLMergeLib, .module = "qvliMerge"});
//
// Header only, so any test program can use it.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <optional>
#include <string>
#include "base/strconv.h"
#include "com/com.h"
#include "com/object.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace qv::test {

// A text value below HKEY_CLASSES_ROOT (the default value without a name),
// as registrations leave it; "<none>" when the key or value is missing.
inline std::string ClassesRootText(const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
    char buf[512] = {};
    DWORD size = sizeof buf - 1, type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

// The same as UTF-16 text, none when the key or a REG_SZ value is missing.
inline std::optional<std::u16string> ClassesRootValue(const std::u16string& key, const char16_t* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::u16string> out;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
        DWORD cb = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) == ERROR_SUCCESS) {
            buf.resize(cb / sizeof(char16_t));
            while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
            out = buf;
        }
    }
    RegCloseKey(k);
    return out;
}

inline bool KeyExists(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}
inline bool ClassesRootKeyExists(const std::u16string& key) { return KeyExists(HKEY_CLASSES_ROOT, key.c_str()); }

// Sets a DWORD setting below HKEY_LOCAL_MACHINE (the key made when missing).
inline void SetMachineDword(const char* key, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(k);
}

// Sets a text setting below HKEY_LOCAL_MACHINE (the key made when missing);
// a null name sets the key's default value.
inline void SetMachineText(const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
    RegCloseKey(k);
}

inline void SetMachineText(const char* key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>(value.size() + 1)));
    RegCloseKey(k);
}

// The class factory of a fixture class T (a qv::ComObject of this program).
template <class T>
class FixtureFactory final : public qv::ComObject<FixtureFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return T::CreateInstance(nullptr, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~FixtureFactory() override = default;
};

// Makes the ProgID create objects of the fixture class T in the test's root
// until *cookie is revoked.
template <class T>
void RegisterFixtureClassObject(const char* progId, const GUID& clsid, DWORD* cookie) {
    HKEY k = nullptr;
    const std::string key = std::string("SOFTWARE\\Classes\\") + progId + "\\CLSID";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &k, nullptr));
    OLECHAR text[40] = {};
    ASSERT_LT(0, StringFromGUID2(clsid, text, 40));
    const std::string id = qv::ToUtf8(text);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                            static_cast<DWORD>(id.size() + 1)));
    RegCloseKey(k);
    qv::ComPtr<IClassFactory> factory(new FixtureFactory<T>);
    ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie));
}

// A text value below any root; "<no key>" or "<no value>" when either is missing.
inline std::u16string ReadSz(HKEY root, const char16_t* path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
    char16_t buf[512] = {};
    DWORD cb = sizeof buf - 2, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
}

// "{...}", upper case, as registrations write a GUID.
inline std::u16string GuidText(REFGUID g) {
    char16_t buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return buf;
}
// "CLSID\{...}" and "AppID\{...}".
inline std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + GuidText(clsid); }
inline std::u16string AppIdKey(REFGUID appId) { return u"AppID\\" + GuidText(appId); }

// What a class's registration should say; a part left out is not checked.
struct ClassRegistration {
    const CLSID* clsid = nullptr;
    // The class key's default value, and that of its ProgID keys.
    const char16_t* description = nullptr;
    // Named by the class key, and naming the class by its CLSID key.
    const char16_t* progId = nullptr;
    const char16_t* versionIndependent = nullptr;
    // The version-independent ProgID's CurVer, when it is not progId.
    const char16_t* curVer = nullptr;
    // InprocServer32's ThreadingModel.
    const char16_t* threading = nullptr;
    // The class key's AppID value and its TypeLib key.
    const GUID* appId = nullptr;
    const GUID* typeLib = nullptr;
    // The module whose file InprocServer32 names.
    const char* module = nullptr;
    // The class key has a Programmable key.
    bool programmable = false;
};

// Checks (non-fatally) each part given.
inline void ExpectClassRegistered(const ClassRegistration& r) {
    ASSERT_NE(r.clsid, nullptr);
    const std::u16string clsid = GuidText(*r.clsid), cls = ClassKey(*r.clsid);
    SCOPED_TRACE(ToUtf8(cls));
    if (r.description) {
        EXPECT_EQ(r.description, ClassesRootValue(cls));
    }
    // A ProgID key names the class and carries its description.
    auto progIdKey = [&](const std::u16string& p) {
        EXPECT_EQ(clsid, ClassesRootValue(p + u"\\CLSID")) << ToUtf8(p);
        if (r.description) {
            EXPECT_EQ(r.description, ClassesRootValue(p)) << ToUtf8(p);
        }
    };
    if (r.progId) {
        EXPECT_EQ(r.progId, ClassesRootValue(cls + u"\\ProgID"));
        progIdKey(r.progId);
    }
    if (r.versionIndependent) {
        EXPECT_EQ(r.versionIndependent, ClassesRootValue(cls + u"\\VersionIndependentProgID"));
        progIdKey(r.versionIndependent);
        if (r.curVer || r.progId) {
            EXPECT_EQ(r.curVer ? r.curVer : r.progId, ClassesRootValue(std::u16string(r.versionIndependent) + u"\\CurVer"));
        }
    }
    if (r.threading) {
        EXPECT_EQ(r.threading, ClassesRootValue(cls + u"\\InprocServer32", u"ThreadingModel"));
    }
    if (r.appId) {
        EXPECT_EQ(GuidText(*r.appId), ClassesRootValue(cls, u"AppID"));
    }
    if (r.typeLib) {
        EXPECT_EQ(GuidText(*r.typeLib), ClassesRootValue(cls + u"\\TypeLib"));
    }
    if (r.programmable) {
        EXPECT_TRUE(ClassesRootKeyExists(cls + u"\\Programmable"));
    }
    if (r.module) {
        std::optional<std::u16string> path = ClassesRootValue(cls + u"\\InprocServer32");
        ASSERT_TRUE(path);
        EXPECT_TRUE(std::filesystem::path(ToUtf8(*path)).is_absolute()) << ToUtf8(*path);
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::equivalent(ToUtf8(*path), ModulePath(r.module), ec)) << ToUtf8(*path);
    }
}

// The AppID key's name (its default value) and, given the module, the
// "<module>.DLL" key that names the AppID.
inline void ExpectAppIdRegistered(REFGUID appId, const char16_t* name, const char* module = nullptr) {
    SCOPED_TRACE(ToUtf8(AppIdKey(appId)));
    EXPECT_EQ(name, ClassesRootValue(AppIdKey(appId)));
    if (module) {
        EXPECT_EQ(GuidText(appId), ClassesRootValue(u"AppID\\" + ToUtf16(module) + u".DLL", u"AppID"));
    }
}

}  // namespace qv::test
