// The built-in ServiceInfoList and its parsing into services, and the
// small rules of service discovery (connection and address types, the
// manufacturer class).
#include "PrinterServices.h"
#include "ServiceDiscovery.h"
#include "portmap_fixture.h"

namespace svcfindertest {
namespace {

using portmaptest::PortMapTest;
using namespace svcfinder;

std::vector<const ServiceInfo*> Refresh(PrinterServices& p, HRESULT* hr, ServiceInfoList& keep) {
    *hr = p.RefreshServiceList(keep);
    std::vector<const ServiceInfo*> out;
    for (auto& s : keep) out.push_back(s.get());
    return out;
}

TEST_F(PortMapTest, TheBuiltInListHasThreeServicesLocatedByConnectionAndAddressType) {
    struct Case {
        const char16_t* address;
        int connection, addressType;
        const char16_t* firstLocation;  // null: no location element
    } const cases[] = {
        {u"10.0.0.7", kConnNetwork, kAddrIp, u"http://10.0.0.7:8090/"},
        {u"fe80::1", kConnNetwork, kAddrIpv6, u"http://[fe80::1]:8090/"},
        {u"[fe80::2]", kConnNetwork, kAddrIpv6, u"http://[fe80::2]:8090/"},
        {u"USB001", kConnUsb, kAddrOther, u"qvpudcs://BIDI~USB001~8090/"},
        {u"USB001", kConnUnset, kAddrOther, nullptr},
        {u"USB001", kConnDot4, kAddrOther, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.address) + " " + std::to_string(c.connection));
        PrinterServices p(c.address, c.connection, c.addressType, u"Plotara 5 Pro");
        ServiceInfoList keep;
        HRESULT hr;
        auto s = Refresh(p, &hr, keep);
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(3u, s.size());
        EXPECT_EQ(u"xdm.access", s[0]->type);
        EXPECT_EQ(u"URN:qv:imaging.bsi.xdm.access:Plotara_5_Pro:01.00.00:66436872-4a37-436f-664a-306c75336638",
                  s[0]->serviceUrn);
        EXPECT_EQ(c.firstLocation ? c.firstLocation : u"", s[0]->locationUri);
        EXPECT_EQ(u"IXA", s[0]->interfaceText);
        EXPECT_TRUE(s[0]->raw);
        EXPECT_EQ(u"paper.management", s[1]->type);
        EXPECT_EQ(u"paper.calibration", s[2]->type);
        EXPECT_FALSE(s[1]->raw || s[2]->raw);
        EXPECT_EQ(u"", s[1]->interfaceText);
        EXPECT_EQ(u"network", s[2]->transport);
        if (c.firstLocation) {
            EXPECT_NE(std::u16string::npos, s[2]->locationUri.find(u"8086/"));
        }
    }
}

TEST_F(PortMapTest, MarkupAndCommasInTheModelOrAddressStayValues) {
    PrinterServices p(u"host,a&b", kConnNetwork, kAddrIp, u"Big <A&B>, 'x'");
    ServiceInfoList keep;
    HRESULT hr;
    auto s = Refresh(p, &hr, keep);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(u"URN:qv:imaging.bsi.paper.management:Big_<A&B>,_'x':01.00.00:30384d30-526b-6a48-7553-6b62705a4655",
              s[1]->serviceUrn);
    EXPECT_EQ(u"http://host,a&b:8085/", s[1]->locationUri);
    EXPECT_EQ(std::u16string::npos, BuiltInServiceList(u"a<b", kConnNetwork, kAddrIp, u"m&n").ToXML().find(u"a<b"));
    // No address: nothing to locate the services at.
    PrinterServices none(u"", kConnNetwork, kAddrIp, u"m");
    EXPECT_EQ(E_FAIL, none.RefreshServiceList(keep));
}

TEST_F(PortMapTest, ServiceElementsGiveInterfaceTextsAndJobEventLocations) {
    PrinterServices p(u"10.1.2.3", kConnNetwork, kAddrIp, u"m");
    ASSERT_EQ(S_OK, p.init());
    const char16_t sep = u'\u0001';
    std::u16string two = u"<ServiceInfo><Name>xdm.qvs print.qvs</Name><Type>t, with comma</Type>"
                         u"<LocationURI>http://old:1/a</LocationURI></ServiceInfo>";
    two += sep;
    two += u"<ServiceInfo><Name>jobevents.qvs</Name><Type>j</Type>"
           u"<LocationURI>http://old:1/events/x</LocationURI></ServiceInfo>";
    EXPECT_EQ(S_OK, p.AddServicesToServiceList(two));
    EXPECT_EQ(E_FAIL, p.AddServicesToServiceList(u""));
    ServiceInfoList keep;
    // The list moves out only through a refresh, which adds the built-ins after these.
    ASSERT_EQ(S_OK, p.RefreshServiceList(keep));
    ASSERT_EQ(5u, keep.size());
    auto it = keep.begin();
    EXPECT_EQ(u"IXAIJobControl", (*it)->interfaceText);
    EXPECT_EQ(u"t, with comma", (*it)->type);
    ++it;
    EXPECT_EQ(u"IJobControl", (*it)->interfaceText);
    EXPECT_EQ(u"http://10.1.2.3/events/x", (*it)->locationUri);

    PrinterServices v6(u"fe80::9", kConnNetwork, kAddrIpv6, u"m");
    ASSERT_EQ(S_OK, v6.AddServiceFromXML(u"<ServiceInfo><Name>jobevents.qvs</Name><LocationURI>http://h:2/e</LocationURI></ServiceInfo>"));
    ServiceInfoList v6List;
    ASSERT_EQ(S_OK, v6.RefreshServiceList(v6List));
    ASSERT_FALSE(v6List.empty());
    EXPECT_EQ(u"http://[fe80::9]/e", v6List.front()->locationUri);
    std::u16string value;
    EXPECT_EQ(S_FALSE, v6.GetElementText(u"<ServiceInfo><Name/></ServiceInfo>", u"Name", value));
    EXPECT_EQ(E_FAIL, v6.GetElementText(u"<ServiceInfo>", u"Name", value));
}

TEST_F(PortMapTest, ConnectionAndAddressTypesAndTheManufacturerClass) {
    ServiceDiscovery d;
    d.SetConnectionType(u"NETWORK");
    EXPECT_EQ(kConnNetwork, d.connectionCode());
    // A later type is taken; text it does not know leaves the code.
    d.SetConnectionType(u"DOT4");
    EXPECT_EQ(kConnDot4, d.connectionCode());
    d.SetConnectionType(u"USB");
    EXPECT_EQ(kConnUsb, d.connectionCode());
    d.SetConnectionType(u"usb");
    EXPECT_EQ(kConnUsb, d.connectionCode());
    for (const char16_t* v6 : {u"IPV6", u"IPv6", u"ipv6"}) {
        d.SetAddressType(v6);
        EXPECT_EQ(kAddrIpv6, d.addressCode());
    }
    d.SetAddressType(u"IP");
    EXPECT_EQ(kAddrIp, d.addressCode());
    d.SetAddressType(u"IPX");
    EXPECT_EQ(kAddrOther, d.addressCode());

    EXPECT_EQ(u"Unknown", ServiceDiscovery::GenerateManuf(std::nullopt));
    EXPECT_EQ(u"Unknown", ServiceDiscovery::GenerateManuf(u""));
    EXPECT_EQ(u"made by cOrVaNnE inc", ServiceDiscovery::GenerateManuf(u"made by cOrVaNnE inc"));
    EXPECT_EQ(u"Corvanne|UNSUPPORTED_COM|", ServiceDiscovery::GenerateManuf(u"Corvanne|UNSUPPORTED_COM|"));
    EXPECT_EQ(u"Non-QV", ServiceDiscovery::GenerateManuf(u"Other Maker"));
    EXPECT_EQ(u"Non-QV|UNSUPPORTED_COM|", ServiceDiscovery::GenerateManuf(u"|UNSUPPORTED_COM|"));
    EXPECT_EQ(u"Non-QV|UNSUPPORTED_COM|", ServiceDiscovery::GenerateManuf(u"Other|UNSUPPORTED_COM|"));

    EXPECT_EQ(u"A & B", ServiceDiscovery::ExtractFriendlyName(u"<additionalInfo><friendlyName>A &amp; B</friendlyName></additionalInfo>"));
    EXPECT_EQ(u"", ServiceDiscovery::ExtractFriendlyName(u"<additionalInfo><model>m</model></additionalInfo>"));
}

}  // namespace
}  // namespace svcfindertest
