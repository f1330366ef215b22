// The device list: exact port-id lookup, removal, and the limit of 256
// devices in Add and in its XML form.
#include "records_fixture.h"

namespace recordstest {
namespace {

std::u16string PortId(int i) { return u"USB" + qv::ToUtf16(std::to_string(1000 + i)); }

TEST_F(RecordsTest, DeviceListFindAndRemove) {
    auto list = Make<IIterator>(u"RADIZ.DeviceList");
    auto d = Device(u"USB001");
    ASSERT_EQ(S_OK, list->Add(d.get()));
    qv::ComPtr<IContent> c;
    EXPECT_EQ(S_OK, list->Find(Bstr(u"USB001"), c.put()));
    EXPECT_EQ(S_FALSE, list->Find(Bstr(u"usb001"), c.put()));
    EXPECT_EQ(E_FAIL, list->Remove(Bstr(u"usb001")));
    EXPECT_EQ(S_OK, list->Remove(Bstr(u"USB001")));
    ULONG n = 9;
    list->get_Size(&n);
    EXPECT_EQ(0u, n);
}

TEST_F(RecordsTest, DeviceListHolds256DevicesAndRefusesThe257th) {
    auto list = Make<IIterator>(u"RADIZ.DeviceList");
    std::u16string xml = u"<DeviceList>";
    for (int i = 0; i < 256; ++i) {
        auto d = Device(PortId(i).c_str());
        ASSERT_EQ(S_OK, list->Add(d.get())) << i;
        xml += Xml(d.get());
    }
    auto extra = Device(PortId(256).c_str());
    EXPECT_EQ(E_FAIL, list->Add(extra.get()));
    // The caller sees why.
    qv::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));
    Bstr why;
    info->GetDescription(why.put());
    EXPECT_FALSE(why.str().empty());
    ULONG n = 0;
    list->get_Size(&n);
    EXPECT_EQ(256u, n);

    auto exact = Make<IIterator>(u"RADIZ.DeviceList");
    EXPECT_EQ(S_FALSE, FromXml(exact.get(), xml + u"</DeviceList>"));
    exact->get_Size(&n);
    EXPECT_EQ(256u, n);
    auto over = Make<IIterator>(u"RADIZ.DeviceList");
    EXPECT_EQ(E_FAIL, FromXml(over.get(), xml + Xml(extra.get()) + u"</DeviceList>"));
    over->get_Size(&n);
    EXPECT_EQ(256u, n);
    // What was read is what was written.
    EXPECT_EQ(xml + u"</DeviceList>", Xml(exact.get()));
}

// A device read inside a list reads as the same device read from its own
// text: values repeated, in a namespace, inherited or unparseable alone.
TEST_F(RecordsTest, DeviceListReadsEachDeviceAsItsOwnText) {
    struct Case {
        const char16_t* prolog;  // before the list's element
        const char16_t* listAttributes;
        const char16_t* device;
    } cases[] = {
        {u"", u"", u"<Device><PortID>P</PortID><Model>a</Model><Model>b<x>c</x></Model><OtherInfo><i>1</i>2</OtherInfo>"
                   u"<ServiceList><Service><ServiceID>S</ServiceID><ServiceAddress raw=\"true\">u</ServiceAddress>"
                   u"<ServiceAddress raw=\"true\">v</ServiceAddress></Service>"
                   u"<Service><ServiceID>T</ServiceID><ServiceAddress raw='true'>w</ServiceAddress><Transport/>"
                   u"<!-- c --><![CDATA[<z>]]></Service></ServiceList></Device>"},
        {u"", u" xmlns:p=\"urn:p\"", u"<Device><PortID>P</PortID><p:Model>m</p:Model><ServiceList><Service>"
                                     u"<ServiceID>S</ServiceID><ServiceAddress p:raw=\"true\">u</ServiceAddress>"
                                     u"</Service></ServiceList></Device>"},
        {u"", u"", u"<Device><PortID>P</PortID><Model xmlns=\"urn:d\">m</Model></Device>"},
        // Two lists read as one text, which does not parse.
        {u"", u"", u"<Device><PortID>P</PortID><ServiceList/><ServiceList/></Device>"},
        // An entity the list's own text declares: the device's text alone cannot resolve it.
        {u"<!DOCTYPE DeviceList [<!ENTITY e \"x\">]>", u"", u"<Device><PortID>P</PortID><Model>&e;</Model></Device>"},
        {u"<!DOCTYPE DeviceList [<!ENTITY e \"x\">]>", u"",
         u"<Device><PortID>P</PortID><ServiceList><Service><ServiceID a=\"&e;\">S</ServiceID></Service></ServiceList></Device>"},
    };
    for (const Case& c : cases) {
        const std::string what = qv::ToUtf8(c.device);
        // The device list hands each device its text as it stands in the list.
        auto alone = Device();
        HRESULT own = FromXml(alone.get(), c.device);
        auto list = Make<IIterator>(u"RADIZ.DeviceList");
        std::u16string text = std::u16string(c.prolog) + u"<DeviceList" + c.listAttributes + u">" + c.device + u"</DeviceList>";
        HRESULT listed = FromXml(list.get(), text);
        ULONG n = 9;
        list->get_Size(&n);
        qv::ComPtr<IContent> read;
        if (SUCCEEDED(own) && c.prolog[0] == 0) {
            EXPECT_EQ(S_FALSE, listed) << what;
            ASSERT_EQ(1u, n) << what;
            ASSERT_EQ(S_OK, list->First(read.put()));
            EXPECT_EQ(Xml(alone.get()), Xml(read.get())) << what;
        } else {
            EXPECT_EQ(E_FAIL, listed) << what;
            EXPECT_EQ(0u, n) << what;
        }
    }
}

}  // namespace
}  // namespace recordstest
