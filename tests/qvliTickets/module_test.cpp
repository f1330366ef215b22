// The module: registration, class objects, unload and the message texts.
#include "TicketErrors.h"
#include "registry/registry.h"
#include "fs/fs.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

// Checks the ticket module from the outside: what registration leaves in the registry, what its
// exported functions answer, which text belongs to each error code, and whether a process is
// served in process. ReadString supplies the registry checks, while the export test calls the
// entry points by name, as COM would. The hosting test runs its main part in a child process,
// because the module keeps the hosting switch it first read for the life of a process.
class Module : public TicketTest {};

// Returns "<missing>" for an absent key or value, so that a value that is present but empty can be
// told from none at all. A null value name reads the key's default value. The buffer holds 1024
// bytes; a longer value fails the query and also reads as "<missing>".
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
    // COM looks for the exact names DllSurrogate and RunAs, so the entries with the "not" prefix
    // are present without taking effect.
    EXPECT_EQ(u"", ReadString(HKEY_CLASSES_ROOT, appid, u"notDllSurrogate"));
    EXPECT_EQ(u"Interactive User", ReadString(HKEY_CLASSES_ROOT, appid, u"notRunAs"));
    // This value must stay absent after registration: its presence is the switch that surrogate_on
    // sets to turn off in-process service.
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
        // The category is a bare key, so opening it is the whole check; ReadString would report a
        // key without a default value as "<missing>".
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                               (key + u"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}").c_str(), 0,
                                               KEY_READ, &cat));
        if (cat) RegCloseKey(cat);
        // CurVer leads from the version-independent ProgID to the current one, for example from
        // RADIZ.XMLCacheMgr to RADIZ.XMLCacheMgr.1.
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
    // The answer follows the live objects: S_OK with none, S_FALSE while t and a exist, and S_OK
    // again once the inner block has released both. An object that leaked a reference would fail
    // the last check.
    EXPECT_EQ(S_OK, canUnload());
    {
        auto t = NewTicket();
        auto a = NewAccessor();
        EXPECT_EQ(S_FALSE, canUnload());
    }
    EXPECT_EQ(S_OK, canUnload());
    qv::ComPtr<IClassFactory> f;
    // A class the module doesn't serve is refused with the specific COM code, not a general
    // failure. The factory requests come after the unload checks, so a factory held in f can't
    // affect them.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClass(CLSID_ASIXMLData, IID_IClassFactory, f.put_void()));
    EXPECT_EQ(S_OK, getClass(CLSID_XMLDataUnion, IID_IClassFactory, f.put_void()));
}

TEST_F(Module, MessageTexts) {
    struct Case { HRESULT code; const char* text; } cases[] = {
        {XMLTICKET_E_NOPARSER, "Unable to load XML parser.\r\n"},
        {XMLTICKET_E_INVALIDXML, "Unable to load XML into XML parser - invalid XML or file path.\r\n"},
        {XMLTICKET_E_INVALIDFILEID, "Specified file id is invalid or does not exist.\r\n"},
        {XMLTICKET_E_INVALIDXPATH, "Invalid XPath expression.\r\n"},
        {XMLTICKET_E_NONODE, "The XPath expression does not specify an XML node in the document.\r\n"},
        {XMLTICKET_E_INVALIDTYPE, "Invalid XML data type.\r\n"},
        {XMLTICKET_E_READONLY, "Save failed - XML data is read only.\r\n"},
        {XMLTICKET_E_EXTERNALREFS, "XML document has relative external references.\r\n"},
        {XMLTICKET_E_NOTLOADED, "No XML data is currently loaded in accessor.\r\n"},
        {XMLTICKET_E_INVALIDSPEC, "Invalid XML specifier i.e. invalid file path or not well formed XML.\r\n"},
        {XMLTICKET_E_NODATAUNION, "Unable to instantiate XMLDataUnion Object.\r\n"},
        {XMLTICKET_E_BADNODETYPE, "The XML node selected is not an element/attribute type.\r\n"},
        {XMLTICKET_E_BADTRANSFORM, "The XML transform file is invalid or fails to load in XML parser.\r\n"},
        {XMLTICKET_E_TRANSFORMFAILED, "The XML transform threw an exception.\r\n"},
    };
    for (const Case& c : cases) {
        // Stops at the first code without a text, before the comparison. The comparison covers the
        // closing "\r\n" too, which is part of each message.
        ASSERT_TRUE(qv::FindErrorText(tickets::kErrors, c.code));
        EXPECT_STREQ(c.text, qv::FindErrorText(tickets::kErrors, c.code));
        // The facility is bits 16 to 28. A code such as 0x84010001 gives 0x8401 & 0x1FFF = 0x401,
        // and its top bit makes it a failure.
        EXPECT_EQ(0x401, HRESULT_FACILITY(c.code));
        EXPECT_TRUE(FAILED(c.code));
    }
    // An unknown code gives null, not a substitute text, so a caller has to test the result.
    EXPECT_EQ(nullptr, qv::FindErrorText(tickets::kErrors, E_FAIL));
}

}  // namespace

namespace {

// With "DllSurrogate" configured, a process other than the surrogate is not
// served in process: it is sent to the hosting process.
QV_CHILD(surrogate_on) {
    // Registration creates the AppID key opened next. Exit codes 10, 11 and 12 tell the parent
    // which step failed; 0 means that creation was refused as expected.
    if (!RegisterAll()) return 10;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\{8FE59AC7-A996-4476-93F7-8B4FC8F68541}", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 11;
    const char16_t empty[] = u"";
    // Has to be set before the first creation in this process. The size is in bytes and includes
    // the terminator.
    RegSetValueExW(key, u"DllSurrogate", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
    RegCloseKey(key);
    qv::ComPtr<IXMLDataUnion> t;
    // Asks for an in-process server only, so when the module declines there is no other server to
    // fall back on and the call must fail with t still null.
    HRESULT hr = t.CoCreateInstance(u"RADIZ.XMLDataUnion", CLSCTX_INPROC_SERVER);
    return FAILED(hr) && !t ? 0 : 12;
}

TEST_F(Module, SurrogateHostingSendsObjectsOutOfProcess) {
    EXPECT_EQ(0, qv::test::RunChild("surrogate_on"));
    // This process read the switch before it was set: still served in process.
    EXPECT_TRUE(NewTicket());
}

}  // namespace
