// The discovery object by name against the real port map and service
// facades: printers-folder and network discoveries (at once and on the
// object's thread with its event), the static manifest, and the port ids
// a commit keeps in the registry.
#include <chrono>
#include <thread>

#include "Utilities.h"
#include "ZivSvc.h"
#include "portmap_fixture.h"
#include "snmp_peer.h"
#include "utils_fixture.h"

using namespace ut;

namespace {

using portmaptest::Put;
using Ids = std::vector<std::u16string>;

// Drives the discovery object through calls by name and checks its answers against a port map that
// SetUp fills with six devices. The devices differ in name, services and address, so the list each
// test expects shows which of them a path keeps or leaves out. Answers come back as a Devices
// document that PortIds reduces to ids, while InMap reads the map itself to show what a commit or
// a delete left there. A network discovery on the object's thread answers by event, so that test
// pumps messages until the sink has heard it.
struct Svc {
    std::u16string id, address;
};
// Builds an IP device record with one service record for each entry of services. An empty vector
// still attaches a list, just one without entries, and leaving out friendlyName makes the unnamed
// kind of device that a commit may remove.
qv::ComPtr<IContent> NetDevice(std::u16string_view portId, std::u16string_view address, std::vector<Svc> services,
                               std::u16string_view friendlyName = {}) {
    auto d = portmaptest::Device(portId, friendlyName, u"QV Plotara 5000");
    Put(d.get(), &IContent::put_Address, address);
    Put(d.get(), &IContent::put_AddressType, u"IP");
    qv::ComPtr<IIterator> list;
    EXPECT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (const Svc& s : services) {
        auto c = portmaptest::MakeRecord(u"RADIZ.ServiceContent.1");
        Put(c.get(), &IContent::put_ServiceID, s.id);
        Put(c.get(), &IContent::put_ServiceType, u"WSS");
        Put(c.get(), &IContent::put_ServiceAddress, s.address);
        EXPECT_EQ(S_OK, list->Add(c.get()));
    }
    EXPECT_EQ(S_OK, d->put_ServiceList(list.get()));
    return d;
}

class DiscoveryTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
        const std::string targets = "127.0.0.5,127.0.0.6";
        qv::test::ConfigureNetScan(qv::test::FreeUdpPort(targets), "utils", targets, 200, 0);
        map_ = portmaptest::MakePortMap();
        // The name holds an apostrophe, an ampersand and angle brackets so that the folder test
        // can check their escaping in the document.
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-A", u"127.0.0.5", {{u"urn:WSS:a", u"http://a"}}, u"Plot 'A' & <b>").get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-B", u"127.0.0.5", {{u"urn:WSS:b", u"http://b"}}).get()));
        // Without a service this device appears in no discovery result, though it is in the map
        // and its address is scanned.
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-C", u"127.0.0.6", {}).get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-D", u"127.0.0.6", {{u"urn:WSS:d", u"http://d"}}).get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-E", u"127.0.0.6", {{u"urn:WSS:e", u"http://e"}}, u"E").get()));
        // One letter of this id is within Latin-1 and one is beyond it, so an id narrowed on its
        // way through push and the registry would no longer match its device.
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-\u00c4\u20ac", u"127.0.0.7", {{u"urn:WSS:u", u"http://u"}}).get()));
        obj_ = Make();
        d_ = std::make_unique<qv::test::Script>(obj_.get());
        ASSERT_TRUE(*d_);
    }
    void TearDown() override {
        // The script goes before the object it was made from, and both go before the map and the
        // base fixture. Releasing the object waits for its sync, so the sync is over before the
        // rest is taken down.
        d_.reset();
        obj_ = nullptr;
        map_ = nullptr;
        PortMapTest::TearDown();
    }
    static qv::ComPtr<IUnknown> Make() {
        qv::ComPtr<IUnknown> made;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Discovery, made));
        return made;
    }
    // The port ids of a Devices document, in order (either quote).
    static Ids PortIds(const std::u16string& xml) {
        Ids out;
        for (size_t at = xml.find(u"portid="); at != std::u16string::npos; at = xml.find(u"portid=", at + 1)) {
            // Skips the seven characters of portid= and the opening quote; the character just
            // before from is then that quote, and the value runs to its next occurrence. For
            // portid='M1' found at 0, from is 8 and the closing quote is at 10, which gives the
            // two characters M1.
            size_t from = at + 8;
            out.push_back(xml.substr(from, xml.find(xml[from - 1], from) - from));
        }
        return out;
    }
    Ids InMap() {
        Ids out;
        for (auto& c : portmaptest::Walk(All().get())) out.push_back(portmaptest::Get(c.get(), &IContent::get_PortID));
        return out;
    }
    qv::ComPtr<IIterator> All() {
        qv::ComPtr<IIterator> it;
        // A blank device record sets no criteria, so it matches every device in the map.
        map_->GetMatchingDevices(portmaptest::MakeRecord(u"RADIZ.DeviceContent.1").get(), it.put());
        return it;
    }
    void AwaitEvent(qv::test::EventSink* h, size_t calls) {
        // Waits at most 1500 rounds of 10 ms, about 15 seconds, and pumps messages in each round.
        // It returns quietly when the time runs out, so the caller must check the count itself.
        for (int i = 0; i < 1500 && h->Count() < calls; ++i) {
            ut::PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    qv::ComPtr<IPortMap> map_;
    qv::ComPtr<IUnknown> obj_;
    std::unique_ptr<qv::test::Script> d_;
};

TEST_F(DiscoveryTest, APrintersFolderDiscoveryListsTheSupportedDevicesOfTheFolder) {
    HRESULT hr = E_FAIL;
    // The argument 0 asks for the answer at once, as the return value; -1 in the network test
    // below sends the run to the object's thread.
    std::u16string xml = d_->Text(u"PrinterFolderDiscovery", Args().I4(0), &hr, DISPATCH_METHOD);
    ASSERT_EQ(S_OK, hr);
    // Finding the text at position 0 pins the start of the document. The comparison stops at the
    // host name, whose value depends on the machine.
    EXPECT_EQ(0u, xml.find(u"<?xml version='1.0' encoding='UTF-8'?><Devices><Device serviceid='urn:WSS:a' serviceuri='http://a' portid='MAC-A' "
                           u"model='QV Plotara 5000' name='Plot &apos;A&apos; &amp; &lt;b&gt;' address='127.0.0.5' hostname='"))
        << U8(xml);
    // Of the six devices only these two have a friendly name.
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-E"}), PortIds(xml));
    EXPECT_NE(std::u16string::npos, xml.find(u"printersfolder='true' supported='true'/></Devices>"));
    qv::Variant n;
    ASSERT_EQ(S_OK, d_->Call(u"NumDevicesDiscovered", Args(), n.put(), DISPATCH_PROPERTYGET));
    EXPECT_EQ(2u, n.v.ulVal);
    // A run at once hands its document to the caller and leaves this property empty, though the
    // count above is already 2.
    EXPECT_EQ(u"", d_->Text(u"DevicesDiscovered"));
}

TEST_F(DiscoveryTest, ANetworkDiscoveryOfSeveralAddressesMergesAllTheirDevices) {
    auto heard = qv::test::EventSink::New();
    ASSERT_EQ(S_OK, d_->Call(u"attachEvent", Args().Text(u"OnDiscoveryComplete").Object(heard.get())));
    // The last address stands without ";", and each address gives two devices.
    ASSERT_EQ(S_OK, d_->Call(u"NetworkDiscovery", Args().Text(u"127.0.0.5;127.0.0.6").Text(u"").I4(-1)));
    AwaitEvent(heard.get(), 1);
    ASSERT_EQ(1u, heard->Count());
    const auto calls = heard->Calls();
    const auto& args = calls[0].args;
    ASSERT_EQ(3u, args.size());
    EXPECT_TRUE(args[0].v.vt == VT_I4 && args[0].v.lVal == 1);  // the object itself
    std::u16string xml = qv::test::Str(args[2].v);
    // MAC-A and MAC-B come from the first address, MAC-D and MAC-E from the second, which makes
    // the count of 4 below; MAC-C shares the second address but has no service.
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-D", u"MAC-E"}), PortIds(xml)) << U8(xml);
    EXPECT_EQ(4u, args[1].v.ulVal);
    // After a run on the thread the property holds the same document that the event carried.
    EXPECT_EQ(xml, d_->Text(u"DevicesDiscovered"));

    // At once, one address: the same devices as the thread's run of it.
    HRESULT hr = E_FAIL;
    xml = d_->Text(u"NetworkDiscovery", Args().Text(u"127.0.0.6").Text(u"").I4(0), &hr, DISPATCH_METHOD);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ((Ids{u"MAC-D", u"MAC-E"}), PortIds(xml));
}

TEST_F(DiscoveryTest, TheStaticManifestAnswersWhenTheLogLevelSaysSo) {
    std::string module = qv::test::ModulePath("qvluUtils");
    std::string plugins = module.substr(0, module.rfind('/')) + "/plugins";
    std::string manifest = plugins + "/StaticDeviceManifest.xml";
    // M4 needs double quotes around its address because the address holds an apostrophe, and M3
    // sits one level deeper than the others to show how nested devices are treated.
    ASSERT_TRUE(qv::test::WriteFile(manifest, "<Manifest><Device serviceuri='http://10.0.0.1/x' printersfolder='true' portid='M1'/>"
                                              "<Device serviceuri='http://10.0.0.2/y' printersfolder='false' portid='M2'/>"
                                              "<Device serviceuri=\"http://10.0.0.3/it's\" printersfolder='false' portid='M4'/>"
                                              "<Group><Device serviceuri='http://10.0.0.1/z' printersfolder='true' portid='M3'/></Group></Manifest>"));
    SetMachineValue(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", u"ZEZOD.Utilities", REG_SZ, W("file," + root() + "/u.log,512"));
    {
        // A new object is made here because the one from SetUp was created before the log setting
        // was written.
        qv::test::Script d(Make().get());
        struct Case {
            const char16_t *address;
            LONG pfOnly;
            Ids expected;
        };
        // An address is data: quotes in it are characters of the address, never of the query.
        const Case cases[] = {{u"", -1, {u"M1", u"M3"}},       {u"", 0, {u"M1", u"M2", u"M4", u"M3"}},
                              {u"10.0.0.1", 0, {u"M1"}},       {u"10.9.9.9", 0, {}},
                              {u"') or ('1'='1", 0, {}},        {u"x') or contains(@portid, 'M", 0, {}},
                              {u"10.0.0.3/it's", 0, {u"M4"}}};
        for (const Case& c : cases) {
            qv::Variant xml;
            // Starts at -1 so that a count of 0 written by the call differs from a count never
            // written.
            LONG n = -1;
            ASSERT_EQ(S_OK, d.Call(u"ZIVServiceDisovery", Args().Text(c.address).Text(u"").I4(c.pfOnly).Ref(VT_I4, &n), xml.put()));
            EXPECT_EQ(c.expected, PortIds(qv::test::Str(xml.v))) << U8(c.address);
            EXPECT_EQ(static_cast<LONG>(c.expected.size()), n);
            if (!c.expected.empty()) {
                // The answer puts its attributes in double quotes even where the manifest has
                // single ones, which is why PortIds takes either.
                EXPECT_EQ(0u, qv::test::Str(xml.v).find(u"<Devices><Device serviceuri=\"http://10.0.0."));
            }
        }
    }
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", 0, KEY_ALL_ACCESS, &k);
    RegDeleteValueW(k, u"ZEZOD.Utilities");
    RegCloseKey(k);
    // The manifest lies beside the module and not under the test's root, so it has to be removed
    // here; rmdir succeeds only on a folder that is empty by then.
    std::remove(manifest.c_str());
    rmdir(plugins.c_str());
}

TEST_F(DiscoveryTest, ACommitKeepsExactlyThePushedPortIdsAndAnUnknownOneKeepsAll) {
    qv::Variant id0, id1;
    ASSERT_EQ(S_OK, d_->Call(u"generateUniqueId", Args(), id0.put()));
    ASSERT_EQ(S_OK, d_->Call(u"generateUniqueId", Args(), id1.put()));
    EXPECT_EQ(0, id0.v.lVal);
    EXPECT_EQ(1, id1.v.lVal);
    // Ids count up from 0 within one object, so a second object begins at 0 again.
    qv::test::Script other(Make().get());
    qv::Variant otherId;
    other.Call(u"generateUniqueId", Args(), otherId.put());
    EXPECT_EQ(0, otherId.v.lVal);

    ASSERT_EQ(S_OK, d_->Call(u"push", Args().I4(0).Text(u"MAC-B")));
    ASSERT_EQ(S_OK, d_->Call(u"push", Args().I4(0).Text(u"MAC-\u00c4\u20ac")));
    ASSERT_EQ(S_OK, d_->Call(u"commit", Args().I4(0)));
    // Releasing the object waits for its sync.
    d_.reset();
    obj_ = nullptr;
    // Unnamed devices not pushed are gone; named ones and the pushed ones, non-ASCII ids too, stay.
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-E", u"MAC-\u00c4\u20ac"}), InMap());

    {
        qv::test::Script d(Make().get());
        // No id 42 was ever generated here. The commit still answers S_OK, but it must not be
        // taken as an empty list, which would remove the unnamed devices.
        ASSERT_EQ(S_OK, d.Call(u"commit", Args().I4(42)));
    }
    // Gives a removal that should not happen the time to show itself before the map is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-E", u"MAC-\u00c4\u20ac"}), InMap());

    qv::test::Script del(Make().get());
    EXPECT_EQ(S_OK, del.Call(u"ZIVDeleteDevice", Args().Text(u"MAC-B")));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-E", u"MAC-\u00c4\u20ac"}), InMap());
    HRESULT hr = E_FAIL;
    EXPECT_EQ(u"", del.Text(u"CreateDataManagerDevices", Args().Text(u"<Devices/>"), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    // The answer text is empty, so the test looks for a record file under its root as a sign of
    // the work.
    EXPECT_FALSE(qv::test::ReadFile(root() + "/initializer-calls.txt").empty());
}

}  // namespace
