// What the device list tests share: a device list by name over a
// configuration folder (templates) and a secured user archive, as a page
// builds it, and its devices created, counted and stored.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "IArchives.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "SimpleProvider.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "comtest.h"
#include "event_sink.h"
#include "qvtest.h"
#include "script.h"
#include "ui/ui.h"
#include "variant_args.h"

namespace devlisttest {

using qv::ComPtr;
using qv::test::W;

// A minimal template with one setting inside Config. SetUp writes it as the "DeviceConfigBase.xml"
// from which the devices of these tests are built.
inline const char kTemplate[] = "<Device><Config><Setting id='speed' value='1'/></Config></Device>";
inline const char16_t kUserToken[] = u"user-token-of-the-test";
// It has no id attribute, so a test that creates a device from it learns the id from what
// CreateDevice returns.
inline const char16_t kPlotter[] =
    u"<Device model='Plotara T1200' name='Plot A' portid='IP_10.0.0.5' serviceuri='http://10.0.0.5/svc' address='10.0.0.5'/>";

// Runs the calling thread's message queue for about ms milliseconds. The body runs before the
// clock is looked at, so Pump(0) still empties the queue once.
inline void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        // The short sleep keeps the wait from spinning on the processor while other threads work.
        usleep(2000);
    } while (std::chrono::steady_clock::now() < end);
}
// Asks done() before the clock, so a condition that already holds gives true even with ms 0. Past
// the deadline it gives false. Messages are handled in slices of 5 ms, so a wait may overrun by
// about one slice.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(5);
    }
    return true;
}

// An event's object argument as the id of its DOMFX object.
inline std::string DeviceId(const VARIANT& a) {
    // Stays empty, and so gives "", when the argument is no object, is null or does not offer
    // IDOMFXObject.
    qv::Bstr id;
    if (a.vt == VT_DISPATCH && a.pdispVal) {
        ComPtr<IDOMFXObject> o;
        a.pdispVal->QueryInterface(IID_IDOMFXObject, o.put_void());
        if (o) o->get_Id(id.put());
    }
    return id.utf8();
}
// The events a recorder was called for, as "<DISPID>:<device id>": DISPID_VALUE
// as a script function, or the event's DISPID as a connection-point sink.
inline std::vector<std::string> Calls(const qv::test::EventSink& r) {
    // With DISPID_VALUE being 0, a script function called for device "{A}" gives "0:{A}". A call
    // whose arguments are not exactly one text gives the number and the colon alone.
    std::vector<std::string> calls;
    for (const qv::test::SinkCall& c : r.Calls())
        calls.push_back(std::to_string(c.id) + ":" + (c.texts.size() == 1 ? c.texts[0] : ""));
    return calls;
}

// Callers do not clear a borrowed argument, so the object must outlive the call. A Text argument
// is different: its callers release it with VariantClear.
inline VARIANT Borrow(IUnknown* p) { return qv::test::BorrowedArg(p); }
inline VARIANT Text(const std::u16string& s) { return qv::test::TextArg(s.c_str()); }

// A device list over the configuration folder (templates) and the user folder
// (device documents), in a document of its own.
struct DeviceList {
    // Declared before list, so the list's reference is released first when the members are
    // destroyed.
    ComPtr<IDOMFXObject> doc;
    ComPtr<IDSODevices> list;
    // Keeps E_FAIL when the constructor returns early, so a test that checks it also notices a
    // document or list that could not be created.
    HRESULT parsed = E_FAIL;

    // Two loaders are at work: the document's own reads templates from the config folder, and the
    // one handed to ParseXML reads and writes the user archive. A failed creation leaves the later
    // members null.
    DeviceList(const std::string& config, const std::string& user, const std::u16string& xml,
               const std::u16string& modules = u"<Module id='Device' progid='ZEZOD.DeviceManager'/>", IScriptHost* host = nullptr) {
        ComPtr<IDOMFXDocument> d;
        if (FAILED(CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, d.put_void()))) return;
        doc = d.As<IDOMFXObject>();
        doc->put_ModuleLoader(Loader(u"FILE:///" + W(config)).get());
        if (FAILED(list.CoCreateInstance(VIPROGID_DSODevices, CLSCTX_INPROC_SERVER))) return;
        ComPtr<IDOMFXObject> o = list.As<IDOMFXObject>();
        o->put_OwnerDocument(doc.get());
        ComPtr<IDOMFXModuleLoader> users = UserLoader(user);
        // The Modules element is added here, so a caller passes just the Module elements, or an
        // empty string for an empty table.
        qv::Variant table(u"<Modules>" + modules + u"</Modules>"), none;
        users->ParseXML(table.v, none.v);
        // Host and module table are both set before the list is parsed, because parsing already
        // uses this loader.
        if (host) users->put_ScriptHost(host);
        VARIANT x = Text(xml), nothing;
        VariantInit(&nothing);
        parsed = o->ParseXML(x, nullptr, Borrow(users.get()), nothing);
        VariantClear(&x);
    }
    // Empties the list before the document that owns it. Both are tested because the constructor
    // may have stopped before making either.
    ~DeviceList() {
        if (list) list.As<IDOMFXObject>()->RemoveAll();
        if (doc) doc->RemoveAll();
    }
    // Uses the token that SetUp puts on the archive; the two have to stay the same for the stored
    // items to be readable.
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
        // Asks by name through script, as a page would, and gives a null pointer when the call
        // returns no object.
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
        // Two children, the second without a text name, give "2:Plot A,?". An empty list gives
        // "0:".
        std::string s = std::to_string(Count()) + ":";
        ULONG n = Count();
        for (ULONG i = 0; i < n; ++i) {
            VARIANT at;
            VariantInit(&at);
            // Item takes a number as an index counted from 0 here, unlike the rows of the record
            // set, which count from 1.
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

// The "name" column of a record set as a bound page shows it: a row or a
// cell is read again only when a listener call says it changed.
class BoundNames final : public qv::ComObject<BoundNames, OLEDBSimpleProviderListener> {
public:
    // Reads nothing yet: shown_ starts empty whatever the record set already holds, and fills
    // through insertedRows.
    explicit BoundNames(OLEDBSimpleProvider* rows) : rows_(rows) {}
    HRESULT aboutToChangeCell(LONG, LONG) override { return S_OK; }
    HRESULT cellChanged(LONG r, LONG c) override {
        // Counted before the test below, so changes in other columns or in rows outside shown_
        // count too.
        ++cells_;
        if (r >= 1 && r <= static_cast<LONG>(shown_.size()) && c == Column()) shown_[r - 1] = Cell(r);
        return S_OK;
    }
    HRESULT aboutToDeleteRows(LONG, LONG) override { return S_OK; }
    HRESULT deletedRows(LONG r, LONG n) override {
        ++rowChanges_;
        // Row r is at index r - 1. With three rows shown, r = 2 and n = 1 erase index 1; a range
        // reaching past the end is ignored, though it was counted above.
        if (r >= 1 && n >= 0 && r - 1 + n <= static_cast<LONG>(shown_.size())) shown_.erase(shown_.begin() + (r - 1), shown_.begin() + (r - 1 + n));
        return S_OK;
    }
    HRESULT aboutToInsertRows(LONG, LONG) override { return S_OK; }
    HRESULT insertedRows(LONG r, LONG n) override {
        ++rowChanges_;
        // r may be one past the last row, which appends. With two rows shown, r = 3 and n = 2
        // insert rows 3 and 4 at indexes 2 and 3; r = 4 would leave a gap and is ignored.
        if (r < 1 || r - 1 > static_cast<LONG>(shown_.size())) return S_OK;
        for (LONG i = 0; i < n; ++i) shown_.insert(shown_.begin() + (r - 1 + i), Cell(r + i));
        return S_OK;
    }
    HRESULT rowsAvailable(LONG, LONG) override { return S_OK; }
    HRESULT transferComplete(OSPXFER) override { return S_OK; }
    // "count:name,name" as shown.
    std::string Shown() const {
        std::string s = std::to_string(shown_.size()) + ":";
        for (size_t i = 0; i < shown_.size(); ++i) s += (i ? "," : "") + shown_[i];
        return s;
    }
    // How many changed cells it was told of.
    int Cells() const { return cells_; }
    // How many insertions and deletions of rows it was told of.
    int RowChanges() const { return rowChanges_; }

private:
    ~BoundNames() override = default;
    // Row 0 of a simple provider holds the column names, and columns count from 1, which leaves 0
    // free to mean that there is no "name" column.
    LONG Column() const {
        LONG n = 0;
        rows_->getColumnCount(&n);
        for (LONG c = 1; c <= n; ++c) {
            qv::Variant v;
            if (SUCCEEDED(rows_->getVariant(0, c, OSPFORMAT_RAW, v.put())) && v.v.vt == VT_BSTR && qv::View(v.v.bstrVal) == u"name") return c;
        }
        return 0;
    }
    // A cell that cannot be read becomes "?", so the row keeps its place and the failure shows up
    // in Shown().
    std::string Cell(LONG r) const {
        qv::Variant v;
        const LONG c = Column();
        if (!c || FAILED(rows_->getVariant(r, c, OSPFORMAT_FORMATTED, v.put())) || v.v.vt != VT_BSTR) return "?";
        return qv::ToUtf8(qv::View(v.v.bstrVal));
    }
    // Not a counted reference: as the record set holds this listener, counting back would keep
    // both alive.
    OLEDBSimpleProvider* rows_;  // the binding's record set, which holds this listener
    std::vector<std::string> shown_;
    int cells_ = 0, rowChanges_ = 0;
};

// Gives each test its own template folder and user archive. Lists made by one test share them, so
// a second list finds the devices that the first one stored.
class DevicesTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        config_ = MakeDir("config");
        user_ = MakeDir("user") + "/user.zip";
        // Set before the archive is created and given its token, so the value is in place from the
        // first use.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(user_))));
        ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(kUserToken)));
        ASSERT_EQ(S_OK, s->AddStream(qv::Bstr(u"UserInstanceGuid.txt"), qv::Bstr(u"{00000000-0000-0000-0000-000000000001}"), 1));
        ASSERT_TRUE(qv::test::WriteFile(config_ + "/DeviceConfigBase.xml", kTemplate));
    }
    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    // modules_ is read at this call, so a test changes the table before it asks for the list.
    std::unique_ptr<DeviceList> List(const std::u16string& xml = u"<Devices id='devices' enumerate='true'/>") {
        auto l = std::make_unique<DeviceList>(config_, user_, xml, modules_);
        EXPECT_EQ(S_OK, l->parsed);
        return l;
    }
    // The stored device document; empty when there is none.
    std::string Stored(const std::u16string& id) {
        // Reads the archive through a loader of its own, apart from any list, so it tells what was
        // written and not what a device holds in memory.
        qv::Bstr text;
        if (FAILED(DeviceList::UserLoader(user_)->GetItem(qv::Bstr(u"devices\\" + id + u".xml"), 1, text.put()))) return {};
        return qv::ToUtf8(text.view());
    }
    void Store(const std::u16string& id, const std::string& text) {
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(S_OK, DeviceList::UserLoader(user_)->SetItem(qv::Bstr(u"devices\\" + id + u".xml"), qv::Bstr(qv::ToUtf16(text)), 1));
    }
    // An item stored with empty text counts as absent.
    bool Exists(const std::u16string& id) { return !Stored(id).empty(); }
    // id is written on failure too: it becomes empty unless the call returned a string, so a value
    // from an earlier call cannot be mistaken for a new one.
    static HRESULT Create(IDSODevices* l, const std::u16string& xml, std::u16string* id = nullptr) {
        VARIANT x = Text(xml);
        qv::Variant out;
        HRESULT hr = qv::test::ScriptCall(l, u"CreateDevice", {x}, out.put());
        VariantClear(&x);
        if (id) *id = out.v.vt == VT_BSTR ? std::u16string(qv::View(out.v.bstrVal)) : std::u16string();
        return hr;
    }
    // The sink turns each event's object into its id through DeviceId, which is why Calls can
    // compare plain text later.
    static ComPtr<qv::test::EventSink> Attach(IDSODevices* l, const char16_t* event) {
        ComPtr<qv::test::EventSink> r = qv::test::EventSink::New(IID_NULL, DeviceId);
        VARIANT e = Text(event), f;
        VariantInit(&f);
        f.vt = VT_DISPATCH;
        // Stored without a reference of its own, so f is not cleared as e is; r keeps the sink
        // alive through the call.
        f.pdispVal = r.get();
        EXPECT_EQ(S_OK, qv::test::ScriptCall(l, u"attachEvent", {e, f}));
        VariantClear(&e);
        return r;
    }

    std::string config_, user_;
    // The user loader's module table.
    std::u16string modules_ = u"<Module id='Device' progid='ZEZOD.DeviceManager'/>";
};

}  // namespace devlisttest
