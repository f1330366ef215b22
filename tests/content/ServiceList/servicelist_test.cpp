// The service list: key order, the walking position, its XML form, its
// limit of ten services, and update, strip and match against another list.
#include "records_fixture.h"

namespace recordstest {
namespace {

std::u16string Walk(IIterator* list) {
    std::u16string keys;
    qv::ComPtr<IContent> c;
    for (HRESULT hr = list->First(c.put()); hr == S_OK; hr = list->Next(c.put())) {
        Bstr id;
        c->get_ServiceID(id.put());
        keys += id.view();
        keys += u' ';
    }
    return keys;
}

TEST_F(RecordsTest, ServiceListOrderAndWalk) {
    auto list = Make<IIterator>(u"RADIZ.ServiceList");
    qv::ComPtr<IContent> c;
    EXPECT_EQ(S_FALSE, list->First(c.put()));
    EXPECT_EQ(S_FALSE, list->Next(c.put()));
    EXPECT_EQ(S_FALSE, list->Last(c.put()));
    EXPECT_EQ(u"<ServiceList></ServiceList>", Xml(list.get()));
    qv::ComPtr<IContentXML> x = list.As<IContentXML>();
    Bstr xml;
    EXPECT_EQ(S_FALSE, x->ToXML(xml.put()));

    auto b = Service(u"b"), a = Service(u"a"), B = Service(u"B");
    for (auto* s : {b.get(), a.get(), B.get()}) ASSERT_EQ(S_OK, list->Add(s));
    // Walked starts at 0: Next without First gives the second entry.
    ASSERT_EQ(S_OK, list->Next(c.put()));
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(u"B a b ", Walk(list.get()));
    ASSERT_EQ(S_OK, list->First(c.put()));
    EXPECT_EQ(S_FALSE, list->Prev(c.put()));
    ASSERT_EQ(S_OK, list->Last(c.put()));
    EXPECT_EQ(b.get(), c.get());
    ASSERT_EQ(S_OK, list->Prev(c.put()));
    EXPECT_EQ(a.get(), c.get());

    // A second record with a key that is there changes nothing.
    auto dup = Service(u"a", u"other");
    EXPECT_EQ(S_OK, list->Add(dup.get()));
    ULONG n = 0;
    list->get_Size(&n);
    EXPECT_EQ(3u, n);
    ASSERT_EQ(S_OK, list->Find(Bstr(u"a"), c.put()));
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(S_FALSE, list->Find(Bstr(u"A"), c.put()));
    EXPECT_EQ(E_NOTIMPL, list->Remove(Bstr(u"a")));

    // ToXML walks the list itself and leaves the position at the end.
    Xml(list.get());
    EXPECT_EQ(S_FALSE, list->Next(c.put()));
}

TEST_F(RecordsTest, ServiceListHoldsTenServicesAndRefusesMore) {
    auto list = Make<IIterator>(u"RADIZ.ServiceList");
    std::u16string xml = u"<ServiceList>";
    for (int i = 0; i < 10; ++i) {
        auto s = Service((u"S" + qv::ToUtf16(std::to_string(i))).c_str());
        ASSERT_EQ(S_OK, list->Add(s.get()));
        xml += Xml(s.get());
    }
    auto eleventh = Service(u"S10");
    EXPECT_EQ(E_FAIL, list->Add(eleventh.get()));
    ULONG n = 0;
    list->get_Size(&n);
    EXPECT_EQ(10u, n);

    auto read = Make<IIterator>(u"RADIZ.ServiceList");
    EXPECT_EQ(S_FALSE, FromXml(read.get(), xml + u"</ServiceList>"));
    auto over = Make<IIterator>(u"RADIZ.ServiceList");
    EXPECT_EQ(E_FAIL, FromXml(over.get(), xml + Xml(eleventh.get()) + u"</ServiceList>"));
    over->get_Size(&n);
    EXPECT_EQ(10u, n);
}

TEST_F(RecordsTest, ServiceListUpdateAddsTheOtherListsRecords) {
    auto mine = Make<IIterator>(u"RADIZ.ServiceList");
    auto theirs = Make<IIterator>(u"RADIZ.ServiceList");
    auto kept = Service(u"WSS", u"http://old/");
    mine->Add(kept.get());
    auto change = Service(u"WSS", u"http://new/");
    auto added = Service(u"DDS", u"http://dds/");
    theirs->Add(change.get());
    theirs->Add(added.get());
    EXPECT_EQ(S_OK, mine.As<IServiceList>()->UpdateWhatIsSet(theirs.As<IServiceList>().get()));
    qv::ComPtr<IContent> c;
    ASSERT_EQ(S_OK, mine->Find(Bstr(u"DDS"), c.put()));
    EXPECT_EQ(added.get(), c.get());
    EXPECT_EQ(u"http://new/", Get(kept.get(), &IContent::get_ServiceAddress));

    Bstr p;
    EXPECT_EQ(S_OK, mine.As<IServiceList>()->BuildComplexXPath(theirs.As<IServiceList>().get(), p.put()));
    EXPECT_EQ(u"[ServiceList/Service/ServiceID = 'DDS'][ServiceList/Service/ServiceAddress = 'http://dds/']"
              u"[ServiceList/Service/ServiceID = 'WSS'][ServiceList/Service/ServiceAddress = 'http://new/']",
              p.str());
    // Stripping passes over services this list lacks, at any position.
    auto strip = Make<IIterator>(u"RADIZ.ServiceList");
    auto absent = Service(u"AAA", u"x");
    auto addr = Service(u"WSS", u"y");
    strip->Add(absent.get());
    strip->Add(addr.get());
    EXPECT_EQ(S_OK, mine.As<IServiceList>()->RemoveWhatIsSet(strip.As<IServiceList>().get()));
    EXPECT_EQ(u"", Get(kept.get(), &IContent::get_ServiceAddress));
}

}  // namespace
}  // namespace recordstest
