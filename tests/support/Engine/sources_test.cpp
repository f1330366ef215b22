// The solutions engine over the installation's own data adapters: signed
// solutions whose rules read an SNMP object and a PML object on private
// snmpd agents, the printer's device model through its device data, a
// registry value, a file's size, an XML document, the operating system and
// a CUPS queue through the system facts, evaluated for two printers and the
// workstation. Prescriptions land for exactly the devices whose data match,
// with one "prescription" metric each; a value changed on snmpd and a second
// evaluation take the printer's prescription away.
#include <optional>

#include "Content.h"
#include "IDataAdaptor.h"
#include "IMetricsManager.h"
#include "IPrescriptionsInbox.h"
#include "PortMap.h"
#include "SolutionsEngineLib.h"
#include "RegisteredApplications.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "common/XMLWriter.h"
#include "cupsd_peer.h"
#include "e2e_printer.h"
#include "evaluation.h"
#include "fs/fs.h"
#include "own_loopback.h"
#include "portmap_fixture.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"
#include "solution_key.h"
#include "text.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::support::SignatureCheck;
constexpr char16_t kApp[] = u"QvSourcesClient";
constexpr char kPrivate[] = "1.3.6.1.4.1.53177.9";
constexpr char kPmlRoot[] = "1.3.6.1.4.1.53177.1.2.5.3.7.1";
const std::string kDeviceNs =
    "xmlns:xdm=\"http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/\" "
    "xmlns:dd=\"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/\"";


std::string Document(const std::string& id, const std::string& rule) {
    return "<XSD id=\"" + id + "\" collectionID=\"c-1\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
           "<XMD><Severity>Critical</Severity><Languages/><Models><Value>Model X</Value><Value>NONE</Value></Models>"
           "<Products/><OperatingSystems/><Targets/></XMD><XID><Title>t</Title><Summary>s</Summary>"
           "<Paragraph><Body>b</Body></Paragraph></XID><XRD>" + rule + "</XRD>"
           "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>Wait</Type><Parameter><Name>n</Name><Value>1</Value>"
           "</Parameter></Action></XAD></XSD>";
}

std::string Atom(const std::string& type, const std::string& rel, const std::string& source, const std::string& xpath,
                 const std::string& value, const std::string& location = {}) {
    return "<Atom type=\"" + type + "\"><Rel>" + rel + "</Rel><Var><Source>" + source + "</Source>" +
           (location.empty() ? "" : "<Location>" + qv::XmlEscaped(location) + "</Location>") + "<Xpath>" + qv::XmlEscaped(xpath) +
           "</Xpath></Var><Ind format=\"caseInsensitive\"><Value>" + qv::XmlEscaped(value) + "</Value></Ind></Atom>";
}

class SourcesTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        if (!qv::test::HaveSnmpd()) GTEST_SKIP() << "snmpd is not installed";
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
        check_ = qv::test::SolutionKey::Check(MakeDir("key"));
        ASSERT_TRUE(check_);
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
    }
    void TearDown() override {
        printer_.Stop();
        install_.reset();
        PortMapTest::TearDown();
    }
    // A printer's agent: its state object and a PML string ("Hi" or "Ho").
    bool StartAgent(qv::test::SnmpAgent& agent, const std::string& address, unsigned port, const std::string& state,
                    const std::string& pmlHex, const char* folder) {
        qv::test::SnmpAgentConfig c;
        c.address = address;
        c.port = port;
        c.moreText = {{std::string(kPrivate) + ".1.0", state}};
        c.moreHex = {{std::string(kPmlRoot) + ".1.2.3.0", pmlHex}};
        return agent.Start(c, MakeDir(folder));
    }
    static void Machine(const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    // The simulated printer as the utility records it: a device with an IP
    // address whose WSS1 service is the printer's device-data service.
    void RecordPrinter() {
        ComPtr<IContent> device, service;
        ComPtr<IIterator> list;
        ComPtr<IPortMap> map;
        ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
        device->put_PortID(Bstr(u"P1"));
        device->put_Address(Bstr(qv::ToUtf16(printer_.address())));
        device->put_AddressType(Bstr(u"IP"));
        service->put_ServiceID(Bstr(u"WSS1"));
        service->put_ServiceAddress(Bstr(printer_.Url()));
        service->put_Transport(Bstr(u"SOAP"));
        ASSERT_EQ(S_OK, list->Add(service.get()));
        ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
        ASSERT_EQ(S_OK, map->Add(device.get()));
    }
    std::optional<SignatureCheck> check_;
    std::unique_ptr<qv::test::AgentInstall> install_;
    e2e::Printer printer_;
};

TEST_F(SourcesTest, EachSourceDecidesForExactlyItsDevices) {
    const std::string model = "<xdm:Device " + kDeviceNs +
                              "><dd:DeviceInformation><dd:ModelName>QV Sim 1</dd:ModelName></dd:DeviceInformation></xdm:Device>";
    ASSERT_TRUE(printer_.Start(MakeDir("printer"), model));
    ASSERT_NO_FATAL_FAILURE(RecordPrinter());
    // Printer A answers "ready" and "Hi"; printer B, on another address of
    // the same port, "jammed" and "Ho".
    qv::test::SnmpAgent a, b;
    const std::string addressB = qv::test::OwnLoopback(7);
    ASSERT_TRUE(StartAgent(a, printer_.address(), 0, "ready", "000E4869", "agent-a"));
    ASSERT_TRUE(StartAgent(b, addressB, a.port(), "jammed", "000E486F", "agent-b"));
    Machine("SnmpPort", a.port());
    Machine("SnmpTimeout", 300);
    Machine("SnmpRetries", 1);

    // The workstation's sources: a registry value, a file, an XML document, a CUPS queue.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\QvSources", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExA(key, "Flag", 0, REG_SZ, reinterpret_cast<const BYTE*>("on"), 3);
    RegCloseKey(key);
    const std::string data = qv::fs::LocalAppDataFolder();
    ASSERT_TRUE(qv::test::WriteFile(data + "/tool.bin", "twelve bytes"));
    ASSERT_TRUE(qv::test::WriteFile(data + "/state.xml", "<state><ink colour='cyan'>low</ink></state>"));
    qv::test::CupsdPeer cupsd;
    std::string err, out;
    ASSERT_TRUE(cupsd.Start(&err)) << err;
    ASSERT_TRUE(cupsd.AddQueue("QvFront", "socket://127.0.0.1:9", "Test Plotter", &out)) << out;
    ComPtr<IDataAdaptor> files;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"DIZORAZU.DAFileSystem", files));
    Bstr steps;
    ASSERT_EQ(S_OK, files->GetXpath(Bstr(qv::ToUtf16(data)), steps.put()));

    const std::string deviceRule = "<And>" + Atom("string", "equal", "SNMP", "/node[@oid='" + std::string(kPrivate) + ".1.0']", "ready") +
                                   Atom("string", "equal", "PML", "/node[@oid='1.1.2.3']", "Hi") + "</And>";
    const std::string modelRule = Atom("string", "equal", "XDM", "//dd:ModelName", "QV Sim 1");
    const std::string workstationRule =
        "<And>" +
        Atom("string", "equal", "Registry",
             "/root[@key='HKLM']/key[@name='SOFTWARE']/key[@name='Corvanne']/key[@name='QvSources']/value[@name='Flag']", "on") +
        Atom("number", "equal", "FileSystem", "/" + qv::ToUtf8(std::u16string(qv::View(steps.get()))) + "/child[@name='tool.bin']/@size", "12") +
        Atom("string", "equal", "XMLFile", "/state/ink[@colour='cyan']", "low", "file://" + data + "/state.xml") +
        "<Atom type=\"any\"><Rel>isNotEmpty</Rel><Var><Source>WMI</Source><Xpath>/WMI/Win32_OperatingSystem/@Caption"
        "</Xpath></Var></Atom>" +
        Atom("string", "equal", "WMI", "/WMI/Win32_Printer[@Name='QvFront']/@PortName", "socket://127.0.0.1:9") + "</And>";
    std::vector<ComPtr<ISolution>> solutions;
    size_t failed = 0;
    ASSERT_EQ(S_OK, engine::test::ReadSolutions({qv::test::SolutionKey::Sign(Document("s-device", deviceRule)), qv::test::SolutionKey::Sign(Document("s-model", modelRule)),
                                                 qv::test::SolutionKey::Sign(Document("s-station", workstationRule))},
                                                *check_, solutions, &failed))
        << failed;

    auto printerA = engine::test::NewDevice(printer_.Url().c_str(), MorvikURI, u"Model X", u"Front desk");
    auto printerB = engine::test::NewDevice(qv::ToUtf16(addressB).c_str(), IPAddress, u"Model X", u"Back desk");
    ASSERT_TRUE(printerA && printerB);
    const std::u16string idA = printer_.Url(), idB = qv::ToUtf16(addressB);
    // As a check session asks: the printers' solutions for each printer, the
    // general one for the workstation alone.
    auto outcomes = engine::test::Evaluate(kApp, {solutions[0], solutions[1]}, {printerA, printerB});
    for (const auto& o : engine::test::Evaluate(kApp, {solutions[2]}, {nullptr})) outcomes.push_back(o);
    // Printer B is known by its address alone: it has no device data to read.
    for (const auto& o : outcomes)
        EXPECT_EQ(o.solution == u"s-model" && o.device == qv::ToUtf16(addressB) ? engine::kRuleFailed : S_OK, o.hr)
            << qv::ToUtf8(o.solution) << " on " << qv::ToUtf8(o.device);
    auto holds = [&](const char16_t* solution, const std::u16string& device) {
        for (const auto& o : outcomes)
            if (o.solution == solution && o.device == device) return o.holds;
        ADD_FAILURE() << "no outcome for " << qv::ToUtf8(solution) << " on " << qv::ToUtf8(device);
        return false;
    };
    EXPECT_TRUE(holds(u"s-device", idA));
    EXPECT_FALSE(holds(u"s-device", idB));
    EXPECT_TRUE(holds(u"s-model", idA));
    EXPECT_FALSE(holds(u"s-model", idB));
    EXPECT_TRUE(holds(u"s-station", u""));
    EXPECT_EQ((std::vector<std::u16string>{u"s-device@" + idA, u"s-model@" + idA, u"s-station@"}), qv::test::Prescribed(kApp));
    EXPECT_EQ(3, qv::test::MetricEvents(u"prescription")) << "once for each new prescription";

    // Printer A's state changes on its agent: the next evaluation takes its
    // prescription away and leaves the others.
    a.Stop();
    qv::test::SnmpAgent again;
    ASSERT_TRUE(StartAgent(again, printer_.address(), b.port(), "jammed", "000E4869", "agent-a2"));
    const auto second = engine::test::Evaluate(kApp, {solutions[0]}, {printerA});
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(S_OK, second[0].hr);
    EXPECT_FALSE(second[0].holds);
    EXPECT_EQ((std::vector<std::u16string>{u"s-model@" + idA, u"s-station@"}), qv::test::Prescribed(kApp));
    EXPECT_EQ(3, qv::test::MetricEvents(u"prescription"));
}

}  // namespace
