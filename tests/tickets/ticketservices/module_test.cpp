#include <set>
// The module: registration, class objects, unload and the message texts.
#include "TicketErrors.h"
#include "registry/registry.h"
#include "fs/fs.h"
#include "registration.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

class Module : public TicketTest {};

TEST_F(Module, Registration) {
    using qv::test::ClassesRootValue;
    qv::test::ExpectAppIdRegistered(APPID_VanduTicketMgr, u"VanduTicketMgr");
    const std::u16string appid = qv::test::AppIdKey(APPID_VanduTicketMgr);
    EXPECT_EQ(u"", ClassesRootValue(appid, u"notDllSurrogate"));
    EXPECT_EQ(u"Interactive User", ClassesRootValue(appid, u"notRunAs"));
    EXPECT_FALSE(ClassesRootValue(appid, u"DllSurrogate"));
    struct Class { const CLSID* clsid; const char16_t* progId; const char16_t* vi; const char16_t* name; } classes[] = {
        {&CLSID_XMLDataUnion, u"RADIZ.XMLDataUnion.1", u"RADIZ.XMLDataUnion", u"XMLDataUnion Class"},
        {&CLSID_XMLCacheMgr, u"RADIZ.XMLCacheMgr.1", u"RADIZ.XMLCacheMgr", u"XMLCacheMgr Class"},
        {&CLSID_XMLSimpleAccessor, u"RADIZ.XMLSimpleAccessor.1", u"RADIZ.XMLSimpleAccessor", u"XMLSimpleAccessor Class"},
    };
    for (const Class& c : classes) {
        qv::test::ExpectClassRegistered({.clsid = c.clsid, .description = c.name, .progId = c.progId, .versionIndependent = c.vi,
                                         .threading = u"Free", .appId = &APPID_VanduTicketMgr, .typeLib = &LIBID_VanduTicketMgr});
        EXPECT_TRUE(qv::test::ClassesRootKeyExists(qv::test::ClassKey(*c.clsid) +
                                                   u"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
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
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, qv::test::AppIdKey(APPID_VanduTicketMgr).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 11;
    const char16_t empty[] = u"";
    RegSetValueExW(key, u"DllSurrogate", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
    RegCloseKey(key);
    qv::ComPtr<IXMLDataUnion> t;
    HRESULT hr = t.CoCreateInstance(VIPROGID_XMLDataUnion, CLSCTX_INPROC_SERVER);
    return FAILED(hr) && !t ? 0 : 12;
}

TEST_F(Module, SurrogateHostingSendsObjectsOutOfProcess) {
    EXPECT_EQ(0, qv::test::RunChild("surrogate_on"));
    // This process read the switch before it was set: still served in process.
    EXPECT_TRUE(NewTicket());
}

}  // namespace
