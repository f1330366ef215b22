// The description manager: the stored device list, its operations and their
// lifecycle, and the descriptions it hands out from the description archive.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "DeviceCatalog.h"
#include "WFDescriptionManager.h"
#include "common/PlatformServices.h"
#include "registration.h"
#include "text.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

// Registers count devices named <who>-<i>, each through a manager object of its own.
QV_CHILD(registrar) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 100;
    int failures = 0;
    for (int i = 0, count = std::stoi(args.at(1)); i < count; ++i) {
        qv::ComPtr<IWFDescriptionManager> m;
        qv::ComPtr<ILoadableModule> l;
        if (m.CoCreateInstance(VIPROGID_WFDescriptionMgr, CLSCTX_INPROC_SERVER) != S_OK ||
            m->QueryInterface(IID_ILoadableModule, l.put_void()) != S_OK || l->Init(nullptr) != S_OK ||
            l->Start() != S_OK) {
            ++failures;
            continue;
        }
        Bstr name(qv::ToUtf16(args.at(0) + "-" + std::to_string(i)));
        if (m->AddSupportedDevice(name, Bstr(u"10.0.0.1"), Bstr(u"NET"), Bstr(u"x.wfd")) != S_OK) ++failures;
    }
    CoUninitialize();
    return failures;
}

class CatalogTest : public WorkflowTest {
protected:
    // The manager's own archive, as another process would open it.
    qv::ComPtr<ISecuredArchive> OwnArchive() {
        return Archive(qv::ToUtf8(GetAppDataProductFolder().str()) + "WFDManagerArchive");
    }
    std::u16string StoredList() {
        auto a = OwnArchive();
        Bstr text;
        EXPECT_EQ(S_OK, a->GetStream(Bstr(u"Devices"), 0, text.put()));
        return text.str();
    }
    void StoreList(const std::u16string& text) {
        auto a = OwnArchive();
        ASSERT_EQ(S_OK, a->AddStream(Bstr(u"Devices"), Bstr(text), 0));
    }
    std::u16string Entries(IWFDescriptionManager* m, HRESULT expected = S_OK) {
        Bstr out;
        EXPECT_EQ(expected, m->GetAllEntries(out.put()));
        return out.str();
    }
};

TEST_F(CatalogTest, RegistersByProgId) {
    using qv::test::ReadSz;
    const std::u16string classKey = qv::test::ClassKey(CLSID_WFDescriptionMgr);
    EXPECT_EQ(u"WFDescriptionManager Class", ReadSz(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr));
    for (const char16_t* progId : {u"RADIZ.WFDescriptionManager", u"RADIZ.WFDescriptionManager.1"})
        EXPECT_EQ(u"WFDescriptionMgr Class", ReadSz(HKEY_CLASSES_ROOT, progId, nullptr)) << qv::ToUtf8(progId);
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFDescriptionMgr,
                                     .progId = u"RADIZ.WFDescriptionManager.1",
                                     .versionIndependent = u"RADIZ.WFDescriptionManager", .threading = u"Apartment",
                                     .appId = &APPID_WFDescriptionManager, .typeLib = &LIBID_WFDescriptionManagerLib,
                                     .module = "qvliFlowCatalog", .programmable = true});
}

TEST_F(CatalogTest, DeviceOperationsRunOnlyWhileStarted) {
    qv::ComPtr<IWFDescriptionManager> m;
    ASSERT_EQ(S_OK, m.CoCreateInstance(VIPROGID_WFDescriptionMgr, CLSCTX_INPROC_SERVER));
    qv::ComPtr<ILoadableModule> l;
    ASSERT_EQ(S_OK, m->QueryInterface(IID_ILoadableModule, l.put_void()));
    Bstr name(u"m"), address(u"a"), type(u"t"), out;
    auto all = [&] {
        return std::vector<HRESULT>{m->AddSupportedDevice(name, address, type, nullptr),
                                    m->RemoveSupportedDevice(name, address, type), m->GetAllEntries(out.put()),
                                    m->QueryEntry(name, address, type, out.put())};
    };
    const std::vector<HRESULT> idle(4, S_FALSE);
    EXPECT_EQ(idle, all()) << "created";
    EXPECT_EQ(S_FALSE, l->Start());
    EXPECT_EQ(S_OK, l->Init(Bstr(u"ignored")));
    EXPECT_EQ(S_OK, l->Init(nullptr));
    EXPECT_EQ(idle, all()) << "initialised";
    EXPECT_EQ(S_FALSE, l->Stop());
    EXPECT_EQ(S_OK, l->Start());
    EXPECT_EQ(S_OK, m->AddSupportedDevice(name, address, type, nullptr));
    EXPECT_EQ(S_OK, l->Stop());
    EXPECT_EQ(idle, all()) << "stopped";
    EXPECT_EQ(S_OK, l->Start());
    EXPECT_EQ(u"M,a,T", Entries(m.get()));
}

TEST_F(CatalogTest, AddsEachDeviceOnceUpperCasedAndEscaped) {
    auto m = Manager();
    Bstr name(u"qv 5x"), address(u"10.0.0.1/a'b&<c>\""), type(u"net"), path(u"qv5x.wfd");
    EXPECT_EQ(S_OK, m->AddSupportedDevice(name, address, type, path));
    EXPECT_EQ(S_FALSE, m->AddSupportedDevice(name, address, type, Bstr(u"other.wfd")));
    EXPECT_EQ(u"<Devices version=\"1.5\"><Device name='QV 5X' path='qv5x.wfd' "
              u"address='10.0.0.1/a&apos;b&amp;&lt;c&gt;&quot;' connectionType='NET'/></Devices>",
              StoredList());
    // Another object reads the same list back, the address as given.
    EXPECT_EQ(u"QV 5X,10.0.0.1/a'b&<c>\",NET", Entries(Manager().get()));
    // A null argument is refused; a null path stores an empty one.
    EXPECT_EQ(E_FAIL, m->AddSupportedDevice(nullptr, address, type, path));
    EXPECT_EQ(E_FAIL, m->AddSupportedDevice(name, nullptr, type, path));
    EXPECT_EQ(E_FAIL, m->AddSupportedDevice(name, address, nullptr, path));
    EXPECT_EQ(S_OK, m->AddSupportedDevice(name, Bstr(u"b"), type, nullptr));
    EXPECT_NE(std::u16string::npos, StoredList().find(u"<Device name='QV 5X' path='' address='b'"));
}

TEST_F(CatalogTest, ListsAndRemovesEntries) {
    auto m = Manager();
    EXPECT_EQ(u"", Entries(m.get()));
    ASSERT_EQ(S_OK, m->AddSupportedDevice(Bstr(u"A"), Bstr(u"1"), Bstr(u"usb"), Bstr(u"a.wfd")));
    ASSERT_EQ(S_OK, m->AddSupportedDevice(Bstr(u"B"), Bstr(u"2"), Bstr(u"NET"), Bstr(u"b.wfd")));
    EXPECT_EQ(u"A,1,USB;B,2,NET", Entries(m.get()));

    auto other = Manager();
    ASSERT_EQ(S_OK, other->put_devicesDelimiter(Bstr(u" | ")));
    ASSERT_EQ(S_OK, other->put_propertiesDelimiter(nullptr));
    Bstr d;
    ASSERT_EQ(S_OK, other->get_devicesDelimiter(d.put()));
    EXPECT_EQ(u" | ", d.str());
    EXPECT_EQ(u"A1USB | B2NET", Entries(other.get()));
    EXPECT_EQ(u"A,1,USB;B,2,NET", Entries(m.get()));

    EXPECT_EQ(E_FAIL, m->RemoveSupportedDevice(Bstr(u"a"), Bstr(u"2"), Bstr(u"usb")));
    EXPECT_EQ(S_OK, m->RemoveSupportedDevice(Bstr(u"a"), Bstr(u"1"), Bstr(u"usb")));
    EXPECT_EQ(E_FAIL, m->RemoveSupportedDevice(Bstr(u"a"), Bstr(u"1"), Bstr(u"usb")));
    EXPECT_EQ(E_FAIL, m->RemoveSupportedDevice(Bstr(u"B"), nullptr, Bstr(u"NET")));
    EXPECT_EQ(u"B,2,NET", Entries(m.get()));
}

TEST_F(CatalogTest, QueryEntryHandsOutTheRegisteredDescription) {
    const std::u16string wfd = u"<WorkflowSynthesizer><Services/></WorkflowSynthesizer>";
    PutDescription(u"qv5x.wfd", wfd);
    RegisterDevice(u"QV5X", u"http://10.0.0.1/ipp", u"NET", u"qv5x.wfd");
    RegisterDevice(u"QV6X", u"10.0.0.2", u"NET", u"missing.wfd");
    auto m = Manager();
    struct Case {
        const char16_t *name, *address, *type;
        HRESULT hr;
        const char16_t* text;
    } cases[] = {
        {u"qv5x", u"http://10.0.0.1/ipp", u"net", S_OK, wfd.c_str()},
        {u"QV5X", u"http://10.0.0.1/IPP", u"NET", E_FAIL, u""},  // addresses keep their case
        {u"QV5X", u"http://10.0.0.1", u"NET", E_FAIL, u""},
        {u"QV5X", u"http://10.0.0.1/ipp", u"USB", E_FAIL, u""},
        {u"QV6X", u"10.0.0.2", u"NET", E_FAIL, u""},  // registered, but its description is not installed
        {nullptr, u"http://10.0.0.1/ipp", u"NET", E_FAIL, u""},
        {u"QV5X", nullptr, u"NET", E_FAIL, u""},
        {u"QV5X", u"http://10.0.0.1/ipp", nullptr, E_FAIL, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.name) + " " + qv::ToUtf8(c.address) + " " + qv::ToUtf8(c.type));
        Bstr name(c.name), address(c.address), type(c.type), text;
        EXPECT_EQ(c.hr, m->QueryEntry(name, address, type, text.put()));
        EXPECT_EQ(c.text, text.str());
    }
}

TEST_F(CatalogTest, RepairsOrUpgradesTheStoredList) {
    const char16_t* kCurrent =
        u"<Devices version=\"1.5\"><Device name='A' path='x\\a.wfd' address='1' connectionType='NET'/></Devices>";
    struct Case {
        const char* what;
        const char16_t* stored;
        HRESULT init;
        const char16_t* after;  // the stored list after Init; null: left as it was
    } cases[] = {
        {"not XML", u"<Devices", S_OK, flowcatalog::kEmptyDevicesXml},
        {"empty", u"", S_OK, flowcatalog::kEmptyDevicesXml},
        {"earlier version",
         u"<Devices><Device name='A' path='C:\\Program Files\\WFD\\a.wfd' address='1' connectionType='NET'/>"
         u"<Device name='B' path='b.wfd' address='2' connectionType='USB'/></Devices>",
         S_OK,
         u"<Devices version=\"1.5\"><Device name='A' path='a.wfd' address='1' connectionType='NET'/>"
         u"<Device name='B' path='b.wfd' address='2' connectionType='USB'/></Devices>"},
        {"current version keeps paths", kCurrent, S_OK, kCurrent},
        {"a Device without its address",
         u"<Devices version=\"1.5\"><Device name='A' path='a' connectionType='N'/></Devices>", E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreList(c.stored);
        qv::ComPtr<ILoadableModule> l;
        ASSERT_EQ(S_OK, l.CoCreateInstance(VIPROGID_WFDescriptionMgr, CLSCTX_INPROC_SERVER));
        EXPECT_EQ(c.init, l->Init(nullptr));
        EXPECT_EQ(c.after ? c.after : c.stored, StoredList());
    }
}

// Every operation reloads and saves the list under the named mutex, so
// processes adding at the same time lose none of each other's devices.
TEST_F(CatalogTest, ProcessesShareOneListAndLoseNoDevice) {
    Manager();  // the list exists before the children race for it
    // The per-user folder helper moves the working folder into a root, and an
    // earlier test's root is gone: the children start from this one.
    ASSERT_EQ(0, chdir(root().c_str()));
    std::vector<qv::test::Child> kids;
    for (const char* who : {"ONE", "TWO"}) kids.push_back(qv::test::StartChild("registrar", {who, "6"}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(200000));
    const std::u16string all = Entries(Manager().get());
    for (const char* who : {"ONE", "TWO"})
        for (int i = 0; i < 6; ++i) {
            const std::u16string entry = qv::ToUtf16(std::string(who) + "-" + std::to_string(i)) + u",10.0.0.1,NET";
            EXPECT_NE(std::u16string::npos, all.find(entry)) << qv::ToUtf8(entry);
        }
    EXPECT_EQ(11, std::count(all.begin(), all.end(), u';')) << qv::ToUtf8(all);
}

TEST(DevicesXmlTest, WritesTheEmptyAndFilledLists) {
    EXPECT_EQ(u"<Devices version=\"1.5\"></Devices>", flowcatalog::DevicesXml({}));
    EXPECT_EQ(u"<Devices version=\"1.5\"><Device name='A' path='p' address='x' connectionType='T'/>"
              u"<Device name='B' path='' address='' connectionType=''/></Devices>",
              flowcatalog::DevicesXml({{u"A", u"p", u"x", u"T"}, {u"B", u"", u"", u""}}));
}

// Device texts from a printer's answer: white space is stored so the device
// is found and removed by its own text, a text XML cannot carry is refused
// and leaves the list whole, and a stored list that does not parse is kept
// aside before a new one starts.
TEST_F(CatalogTest, DeviceTextsAreStoredAsGivenOrRefused) {
    auto m = Manager();
    ASSERT_EQ(S_OK, m->AddSupportedDevice(Bstr(u"KEEP"), Bstr(u"1"), Bstr(u"NET"), Bstr(u"k.wfd")));
    struct Case {
        const char16_t *name, *address, *path;
        HRESULT add;
    } cases[] = {
        {u"tab\tname", u"10.0.0.2", u"t.wfd", S_OK},
        {u"CR", u"line\r\nfeed\rend", u"c.wfd", S_OK},
        {u"CTL", u"10.0.0.3\u0001", u"x.wfd", E_FAIL},
        {u"NAME\u0004", u"10.0.0.4", u"x.wfd", E_FAIL},
        {u"PATH", u"10.0.0.5", u"x\u001F.wfd", E_FAIL},
        {u"SURROGATE", u"\xD800", u"x.wfd", E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.name));
        Bstr name(c.name), address(c.address), type(u"net");
        EXPECT_EQ(c.add, m->AddSupportedDevice(name, address, type, Bstr(c.path)));
        if (c.add == S_OK) {
            EXPECT_EQ(S_FALSE, m->AddSupportedDevice(name, address, type, Bstr(c.path)));
        }
        EXPECT_EQ(u"KEEP,1,NET", Entries(m.get()).substr(0, 10));
    }
    EXPECT_EQ(u"KEEP,1,NET;TAB\tNAME,10.0.0.2,NET;CR,line\r\nfeed\rend,NET", Entries(Manager().get()));
    for (const auto& c : cases)
        if (c.add == S_OK) {
            EXPECT_EQ(S_OK, m->RemoveSupportedDevice(Bstr(c.name), Bstr(c.address), Bstr(u"net")));
        }
    EXPECT_EQ(u"KEEP,1,NET", Entries(m.get()));

    const std::u16string damaged = u"<Devices version=\"1.5\"><Device name='A\u0001' path='a' address='1'";
    StoreList(damaged);
    EXPECT_EQ(u"", Entries(m.get()));
    EXPECT_EQ(flowcatalog::kEmptyDevicesXml, StoredList());
    Bstr aside;
    EXPECT_EQ(S_OK, OwnArchive()->GetStream(Bstr(u"Devices.unreadable"), 0, aside.put()));
    EXPECT_EQ(damaged, aside.str());
}

}  // namespace
