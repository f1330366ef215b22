// A paper-list alert as a user meets it: the simulated colour printer on a
// loopback address of the test's own, found by discovery into the port map;
// print queues for it on a private cupsd; the alert handlers subscribed by
// name for the printer of the colour centre's device list, through the real
// event manager, the printer port's ticket agent and the installation's SOAP
// transport to the printer's device-data port. The medium list changed
// through the printer's control path reaches the handlers through the
// listener: the printer's queues are marked out of date and the colour
// centre (a program recording its arguments) is started on the alert page,
// or, with a window of the colour centre's class open, told.
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "CCDeviceList.h"
#include "CCNotify.h"
#include "CCRegistry.h"
#include "colour_centre_standin.h"
#include "Events.h"
#include "HostServices.h"
#include "WorkflowContracts.h"
#include "colour_discovery.h"
#include "common/PlatformServices.h"
#include "e2e_printer.h"
#include "listen_on_loopback.h"
#include "peer.h"
#include "portmap_fixture.h"
#include "print_queues.h"
#include "proc/child.h"
#include "qvtest.h"
#include "script.h"
#include "spool/spool.h"
#include "ui/ui.h"

namespace {

using namespace std::chrono_literals;
using qv::test::Args;
using cctest::Lines;

using cctest::WaitUntil;
using cctest::SetString;

// The text of the first element named name after from in xml; "" if none.
std::string Element(const std::string& xml, const std::string& name, size_t from = 0, size_t to = std::string::npos) {
    const size_t at = xml.find("<" + name + ">", from);
    if (at == std::string::npos || at >= to) return {};
    const size_t start = at + name.size() + 2;
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

std::optional<DWORD> IsUpdated(const std::string& queue) {
    std::u16string n = qv::ToUtf16(queue);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(n.data(), &h, &d)) return std::nullopt;
    DWORD type = 0, needed = 0, value = 0;
    const DWORD rc = GetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"IsUpdated", &type,
                                       reinterpret_cast<LPBYTE>(&value), sizeof value, &needed);
    ClosePrinter(h);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

void SetUpdated(const std::string& queue) {
    std::u16string n = qv::ToUtf16(queue);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d)) << queue;
    const DWORD one = 1;
    EXPECT_EQ(ERROR_SUCCESS, SetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"IsUpdated", REG_DWORD,
                                               reinterpret_cast<const BYTE*>(&one), sizeof one));
    ClosePrinter(h);
}


class AlertsEndToEnd : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_NO_FATAL_FAILURE(events_test::ListenOnLoopback());
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        address_ = qv::test::OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086", "--device-port", "8090"}));
        ASSERT_NO_FATAL_FAILURE(qv::test::Discover(address_, MakeDir("drivers"), snmp_));
        ASSERT_NO_FATAL_FAILURE(NameDevice(u"Plotara_Colour"));
        ASSERT_NO_FATAL_FAILURE(ReadDevice());
        // The printer's two queues, and one of another printer.
        ASSERT_NO_FATAL_FAILURE(qv::test::StartCupsQueues(
            cupsd_, {{name_, "socket://" + address_ + ":9100"}, {name_ + "_Photo", "socket://" + address_ + ":9101"},
                     {"Elsewhere", "socket://192.0.2.99:9100"}}));
        SetString(HKEY_CURRENT_USER, qvcc::kVellmarKey, qvcc::kNotificationValue, "on");
        if (getenv("QVCC_DEBUG"))
            for (const char* c : {"RAZAD.Handlers", "EventManager", "TicketAgent", "JobControlFactory", "qvliSoapJobs", "Listener"})
                SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", c, "debug,5");
        SetString(HKEY_LOCAL_MACHINE, qvcc::kVellmarKey, qvcc::kRunCCValue, qv::test::BinDir() + "/qvccargv");
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_EventMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEventManagerEx, em_.put_void()));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_HandlersImpl, handlers_));
    }
    void TearDown() override {
        handlers_ = nullptr;
        if (em_) em_->Stop(qv::Bstr(u"Stop").get());
        em_ = nullptr;
        if (window_) window_->Stop();
        sim_.Stop();
        snmp_.Stop();  // before the root goes: snmpd writes its state as it ends
        install_.reset();
        RootTest::TearDown();
    }

    // The discovered device takes the name of its queue, as installing a
    // queue for a printer names it, and its device-data service the id a
    // printer's own web-services announcement gives it (the port's ticket
    // agent is found through that id; discovery by model gives none).
    void NameDevice(const std::u16string& name) {
        auto map = portmaptest::MakePortMap();
        qv::ComPtr<IContent> all, device;
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.DeviceContent.1", all));
        qv::ComPtr<IIterator> found;
        ASSERT_EQ(S_OK, map->GetMatchingDevices(all.get(), found.put()));
        ASSERT_EQ(S_OK, found->First(device.put()));
        qv::test::Put(device.get(), &IContent::put_FriendlyName, name);
        qv::ComPtr<IUnknown> unknown;
        ASSERT_EQ(S_OK, device->get_ServiceList(unknown.put()));
        qv::ComPtr<IIterator> services;
        ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IIterator, services.put_void()));
        auto xdm = portmaptest::MakeRecord(u"RADIZ.ServiceContent.1");
        qv::test::Put(xdm.get(), &IContent::put_ServiceID, u"WSS-XDM-" + qv::ToUtf16(address_));
        qv::test::Put(xdm.get(), &IContent::put_ServiceAddress, qv::ToUtf16("http://" + address_ + ":8090/"));
        qv::test::Put(xdm.get(), &IContent::put_ServiceType, u"xdm.access");
        qv::test::Put(xdm.get(), &IContent::put_Transport, u"network");
        ASSERT_EQ(S_OK, services->Add(xdm.get()));
        ASSERT_EQ(S_OK, device->put_ServiceList(services.get()));
        ASSERT_EQ(S_OK, map->Update(device.get()));
    }
    // The printer as the colour centre's device list has it.
    void ReadDevice() {
        const std::string list = qv::ToUtf8(qvcc::BuildDeviceListXml());
        const size_t device = list.find("<Device>");
        ASSERT_NE(std::string::npos, device) << list;
        const size_t end = list.find("</Device>", device);
        name_ = Element(list, "FriendlyName", device, end);
        model_ = Element(list, "Model", device, end);
        port_ = Element(list, "PortID", device, end);
        for (size_t at = list.find("<Service>", device); at < end; at = list.find("<Service>", at + 1)) {
            if (Element(list, "ServiceType", at) != "xdm.access" || Element(list, "ServiceID", at).rfind("WSS", 0) != 0) continue;
            serviceId_ = Element(list, "ServiceID", at);
            serviceUri_ = Element(list, "ServiceAddress", at);
        }
        ASSERT_FALSE(name_.empty() || port_.empty() || serviceUri_.empty()) << list;
    }
    std::u16string Devices() const {
        return qv::ToUtf16("<Devices><Device model='" + model_ + "' name='" + name_ + "' address='" + address_ +
                           "' portid='" + port_ + "' serviceid='" + serviceId_ + "' serviceuri='" + serviceUri_ +
                           "'/></Devices>");
    }
    HRESULT Call(const char16_t* method, const std::u16string& doc) {
        HRESULT hr = E_FAIL;
        qv::test::Script(handlers_.get()).Text(method, Args().Text(doc), &hr, DISPATCH_METHOD);
        return hr;
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    std::vector<std::vector<std::string>> Subscriptions() { return qv::test::SimTable(Control("subscriptions")); }
    std::string User(const char* key, const std::string& name) { return RegistryGetString(key, name, "", HKEY_CURRENT_USER); }
    // The runs of the colour centre's stand-in, each its arguments.
    Lines Runs() { return cctest::Runs(root()); }
    void OpenColourCentre() { cctest::OpenColourCentre(window_); }

    std::unique_ptr<qv::test::AgentInstall> install_;
    std::string address_, name_, model_, port_, serviceId_, serviceUri_;
    qv::test::PeerProcess sim_;
    qv::test::SnmpAgent snmp_;
    qv::test::CupsdPeer cupsd_;
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IDispatch> handlers_;
    std::optional<qv::proc::Child> window_;
};

TEST_F(AlertsEndToEnd, AChangedMediumListMarksTheQueuesAndStartsOrTellsTheColourCentre) {
    // A printer that refuses leaves no record, and the next call subscribes.
    Control("fail");
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    EXPECT_EQ("", User(qvcc::kSubscriptionsKey, address_));
    EXPECT_TRUE(Subscriptions().empty());
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    const std::string id = User(qvcc::kSubscriptionsKey, address_);
    ASSERT_FALSE(id.empty()) << "no subscription recorded; the printer received:\n" << Control("messages");
    // One subscription at the printer, to the media list's number, delivered to the listener.
    const auto held = Subscriptions();
    ASSERT_EQ(1u, held.size());
    EXPECT_NE(std::string::npos, held[0][1].find("ModificationNumber")) << held[0][1];
    EXPECT_EQ(0u, held[0][3].rfind("http://127.0.0.1:", 0)) << held[0][3];
    EXPECT_NE(std::string::npos, held[0][3].find("/EventCallback")) << held[0][3];
    for (const std::string& q : {name_, name_ + "_Photo", std::string("Elsewhere")}) ASSERT_NO_FATAL_FAILURE(SetUpdated(q));

    // The colour centre closed: started on the alert page for this printer.
    const std::string added = Control("medium matte-120 photo en_US=Matte_120_g");
    ASSERT_NE(std::string::npos, added.find("list version 2")) << added;
    ASSERT_TRUE(WaitUntil([&] { return Runs().size() >= 1; })) << "the colour centre was not started";
    EXPECT_EQ((std::vector<std::string>{name_, "en-us", address_, "update_papers_from_alert"}), Runs()[0]);
    EXPECT_TRUE(WaitUntil([&] { return User(qvcc::kHistoryKey, address_) == "2"; }));
    EXPECT_EQ(0u, IsUpdated(name_));
    EXPECT_EQ(0u, IsUpdated(name_ + "_Photo"));
    EXPECT_EQ(1u, IsUpdated("Elsewhere"));

    // Running: told through the pending notifications, not started again.
    ASSERT_NO_FATAL_FAILURE(OpenColourCentre());
    ASSERT_NO_FATAL_FAILURE(SetUpdated(name_));
    ASSERT_NE(std::string::npos, Control("bump").find("list version 3"));
    ASSERT_TRUE(WaitUntil([&] { return User(qvcc::kHistoryKey, address_) == "3"; }));
    EXPECT_EQ(address_, User(qvcc::kNotificationsKey, name_));
    EXPECT_EQ(0u, IsUpdated(name_));
    EXPECT_EQ(1u, Runs().size());

    // Ended at the printer when the pages unsubscribe it.
    ASSERT_EQ(S_OK, Call(u"Unsubscribe", Devices()));
    EXPECT_TRUE(WaitUntil([&] { return Subscriptions().empty(); }, 10s));
    EXPECT_EQ("", User(qvcc::kSubscriptionsKey, address_));
}

}  // namespace
