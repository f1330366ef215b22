// The network discovery agent against snmpd agents on loopback addresses,
// with the real port map and printer queues of the print system's store
// back end, and the fixture workflow matcher (models "QV Plotara 5...").
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Content.h"
#include "Discovery.h"
#include "PortMap.h"
#include "PrinterPorts.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"
#include "spool/spool.h"

namespace {

using qv::Bstr;
using qv::test::SnmpAgentConfig;

// Every test runs the agent created in SetUp() against four SNMP agents that live as long as the
// suite. Run() makes one search and turns its outputs into plain values, while Entry() looks into
// the port map to see what the search registered. The two are compared because a search of all
// devices only reports new ones, whereas a search for one address also registers it. The set of
// addresses to scan is a setting, which some tests replace to have one device or none found.
constexpr const char* kCommunity = "finder";

// The members follow the two columns of the result array. The equality lets whole vectors be
// compared in one expectation.
struct Row {
    std::u16string model, address;
    bool operator==(const Row&) const = default;
};

class AgentTest : public qv::test::SnmpSuite {
public:
    // 127.0.0.1 and .4 have workflow descriptions, .2 has none, .3 is
    // another maker's model.
    static void SetUpTestSuite() {
        // The fourth model contains markup characters, so a value that is not escaped on its way
        // through XML would be damaged or lost. Its maker's name differs from that of the first
        // two but still belongs to the product line.
        StartAgents({
            {"127.0.0.1", 0, kCommunity, "one", "MFG:Corvanne;MDL:QV Plotara 5000;", "", "0011223344AA"},
            {"127.0.0.2", 0, kCommunity, "two", "MFG:Corvanne;MDL:QV Plotara 7100;", "", "0011223344BB"},
            {"127.0.0.3", 0, kCommunity, "three", "MFG:Other;MDL:Other Jet 100;", "", "0011223344CC"},
            {"127.0.0.4", 0, kCommunity, "four", "MFG:Corvanne Imaging;MDL:QV Plotara 5200 <&>;", "", "0011223344DD"},
        });
    }
    static void TearDownTestSuite() { StopAgents(); }

protected:
    void SetUp() override {
        SnmpSuite::SetUp();
        // A skip or fatal failure in the base does not stop this function by itself, and the steps
        // below need the root and the agents.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
        qv::test::ConfigureNetScan(agentsPort(), kCommunity, "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4", 300, 0);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        // The size is in bytes: five characters and the terminator at two bytes each make 12.
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"store"), 12);
        RegCloseKey(k);
        // Created last, when the module, the scan settings and the back end are all in place.
        agent_ = Make<IDiscoveryProtocolAgent>(VIPROGID_ServiceAgentWrapper);
    }
    void TearDown() override {
        // The agent is released before the base takes its environment down.
        agent_ = nullptr;
        RootTest::TearDown();
    }

    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded and a null pointer is returned.
    template <class I>
    static qv::ComPtr<I> Make(const char16_t* progId) {
        qv::ComPtr<I> p;
        EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
        return p;
    }

    // The rows of a search result (empty when the VARIANT holds no array).
    static std::vector<Row> Rows(const VARIANT& v) {
        std::vector<Row> rows;
        if (v.vt != (VT_ARRAY | VT_VARIANT) || !v.parray) return rows;
        EXPECT_EQ(2u, SafeArrayGetDim(v.parray));
        // The bounds start as an empty range, so if they cannot be read the loop does not run.
        // SafeArray dimensions count from 1: the first holds the rows, the second the columns,
        // model at 0 and address at 1.
        LONG lo = 0, hi = -1, clo = 0, chi = -1;
        SafeArrayGetLBound(v.parray, 1, &lo);
        SafeArrayGetUBound(v.parray, 1, &hi);
        SafeArrayGetLBound(v.parray, 2, &clo);
        SafeArrayGetUBound(v.parray, 2, &chi);
        EXPECT_EQ(0, lo);
        EXPECT_EQ(0, clo);
        EXPECT_EQ(1, chi);
        for (LONG r = lo; r <= hi; ++r) {
            Row row;
            for (LONG c = 0; c < 2; ++c) {
                LONG idx[2] = {r, c};
                // SafeArrayGetElement() hands out a copy of the string. A new Variant for every
                // cell frees it before the next one is read.
                qv::Variant cell;
                SafeArrayGetElement(v.parray, idx, &cell.v);
                EXPECT_EQ(VT_BSTR, cell.v.vt);
                (c == 0 ? row.model : row.address) = cell.v.vt == VT_BSTR ? std::u16string(cell.v.bstrVal) : u"";
            }
            rows.push_back(row);
        }
        // Sorted by address, so the expected lists do not depend on the order in which the devices
        // were reported.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
        return rows;
    }

    // altSet and resultSet keep "nothing returned" apart from an empty string or an array without
    // rows. hr starts with a failure that the tests do not expect.
    struct Search {
        HRESULT hr = E_UNEXPECTED;
        std::u16string alt;
        bool altSet = false;
        std::vector<Row> rows;
        bool resultSet = false;
    };
    Search Run(const char16_t* ticket) {
        Search s;
        BSTR alt = nullptr;
        VARIANT result;
        // An empty VARIANT going in is what lets resultSet tell whether the agent wrote to it.
        VariantInit(&result);
        // The temporary Bstr lives until the end of this statement and so outlasts the call. A
        // null ticket is passed on as null, not as an empty string.
        s.hr = agent_->GetServices(eServiceAgent, nullptr, ticket ? Bstr(ticket).get() : nullptr, &alt, &result);
        s.altSet = alt != nullptr;
        if (alt) s.alt = alt;
        // The text was copied before this. Freeing a null BSTR does nothing, so no test is needed.
        SysFreeString(alt);
        s.resultSet = result.vt != VT_EMPTY;
        s.rows = Rows(result);
        VariantClear(&result);
        return s;
    }
    // The port map's entry of a device, by port id (null when none).
    qv::ComPtr<IContent> Entry(const char16_t* portId) {
        auto map = Make<IPortMap>(VIPROGID_PortMap);
        // A content object with one field set serves as the filter. With none set, as in the test
        // of the empty port map, it matches every device.
        auto query = Make<IContent>(u"RADIZ.DeviceContent.1");
        query->put_PortID(Bstr(portId));
        qv::ComPtr<IIterator> list;
        qv::ComPtr<IContent> first;
        if (map->GetMatchingDevices(query.get(), list.put()) != S_OK || !list || list->First(first.put()) != S_OK)
            return nullptr;
        return first;
    }
    // Takes the getter as a member pointer, so one helper reads any string property and frees the
    // BSTR.
    static std::u16string Get(IContent* c, HRESULT (IContent::*get)(BSTR*)) {
        Bstr b;
        (c->*get)(b.put());
        return b.str();
    }
    // The Model element comes first, so the address has to be found by the element's name and not
    // by position. ip is inserted as it is and must hold no markup characters.
    static std::u16string Ticket(const char16_t* ip) {
        return std::u16string(u"<searchIntent><searchElement><name>Model</name><choice>x</choice></searchElement>"
                              u"<searchElement><name>IP</name><choice>") + ip +
               u"</choice></searchElement></searchIntent>";
    }

    qv::ComPtr<IDiscoveryProtocolAgent> agent_;
};

TEST_F(AgentTest, SearchOfAllDevicesReportsTheMatchedOnesWithoutRegisteringNewOnes) {
    // In order of address, as Rows() sorts them.
    const std::vector<Row> both = {{u"QV Plotara 5000", u"127.0.0.1"}, {u"QV Plotara 5200 <&>", u"127.0.0.4"}};
    // No ticket, an empty one, one without an IP element, one that does not parse.
    for (const char16_t* ticket : {static_cast<const char16_t*>(nullptr), u"",
                                   u"<searchIntent><searchElement><name>Model</name><choice>x</choice>"
                                   u"</searchElement></searchIntent>",
                                   u"<searchIntent><unclosed>"}) {
        SCOPED_TRACE(qv::ToUtf8(ticket ? ticket : u"(null)"));
        Search s = Run(ticket);
        EXPECT_TRUE(SUCCEEDED(s.hr)) << std::hex << s.hr;
        EXPECT_EQ(both, s.rows);
        ASSERT_TRUE(s.altSet);
        EXPECT_TRUE(s.alt == u"127.0.0.1" || s.alt == u"127.0.0.2" || s.alt == u"127.0.0.4") << qv::ToUtf8(s.alt);
    }
    // New devices only reach the result: the port map stays empty.
    auto map = Make<IPortMap>(VIPROGID_PortMap);
    auto all = Make<IContent>(u"RADIZ.DeviceContent.1");
    qv::ComPtr<IIterator> list;
    // Finding nothing may be a success code with a null list, so both are accepted.
    ASSERT_TRUE(SUCCEEDED(map->GetMatchingDevices(all.get(), list.put())));
    // Starts at a value other than zero, so the check passes only if get_Size() really wrote 0.
    ULONG size = 9;
    if (list) list->get_Size(&size);
    EXPECT_EQ(0u, list ? size : 0u);
}

TEST_F(AgentTest, ASearchThatFindsOneDeviceReturnsIt) {
    // Replaces the four addresses from SetUp() for this test.
    qv::test::SetNetScanValue("Targets", std::string("127.0.0.1"));
    Search s = Run(nullptr);
    EXPECT_EQ(S_OK, s.hr);
    ASSERT_TRUE(s.resultSet);
    EXPECT_EQ((std::vector<Row>{{u"QV Plotara 5000", u"127.0.0.1"}}), s.rows);

    // A device without a workflow description counts, but brings no row.
    qv::test::SetNetScanValue("Targets", std::string("127.0.0.2"));
    s = Run(nullptr);
    // Three outcomes are told apart here: S_OK with rows, S_FALSE with an array that has no rows,
    // and no array at all when nobody answers.
    EXPECT_EQ(S_FALSE, s.hr);
    EXPECT_TRUE(s.resultSet);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(u"127.0.0.2", s.alt);

    // Nothing found: the result stays as the caller left it.
    qv::test::SetNetScanValue("Targets", std::string("127.0.0.9"));
    s = Run(nullptr);
    EXPECT_FALSE(s.resultSet);
    EXPECT_FALSE(s.altSet);
}

TEST_F(AgentTest, OneDeviceByAddressIsRegisteredWithItsServices) {
    // The ticket's address limits the search, although the scan settings still list all four
    // devices.
    Search s = Run(Ticket(u"127.0.0.4").c_str());
    EXPECT_EQ(S_OK, s.hr);
    EXPECT_FALSE(s.altSet);  // the address asked is the one chosen
    EXPECT_EQ((std::vector<Row>{{u"QV Plotara 5200 <&>", u"127.0.0.4"}}), s.rows);
    auto e = Entry(u"0011223344DD");
    ASSERT_TRUE(e);
    // The snippet's values arrive as they were, markup characters and all.
    EXPECT_EQ(u"QV Plotara 5200 <&>", Get(e.get(), &IContent::get_Model));
    EXPECT_EQ(u"127.0.0.4", Get(e.get(), &IContent::get_Address));
    EXPECT_EQ(u"IP", Get(e.get(), &IContent::get_AddressType));
    // Empty because the device was asked for by address; a name is recorded only when the ticket
    // held one.
    EXPECT_EQ(u"", Get(e.get(), &IContent::get_HostName));
    // The maker from the device's description string ends up in this field.
    EXPECT_EQ(u"Corvanne Imaging", Get(e.get(), &IContent::get_OtherInfo));
    qv::ComPtr<IUnknown> services;
    ASSERT_EQ(S_OK, e->get_ServiceList(services.put()));
    qv::ComPtr<IIterator> list;
    ASSERT_TRUE(services && SUCCEEDED(services->QueryInterface(IID_IIterator, list.put_void())));
    ULONG n = 0;
    list->get_Size(&n);
    EXPECT_GE(n, 1u);  // the workflow service, and the built-in ones of a raw device
    // Only that device was asked for.
    EXPECT_FALSE(Entry(u"0011223344AA"));
}

TEST_F(AgentTest, OneDeviceByHostNameIsFoundAgainByItsMac) {
    // "localhost" is not an address the device reports: it is found again by
    // its MAC, registered under its IPv4 address and the caller learns it.
    Search s = Run(Ticket(u"localhost").c_str());
    EXPECT_EQ(S_OK, s.hr);
    EXPECT_EQ(u"127.0.0.1", s.alt);
    EXPECT_EQ((std::vector<Row>{{u"QV Plotara 5000", u"127.0.0.1"}}), s.rows);
    auto e = Entry(u"0011223344AA");
    ASSERT_TRUE(e);
    EXPECT_EQ(u"127.0.0.1", Get(e.get(), &IContent::get_Address));
    // The name from the ticket is kept next to the address, so the entry holds both.
    EXPECT_EQ(u"localhost", Get(e.get(), &IContent::get_HostName));
}

TEST_F(AgentTest, DeviceWithoutWorkflowDescriptionOrAnswerIsNotRegistered) {
    Search s = Run(Ticket(u"127.0.0.2").c_str());
    // The same device in a search of all devices gives S_FALSE and an empty array. Asked for alone
    // it is a failure, and the result stays untouched.
    EXPECT_EQ(E_FAIL, s.hr);
    EXPECT_FALSE(s.resultSet);
    EXPECT_FALSE(Entry(u"0011223344BB"));
    // Nobody answers at the address asked.
    s = Run(Ticket(u"127.0.0.9").c_str());
    EXPECT_FALSE(s.resultSet);
    EXPECT_FALSE(s.altSet);
}

TEST_F(AgentTest, RegisteredDeviceWithAFriendlyNameKeepsItsEntry) {
    auto map = Make<IPortMap>(VIPROGID_PortMap);
    auto d = Make<IContent>(u"RADIZ.DeviceContent.1");
    d->put_PortID(Bstr(u"0011223344AA"));
    d->put_FriendlyName(Bstr(u"Plot & Co's"));
    d->put_Model(Bstr(u"QV Plotara 5000 (queue)"));
    d->put_Address(Bstr(u"10.9.8.7"));
    d->put_AddressType(Bstr(u"IP"));
    ASSERT_EQ(S_OK, map->Add(d.get()));
    // A search of all devices refreshes the known device with its registered
    // address and model; the others are only reported.
    Search s = Run(nullptr);
    EXPECT_TRUE(SUCCEEDED(s.hr));
    EXPECT_EQ((std::vector<Row>{{u"QV Plotara 5000 (queue)", u"10.9.8.7"}, {u"QV Plotara 5200 <&>", u"127.0.0.4"}}),
              s.rows);
    auto e = Entry(u"0011223344AA");
    ASSERT_TRUE(e);
    EXPECT_EQ(u"10.9.8.7", Get(e.get(), &IContent::get_Address));
    EXPECT_EQ(u"QV Plotara 5000 (queue)", Get(e.get(), &IContent::get_Model));
    EXPECT_EQ(u"Plot & Co's", Get(e.get(), &IContent::get_FriendlyName));
    // Refreshing the known device must not cause the new one found beside it to be registered.
    EXPECT_FALSE(Entry(u"0011223344DD"));
}

TEST_F(AgentTest, MacDiscoveryRecordsTheMacInTheQueuesOfTheDevice) {
    using qv::spool::StoreAddTcpPort;
    // The queues below lead to their devices only through these ports: the address belongs to the
    // port, not to the queue.
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_one", 1, 9100, u"", u"127.0.0.1"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_four", 1, 9100, u"", u"127.0.0.4"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_three", 1, 9100, u"", u"127.0.0.3"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_none", 1, 9100, u"", u"127.0.0.9"));
    // Two queues share IP_one, so a MAC has to be recorded for every queue of a device and not
    // just the first. The explicit pair in the first element gives the list its type.
    for (auto [name, port] : {std::pair{u"Plot one", u"IP_one"}, {u"Plot one again", u"IP_one"},
                              {u"Plot four", u"IP_four"}, {u"Other", u"IP_three"}, {u"Gone", u"IP_none"}}) {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = port;
        q.driver = u"Corvanne Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
    EXPECT_EQ(S_OK, agent_->MacDiscovery());
    EXPECT_EQ(u"0011223344AA", MacRegMgr::GetMacAddress(u"Plot one"));
    EXPECT_EQ(u"0011223344AA", MacRegMgr::GetMacAddress(u"Plot one again"));
    EXPECT_EQ(u"0011223344DD", MacRegMgr::GetMacAddress(u"Plot four"));
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"Other"));  // outside the product line
    // Nobody answers at this queue's address, so no MAC is recorded and the lookup gives an empty
    // text.
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"Gone"));

    // Nothing on the network: success, nothing changed.
    qv::test::SetNetScanValue("Targets", std::string("127.0.0.9"));
    // A value that differs from the device's MAC, so rewriting or clearing it would both be seen.
    ASSERT_TRUE(MacRegMgr::SetMacAddress(u"Plot four", u"KEPT"));
    EXPECT_EQ(S_OK, agent_->MacDiscovery());
    EXPECT_EQ(u"KEPT", MacRegMgr::GetMacAddress(u"Plot four"));
}

TEST_F(AgentTest, CapabilitiesAndRediscoveryAreNotOffered) {
    // Not null beforehand, so the checks show that a method which is not offered still sets its
    // out parameter to null.
    BSTR out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_NOTIMPL, agent_->GetSearchCapabilities(eServiceAgent, nullptr, Bstr(u"t"), &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_NOTIMPL, agent_->Rediscover(eServiceAgent, nullptr, Bstr(u"id"), &out));
    EXPECT_EQ(nullptr, out);
}

}  // namespace
