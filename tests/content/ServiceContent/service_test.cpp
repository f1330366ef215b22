// The service record: its XML form with the raw flag, the flag's strict
// reading, and its part in update, strip and match.
#include "records_fixture.h"

namespace recordstest {
namespace {

qv::ComPtr<IServiceContent> AsService(IContent* c) {
    qv::ComPtr<IServiceContent> s;
    EXPECT_EQ(S_OK, c->QueryInterface(IID_IServiceContent, s.put_void()));
    return s;
}

bool Raw(IContent* c) {
    VARIANT_BOOL v = VARIANT_FALSE;
    EXPECT_EQ(S_OK, c->get_Raw(&v));
    return v == VARIANT_TRUE;
}

TEST_F(RecordsTest, ServiceXmlAndTheRawFlag) {
    auto s = Make<IContent>(u"RADIZ.ServiceContent");
    EXPECT_EQ(u"<Service><ServiceID></ServiceID><ServiceAddress></ServiceAddress><Transport></Transport>"
              u"<InterfaceSupported></InterfaceSupported><ServiceType></ServiceType></Service>",
              Xml(s.get()));
    EXPECT_EQ(S_OK, s->put_Raw(static_cast<VARIANT_BOOL>(1)));
    EXPECT_FALSE(Raw(s.get()));
    EXPECT_EQ(S_OK, s->put_Raw(VARIANT_TRUE));
    EXPECT_TRUE(Raw(s.get()));
    Put(s.get(), &IContent::put_ServiceAddress, u"http://h/?a=1&b=<2>");
    EXPECT_NE(std::u16string::npos, Xml(s.get()).find(u"<ServiceAddress raw=\"true\" >http://h/?a=1&amp;b=&lt;2&gt;</ServiceAddress>"));

    struct Case {
        const char16_t* xml;
        bool raw;
    } cases[] = {
        {u"<Service><ServiceAddress raw=\"true\">a</ServiceAddress></Service>", true},
        {u"<Service><ServiceAddress raw=\"TRUE\">a</ServiceAddress></Service>", false},
        {u"<Other><ServiceAddress>a</ServiceAddress></Other>", false},
    };
    for (const Case& c : cases) {
        auto r = Make<IContent>(u"RADIZ.ServiceContent");
        EXPECT_EQ(S_OK, FromXml(r.get(), c.xml));
        EXPECT_EQ(c.raw, Raw(r.get())) << qv::ToUtf8(c.xml);
        EXPECT_EQ(u"a", Get(r.get(), &IContent::get_ServiceAddress));
    }
    auto bad = Make<IContent>(u"RADIZ.ServiceContent");
    EXPECT_TRUE(FAILED(FromXml(bad.get(), u"<Service><ServiceID>x</Service>")));

    Bstr b;
    EXPECT_EQ(E_NOTIMPL, s->get_PortID(b.put()));
    EXPECT_EQ(E_NOTIMPL, s->put_HostName(b));
    qv::ComPtr<IUnknown> u;
    EXPECT_EQ(E_NOTIMPL, s->get_ServiceList(u.put()));
}

TEST_F(RecordsTest, ServiceUpdateRemoveAndMatch) {
    auto mine = Service(u"WSS", u"http://a/");
    Put(mine.get(), &IContent::put_Transport, u"SOAP");
    Put(mine.get(), &IContent::put_ServiceType, u"WSS");
    mine->put_Raw(VARIANT_TRUE);
    auto other = Service(u"other-id", u"");
    Put(other.get(), &IContent::put_Transport, u"HTTP");
    Put(other.get(), &IContent::put_ServiceType, u"XDM");

    // Update takes the set values and the raw flag as it is; never the id or the type.
    EXPECT_EQ(S_OK, AsService(mine.get())->UpdateWhatIsSet(AsService(other.get()).get()));
    EXPECT_EQ(u"WSS", Get(mine.get(), &IContent::get_ServiceID));
    EXPECT_EQ(u"http://a/", Get(mine.get(), &IContent::get_ServiceAddress));
    EXPECT_EQ(u"HTTP", Get(mine.get(), &IContent::get_Transport));
    EXPECT_EQ(u"WSS", Get(mine.get(), &IContent::get_ServiceType));
    EXPECT_FALSE(Raw(mine.get()));

    // Remove clears what is set; a false raw leaves the flag.
    mine->put_Raw(VARIANT_TRUE);
    EXPECT_EQ(S_OK, AsService(mine.get())->RemoveWhatIsSet(AsService(other.get()).get()));
    EXPECT_EQ(u"", Get(mine.get(), &IContent::get_Transport));
    EXPECT_EQ(u"http://a/", Get(mine.get(), &IContent::get_ServiceAddress));
    EXPECT_TRUE(Raw(mine.get()));

    auto q = Service(u"WSS", u"x'y");
    q->put_Raw(VARIANT_TRUE);
    Put(q.get(), &IContent::put_InterfaceSupported, u"IJob");
    Bstr p;
    EXPECT_EQ(S_OK, AsService(mine.get())->BuildComplexXPath(AsService(q.get()).get(), p.put()));
    EXPECT_EQ(u"[ServiceList/Service/ServiceID = 'WSS'][ServiceList/Service/ServiceAddress = \"x'y\"]"
              u"[ServiceList/Service/ServiceAddress/@raw = 'true'][ServiceList/Service/InterfaceSupported = 'IJob']",
              p.str());
}

}  // namespace
}  // namespace recordstest
