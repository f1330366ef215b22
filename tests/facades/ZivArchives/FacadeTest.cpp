// The archive facades as pages reach them: by name through IDispatch, with
// the facades' own identities, numbering and registration, and the inner
// components' results passed through unchanged.
#include <filesystem>
#include "IZivArchives.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "script.h"
#include "registry/registry.h"

namespace {

using qv::Bstr;

// A script's view of an object: members by name, arguments as variants.
class Script {
public:
    explicit Script(IUnknown* obj) { obj->QueryInterface(IID_IDispatch, disp_.put_void()); }
    DISPID Id(const char16_t* name) {
        std::u16string n = name;
        LPOLESTR names[] = {n.data()};
        DISPID id = DISPID_UNKNOWN;
        last_ = disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        return id;
    }
    // Calls name with text (VT_BSTR) or number (VT_UI4) arguments in call order.
    HRESULT Call(const char16_t* name, std::vector<qv::Variant*> args, VARIANT* result = nullptr, WORD kind = DISPATCH_METHOD) {
        std::vector<VARIANT> vars;
        for (qv::Variant* a : args) vars.push_back(a->v);
        qv::Variant ignored;
        return qv::test::ScriptCallOn(disp_.get(), name, std::move(vars), result ? result : ignored.put(), kind);
    }
    IDispatch* get() { return disp_.get(); }

private:
    qv::ComPtr<IDispatch> disp_;
    HRESULT last_ = S_OK;
};

qv::Variant* Text(const std::u16string& s) {
    static std::vector<std::unique_ptr<qv::Variant>> keep;
    keep.push_back(std::make_unique<qv::Variant>(s));
    return keep.back().get();
}
qv::Variant* Number(ULONG n) {
    static std::vector<std::unique_ptr<qv::Variant>> keep;
    keep.push_back(std::make_unique<qv::Variant>());
    keep.back()->v.vt = VT_UI4;
    keep.back()->v.ulVal = n;
    return keep.back().get();
}

class FacadeTest : public qv::test::ComTest {
protected:
    template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
        qv::ComPtr<I> p;
        EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
        return p;
    }
};

TEST_F(FacadeTest, Registration) {
    qv::test::ExpectAppIdRegistered(APPID_ZIVArchiveManager, u"ZIVArchiveManager", "qvliZivArchives");
    struct Row {
        const CLSID* clsid;
        const char16_t *progId, *vi, *desc;
    } rows[] = {
        {&CLSID_ArchiveManager, u"RADIZ.ZIVArchiveManager.1", u"RADIZ.ZIVArchiveManager", u"ArchiveManager Class"},
        {&CLSID_SecureArchiveManager, u"RADIZ.ZIVSecureArchiveManager.1", u"RADIZ.ZIVSecureArchiveManager",
         u"SecureArchiveManager Class"},
    };
    for (const Row& r : rows)
        qv::test::ExpectClassRegistered({.clsid = r.clsid, .description = r.desc, .progId = r.progId, .versionIndependent = r.vi,
                                         .threading = u"Apartment", .appId = &APPID_ZIVArchiveManager,
                                         .typeLib = &LIBID_ZIVArchivesLib, .module = "qvliZivArchives", .programmable = true});
    ASSERT_TRUE(qv::test::UnregisterModule("qvliZivArchives"));
    for (const Row& r : rows) {
        EXPECT_FALSE(qv::test::ClassesRootKeyExists(qv::test::ClassKey(*r.clsid)));
        EXPECT_FALSE(qv::test::ClassesRootKeyExists(r.vi));
    }
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(qv::test::AppIdKey(APPID_ZIVArchiveManager)));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"AppID\\qvliZivArchives.DLL"));
}

TEST_F(FacadeTest, ZipFacadeByName) {
    auto zip = Make<IArchiveManager>(u"RADIZ.ZIVArchiveManager");
    ASSERT_TRUE(zip);
    Script s(zip.get());
    // The facade's own numbering: one less than the inner interface's.
    EXPECT_EQ(0, s.Id(u"OpenArchive"));
    EXPECT_EQ(6, s.Id(u"ExtractStream"));
    EXPECT_EQ(10, s.Id(u"GetFileInfoItem"));
    std::string path = root() + "/page.zip";
    ASSERT_EQ(S_OK, s.Call(u"NewArchive", {Text(qv::ToUtf16(path))}));
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"index.html"), Text(u"<html/>")}));
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"img\\a.png"), Text(u"PNG"), Number(0x5A2E6B3D), Text(u"pic")}));
    qv::Variant r;
    ASSERT_EQ(S_OK, s.Call(u"GetFileCount", {}, r.put()));
    EXPECT_EQ(2, r.v.lVal);
    ASSERT_EQ(S_OK, s.Call(u"FindFirstArchiveFile", {}, r.put()));
    EXPECT_EQ(u"index.html", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"FindNextArchiveFile", {}, r.put()));
    EXPECT_EQ(u"img\\a.png", std::u16string(r.v.bstrVal));
    EXPECT_EQ(S_FALSE, s.Call(u"FindNextArchiveFile", {}, r.put()));
    ASSERT_EQ(S_OK, s.Call(u"GetFileInfoItem", {Text(u"IMG/A.PNG"), Number(1)}, r.put()));
    EXPECT_EQ(0x5A2E6B3Du, r.v.ulVal);
    ASSERT_EQ(S_OK, s.Call(u"GetFileInfoItem", {Text(u"img/a.png"), Number(5)}, r.put()));
    EXPECT_EQ(u"pic", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"ExtractStream", {Text(u"index.html")}, r.put()));
    EXPECT_EQ(14u, SysStringByteLen(r.v.bstrVal));
    // The inner component's failure reaches the caller unchanged.
    EXPECT_EQ(E_FAIL, s.Call(u"OpenArchive", {Text(qv::ToUtf16(root() + "/missing.zip"))}));
    EXPECT_EQ(E_FAIL, s.Call(u"ExtractStream", {Text(u"index.html")}, r.put()));
    // Only its own interface and IDispatch.
    qv::ComPtr<IZipArchive> inner;
    EXPECT_EQ(E_NOINTERFACE, zip.As(inner));
}

TEST_F(FacadeTest, SecureFacadeByName) {
    auto sec = Make<ISecureArchiveManager>(u"RADIZ.ZIVSecureArchiveManager");
    ASSERT_TRUE(sec);
    Script s(sec.get());
    std::string path = root() + "/user.zip";
    ASSERT_EQ(S_OK, s.Call(u"archive", {Text(qv::ToUtf16(path))}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, s.Call(u"authorizationToken", {Text(u"token")}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"UserInstanceGuid.txt"), Text(u"{guid}"), Number(1)}));
    qv::Variant r;
    ASSERT_EQ(S_OK, s.Call(u"GetStream", {Text(u"userinstanceguid.txt"), Number(1)}, r.put()));
    EXPECT_EQ(u"{guid}", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"GetEntryCount", {}, r.put()));
    EXPECT_EQ(2, r.v.lVal);
    ASSERT_EQ(S_OK, s.Call(u"FirstFileId", {}, r.put()));
    EXPECT_EQ(u"UserInstanceGuid.txt", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"archive", {}, r.put(), DISPATCH_PROPERTYGET));
    EXPECT_EQ(qv::ToUtf16(path), std::u16string(r.v.bstrVal));
    // ClearCache is 14 here and 15 on the inner component.
    EXPECT_EQ(14, s.Id(u"ClearCache"));
    EXPECT_EQ(S_OK, s.Call(u"ClearCache", {}));
    auto inner = Make<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
    Script si(inner.get());
    EXPECT_EQ(15, si.Id(u"ClearCache"));
    EXPECT_EQ(13, s.Id(u"cachesize"));
    EXPECT_EQ(E_INVALIDARG, s.Call(u"cachesize", {Number(65)}, nullptr, DISPATCH_PROPERTYPUT));
    // The lock is not there, neither by name nor by interface.
    for (const char16_t* n : {u"LockArchive", u"UnlockArchive"}) EXPECT_EQ(DISPID_UNKNOWN, s.Id(n));
    EXPECT_EQ(DISP_E_UNKNOWNNAME, s.Call(u"LockArchive", {Number(1000)}));
    for (DISPID id : {15, 16, 17}) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND, s.get()->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    }
    qv::ComPtr<ISecuredArchive> asInner;
    EXPECT_EQ(E_NOINTERFACE, sec.As(asInner));
    // Another object with a wrong token: the inner failure, unchanged.
    auto other = Make<ISecureArchiveManager>(u"RADIZ.ZIVSecureArchiveManager");
    Script o(other.get());
    ASSERT_EQ(S_OK, o.Call(u"archive", {Text(qv::ToUtf16(path))}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, o.Call(u"authorizationToken", {Text(u"wrong")}, nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(E_FAIL, o.Call(u"GetStream", {Text(u"UserInstanceGuid.txt"), Number(1)}, r.put()));
    EXPECT_EQ(S_FALSE, o.Call(u"GetEntryCount", {}, r.put()));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FacadeTest, NoFacadeWithoutItsInnerComponent) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    std::u16string v = qv::ToUtf16("file," + root() + "/ziv.log,1");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"RADIZ.ZIV", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                            static_cast<DWORD>((v.size() + 1) * 2)));
    RegCloseKey(k);
    ASSERT_TRUE(qv::test::UnregisterModule("qvliArchives"));
    qv::ComPtr<IUnknown> direct;
    HRESULT expected = PlatformServices::CreateInstance(u"RADIZ.SecuredArchiveMgr", nullptr, IID_ISecuredArchive, direct.put_void());
    ASSERT_TRUE(FAILED(expected));
    qv::ComPtr<ISecureArchiveManager> sec;
    EXPECT_EQ(expected, sec.CoCreateInstance(u"RADIZ.ZIVSecureArchiveManager", CLSCTX_INPROC_SERVER));
    EXPECT_FALSE(sec);
    qv::ComPtr<IArchiveManager> zip;
    EXPECT_TRUE(FAILED(zip.CoCreateInstance(u"RADIZ.ZIVArchiveManager", CLSCTX_INPROC_SERVER)));
    std::string log = qv::test::ReadFile(root() + "/ziv.log");
    EXPECT_NE(std::string::npos, log.find("SecureArchiveManager::Constructor: Error creating VanduSecuredArchMgr reference.")) << log;
    EXPECT_NE(std::string::npos, log.find("ArchiveManager::Constructor: Error creating QVZipFile reference.")) << log;
}

TEST_F(FacadeTest, Aggregation) {
    // An outer object owns the facade: the facade's unknown is the outer's inner one.
    struct Outer final : IUnknown {
        std::atomic<long> refs{1};
        qv::ComPtr<IUnknown> inner;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SecureArchiveManager, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.inner.put_void()));
    qv::ComPtr<ISecureArchiveManager> sec;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_ISecureArchiveManager, sec.put_void()));
    qv::ComPtr<IUnknown> back;
    ASSERT_EQ(S_OK, sec->QueryInterface(IID_IUnknown, back.put_void()));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), back.get());
    ULONG n = 0;
    EXPECT_EQ(S_OK, sec->get_cachesize(&n));
    EXPECT_EQ(32u, n);
    back = nullptr;
    sec = nullptr;
    outer.inner = nullptr;
}

}  // namespace
