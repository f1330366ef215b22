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

}  // namespace
}  // namespace recordstest
