// The device list "ZEZOD.DSODevices" by name, as a page drives it: devices
// created, updated and deleted with their documents in a folder user
// archive, read through the "Device" record set as the binding reads it, a
// second real process following the first, 500 devices, and printers-folder
// discovery that fails.
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include "IArchives.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "SimpleProvider.h"
#include "base/strconv.h"
#include "com/object.h"
#include "common/ComText.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "script.h"
#include "ui/ui.h"

namespace {

using qv::ComPtr;
using qv::test::W;

const char kTemplate[] = "<Device><Config><Setting id='speed' value='1'/></Config></Device>";
const char16_t kUserToken[] = u"user-token-of-the-test";
const char16_t kPlotter[] =
    u"<Device model='Plotara T1200' name='Plot A' portid='IP_10.0.0.5' serviceuri='http://10.0.0.5/svc' address='10.0.0.5'/>";

void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        usleep(2000);
    } while (std::chrono::steady_clock::now() < end);
}
bool PumpUntil(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(5);
    }
    return true;
}

// Records the events it is called for: DISPID_VALUE as a script function, or
// the event's DISPID as a connection-point sink.
class Recorder final : public qv::ComObject<Recorder, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        std::u16string device;
        if (p && p->cArgs == 1 && p->rgvarg[0].vt == VT_DISPATCH && p->rgvarg[0].pdispVal) {
            ComPtr<IDOMFXObject> o;
            p->rgvarg[0].pdispVal->QueryInterface(IID_IDOMFXObject, o.put_void());
            qv::Bstr i;
            if (o) o->get_Id(i.put());
            device = i.str();
        }
        calls.push_back(std::to_string(id) + ":" + qv::ToUtf8(device));
        return S_OK;
    }
    std::vector<std::string> calls;

private:
    ~Recorder() override = default;
};

VARIANT Borrow(IUnknown* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    return v;
}
VARIANT Text(const std::u16string& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s.c_str());
    return v;
}

// A device list over the configuration folder (templates) and the user folder
// (device documents), in a document of its own.
struct DeviceList {
    ComPtr<IDOMFXObject> doc;
    ComPtr<IDSODevices> list;
    HRESULT parsed = E_FAIL;

    DeviceList(const std::string& config, const std::string& user, const std::u16string& xml) {
        ComPtr<IDOMFXDocument> d;
        if (FAILED(CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, d.put_void()))) return;
        doc = d.As<IDOMFXObject>();
        doc->put_ModuleLoader(Loader(u"FILE:///" + W(config)).get());
        if (FAILED(list.CoCreateInstance(VIPROGID_DSODevices, CLSCTX_INPROC_SERVER))) return;
        ComPtr<IDOMFXObject> o = list.As<IDOMFXObject>();
        o->put_OwnerDocument(doc.get());
        ComPtr<IDOMFXModuleLoader> users = UserLoader(user);
        qv::Variant modules(u"<Modules><Module id='Device' progid='ZEZOD.DeviceManager'/></Modules>"), none;
        users->ParseXML(modules.v, none.v);
        VARIANT x = Text(xml), nothing;
        VariantInit(&nothing);
        parsed = o->ParseXML(x, nullptr, Borrow(users.get()), nothing);
        VariantClear(&x);
    }
    ~DeviceList() {
        if (list) list.As<IDOMFXObject>()->RemoveAll();
        if (doc) doc->RemoveAll();
    }
    static ComPtr<IDOMFXModuleLoader> UserLoader(const std::string& user) {
        ComPtr<IDOMFXModuleLoader> l = Loader(u"QVPUSAM:///" + W(user));
        if (l) l->put_AccessToken(qv::Bstr(kUserToken), VARIANT_FALSE);
        return l;
    }
    static ComPtr<IDOMFXModuleLoader> Loader(const std::u16string& root) {
        ComPtr<IDOMFXModuleLoader> l;
        CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void());
        if (l) l->put_RootPath(qv::Bstr(root));
        return l;
    }
    // The record set "Device" as the binding gets it.
    ComPtr<OLEDBSimpleProvider> Rows() {
        qv::test::Script s(list.get());
        HRESULT hr = E_FAIL;
        ComPtr<IUnknown> member = s.Object(u"msDataSourceObject", qv::test::Args().Text(u"Device"), &hr);
        return member ? member.As<OLEDBSimpleProvider>() : ComPtr<OLEDBSimpleProvider>();
    }
    ULONG Count() {
        ULONG n = 0;
        list.As<IDOMFXObject>()->get_Count(&n);
        return n;
    }
    // "count:name,name" of the children.
    std::string Summary() {
        std::string s = std::to_string(Count()) + ":";
        ULONG n = Count();
        for (ULONG i = 0; i < n; ++i) {
            VARIANT at;
            VariantInit(&at);
            at.vt = VT_I4;
            at.lVal = static_cast<LONG>(i);
            ComPtr<IDOMFXObject> c;
            list.As<IDOMFXObject>()->Item(at, nullptr, c.put());
            qv::Variant name;
            if (c) c->GetAttribute(qv::Bstr(u"name"), 0, name.put());
            s += (i ? "," : "") + (name.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(name.v.bstrVal)) : std::string("?"));
        }
        return s;
    }
};

class DevicesTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        config_ = MakeDir("config");
        user_ = MakeDir("user") + "/user.zip";
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(user_))));
        ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(kUserToken)));
        ASSERT_EQ(S_OK, s->AddStream(qv::Bstr(u"UserInstanceGuid.txt"), qv::Bstr(u"{00000000-0000-0000-0000-000000000001}"), 1));
        ASSERT_TRUE(qv::test::WriteFile(config_ + "/DeviceConfigBase.xml", kTemplate));
    }
    std::unique_ptr<DeviceList> List(const std::u16string& xml = u"<Devices id='devices' enumerate='true'/>") {
        auto l = std::make_unique<DeviceList>(config_, user_, xml);
        EXPECT_EQ(S_OK, l->parsed);
        return l;
    }
    // The stored device document; empty when there is none.
    std::string Stored(const std::u16string& id) {
        qv::Bstr text;
        if (FAILED(DeviceList::UserLoader(user_)->GetItem(qv::Bstr(u"devices\\" + id + u".xml"), 1, text.put()))) return {};
        return qv::ToUtf8(text.view());
    }
    void Store(const std::u16string& id, const std::string& text) {
        ASSERT_EQ(S_OK, DeviceList::UserLoader(user_)->SetItem(qv::Bstr(u"devices\\" + id + u".xml"), qv::Bstr(qv::ToUtf16(text)), 1));
    }
    bool Exists(const std::u16string& id) { return !Stored(id).empty(); }
    static HRESULT Create(IDSODevices* l, const std::u16string& xml, std::u16string* id = nullptr) {
        VARIANT x = Text(xml);
        qv::Variant out;
        HRESULT hr = qv::test::ScriptCall(l, u"CreateDevice", {x}, out.put());
        VariantClear(&x);
        if (id) *id = out.v.vt == VT_BSTR ? std::u16string(qv::View(out.v.bstrVal)) : std::u16string();
        return hr;
    }
    static ComPtr<Recorder> Attach(IDSODevices* l, const char16_t* event) {
        ComPtr<Recorder> r(new Recorder);
        VARIANT e = Text(event), f;
        VariantInit(&f);
        f.vt = VT_DISPATCH;
        f.pdispVal = r.get();
        EXPECT_EQ(S_OK, qv::test::ScriptCall(l, u"attachEvent", {e, f}));
        VariantClear(&e);
        return r;
    }

    std::string config_, user_;
};

TEST_F(DevicesTest, CreatedUpdatedAndDeletedByNameWithTheirDocumentsAndTheRecordSet) {
    auto a = List();
    ComPtr<Recorder> added = Attach(a->list.get(), u"OnAddDevice"), updated = Attach(a->list.get(), u"OnUpdateDevice"),
                     removed = Attach(a->list.get(), u"OnRemoveDevice");
    std::u16string id;
    ASSERT_EQ(S_OK, Create(a->list.get(), kPlotter, &id));
    ASSERT_EQ(38u, id.size()) << qv::ToUtf8(id);
    EXPECT_EQ(std::vector<std::string>{"0:" + qv::ToUtf8(id)}, added->calls);
    EXPECT_NE(std::string::npos, Stored(id).find("Plot A")) << Stored(id);
    ComPtr<OLEDBSimpleProvider> rows = a->Rows();
    ASSERT_TRUE(rows);
    LONG n = 0;
    rows->getRowCount(&n);
    EXPECT_EQ(1, n);

    // The same port: the device takes the new data, the answer is S_FALSE with its id.
    std::u16string again;
    std::u16string renamed = kPlotter;
    renamed.replace(renamed.find(u"Plot A"), 6, u"Plot R");
    EXPECT_EQ(S_FALSE, Create(a->list.get(), renamed, &again));
    EXPECT_EQ(id, again);
    EXPECT_EQ(1u, updated->calls.size());
    EXPECT_NE(std::string::npos, Stored(id).find("Plot R")) << Stored(id);
    EXPECT_EQ("1:Plot R", a->Summary());

    // A device list built afterwards finds the device by its document.
    {
        auto b = List();
        EXPECT_EQ("1:Plot R", b->Summary());
    }
    // Filters: nothing named deletes nothing; the id deletes the device and its document.
    qv::Variant count;
    VARIANT none = Text(u"");
    EXPECT_EQ(S_FALSE, qv::test::ScriptCall(a->list.get(), u"DeleteDevice", {none}, count.put()));
    EXPECT_EQ(0, count.v.lVal);
    VARIANT which = Text(u"*");
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DeleteDevice", {which}, count.put()));
    EXPECT_EQ(1, count.v.lVal);
    VariantClear(&none);
    VariantClear(&which);
    EXPECT_EQ(1u, removed->calls.size());
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(0u, a->Count());
}

TEST_F(DevicesTest, AFailedUpdateOrAFailedAddWritesNothing) {
    auto a = List();
    std::u16string id;
    ASSERT_EQ(S_OK, Create(a->list.get(), kPlotter, &id));
    const std::string stored = Stored(id);
    // Another model on the same port: the device refuses the data and keeps its document.
    std::u16string other = kPlotter;
    other.replace(other.find(u"T1200"), 5, u"X9");
    EXPECT_TRUE(FAILED(Create(a->list.get(), other)));
    EXPECT_EQ(stored, Stored(id));
    EXPECT_EQ(1u, a->Count());

    // A device document that builds no device stays as it was.
    const std::string broken = "<Device id='{11111111-2222-3333-4444-555555555555}'/>";
    Store(u"{11111111-2222-3333-4444-555555555555}", broken);
    qv::Variant changed;
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"EnumDevices", {}, changed.put()));
    EXPECT_EQ(broken, Stored(u"{11111111-2222-3333-4444-555555555555}"));
    EXPECT_EQ(1u, a->Count());
}

TEST_F(DevicesTest, FiveHundredDevicesFromTheirDocuments) {
    {
        auto a = List();
        for (int i = 0; i < 500; ++i) {
            std::u16string e = u"<Device model='Plotara T1200' name='P" + qv::ToUtf16(std::to_string(i)) + u"' portid='IP_10.0." +
                               qv::ToUtf16(std::to_string(i / 250)) + u"." + qv::ToUtf16(std::to_string(i % 250)) +
                               u"' serviceuri='x' address='10.0.0.1'/>";
            ASSERT_EQ(S_OK, Create(a->list.get(), e));
        }
        EXPECT_EQ(500u, a->Count());
    }
    auto b = List();
    EXPECT_EQ(500u, b->Count());
    ComPtr<OLEDBSimpleProvider> rows = b->Rows();
    ASSERT_TRUE(rows);
    LONG n = 0;
    rows->getRowCount(&n);
    EXPECT_EQ(500, n);
}

TEST_F(DevicesTest, AFailedDiscoveryChangesNothing) {
    auto a = List();
    std::u16string id;
    std::u16string pf = kPlotter;
    pf.replace(pf.find(u"portid="), 0, u"printersfolder='true' ");
    ASSERT_EQ(S_OK, Create(a->list.get(), pf, &id));
    // The discovery object is not registered in this program: the run fails.
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DoPrinterFolderDiscovery", {}));
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DoPrinterFolderDiscovery", {}));  // one run at a time
    Pump(500);
    EXPECT_EQ(1u, a->Count());
    EXPECT_TRUE(Exists(id));
    // Released while a run may still be under way: the worker is waited for.
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DoPrinterFolderDiscovery", {}));
    a.reset();
    EXPECT_TRUE(Exists(id));
}

// The peer: a device list over args[0] (config) and args[1] (user); writes
// its summary to args[2] after each change, until args[2] + ".stop" exists.
QV_CHILD(devices_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        DeviceList l(args[0], args[1], u"<Devices id='devices' enumerate='true'/>");
        if (FAILED(l.parsed)) return 11;
        const std::string out = args[2];
        std::string last = "-";
        for (int i = 0; i < 6000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
            Pump(5);
            std::string now = l.Summary();
            if (now != last) {
                last = now;
                qv::test::WriteFile(out + ".tmp", now);
                rename((out + ".tmp").c_str(), out.c_str());
            }
        }
    }
    CoUninitialize();
    return 0;
}

TEST_F(DevicesTest, TheListOfASecondProcessFollowsTheFirst) {
    auto a = List();
    const std::string out = root() + "/peer.txt";
    qv::test::Child peer = qv::test::StartChild("devices_peer", {config_, user_, out});
    auto seen = [&](const std::string& want) {
        return PumpUntil([&] { return qv::test::ReadFile(out) == want; }, 15000);
    };
    ASSERT_TRUE(seen("0:")) << qv::test::ReadFile(out);
    std::u16string id;
    ASSERT_EQ(S_OK, Create(a->list.get(), kPlotter, &id));
    EXPECT_TRUE(seen("1:Plot A")) << qv::test::ReadFile(out);
    // An update travels as the device's document.
    std::u16string renamed = kPlotter;
    renamed.replace(renamed.find(u"Plot A"), 6, u"Plot R");
    EXPECT_EQ(S_FALSE, Create(a->list.get(), renamed));
    EXPECT_TRUE(seen("1:Plot R")) << qv::test::ReadFile(out);
    qv::Variant count;
    VARIANT which = Text(id);
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DeleteDevice", {which}, count.put()));
    VariantClear(&which);
    EXPECT_TRUE(seen("0:")) << qv::test::ReadFile(out);
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, peer.Wait(15000));
}

}  // namespace
