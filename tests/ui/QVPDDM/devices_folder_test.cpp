// The device list's printers-folder devices on both spooler back ends (the
// registry store and a private cupsd): created by name through the list, the
// queue given the device's id, found again from the stored documents, and
// deleted with the queue's id cleared. Then a printers-folder discovery that
// answers, through the real discovery object and port map: the queues it
// reports become devices, a folder device it no longer reports goes, and
// devices of other origins stay.
#include "Content.h"
#include "cupsd_peer.h"
#include "PortMap.h"
#include "device_list.h"
#include "portmap_fixture.h"
#include "printer_queues.h"
#include "snmp_peer.h"

namespace {

using namespace devlisttest;
using qv::spool::Backend;

using ddm::test::QueueIdentity;

std::u16string FolderDevice(const std::u16string& queue, const std::u16string& address) {
    return u"<Device model='Plotara T1200' name='" + queue + u"' printersfolder='true' portid='IP_" + address + u"' serviceuri='x' address='" +
           address + u"'/>";
}

// The values of one attribute of the elements of a Devices document, in order.
std::vector<std::u16string> Values(const std::u16string& xml, const std::u16string& attribute) {
    std::vector<std::u16string> out;
    const std::u16string key = u" " + attribute + u"=";
    for (size_t at = xml.find(key); at != std::u16string::npos; at = xml.find(key, at + 1)) {
        const size_t from = at + key.size() + 1;
        out.push_back(xml.substr(from, xml.find(xml[from - 1], from) - from));
    }
    return out;
}

class FolderDevicesTest : public DevicesTest {
protected:
    // Selects the back end and adds the queues (name, device URI).
    void UseBackend(Backend backend, const std::vector<std::pair<std::string, std::string>>& queues) {
        ddm::test::AddQueues(backend, cupsd_, queues);
    }
    void TearDown() override {
        cupsd_.Stop();
        DevicesTest::TearDown();
    }
    qv::test::CupsdPeer cupsd_;
};

class FolderDevicesOnBackend : public FolderDevicesTest, public ::testing::WithParamInterface<Backend> {};

TEST_P(FolderDevicesOnBackend, CreatedFromTheQueuesFoundAgainAndDeletedWithTheQueuesId) {
    ASSERT_NO_FATAL_FAILURE(UseBackend(GetParam(), {{"PlotA", "socket://127.0.0.1:9100"}, {"PlotB", "socket://127.0.0.2:9100"}}));
    auto a = List();
    // A document of two queues: each element comes back with its device's id.
    std::u16string answer;
    ASSERT_EQ(S_OK, Create(a->list.get(), u"<Devices>" + FolderDevice(u"PlotA", u"127.0.0.1") + FolderDevice(u"PlotB", u"127.0.0.2") +
                                              u"</Devices>",
                           &answer));
    const std::vector<std::u16string> ids = Values(answer, u"id");
    ASSERT_EQ(2u, ids.size()) << qv::ToUtf8(answer);
    EXPECT_EQ(38u, ids[0].size());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[0], QueueIdentity(u"PlotA"));
    EXPECT_EQ(ids[1], QueueIdentity(u"PlotB"));
    EXPECT_EQ("2:PlotA,PlotB", a->Summary());
    EXPECT_NE(std::string::npos, Stored(ids[0]).find("PlotA")) << Stored(ids[0]);

    // The same queue again is the same device, matched by its folder name.
    std::u16string again;
    EXPECT_EQ(S_FALSE, Create(a->list.get(), FolderDevice(u"PlotA", u"127.0.0.1"), &again));
    EXPECT_EQ(ids[0], again);
    EXPECT_EQ(2u, a->Count());
    {
        // Found again from their documents, in the archive's order.
        auto b = List();
        const std::string found = b->Summary();
        EXPECT_TRUE(found == "2:PlotA,PlotB" || found == "2:PlotB,PlotA") << found;
    }
    qv::Variant count;
    VARIANT which = Text(ids[0]);
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DeleteDevice", {which}, count.put()));
    VariantClear(&which);
    EXPECT_EQ(1, count.v.lVal);
    EXPECT_EQ(u"", QueueIdentity(u"PlotA"));
    EXPECT_EQ(ids[1], QueueIdentity(u"PlotB"));
    EXPECT_FALSE(Exists(ids[0]));
    EXPECT_EQ("1:PlotB", a->Summary());
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderDevicesOnBackend, ::testing::Values(Backend::Store, Backend::Cups),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

// A device record of the port map; a friendly name puts it in the printers folder.
qv::ComPtr<IContent> MapDevice(std::u16string_view portId, std::u16string_view address, std::u16string_view serviceId,
                               std::u16string_view friendlyName) {
    auto d = portmaptest::Device(portId, friendlyName, u"Plotara T1200");
    portmaptest::Put(d.get(), &IContent::put_Address, address);
    portmaptest::Put(d.get(), &IContent::put_AddressType, u"IP");
    portmaptest::WithService(d.get(), serviceId, u"http://" + std::u16string(address) + u"/svc");
    return d;
}

class DiscoveryTest : public FolderDevicesTest {
protected:
    void SetUp() override {
        FolderDevicesTest::SetUp();
        // The port map makes the product folder the current one.
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
        const std::string targets = "127.0.0.5";
        qv::test::ConfigureNetScan(qv::test::FreeUdpPort(targets), "utils", targets, 200, 0);
        ASSERT_NO_FATAL_FAILURE(UseBackend(Backend::Store, {{"PlotA", "socket://127.0.0.5:9100"}, {"PlotGone", "socket://127.0.0.6:9100"}}));
        map_ = portmaptest::MakePortMap();
        ASSERT_TRUE(map_);
        ASSERT_EQ(S_OK, map_->Add(MapDevice(u"MAC-A", u"127.0.0.5", u"urn:WSS:a", u"PlotA").get()));
        // Not in the printers folder, and not supported: neither is reported.
        ASSERT_EQ(S_OK, map_->Add(MapDevice(u"MAC-N", u"127.0.0.7", u"urn:WSS:n", u"").get()));
        ASSERT_EQ(S_OK, map_->Add(MapDevice(u"MAC-U", u"127.0.0.8", u"", u"PlotU").get()));
    }
    void TearDown() override {
        map_ = nullptr;
        FolderDevicesTest::TearDown();
    }
    qv::ComPtr<IPortMap> map_;
};

TEST_F(DiscoveryTest, TheReportedQueuesBecomeDevicesAndAFolderDeviceNoLongerReportedGoes) {
    auto a = List();
    std::u16string gone, other;
    ASSERT_EQ(S_OK, Create(a->list.get(), FolderDevice(u"PlotGone", u"127.0.0.6"), &gone));
    ASSERT_EQ(S_OK, Create(a->list.get(), kPlotter, &other));
    ASSERT_EQ("2:PlotGone,Plot A", a->Summary());
    ComPtr<qv::test::EventSink> added = Attach(a->list.get(), u"OnAddDevice"),
                                removed = Attach(a->list.get(), u"OnRemoveDevice");

    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DoPrinterFolderDiscovery", {}));
    ASSERT_TRUE(PumpUntil([&] { return added->Count() == 1 && removed->Count() == 1; }, 20000)) << a->Summary();
    EXPECT_EQ("2:Plot A,PlotA", a->Summary());
    const std::u16string id = QueueIdentity(u"PlotA");
    EXPECT_EQ(38u, id.size());
    EXPECT_EQ(std::vector<std::string>{"0:" + qv::ToUtf8(id)}, Calls(*added));
    EXPECT_NE(std::string::npos, Stored(id).find("urn:WSS:a")) << Stored(id);
    EXPECT_EQ(std::vector<std::string>{"0:" + qv::ToUtf8(gone)}, Calls(*removed));
    EXPECT_FALSE(Exists(gone));
    EXPECT_EQ(u"", QueueIdentity(u"PlotGone"));
    EXPECT_TRUE(Exists(other));

    // Again: the same answer changes nothing.
    EXPECT_EQ(S_OK, qv::test::ScriptCall(a->list.get(), u"DoPrinterFolderDiscovery", {}));
    Pump(1500);
    EXPECT_EQ("2:Plot A,PlotA", a->Summary());
    EXPECT_EQ(1u, added->Count());
    EXPECT_EQ(1u, removed->Count());
    EXPECT_EQ(id, QueueIdentity(u"PlotA"));
}

}  // namespace
