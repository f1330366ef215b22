// The device list "ZEZOD.DSODevices" by name, as a page drives it: devices
// created, updated and deleted with their documents in a folder user
// archive, read through the "Device" record set as the binding reads it, a
// second real process following the first, a bound record set in both that
// hears every add, rename and delete, 500 devices, and printers-folder
// discovery that fails.
#include <sys/stat.h>
#include <filesystem>
#include "device_list.h"

namespace {

using namespace devlisttest;

std::u16string Plotter(const std::u16string& port, const std::u16string& name) {
    return u"<Device model='Plotara T1200' name='" + name + u"' portid='" + port + u"' serviceuri='http://10.0.0.5/svc' address='10.0.0.5'/>";
}
ComPtr<BoundNames> Bind(OLEDBSimpleProvider* rows) {
    ComPtr<BoundNames> page(new BoundNames(rows));
    EXPECT_EQ(S_OK, rows->addOLEDBSimpleProviderListener(page.get()));
    return page;
}
HRESULT DeleteById(IDSODevices* l, const std::u16string& id) {
    qv::Variant count;
    VARIANT which = Text(id);
    HRESULT hr = qv::test::ScriptCall(l, u"DeleteDevice", {which}, count.put());
    VariantClear(&which);
    return hr;
}

TEST_F(DevicesTest, CreatedUpdatedAndDeletedByNameWithTheirDocumentsAndTheRecordSet) {
    auto a = List();
    ComPtr<qv::test::EventSink> added = Attach(a->list.get(), u"OnAddDevice"), updated = Attach(a->list.get(), u"OnUpdateDevice"),
                                removed = Attach(a->list.get(), u"OnRemoveDevice");
    std::u16string id;
    ASSERT_EQ(S_OK, Create(a->list.get(), kPlotter, &id));
    ASSERT_EQ(38u, id.size()) << qv::ToUtf8(id);
    EXPECT_EQ(std::vector<std::string>{"0:" + qv::ToUtf8(id)}, Calls(*added));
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
    EXPECT_EQ(1u, updated->Count());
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
    EXPECT_EQ(1u, removed->Count());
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

// An archive that cannot be read stays as it is: no device is made that
// could not be stored, and the list says its stored devices are unreadable.
TEST_F(DevicesTest, ADamagedArchiveRefusesNewDevicesAndStaysAsItIs) {
    const std::string damaged = "PK\x03\x04 not an archive any more";
    ASSERT_TRUE(qv::test::WriteFile(user_, damaged));
    auto a = List();
    std::u16string id;
    EXPECT_TRUE(FAILED(Create(a->list.get(), kPlotter, &id))) << qv::ToUtf8(id);
    EXPECT_EQ(0u, a->Count());
    EXPECT_EQ(damaged, qv::test::ReadFile(user_));
    qv::Variant unreadable;
    EXPECT_EQ(S_OK, a->list.As<IDOMFXObject>()->GetAttribute(qv::Bstr(u"unreadable"), 0, unreadable.put()));
    EXPECT_EQ("true", unreadable.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(unreadable.v.bstrVal)) : "<none>");
    // A readable archive says nothing of the kind.
    ASSERT_EQ(0, unlink(user_.c_str()));
    auto b = List();
    ASSERT_EQ(S_OK, Create(b->list.get(), kPlotter));
    qv::Variant fine;
    b->list.As<IDOMFXObject>()->GetAttribute(qv::Bstr(u"unreadable"), 0, fine.put());
    EXPECT_NE("true", fine.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(fine.v.bstrVal)) : "<none>");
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

// Each save writes the whole secured archive again: a list built over
// documents that its rebuild would write unchanged writes nothing.
// The handlers the list's element names hear its changes in the loader's script.
TEST_F(DevicesTest, TheHandlersTheElementNamesHearAddedAndRemovedDevices) {
    ComPtr<IScriptHost> host;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host.put_void()));
    ASSERT_EQ(S_OK, host->ConnectEvents(VARIANT_FALSE));
    ASSERT_EQ(S_OK, host->LoadScript(qv::Bstr(u"var seen = [];\nfunction onAdd(id, args) { seen.push('add ' + id); }"), qv::Bstr(u""),
                                     qv::Bstr(u"")));
    auto seen = [&] {
        qv::Variant r;
        host->EvaluateScript(qv::Bstr(u"seen.join('|')"), qv::Bstr(u""), qv::Bstr(u""), r.put());
        return r.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(r.v.bstrVal)) : std::string("(?)");
    };
    std::u16string id;
    {
        DeviceList l(config_, user_, u"<Devices id='devices' enumerate='true' onadddevice='onAdd' onupdatedevice=''"
                                     u" onremovedevice=\"seen.push('remove \\'')\"/>", modules_, host.get());
        ASSERT_EQ(S_OK, l.parsed);
        ASSERT_EQ(S_OK, Create(l.list.get(), kPlotter, &id));
        EXPECT_EQ("add devices", seen());
        qv::Variant count;
        VARIANT which = Text(id);
        EXPECT_EQ(S_OK, qv::test::ScriptCall(l.list.get(), u"DeleteDevice", {which}, count.put()));
        VariantClear(&which);
        EXPECT_EQ("add devices|remove '", seen());
    }
    host->Shutdown();
}

// Created devices are written as a list rebuilds them: already the first
// list after their creation writes nothing, nor does a later one.
TEST_F(DevicesTest, AListOverCreatedDocumentsLeavesTheArchiveAlone) {
    auto state = [&] {
        struct stat st {};
        if (stat(user_.c_str(), &st) != 0) return std::string("<none>");
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    };
    {
        auto a = List();
        for (const char16_t* port : {u"IP_10.0.0.5", u"IP_10.0.0.6", u"IP_10.0.0.7"}) {
            std::u16string e = kPlotter;
            e.replace(e.find(u"IP_10.0.0.5"), 11, port);
            ASSERT_EQ(S_OK, Create(a->list.get(), e));
        }
    }
    const std::string created = state();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "a later list" : "the first list");
        auto b = List();
        EXPECT_EQ(3u, b->Count());
        EXPECT_EQ(created, state());
    }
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

// What a peer does until out + ".stop" exists: pumps, and writes what
// summary says to out whenever it changes.
void Report(const std::string& out, const std::function<std::string()>& summary) {
    std::string last = "-";
    for (int i = 0; i < 6000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
        Pump(5);
        std::string now = summary();
        if (now != last) {
            last = now;
            qv::test::WriteFile(out + ".tmp", now);
            rename((out + ".tmp").c_str(), out.c_str());
        }
    }
}

// A page binds before there is a device; each change reaches it as rows and
// cells, a rename as the one cell, through the list or the device itself.
TEST_F(DevicesTest, ABoundRecordSetHearsEveryAddRenameAndDelete) {
    auto a = List();
    ComPtr<OLEDBSimpleProvider> rows = a->Rows();
    ASSERT_TRUE(rows);
    ComPtr<BoundNames> page = Bind(rows.get());
    std::u16string first, second;
    ASSERT_EQ(S_OK, Create(a->list.get(), Plotter(u"IP_10.0.0.5", u"Plot A"), &first));
    EXPECT_EQ("1:Plot A", page->Shown());
    ASSERT_EQ(S_OK, Create(a->list.get(), Plotter(u"IP_10.0.0.6", u"Plot B"), &second));
    EXPECT_EQ("2:Plot A,Plot B", page->Shown());
    const int cells = page->Cells();
    EXPECT_EQ(S_FALSE, Create(a->list.get(), Plotter(u"IP_10.0.0.6", u"Plot R")));
    EXPECT_EQ("2:Plot A,Plot R", page->Shown());
    EXPECT_GT(page->Cells(), cells);
    ComPtr<IDOMFXObject> device;
    ASSERT_EQ(S_OK, a->list.As<IDOMFXObject>()->GetObjectById(qv::Bstr(first), nullptr, VARIANT_FALSE, device.put()));
    ASSERT_TRUE(device);
    EXPECT_EQ(S_OK, device.As<IDeviceManager>()->Update(qv::Bstr(Plotter(u"IP_10.0.0.5", u"Plot S"))));
    EXPECT_EQ("2:Plot S,Plot R", page->Shown());
    device = nullptr;
    EXPECT_EQ(S_OK, DeleteById(a->list.get(), first));
    EXPECT_EQ("1:Plot R", page->Shown());
    EXPECT_EQ(S_OK, rows->removeOLEDBSimpleProviderListener(page.get()));
}

// The peer: a device list over args[0] (config) and args[1] (user) with a
// page bound to its record set; writes what the page shows and, after "#",
// how many row changes it heard to args[2] after each change, until
// args[2] + ".stop" exists.
QV_CHILD(devices_bound_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        DeviceList l(args[0], args[1], u"<Devices id='devices' enumerate='true'/>");
        if (FAILED(l.parsed)) return 11;
        ComPtr<OLEDBSimpleProvider> rows = l.Rows();
        if (!rows) return 12;
        ComPtr<BoundNames> page = Bind(rows.get());
        Report(args[2], [&] { return page->Shown() + "#" + std::to_string(page->RowChanges()); });
        rows->removeOLEDBSimpleProviderListener(page.get());
    }
    CoUninitialize();
    return 0;
}

// A rename there, through the list or the device's own Update, reaches the
// page as the one cell: no row goes or comes.
TEST_F(DevicesTest, APageBoundInASecondProcessHearsEveryAddRenameAndDelete) {
    auto a = List();
    const std::string out = root() + "/bound.txt";
    qv::test::Child peer = qv::test::StartChild("devices_bound_peer", {config_, user_, out});
    auto shown = [&] {
        const std::string t = qv::test::ReadFile(out);
        return t.substr(0, t.find('#'));
    };
    auto rowChanges = [&] {
        const std::string t = qv::test::ReadFile(out);
        return t.find('#') == std::string::npos ? -1 : std::atoi(t.c_str() + t.find('#') + 1);
    };
    auto seen = [&](const std::string& want) { return PumpUntil([&] { return shown() == want; }, 15000); };
    ASSERT_TRUE(seen("0:")) << qv::test::ReadFile(out);
    std::u16string first;
    ASSERT_EQ(S_OK, Create(a->list.get(), Plotter(u"IP_10.0.0.5", u"Plot A"), &first));
    EXPECT_TRUE(seen("1:Plot A")) << qv::test::ReadFile(out);
    ASSERT_EQ(S_OK, Create(a->list.get(), Plotter(u"IP_10.0.0.6", u"Plot B")));
    EXPECT_TRUE(seen("2:Plot A,Plot B")) << qv::test::ReadFile(out);
    int rows = rowChanges();
    EXPECT_EQ(S_FALSE, Create(a->list.get(), Plotter(u"IP_10.0.0.6", u"Plot R")));
    EXPECT_TRUE(seen("2:Plot A,Plot R")) << qv::test::ReadFile(out);
    EXPECT_EQ(rows, rowChanges());
    ComPtr<IDOMFXObject> device;
    ASSERT_EQ(S_OK, a->list.As<IDOMFXObject>()->GetObjectById(qv::Bstr(first), nullptr, VARIANT_FALSE, device.put()));
    ASSERT_TRUE(device);
    EXPECT_EQ(S_OK, device.As<IDeviceManager>()->Update(qv::Bstr(Plotter(u"IP_10.0.0.5", u"Plot S"))));
    EXPECT_TRUE(seen("2:Plot S,Plot R")) << qv::test::ReadFile(out);
    EXPECT_EQ(rows, rowChanges());
    device = nullptr;
    EXPECT_EQ(S_OK, DeleteById(a->list.get(), first));
    EXPECT_TRUE(seen("1:Plot R")) << qv::test::ReadFile(out);
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, peer.Wait(15000));
}

// The peer: a device list over args[0] (config) and args[1] (user); writes
// its summary to args[2] after each change, until args[2] + ".stop" exists.
QV_CHILD(devices_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        DeviceList l(args[0], args[1], u"<Devices id='devices' enumerate='true'/>");
        if (FAILED(l.parsed)) return 11;
        Report(args[2], [&] { return l.Summary(); });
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
