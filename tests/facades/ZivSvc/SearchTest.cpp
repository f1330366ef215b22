// Network searches through the discovery manager against snmpd agents on
// loopback addresses, with the finder's fixture matcher (models "QV Plotara
// 5..."): what a refresh finds is registered in the port map and listed.
#include <unistd.h>
#include "snmp_peer.h"
#include "zivsvc_test.h"

namespace zivtest {
namespace {

using Ids = std::vector<std::u16string>;
constexpr const char* kCommunity = "zivsvc";

qv::test::SnmpAgents* gAgents = nullptr;
bool gAgentsOk = false;

class SearchTest : public ZivTest {
public:
    static void SetUpTestSuite() {
        gAgents = new qv::test::SnmpAgents;
        if (!qv::test::HaveSnmpd()) return;
        gAgentsOk = gAgents->Start({
            {"127.0.0.1", 0, kCommunity, "one", "MFG:Corvanne;MDL:QV Plotara 5000;", "", "0011223344AA"},
            {"127.0.0.4", 0, kCommunity, "four", "MFG:Corvanne;MDL:QV Plotara 5200;", "", "0011223344DD"},
        });
    }
    static void TearDownTestSuite() {
        delete gAgents;
        gAgents = nullptr;
    }

protected:
    void SetUp() override {
        ZivTest::SetUp();
        if (!qv::test::HaveSnmpd()) GTEST_SKIP() << "snmpd is not installed";
        ASSERT_TRUE(gAgentsOk) << "snmpd did not start";
        ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
        qv::test::ConfigureNetScan(gAgents->port(), kCommunity, "127.0.0.1,127.0.0.4", 300, 0);
        list_ = Script(Create(VIPROGID_PUListServices).get());
    }
    static std::u16string Ticket(const char16_t* ip) {
        return std::u16string(u"<searchIntent><searchElement><name>IP</name><choice>") + ip +
               u"</choice></searchElement></searchIntent>";
    }
    Script list_{nullptr};
};

TEST_F(SearchTest, ARefreshRegistersTheDeviceItFindsAndListsIt) {
    HRESULT hr = E_UNEXPECTED;
    auto it = list_.Object(u"RefreshServiceList", Args().Text(Ticket(u"127.0.0.4")), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(Ids{u"0011223344DD"}, PortIds(it.get()));
    EXPECT_EQ(Ids{u"0011223344DD"}, portmaptest::AllPortIds(MakePortMap().get()));
    // Registered with the matcher's workflow service as its main service.
    auto svc = list_.Object(u"GetServiceByAddress", Args().Text(u"127.0.0.4"), &hr);
    ASSERT_EQ(S_OK, hr);
    ServiceView v = View(svc.get());
    EXPECT_EQ(u"QV Plotara 5200", v.model);
    EXPECT_EQ(0, v.inPrintersFolder);
    // A host name is found again by its MAC: the address discovery reports is listed.
    it = list_.Object(u"RefreshServiceList", Args().Text(Ticket(u"localhost")), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(Ids{u"0011223344AA"}, PortIds(it.get()));
    EXPECT_EQ((Ids{u"0011223344AA", u"0011223344DD"}), portmaptest::AllPortIds(MakePortMap().get()));
    // The plain list narrows to the ticket's address alone.
    EXPECT_EQ(Ids{}, PortIds(list_.Object(u"GetServiceList", Args().Text(Ticket(u"localhost")), &hr).get()));
}

TEST_F(SearchTest, FindServiceAnswersTheSearchResult) {
    qv::Variant result;
    ASSERT_EQ(S_OK, list_.Call(u"FindService", Args().Text(Ticket(u"127.0.0.1")), result.put()));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, result.v.vt);
    LONG idx[2] = {0, 1};
    qv::Variant address;
    ASSERT_EQ(S_OK, SafeArrayGetElement(result.v.parray, idx, &address.v));
    EXPECT_EQ(u"127.0.0.1", std::u16string(address.v.bstrVal));
    // Nothing answers there: nothing listed.
    HRESULT hr = S_OK;
    auto it = list_.Object(u"RefreshServiceList", Args().Text(Ticket(u"127.0.0.9")), &hr);
    if (SUCCEEDED(hr)) EXPECT_EQ(Ids{}, PortIds(it.get()));
    else EXPECT_FALSE(it);
}

}  // namespace
}  // namespace zivtest
