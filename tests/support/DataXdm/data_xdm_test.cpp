// DAXDM as the engine uses it, by ProgID: a device named by its service URI
// is the simulated printer, whose device-model document comes through the
// utility's device-data facades; one fetch per device and session, the
// contract's answers to what is outside it, and documents of any size.
#include "DataXdm.h"
#include "IDataAdaptor.h"
#include "adaptor_read.h"
#include "e2e_printer.h"
#include "portmap_fixture.h"
#include "registration.h"
#include "registry/registry.h"
#include "snmp_peer.h"
#include "PortMap.h"
#include "Content.h"
#include "test_device.h"

namespace {

using qv::test::Device;

// Goes into the start tag of the device element in each document below, binding the two prefixes
// that the elements and the queries use.
const std::string kDeviceNs =
    "xmlns:xdm=\"http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/\" "
    "xmlns:dd=\"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/\"";

// Each test gets a port map root of its own, an installation in it and an adapter, but no running
// printer: a test starts one with the document it needs.
class DataXdmTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        // A fatal assertion in a called function only leaves that function. The wrapper makes
        // SetUp stop as well, so the adapter is not created on a broken installation.
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        ASSERT_TRUE(adapter_.CoCreateInstance(u"DIZORAZU.DAXDM", CLSCTX_ALL) == S_OK);
    }
    // Undone in reverse: the adapter is released while the printer and the installation still
    // exist, and the base goes last. This also runs after a failed SetUp or in a test that started
    // no printer, so Stop has to accept a printer that was never started.
    void TearDown() override {
        adapter_ = nullptr;
        printer_.Stop();
        install_.reset();
        PortMapTest::TearDown();
    }
    // The simulated printer with a device document, recorded as a device.
    void StartPrinter(const std::string& device) {
        // Started before the device is recorded, since the record holds the printer's URL. Callers
        // wrap this method in ASSERT_NO_FATAL_FAILURE, or they would go on without a printer.
        ASSERT_TRUE(printer_.Start(MakeDir("printer"), device));
        qv::test::AgentInstall::AddDevice(u"P1", {{u"WSS1", printer_.Url(), u"SOAP"}});
    }
    // Makes a new device object on each call. The adapter therefore has to recognise a device by
    // what it says, not by its pointer, for the fetch counts below to hold.
    qv::ComPtr<IDevice> Printer() { return Device(printer_.Url().c_str(), MorvikURI, u"QV Sim 1", u"Front desk"); }
    // Asks for the type "string" each time; texts may be null where only the result code matters.
    HRESULT Read(IDevice* device, const char16_t* xPath, std::vector<std::u16string>* texts) {
        return qv::test::ReadTexts(adapter_.get(), xPath, u"string", device, texts);
    }
    // Counts the GetData requests since the messages were last taken. Taking them uses them up, so
    // each count starts from zero and a second call without new traffic gives 0.
    size_t Fetches() {
        size_t n = 0;
        for (const auto& m : printer_.Take()) n += m.action.find("GetData") != std::string::npos;
        return n;
    }

    std::unique_ptr<qv::test::AgentInstall> install_;
    e2e::Printer printer_;
    qv::ComPtr<IDataAdaptor> adapter_;
};

// Has to stay below kDeviceNs: strings of one source file are initialised in the order of their
// definitions, and this one is built from the other.
const std::string kModel = "<xdm:Device " + kDeviceNs +
                           "><dd:DeviceInformation><dd:ModelName>QV Sim 1</dd:ModelName><dd:SerialNumber>SIM7</dd:SerialNumber>"
                           "</dd:DeviceInformation><xdm:Status><xdm:StatusCollection><dd:DeviceState>Idle</dd:DeviceState>"
                           "</xdm:StatusCollection></xdm:Status></xdm:Device>";

TEST_F(DataXdmTest, TheClassIsRegistered) {
    // The ProgID with the version is checked beside the one without it, which is the name SetUp
    // creates the adapter by.
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DAXDM, .description = u"DAXDM Class", .progId = u"DIZORAZU.DAXDM.1",
                                     .versionIndependent = u"DIZORAZU.DAXDM", .threading = u"Apartment",
                                     .appId = &APPID_DataXDM, .typeLib = &LIBID_DataXdmLib, .module = "qvpsDataXdm",
                                     .programmable = true});
    qv::test::ExpectAppIdRegistered(APPID_DataXDM, u"DataXDM");
}

TEST_F(DataXdmTest, TheModelIsReadFromThePrinterOncePerSession) {
    ASSERT_NO_FATAL_FAILURE(StartPrinter(kModel));
    // Discards the requests made so far, so that the count below holds only those caused by the
    // reads.
    printer_.Take();
    std::vector<std::u16string> texts;
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:ModelName", &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"QV Sim 1"}, texts);
    ASSERT_EQ(S_OK, Read(Printer().get(), u"/xdm:Device/xdm:Status//dd:DeviceState", &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"Idle"}, texts);
    // Two reads through two separate device objects made one request; the second was answered from
    // the document already held.
    EXPECT_EQ(1u, Fetches());
    // Within the session the document stays; the next session reads it anew.
    ASSERT_EQ("state Busy\n", printer_.Control("state Busy"));
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:DeviceState", &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"Idle"}, texts);
    qv::ComPtr<IDataAdaptorSession> session;
    // The session interface belongs to the same adapter object. Beginning a session there makes it
    // drop the document it holds, and the next read sees Busy.
    ASSERT_EQ(S_OK, adapter_->QueryInterface(IID_IDataAdaptorSession, session.put_void()));
    ASSERT_EQ(S_OK, session->BeginSession());
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:DeviceState", &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"Busy"}, texts);
    // A node the document lacks is an empty list; another prefix is not declared.
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:Nothing", &texts));
    EXPECT_TRUE(texts.empty());
    // Only the prefixes the adapter declares can be used in a query. An undeclared one is an error
    // in the path, unlike a declared name that matches nothing.
    EXPECT_EQ(adaptor::kBadXPath, Read(Printer().get(), u"//pwg:Anything", nullptr));
    EXPECT_EQ(adaptor::kBadXPath, Read(Printer().get(), u"//dd:ModelName[", nullptr));
    qv::Bstr doc;
    // The path selects the model name, yet the serial number is in the answer: the whole device
    // document is returned, not the selected node.
    ASSERT_EQ(S_OK, adapter_->GetDocument(qv::Bstr(u"//dd:ModelName"), qv::Bstr(u""), Printer().get(), doc.put()));
    EXPECT_NE(std::u16string::npos, doc.str().find(u"SIM7"));
}

// One fetch per device while the same device is asked; a document that does
// not load leaves no device remembered, so the earlier one is read again.
TEST_F(DataXdmTest, EachDeviceIsFetchedWhenItsTurnComes) {
    ASSERT_NO_FATAL_FAILURE(StartPrinter(kModel));
    e2e::Printer other;
    // A printer whose device element holds an entity of its document type:
    // the element comes without it and does not load.
    ASSERT_TRUE(other.Start(MakeDir("other"), "<!DOCTYPE xdm:Device [<!ENTITY e 'x'>]><xdm:Device " + kDeviceNs + ">&e;</xdm:Device>", 1));
    // Recorded under a port and URL of its own, so that the two printers are different devices to
    // the adapter.
    qv::test::AgentInstall::AddDevice(u"P2", {{u"WSS1", other.Url(), u"SOAP"}});
    auto b = Device(other.Url().c_str(), MorvikURI, u"QV Sim 2", u"Back desk");
    printer_.Take();
    std::vector<std::u16string> texts;
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:ModelName", &texts));
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:SerialNumber", &texts));
    // This count also empties the record, so the one further down covers only what comes after it.
    EXPECT_EQ(1u, Fetches());
    // The printer answers, but its document cannot be loaded. That has a result of its own, apart
    // from a source that could not be read.
    EXPECT_EQ(adaptor::kNoView, Read(b.get(), u"//dd:ModelName", &texts));
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:ModelName", &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"QV Sim 1"}, texts);
    // The first printer was asked again although its document had been read before the failure.
    // Had the adapter kept it, this would be 0.
    EXPECT_EQ(1u, Fetches());
    // TearDown stops only the fixture's printer, so this one is stopped here.
    other.Stop();
}

// The utility's device of a printer, named by its service URI: the SNMP
// adapter reaches the printer at the address its service gives.
TEST_F(DataXdmTest, AServiceDeviceIsReachedAtItsServiceAddress) {
    if (!qv::test::HaveSnmpd()) GTEST_SKIP() << "snmpd is not installed";
    // Started without StartPrinter, because the devices are recorded through the port map further
    // down, with an address type for each case.
    ASSERT_TRUE(printer_.Start(MakeDir("printer"), kModel));
    qv::test::SnmpAgentConfig config;
    // The agent listens on the printer's own address, so a request sent to the host of the service
    // URL reaches it.
    config.address = printer_.address();
    config.sysDescr = "Printer agent";
    qv::test::SnmpAgent agent;
    ASSERT_TRUE(agent.Start(config, MakeDir("agent")));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    // The agent's port is written to the registry before an SNMP adapter is created, so that
    // requests go there and not to the standard SNMP port.
    DWORD port = agent.port();
    RegSetValueExA(key, "SnmpPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    RegCloseKey(key);
    // Both rows carry the same address and differ in its type: the IP device is reached, the USB
    // one is answered with kNoAddress. The longer URL of the second row keeps the two devices
    // apart, as the lookup goes by service URL.
    struct Case {
        const char16_t *type, *port;
        std::u16string url;
        HRESULT expected;
    } cases[] = {{u"IP", u"P1", printer_.Url(), S_OK}, {u"USB", u"P2", printer_.Url() + u"usb/", adaptor::kNoAddress}};
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.type));
        qv::ComPtr<IContent> device, service;
        qv::ComPtr<IIterator> list;
        qv::ComPtr<IPortMap> map;
        ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
        device->put_PortID(qv::Bstr(c.port));
        device->put_Address(qv::Bstr(qv::ToUtf16(printer_.address())));
        device->put_AddressType(qv::Bstr(c.type));
        service->put_ServiceID(qv::Bstr(u"WSS1"));
        service->put_ServiceAddress(qv::Bstr(c.url));
        service->put_Transport(qv::Bstr(u"SOAP"));
        // Built from the inside out: the service is filled in before it joins the list, the list
        // before it is set on the device, and the device before it is added to the map.
        ASSERT_EQ(S_OK, list->Add(service.get()));
        ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
        ASSERT_EQ(S_OK, map->Add(device.get()));
        qv::ComPtr<IDataAdaptor> snmp;
        ASSERT_EQ(S_OK, snmp.CoCreateInstance(u"DIZORAZU.DASNMP", CLSCTX_ALL));
        std::vector<std::u16string> texts;
        // The identifier is sysDescr.0, so the text shows that the agent configured above has
        // answered. The device passed in names only the service URL; the address comes from the
        // port map.
        EXPECT_EQ(c.expected, qv::test::ReadTexts(snmp.get(), u"/node[@oid='1.3.6.1.2.1.1.1.0']", u"string",
                                                  Device(c.url.c_str(), MorvikURI, u"QV Sim 1", u"Front desk").get(), &texts));
        // A refused read has to leave no texts behind.
        EXPECT_EQ(c.expected == S_OK ? std::vector<std::u16string>{u"Printer agent"} : std::vector<std::u16string>{}, texts);
    }
}

TEST_F(DataXdmTest, ALargeDocumentIsAnswered) {
    std::string big = "<xdm:Device " + kDeviceNs + "><dd:DeviceInformation><dd:ModelName>QV Sim 1</dd:ModelName>";
    // Only the element with i = 99999 has text. Finding it at the back shows that the order is
    // kept and the end is not cut off, while the size shows that empty elements count as well.
    for (int i = 0; i < 100000; ++i) big += i == 99999 ? "<dd:T>last</dd:T>" : "<dd:T/>";
    ASSERT_NO_FATAL_FAILURE(StartPrinter(big + "</dd:DeviceInformation></xdm:Device>"));
    std::vector<std::u16string> texts;
    ASSERT_EQ(S_OK, Read(Printer().get(), u"//dd:T", &texts));
    ASSERT_EQ(100000u, texts.size());
    EXPECT_EQ(u"last", texts.back());
}

// The rows with a bad argument use a device that would otherwise give kSourceUnread, so their
// results show that the arguments are checked before any source is tried.
TEST_F(DataXdmTest, WhatIsOutsideTheContractIsRefused) {
    using namespace adaptor;
    struct Case {
        const char* what;
        const char16_t* xPath;
        const char16_t* type;
        qv::ComPtr<IDevice> device;
        HRESULT expected;
    } cases[] = {
        {"null xPath", nullptr, u"string", Device(u"urn:a", MorvikURI), E_POINTER},
        {"empty xPath", u"", u"string", Device(u"urn:a", MorvikURI), E_INVALIDARG},
        {"null type", u"//dd:ModelName", nullptr, Device(u"urn:a", MorvikURI), E_POINTER},
        {"no device", u"//dd:ModelName", u"string", nullptr, E_POINTER},
        {"a service URI the utility does not know", u"//dd:ModelName", u"string", Device(u"urn:a", MorvikURI), kSourceUnread},
        {"a device of the outside registry", u"//dd:ModelName", u"string", Device(u"urn:a", DrelmServiceURI), kSourceUnread},
        {"an address of the outside registry", u"//dd:ModelName", u"string", Device(u"127.0.0.1", IPAddress), kSourceUnread},
        {"a printer of the outside registry", u"//dd:ModelName", u"string", Device(u"Desk", PrinterInPrintersFolder), kSourceUnread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A pointer that is not null and is never followed: a null afterwards proves that the call
        // itself cleared it.
        IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(1);
        EXPECT_EQ(c.expected, adapter_->GetData(qv::Bstr(c.xPath), qv::Bstr(c.type), c.device.get(), &list));
        // For null and empty arguments the output pointer is left out of the check, so callers
        // should not rely on it there.
        if (c.expected != E_POINTER && c.expected != E_INVALIDARG) {
            EXPECT_EQ(nullptr, list);
        }
    }
    for (LONG kind : {PrinterInPrintersFolder, IPAddress, HostName, DrelmServiceURI, MorvikURI, UnKnown}) {
        SCOPED_TRACE(kind);
        // Each device has one empty text: the identifier, the third argument or the fourth. One is
        // enough for a refusal, whatever the kind.
        qv::ComPtr<IDevice> devices[] = {Device(u"", kind), Device(u"urn:a", kind, u""), Device(u"urn:a", kind, u"Model X", u"")};
        for (auto& d : devices) EXPECT_EQ(E_INVALIDARG, Read(d.get(), u"//dd:ModelName", nullptr));
    }
    // Here the texts are the same as in the table, where MorvikURI got as far as kSourceUnread, so
    // it is the kind alone that is refused.
    EXPECT_EQ(E_INVALIDARG, Read(Device(u"urn:a", UnKnown).get(), u"//dd:ModelName", nullptr));
    qv::Bstr out;
    // Location and path conversion are part of the interface but not offered by this adapter. Each
    // has its own result code, and the output stays null.
    EXPECT_EQ(kNoLocation, adapter_->get_Location(out.put()));
    EXPECT_EQ(nullptr, out.get());
    EXPECT_EQ(kNoLocation, adapter_->put_Location(qv::Bstr(u"x")));
    EXPECT_EQ(kNoConversion, adapter_->GetXpath(qv::Bstr(u"x"), out.put()));
    EXPECT_EQ(nullptr, out.get());
}

}  // namespace
