#include <set>
// The module: registration, class objects, unload and the message texts.
#include "TicketErrors.h"
#include "registry/registry.h"
#include "fs/fs.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

class Module : public TicketTest {};

std::u16string ReadString(HKEY root, const char16_t* key, const char16_t* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<missing>";
    char16_t buf[512] = {};
    DWORD type = 0, size = sizeof(buf);
    LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<missing>";
}

TEST_F(Module, Registration) {
    const char16_t* appid = u"AppID\\{8FE59AC7-A996-4476-93F7-8B4FC8F68541}";
    EXPECT_EQ(u"VanduTicketMgr", ReadString(HKEY_CLASSES_ROOT, appid, nullptr));
    EXPECT_EQ(u"", ReadString(HKEY_CLASSES_ROOT, appid, u"notDllSurrogate"));
    EXPECT_EQ(u"Interactive User", ReadString(HKEY_CLASSES_ROOT, appid, u"notRunAs"));
    EXPECT_EQ(u"<missing>", ReadString(HKEY_CLASSES_ROOT, appid, u"DllSurrogate"));
    struct Class { const char16_t* clsid; const char16_t* progId; const char16_t* name; } classes[] = {
        {u"{AFF2AEEE-9938-419B-81EF-3AABE7D8A1F6}", u"RADIZ.XMLDataUnion", u"XMLDataUnion Class"},
        {u"{A0A2196D-80C8-48EC-AA04-B8F13DBE5CBD}", u"RADIZ.XMLCacheMgr", u"XMLCacheMgr Class"},
        {u"{28FF2827-0307-4244-910F-7AE205411D4A}", u"RADIZ.XMLSimpleAccessor", u"XMLSimpleAccessor Class"},
    };
    for (const Class& c : classes) {
        std::u16string key = std::u16string(u"CLSID\\") + c.clsid;
        EXPECT_EQ(c.name, ReadString(HKEY_CLASSES_ROOT, key.c_str(), nullptr));
        EXPECT_EQ(u"Free", ReadString(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), u"ThreadingModel"));
        EXPECT_EQ(u"{8FE59AC7-A996-4476-93F7-8B4FC8F68541}", ReadString(HKEY_CLASSES_ROOT, key.c_str(), u"AppID"));
        EXPECT_EQ(u"{426E5BB0-6EB8-4260-8897-186F27CDA5F3}", ReadString(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), nullptr));
        HKEY cat = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                               (key + u"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}").c_str(), 0,
                                               KEY_READ, &cat));
        if (cat) RegCloseKey(cat);
        std::u16string cur = std::u16string(c.progId) + u"\\CurVer";
        EXPECT_EQ(std::u16string(c.progId) + u".1", ReadString(HKEY_CLASSES_ROOT, cur.c_str(), nullptr));
    }
}

TEST_F(Module, ClassObjectsAndUnload) {
    HMODULE m = LoadLibraryW(W(qv::test::ModulePath("qvliTickets")).c_str());
    ASSERT_TRUE(m);
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(m, "DllCanUnloadNow"));
    auto getClass = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(m, "DllGetClassObject"));
    ASSERT_TRUE(canUnload && getClass);
    EXPECT_EQ(S_OK, canUnload());
    {
        auto t = NewTicket();
        auto a = NewAccessor();
        EXPECT_EQ(S_FALSE, canUnload());
    }
    EXPECT_EQ(S_OK, canUnload());
    qv::ComPtr<IClassFactory> f;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClass(CLSID_ASIXMLData, IID_IClassFactory, f.put_void()));
    EXPECT_EQ(S_OK, getClass(CLSID_XMLDataUnion, IID_IClassFactory, f.put_void()));
}

// The module's code list: each code is a failure of the module's facility
// with a text of its own, and a failing call hands its text to the caller.
TEST_F(Module, MessageTexts) {
    std::set<HRESULT> seen;
    for (const qv::ErrorText& e : tickets::kErrors) {
        EXPECT_TRUE(FAILED(e.code));
        EXPECT_EQ(0x401, HRESULT_FACILITY(e.code));
        EXPECT_TRUE(seen.insert(e.code).second) << std::hex << e.code;
        std::string text = e.text;
        EXPECT_TRUE(text.size() > 2 && text.ends_with("\r\n")) << text;
    }
    EXPECT_EQ(nullptr, qv::FindErrorText(tickets::kErrors, E_FAIL));

    auto t = NewTicket();  // a ticket holding a document refuses text that is not XML
    t->put_xml(Bstr(u"<r/>"));
    qv::ComPtr<IUnknown> dom;
    ASSERT_EQ(S_OK, t->get_xmldom(dom.put()));
    ASSERT_EQ(XMLTICKET_E_INVALIDXML, t->put_xml(Bstr(u"<broken")));
    qv::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    BSTR desc = nullptr;
    ASSERT_EQ(S_OK, info->GetDescription(&desc));
    EXPECT_EQ(std::string(qv::FindErrorText(tickets::kErrors, XMLTICKET_E_INVALIDXML)), qv::ToUtf8(desc));
    SysFreeString(desc);
}

}  // namespace

namespace {

// With "DllSurrogate" configured, a process other than the surrogate is not
// served in process: it is sent to the hosting process.
QV_CHILD(surrogate_on) {
    if (!RegisterAll()) return 10;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\{8FE59AC7-A996-4476-93F7-8B4FC8F68541}", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 11;
    const char16_t empty[] = u"";
    RegSetValueExW(key, u"DllSurrogate", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
    RegCloseKey(key);
    qv::ComPtr<IXMLDataUnion> t;
    HRESULT hr = t.CoCreateInstance(u"RADIZ.XMLDataUnion", CLSCTX_INPROC_SERVER);
    return FAILED(hr) && !t ? 0 : 12;
}

TEST_F(Module, SurrogateHostingSendsObjectsOutOfProcess) {
    EXPECT_EQ(0, qv::test::RunChild("surrogate_on"));
    // This process read the switch before it was set: still served in process.
    EXPECT_TRUE(NewTicket());
}

}  // namespace
