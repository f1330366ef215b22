// The printer-port address helpers over the store back end of the print system.
#include <gtest/gtest.h>
#include "PrinterPorts.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

using qv::ToUtf8;

class PrinterPortsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"store"), 12);
        RegCloseKey(k);
    }
    static void Queue(const char16_t* name, const std::u16string& port, const char16_t* driver = u"Corvanne Plotara T1200") {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = port;
        q.driver = driver;
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
};

TEST_F(PrinterPortsTest, EnumerationAndTransceiverAddresses) {
    Queue(u"Raw", u"IP_10.0.0.5");
    Queue(u"Ipp", qv::spool::PortForDeviceUri("ipp://plotter.example/ipp/print"));
    Queue(u"Mute", u"QVPLTAPORT_unknown");  // no transceiver answer
    PrinterEntry* e = nullptr;
    DWORD n = 0;
    ASSERT_NE(0, EnumPrinterEntries(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, &e, &n));
    ASSERT_EQ(3u, n);
    std::map<std::string, std::string> ports;
    for (DWORD i = 0; i < n; ++i) {
        ports[ToUtf8(e[i].printerName)] = ToUtf8(e[i].portName);
        EXPECT_EQ(nullptr, e[i].serverName);
        EXPECT_TRUE(e[i].attributes & PRINTER_ATTRIBUTE_LOCAL);
    }
    FreePrinterEntries(e, n);
    EXPECT_EQ("IP_10.0.0.5", ports["Raw"]);
    EXPECT_EQ("PLOTTER.EXAMPLE", ports["Ipp"]);  // the answer upper-cased, prefix dropped
    EXPECT_EQ("", ports["Mute"]);
    EXPECT_EQ(0, EnumPrinterEntries(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, &n));
}

TEST_F(PrinterPortsTest, StandardPortResolution) {
    using qv::spool::StoreAddTcpPort;
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_ip", 1, 9100, u"", u"10.0.0.5"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_lpr", 2, 515, u"plotter.example", u"10.0.0.6"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_host", 1, 9100, u"localhost", u""));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_badhost", 1, 9100, u"no-such-host.invalid", u""));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_hwonly", 1, 9100, u"", u"", u"001122334455"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_ipx", 3, 0, u"", u"10.0.0.9"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_empty", 1, 9100, u"", u""));
    ASSERT_EQ(0u, StoreAddTcpPort(u"DOT4_ip", 1, 9100, u"", u"10.0.0.10"));  // offered to WSD first, refused
    // The maker's monitor comes before the standard one.
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_both", 1, 9100, u"", u"10.0.0.11", u"", u"QV Standard TCP/IP Port"));
    ASSERT_EQ(0u, StoreAddTcpPort(u"IP_both", 1, 9100, u"", u"10.0.0.12"));
    ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"WSD-plot", {u"10.0.0.20"}));
    // A WSD-named port without a WSD answer, known to the TCP/IP monitor.
    ASSERT_EQ(0u, StoreAddTcpPort(u"WSD-legacy", 1, 9100, u"", u"10.0.0.21"));
    struct Case { const char16_t* port; bool result; const char* address; } cases[] = {
        {u"IP_ip", true, "10.0.0.5"},
        {u"IP_lpr", true, "10.0.0.6"},
        {u"IP_badhost", true, ""},
        {u"IP_hwonly", true, ""},
        {u"IP_ipx", false, ""},
        {u"IP_empty", false, ""},
        {u"DOT4_ip", true, "10.0.0.10"},
        {u"IP_both", true, "10.0.0.11"},
        {u"WSD-plot", true, "10.0.0.20"},
        {u"WSD-legacy", true, "10.0.0.21"},
        {u"WSD-none", false, ""},
        {u"IP_missing", false, ""},
    };
    for (const auto& c : cases) {
        std::u16string addr;
        EXPECT_EQ(c.result, StdPMResolve(c.port, addr)) << ToUtf8(c.port);
        EXPECT_EQ(c.address, ToUtf8(addr)) << ToUtf8(c.port);
    }
    std::u16string local;
    ASSERT_TRUE(StdPMResolve(u"IP_host", local));
    EXPECT_TRUE(local == u"127.0.0.1" || local == u"::1") << ToUtf8(local);
    EXPECT_EQ(nullptr, HostnameToAddress(nullptr));
    EXPECT_EQ(nullptr, HostnameToAddress(u"no-such-host.invalid"));
}

TEST_F(PrinterPortsTest, MacCache) {
    qv::spool::StoreAddTcpPort(u"IP_a", 1, 9100, u"", u"fe80::a");
    qv::spool::StoreAddTcpPort(u"IP_b", 1, 9100, u"", u"FE80::A");  // differs only in case
    Queue(u"First", u"IP_a");
    Queue(u"Second", u"IP_a");
    Queue(u"Third", u"IP_b");
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"First"));
    MacRegMgr::EnumWithPortResolver(u"fe80::a", u"001122334455");
    EXPECT_EQ(u"001122334455", MacRegMgr::GetMacAddress(u"First"));
    EXPECT_EQ(u"001122334455", MacRegMgr::GetMacAddress(u"Second"));
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"Third"));
    // A cached text longer than 29 characters does not fit and reads as empty.
    ASSERT_TRUE(MacRegMgr::SetMacAddress(u"Third", u"0123456789012345678901234567890"));
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"Third"));
    ASSERT_TRUE(MacRegMgr::SetMacAddress(u"Third", u"01234567890123456789012345678"));
    EXPECT_EQ(u"01234567890123456789012345678", MacRegMgr::GetMacAddress(u"Third"));
    EXPECT_FALSE(MacRegMgr::SetMacAddress(u"Nobody", u"00"));
    EXPECT_EQ(u"", MacRegMgr::GetMacAddress(u"Nobody"));
}

}  // namespace
