// The discovery library against real snmpd agents on loopback addresses.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "qvNetScan.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"

namespace {

using qv::test::SnmpAgentConfig;

constexpr const char* kFilter = "QV Plotara*";
constexpr const char* kCommunity = "s3cret";

// Three agents on one port: two printers of the product line, one other.
class NetScanTest : public qv::test::SnmpSuite {
public:
    static void SetUpTestSuite() {
        std::vector<SnmpAgentConfig> configs(3);
        configs[0] = {"127.0.0.1", 0, kCommunity, "Printer one",
                      "MFG:Corvanne;MDL:QV Plotara 5000;CMD:PCL;", "QV Plotara 5000 Series", "0011223344AA"};
        configs[1] = {"127.0.0.2", 0, kCommunity, "Printer two",
                      "MANUFACTURER:Corvanne Imaging;MODEL:QV Plotara 7100 & <Pro>;", "", "0011223344BB"};
        // No device id: the model comes from the printer name.
        configs[2] = {"127.0.0.3", 0, kCommunity, "Printer three", "", "Other Jet 100", "0011223344CC"};
        StartAgents(configs);
    }
    static void TearDownTestSuite() { StopAgents(); }

protected:
    void SetUp() override {
        SnmpSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A search waits out its whole window (here two sends 200 ms apart);
        // an agent on loopback answers in a few milliseconds.
        qv::test::ConfigureNetScan(agentsPort(), kCommunity, "127.0.0.1, 127.0.0.2 127.0.0.3", 200, 1);
        ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
    }

    static void SetText(const char* name, const std::string& value) { qv::test::SetNetScanValue(name, value); }
    static void SetNumber(const char* name, unsigned value) { qv::test::SetNetScanValue(name, value); }

    struct Found {
        std::string ip, ipv6, mac, model, manufacturer;
    };
    static std::vector<Found> List() {
        std::vector<Found> out;
        int count = -1;
        EXPECT_EQ(SDI_OK, SDI_getNumDiscoveredDevices(&count));
        for (int i = 0; i < count; ++i) {
            char buf[300];
            int len = 0;
            Found f;
            if (SDI_getIPAddress(i, buf, 300, &len) == SDI_OK) f.ip = buf;
            int reserved = 0;
            if (SDI_getIPv6Addresses(i, buf, 300, &reserved, &len) == SDI_OK) f.ipv6 = buf;
            if (SDI_getMACAddress(i, buf, 300, &len) == SDI_OK) f.mac = buf;
            if (SDI_getModelName(i, buf, 300, &len) == SDI_OK) f.model = buf;
            if (SDI_getManufacturer(i, buf, 300, &len) == SDI_OK) f.manufacturer = buf;
            out.push_back(f);
        }
        return out;
    }
    static const Found* ByIp(const std::vector<Found>& list, const std::string& ip) {
        for (const auto& f : list)
            if (f.ip == ip) return &f;
        return nullptr;
    }
};

TEST_F(NetScanTest, AllDevicesOfTheTargetsWithTheirIdentity) {
    ASSERT_EQ(SDI_OK, SDI_startDiscoveringDevices(kFilter, 0, 0, 1, 3, 0, 4, 32));
    auto list = List();
    ASSERT_EQ(2u, list.size());
    const Found* one = ByIp(list, "127.0.0.1");
    const Found* two = ByIp(list, "127.0.0.2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ("0011223344AA", one->mac);
    EXPECT_EQ("QV Plotara 5000", one->model);  // the device id wins over the printer name
    EXPECT_EQ("Corvanne", one->manufacturer);
    EXPECT_EQ("", one->ipv6);
    EXPECT_EQ("0011223344BB", two->mac);
    EXPECT_EQ("QV Plotara 7100 & <Pro>", two->model);
    EXPECT_EQ("Corvanne Imaging", two->manufacturer);

    // Without a filter the third device counts too, its model from the printer name.
    ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
    ASSERT_EQ(SDI_OK, SDI_startDiscoveringDevices("", 0, 0, 1, 3, 0, 4, 32));
    list = List();
    ASSERT_EQ(3u, list.size());
    const Found* three = ByIp(list, "127.0.0.3");
    ASSERT_TRUE(three);
    EXPECT_EQ("Other Jet 100", three->model);
    EXPECT_EQ("", three->manufacturer);
    EXPECT_EQ("0011223344CC", three->mac);
}

TEST_F(NetScanTest, OneDeviceByHostNameOrAddress) {
    struct Case {
        const char* host;
        const char* filter;
        const char* mac;  // nullptr: nothing found
    } cases[] = {
        {"127.0.0.2", kFilter, "0011223344BB"},
        {"localhost", kFilter, "0011223344AA"},
        {"127.0.0.3", kFilter, nullptr},     // outside the product line
        {"127.0.0.3", "other*", "0011223344CC"},  // the filter ignores case
        {"127.0.0.3", nullptr, "0011223344CC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + (c.filter ? c.filter : "(null)"));
        ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
        ASSERT_EQ(SDI_OK, SDI_discoverHostName(c.host, c.filter, 0, 0));
        auto list = List();
        if (!c.mac) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.mac, list[0].mac);
    }
    // Results add up until cleared.
    ASSERT_EQ(SDI_OK, SDI_discoverHostName("127.0.0.1", kFilter, 0, 0));
    EXPECT_EQ(2u, List().size());
}

TEST_F(NetScanTest, OneDeviceByMacInAnyNotation) {
    for (const char* mac : {"0011223344BB", "00:11:22:33:44:bb", "00-11-22-33-44-BB"}) {
        SCOPED_TRACE(mac);
        ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
        ASSERT_EQ(SDI_OK, SDI_discoverMAC(mac, kFilter, 0, 0));
        auto list = List();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ("127.0.0.2", list[0].ip);
    }
    ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
    ASSERT_EQ(SDI_OK, SDI_discoverMAC("0011223344CC", kFilter, 0, 0));  // exists, other model
    EXPECT_TRUE(List().empty());
    ASSERT_EQ(SDI_OK, SDI_discoverMAC("0011223344DD", kFilter, 0, 0));
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(SDI_FAIL, SDI_discoverMAC("00:11:22", kFilter, 0, 0));
    EXPECT_EQ(SDI_FAIL, SDI_discoverMAC("not a mac!!!", kFilter, 0, 0));
    EXPECT_EQ(SDI_FAIL, SDI_discoverMAC(nullptr, kFilter, 0, 0));
}

TEST_F(NetScanTest, SilentAddressEndsInBoundedTime) {
    SetNumber("Timeout", 300);
    SetNumber("Retries", 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SDI_OK, SDI_discoverHostName("127.0.0.9", kFilter, 0, 0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(List().empty());
    EXPECT_GE(ms, 500);   // both attempts waited
    EXPECT_LT(ms, 3000);

    // A search whose targets include a silent one still finds the others.
    SetText("Targets", "127.0.0.9,127.0.0.2");
    ASSERT_EQ(SDI_OK, SDI_startDiscoveringDevices(kFilter, 0, 0, 1, 3, 0, 4, 32));
    auto list = List();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("127.0.0.2", list[0].ip);
}

TEST_F(NetScanTest, CommunitiesAndVersionsFromTheSettings) {
    // A list longer than most, read at its full length.
    std::string longList(300, 'w');
    longList.append(",s3cret");
    struct Case {
        const char* communities;
        unsigned version;
        size_t found;
    } cases[] = {
        {"wrong,s3cret", 2, 1},
        {longList.c_str(), 2, 1},
        {"s3cret", 1, 1},
        {"wrong", 2, 0},
        {"wrong", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.communities) + " v" + std::to_string(c.version));
        SetText("Communities", c.communities);
        SetNumber("Version", c.version);
        ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
        ASSERT_EQ(SDI_OK, SDI_discoverHostName("127.0.0.1", kFilter, 0, 0));
        auto list = List();
        ASSERT_EQ(c.found, list.size());
        // v1 answers a missing object with an error for the whole request;
        // the identity still comes through.
        if (c.found) {
            EXPECT_EQ("QV Plotara 5000", list[0].model);
            EXPECT_EQ("0011223344AA", list[0].mac);
        }
    }
}

// Each change lands just after a call that read the settings as they were,
// on this thread or another.
TEST_F(NetScanTest, ChangeJustBeforeACallIsSeen) {
    const unsigned silentPort = qv::test::FreeUdpPort("127.0.0.1");
    auto removeCommunities = [] {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\qvNetScan", 0, KEY_WRITE, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "Communities"));
        RegCloseKey(key);
    };
    auto onOtherThread = [](std::function<void()> change) { return [change] { std::thread(change).join(); }; };
    struct Step {
        const char* what;
        std::function<void()> change;
        size_t found;
    } steps[] = {
        {"as set up", [] {}, 1},
        {"port without an agent", [&] { SetNumber("Port", silentPort); }, 0},
        {"port back", [] { SetNumber("Port", agentsPort()); }, 1},
        {"communities removed", removeCommunities, 0},  // "public" only
        {"community again", [] { SetText("Communities", kCommunity); }, 1},
        {"wrong community, other thread", onOtherThread([] { SetText("Communities", "wrong"); }), 0},
        {"right community, other thread", onOtherThread([] { SetText("Communities", kCommunity); }), 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
        ASSERT_EQ(SDI_OK, SDI_discoverHostName("127.0.0.1", kFilter, 0, 0));
        EXPECT_EQ(step.found, List().size());
    }
}

// Agents whose identity objects and interface tables vary, asked over v1
// (which refuses a request as a whole for one missing object) and v2c.
class NetScanAgentsTest : public NetScanTest {
public:
    static void SetUpTestSuite() {
        auto agent = [](const char* address, const char* deviceId, const char* printerName, const char* deviceDescr,
                        const char* mac, std::vector<std::string> otherInterfaces,
                        std::vector<std::pair<std::string, std::string>> moreText = {}) {
            return SnmpAgentConfig{.address = address,
                                   .community = kCommunity,
                                   .deviceId = deviceId,
                                   .printerName = printerName,
                                   .mac = mac,
                                   .otherInterfaces = std::move(otherInterfaces),
                                   .deviceDescr = deviceDescr,
                                   .moreText = std::move(moreText)};
        };
        StartAgents({
            // Six interfaces without a usable address ahead of the MAC.
            agent("127.0.0.4", "MFG:Corvanne;MDL:QV Plotara 3100;", "", "", "0011223344DD",
                  {"", "000000000000", "", "0011", "", ""}),
            // The MAC on the last interface the walk looks at...
            agent("127.0.0.5", "", "QV Plotara 16", "", "0011223344EE", std::vector<std::string>(15)),
            // ...and one past it.
            agent("127.0.0.6", "", "QV Plotara 17", "", "0011223344FF", std::vector<std::string>(16)),
            // No MAC: the walk runs past the table.
            agent("127.0.0.7", "", "", "QV Plotara Descr", "", {""}),
            // Nothing names the model; the MAC is the first interface.
            agent("127.0.0.8", "", "", "", "001122334401", {}),
            // Rows ahead of the first printer's: its device id and name still count.
            agent("127.0.0.10", "MFG:Corvanne;MDL:QV Plotara 9000;", "QV Plotara Named", "", "001122334402", {""},
                  {{".1.3.6.1.4.1.2699.1.2.1.2.1.1.3.0", "MFG:Other;MDL:Row zero;"},
                   {".1.3.6.1.2.1.43.5.1.1.16.0", "Row zero"}}),
        });
    }
    static void TearDownTestSuite() { StopAgents(); }
};

TEST_F(NetScanAgentsTest, IdentityAndMacOfEachAgentOverBothVersions) {
    struct Case {
        const char* host;
        const char* mac;
        const char* model;
        const char* manufacturer;
    } cases[] = {
        {"127.0.0.4", "0011223344DD", "QV Plotara 3100", "Corvanne"},
        {"127.0.0.5", "0011223344EE", "QV Plotara 16", ""},
        {"127.0.0.6", "", "QV Plotara 17", ""},
        {"127.0.0.7", "", "QV Plotara Descr", ""},
        {"127.0.0.8", "001122334401", "", ""},
        {"127.0.0.10", "001122334402", "QV Plotara 9000", "Corvanne"},
    };
    for (unsigned version : {1u, 2u}) {
        SetNumber("Version", version);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.host) + " v" + std::to_string(version));
            ASSERT_EQ(SDI_OK, SDI_clearDiscoveredDevices());
            ASSERT_EQ(SDI_OK, SDI_discoverHostName(c.host, nullptr, 0, 0));
            auto list = List();
            ASSERT_EQ(1u, list.size());
            EXPECT_EQ(c.host, list[0].ip);
            EXPECT_EQ(c.mac, list[0].mac);
            EXPECT_EQ(c.model, list[0].model);
            EXPECT_EQ(c.manufacturer, list[0].manufacturer);
        }
    }
}

TEST_F(NetScanTest, EachThreadHasItsOwnList) {
    // Two threads look up two devices over and over; neither ever sees the
    // other's device.
    std::atomic<int> wrong{0};
    auto worker = [&](const char* ip, const char* mac) {
        for (int i = 0; i < 5; ++i) {
            SDI_clearDiscoveredDevices();
            SDI_discoverHostName(ip, kFilter, 0, 0);
            int count = 0;
            char buf[300];
            int len = 0;
            if (SDI_getNumDiscoveredDevices(&count) != SDI_OK || count != 1 ||
                SDI_getMACAddress(0, buf, 300, &len) != SDI_OK || std::string(buf) != mac)
                ++wrong;
        }
    };
    std::thread a(worker, "127.0.0.1", "0011223344AA");
    std::thread b(worker, "127.0.0.2", "0011223344BB");
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
    int count = -1;
    ASSERT_EQ(SDI_OK, SDI_getNumDiscoveredDevices(&count));
    EXPECT_EQ(0, count);
}

TEST_F(NetScanTest, ReadsAndArgumentErrors) {
    ASSERT_EQ(SDI_OK, SDI_discoverHostName("127.0.0.1", kFilter, 0, 0));
    char buf[300];
    int len = -1;
    EXPECT_EQ(SDI_OK, SDI_getMACAddress(0, buf, 300, &len));
    EXPECT_EQ(12, len);
    EXPECT_EQ(SDI_FAIL, SDI_getMACAddress(1, buf, 300, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(SDI_FAIL, SDI_getMACAddress(-1, buf, 300, &len));
    EXPECT_EQ(SDI_FAIL, SDI_getModelName(0, buf, 5, &len));  // does not fit
    EXPECT_EQ(SDI_FAIL, SDI_getIPAddress(0, nullptr, 300, &len));
    EXPECT_EQ(SDI_FAIL, SDI_getNumDiscoveredDevices(nullptr));
    EXPECT_EQ(SDI_FAIL, SDI_discoverHostName(nullptr, kFilter, 0, 0));
    EXPECT_EQ(SDI_FAIL, SDI_discoverHostName("", kFilter, 0, 0));
    EXPECT_EQ(SDI_OK, SDI_startup(1));
    EXPECT_EQ(SDI_OK, SDI_shutdown(1));
}

}  // namespace
