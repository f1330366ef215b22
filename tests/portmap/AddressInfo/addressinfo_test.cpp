// The address helpers: the MAC lookup against snmpd agents on loopback, the
// host-name lookup on numeric and local names.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "AddressInfo.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "qvtest.h"
#include "snmp_peer.h"

namespace {

// The MAC lookup runs against three SNMP agents on loopback addresses, which are started once for
// the suite and told apart by the MAC each reports. Every test of the suite sets the scan's port,
// community and timing again before it asks. The host-name and error-text tests use no agent and
// therefore stand outside the fixture.
constexpr const char* kCommunity = "addr-test";

class AddressInfoTest : public qv::test::SnmpSuite {
public:
    static void SetUpTestSuite() {
        StartAgents({
            {"127.0.0.1", 0, kCommunity, "one", "MFG:Corvanne;MDL:QV Plotara 5000;", "", "0A0B0C0D0E01"},
            {"127.0.0.2", 0, kCommunity, "two", "MFG:Corvanne;MDL:QV Plotara 3100;", "", "0A0B0C0D0E02"},
            {"127.0.0.3", 0, kCommunity, "three", "MFG:Other;MDL:Other Jet 100;", "", "0A0B0C0D0E03"},
        });
    }
    static void TearDownTestSuite() { StopAgents(); }

protected:
    // A fatal failure or skip in the base only ends its own SetUp(), so both are tested before the
    // agents' port is used.
    void SetUp() override {
        SnmpSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        qv::test::ConfigureNetScan(agentsPort(), kCommunity, "127.0.0.1", 300, 0);
    }
};

TEST_F(AddressInfoTest, MacOfTheProductLinePrinterAtAnAddress) {
    struct Case {
        const char* ip;
        HRESULT hr;
        const char16_t* mac;
    } cases[] = {
        {"127.0.0.1", S_OK, u"0A0B0C0D0E01"},
        {"127.0.0.2", S_OK, u"0A0B0C0D0E02"},
        {"127.0.0.3", E_FAIL, u""},  // another maker's model
        {"127.0.0.9", E_FAIL, u""},  // nobody answers
        {"", E_FAIL, u""},
    };
    // mac starts out as "stale", so the empty text expected of the failures shows that a failed
    // lookup clears it. The time is checked for each address: two waits of 300 ms make 600 ms, far
    // below the limit of 3 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        AddressInfo info;
        std::u16string mac = u"stale";
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.hr, info.ipToHWAddress(c.ip, mac));
        EXPECT_EQ(c.mac, mac);
        // Two attempts of one 300 ms wait each, at most.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

TEST_F(AddressInfoTest, ConcurrentLookupsKeepTheirOwnResults) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. Even
        // threads ask for one device and odd ones for the other, so a result shared between
        // lookups would show up as the wrong MAC.
        threads.emplace_back([&, t] {
            const char* ip = t % 2 ? "127.0.0.2" : "127.0.0.1";
            const std::u16string want = t % 2 ? u"0A0B0C0D0E02" : u"0A0B0C0D0E01";
            for (int i = 0; i < 5; ++i) {
                AddressInfo info;
                std::u16string mac;
                if (info.ipToHWAddress(ip, mac) != S_OK || mac != want) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    // The threads only count mismatches; the assertion waits until all are joined.
    EXPECT_EQ(0, wrong.load());
}

// The result is in the usual written form, not the input's: FE80::A:1 comes back in lower case and
// localhost as its IPv4 address. address() must give the same text after the call.
TEST(AddressInfoHostName, FirstAddressAsText) {
    struct Case {
        const char16_t* host;
        const char16_t* address;
    } cases[] = {
        {u"127.0.0.1", u"127.0.0.1"},
        {u"localhost", u"127.0.0.1"},
        {u"::1", u"::1"},                // IPv6 stays IPv6
        {u"fe80::1%lo", u"fe80::1%lo"},  // with its zone
        {u"FE80::A:1%lo", u"fe80::a:1%lo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.host));
        AddressInfo info(c.host);
        qv::Bstr out;
        ASSERT_EQ(S_OK, info.HostnameToIPAddress(out.put()));
        EXPECT_EQ(std::u16string(c.address), out.str());
        ASSERT_NE(nullptr, info.address());
        EXPECT_EQ(std::u16string(c.address), std::u16string(info.address()));
    }
}

TEST(AddressInfoHostName, FailuresLeaveTheOutAddressAlone) {
    // Names the resolver refuses before asking any server.
    for (const char16_t* host : {static_cast<const char16_t*>(nullptr), u"", u"bad host name"}) {
        AddressInfo info(host);
        // A marker that is neither read nor freed. It must still be there afterwards, so a caller
        // may not count on a null after a failure.
        BSTR out = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(E_FAIL, info.HostnameToIPAddress(&out));
        EXPECT_EQ(reinterpret_cast<BSTR>(0x1), out);
        EXPECT_EQ(nullptr, info.address());
    }
    AddressInfo info(u"127.0.0.1");
    // The host itself would resolve, so the error comes from the missing out pointer alone.
    EXPECT_EQ(E_POINTER, info.HostnameToIPAddress(nullptr));
}

TEST(AddressInfoHostName, SystemErrorText) {
    std::string text = GetSystemErrorText(ENOENT);
    EXPECT_FALSE(text.empty());
    std::string other;
    // Joined at once, so other is complete before it is read below. The call for another error on
    // another thread must not alter what this thread gets.
    std::thread([&] { other = GetSystemErrorText(EACCES); }).join();
    EXPECT_EQ(text, GetSystemErrorText(ENOENT));
    EXPECT_NE(text, other);
}

}  // namespace
