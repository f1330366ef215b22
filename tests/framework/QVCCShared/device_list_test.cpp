// The device list built from a real port map, read back through libxml2.
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "CCDeviceList.h"
#include "portmap_fixture.h"

namespace {

using portmaptest::Device;
using portmaptest::MakePortMap;
using portmaptest::WithService;
using qv::test::Put;

// The text of the first node an XPath selects in the document; nullopt when
// the document does not parse or selects nothing.
std::optional<std::string> Select(const std::u16string& doc, const char* xpath) {
    const std::string text = qv::ToUtf8(doc);
    xmlDocPtr d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    if (!d) return std::nullopt;
    std::optional<std::string> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
    if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
        xmlChar* s = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
        out = s ? reinterpret_cast<const char*>(s) : "";
        xmlFree(s);
    }
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
    return out;
}

class DeviceListTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        map_ = MakePortMap();
        ASSERT_TRUE(map_);
    }
    void Add(IContent* d) { ASSERT_EQ(S_OK, map_->Add(d)); }
    qv::ComPtr<IPortMap> map_;
};

TEST_F(DeviceListTest, AnEmptyMapGivesAnEmptyList) { EXPECT_EQ(u"<DeviceList></DeviceList>", qvcc::BuildDeviceListXml()); }

TEST_F(DeviceListTest, FieldsComeInNameOrderAndServicesInListOrder) {
    auto d = Device(u"PORT_1", u"Plotter", u"QV Plotara 5000");
    // Set in reverse of the written order.
    Put(d.get(), &IContent::put_PortNumber, u"9100");
    Put(d.get(), &IContent::put_PlugAndPlayID, u"PNP");
    Put(d.get(), &IContent::put_Address, u"10.0.0.7");
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (const char16_t* id : {u"paper.management", u"paper.calibration"}) {
        auto s = portmaptest::MakeRecord(u"RADIZ.ServiceContent.1");
        Put(s.get(), &IContent::put_Transport, u"http");
        Put(s.get(), &IContent::put_ServiceID, id);
        ASSERT_EQ(S_OK, list->Add(s.get()));
    }
    ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));
    Add(d.get());
    const std::string xml = qv::ToUtf8(qvcc::BuildDeviceListXml());
    auto at = [&](const char* what) { return xml.find(what); };
    EXPECT_EQ(0u, at("<DeviceList><Device><Address>10.0.0.7</Address>")) << xml;
    EXPECT_LT(at("<FriendlyName>"), at("<Model>"));
    EXPECT_LT(at("<Model>"), at("<PlugAndPlayID>"));
    EXPECT_LT(at("<PlugAndPlayID>"), at("<PortID>"));
    EXPECT_LT(at("<PortID>"), at("<PortNumber>"));
    EXPECT_LT(at("<PortNumber>"), at("<ServiceList>"));
    // The services in the order the device's list walks them.
    std::string services;
    for (auto& s : portmaptest::Walk(list.get()))
        services += "<Service><InterfaceSupported></InterfaceSupported><ServiceAddress></ServiceAddress><ServiceID>" +
                    qv::ToUtf8(portmaptest::Get(s.get(), &IContent::get_ServiceID)) +
                    "</ServiceID><ServiceType></ServiceType><Transport>http</Transport></Service>";
    EXPECT_NE(std::string::npos, at(("<ServiceList>" + services + "</ServiceList>").c_str())) << xml;
    EXPECT_EQ(xml.size() - std::string("</ServiceList></Device></DeviceList>").size(), at("</ServiceList></Device></DeviceList>"));
}

// Names from the network: markup in them stays text, an empty one an empty
// element, and a device without services keeps its service-list element.
TEST_F(DeviceListTest, DeviceTextsReadBackUnchanged) {
    struct Case {
        const char16_t* port;
        std::u16string name;
        const char* expected;  // as libxml2 reads it back
    };
    const Case cases[] = {
        {u"P_AMP", u"Design & Print <3>", "Design & Print <3>"},
        {u"P_CDATA", u"]]> </FriendlyName><PortID>P_AMP</PortID>", "]]> </FriendlyName><PortID>P_AMP</PortID>"},
        {u"P_CTRL", std::u16string(u"bell\x07" u"here"), "bell\xEF\xBF\xBDhere"},
    };
    for (const Case& c : cases) {
        auto d = Device(c.port, {}, u"QV Plotara 5000");
        Put(d.get(), &IContent::put_FriendlyName, c.name);
        WithService(d.get());
        Add(d.get());
    }
    auto empty = Device(u"P_EMPTY");
    Put(empty.get(), &IContent::put_Model, u"");
    Add(empty.get());
    const std::u16string doc = qvcc::BuildDeviceListXml();
    for (const Case& c : cases) {
        const std::string xpath = "/DeviceList/Device[PortID='" + qv::ToUtf8(c.port) + "']/FriendlyName";
        EXPECT_EQ(c.expected, Select(doc, xpath.c_str()).value_or("(none)")) << qv::ToUtf8(doc);
        EXPECT_TRUE(Select(doc, ("/DeviceList/Device[PortID='" + qv::ToUtf8(c.port) + "']/ServiceList").c_str()));
    }
    EXPECT_NE(std::u16string::npos, doc.find(u"<Model></Model><PlugAndPlayID></PlugAndPlayID><PortID>P_EMPTY</PortID>"))
        << qv::ToUtf8(doc);
    EXPECT_NE(std::u16string::npos, doc.find(u"<PortID>P_EMPTY</PortID><PortNumber></PortNumber><ServiceList></ServiceList>")) << qv::ToUtf8(doc);
}

TEST(FieldRecordTest, TheFirstTextOfANameIsKept) {
    qvcc::ServiceRecord r;
    r.AddField(u"ServiceID", u"first");
    r.AddField(u"ServiceID", u"second");
    r.AddField(u"Transport", u"");
    qvcc::ServiceRecord copy = r;
    EXPECT_EQ(u"<Service><ServiceID>first</ServiceID><Transport></Transport></Service>", copy.ToXml());
}

}  // namespace
