// The device record: its flags, its XML form (values round-trip exactly,
// stored files of the old form still load), its use as a query, and how
// callers reach it (registration, IDispatch by name).
#include "DeviceContent.h"
#include "records_fixture.h"
#include "registration.h"
#include "registry/registry.h"

namespace recordstest {
namespace {

const Getter kDeviceGetters[] = {&IContent::get_PortID, &IContent::get_FriendlyName, &IContent::get_Model,
                                 &IContent::get_ConnectionType, &IContent::get_Address, &IContent::get_HostName,
                                 &IContent::get_AddressType, &IContent::get_PortNumber, &IContent::get_EWSHomepageURI,
                                 &IContent::get_PlugAndPlayID, &IContent::get_OtherInfo};
const Putter kDevicePutters[] = {&IContent::put_PortID, &IContent::put_FriendlyName, &IContent::put_Model,
                                 &IContent::put_ConnectionType, &IContent::put_Address, &IContent::put_HostName,
                                 &IContent::put_AddressType, &IContent::put_PortNumber, &IContent::put_EWSHomepageURI,
                                 &IContent::put_PlugAndPlayID, &IContent::put_OtherInfo};

VARIANT_BOOL Flag(IContent* c, HRESULT (IDeviceContent::*f)(VARIANT_BOOL*)) {
    qv::ComPtr<IDeviceContent> d;
    EXPECT_EQ(S_OK, c->QueryInterface(IID_IDeviceContent, d.put_void()));
    VARIANT_BOOL v = static_cast<VARIANT_BOOL>(7);  // neither answer
    EXPECT_EQ(S_OK, (d.get()->*f)(&v));
    return v;
}

std::u16string Predicates(IContent* self, IContent* other) {
    qv::ComPtr<IDeviceContent> a, b;
    self->QueryInterface(IID_IDeviceContent, a.put_void());
    other->QueryInterface(IID_IDeviceContent, b.put_void());
    Bstr out;
    EXPECT_EQ(S_OK, a->BuildComplexXPath(b.get(), out.put()));
    return out.str();
}

TEST_F(RecordsTest, NewRecordFlagsAndItsEmptyXml) {
    auto d = Device();
    EXPECT_EQ(VARIANT_TRUE, Flag(d.get(), &IDeviceContent::NothingSet));
    EXPECT_EQ(VARIANT_FALSE, Flag(d.get(), &IDeviceContent::OnlyPortIDSet));
    EXPECT_EQ(u"<Device><PortID></PortID><FriendlyName></FriendlyName><Model></Model><ConnectionType></ConnectionType>"
              u"<Address></Address><hostname></hostname><AddressType></AddressType><PortNumber></PortNumber>"
              u"<EWSHomepageURI></EWSHomepageURI><PlugAndPlayID></PlugAndPlayID><OtherInfo></OtherInfo></Device>",
              Xml(d.get()));
    Put(d.get(), &IContent::put_PortID, u"P1");
    EXPECT_EQ(VARIANT_TRUE, Flag(d.get(), &IDeviceContent::NothingSet));
    EXPECT_EQ(VARIANT_TRUE, Flag(d.get(), &IDeviceContent::OnlyPortIDSet));
    Put(d.get(), &IContent::put_Model, u"");
    EXPECT_EQ(VARIANT_FALSE, Flag(d.get(), &IDeviceContent::NothingSet));

    // The service half of the property set is not the device's.
    Bstr b;
    VARIANT_BOOL raw;
    EXPECT_EQ(E_NOTIMPL, d->get_ServiceID(b.put()));
    EXPECT_EQ(E_NOTIMPL, d->put_Transport(b));
    EXPECT_EQ(E_NOTIMPL, d->get_Raw(&raw));
    EXPECT_EQ(E_NOTIMPL, d->put_ServiceType(b));
    qv::ComPtr<IUnknown> list;
    EXPECT_EQ(E_FAIL, d->get_ServiceList(list.put()));
    EXPECT_EQ(E_POINTER, d->put_ServiceList(nullptr));
    // A null put reads back null.
    EXPECT_EQ(S_OK, d->put_Model(nullptr));
    EXPECT_EQ(S_OK, d->get_Model(b.put()));
    EXPECT_EQ(nullptr, b.get());
}

// Values that once broke the stored form: markup characters, both quotes,
// commas, line ends, non-ASCII text and an IPv6 address.
const char16_t* const kHostile[] = {
    u"Plotter <A&B>",
    u"it's \"quoted\"",
    u"a,b,,c",
    u"ÜberDrucker 日本語 ✓",
    u"fe80::1%eth0",
    u"&amp; stays &amp;",
    u"line1\r\nline2\ttab",
    u"x'] | //*[1=1",
    u"<additionalInfo><model>m</model></additionalInfo>|UNSUPPORTED_COM|",
    u"  padded  ",
};

TEST_F(RecordsTest, HostileValuesRoundTripThreeTimesAndAreFoundByTheirQuery) {
    auto d = Device();
    for (size_t i = 0; i < std::size(kDevicePutters); ++i)
        Put(d.get(), kDevicePutters[i], i == 0 ? std::u16string(u"USB001") : std::u16string(kHostile[i % std::size(kHostile)]));
    auto list = Make<IIterator>(u"RADIZ.ServiceList");
    auto s1 = Service(u"WSS", kHostile[0]);
    Put(s1.get(), &IContent::put_Transport, kHostile[1]);
    Put(s1.get(), &IContent::put_InterfaceSupported, kHostile[3]);
    Put(s1.get(), &IContent::put_ServiceType, kHostile[6]);
    ASSERT_EQ(S_OK, s1->put_Raw(VARIANT_TRUE));
    auto s2 = Service(u"DDS'8090", u"http://[fe80::1]:8090/");
    ASSERT_EQ(S_OK, list->Add(s1.get()));
    ASSERT_EQ(S_OK, list->Add(s2.get()));
    ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));

    std::u16string first = Xml(d.get());
    qv::ComPtr<IContent> current = d;
    for (int round = 0; round < 3; ++round) {
        auto next = Device();
        ASSERT_EQ(S_OK, FromXml(next.get(), Xml(current.get()))) << round;
        EXPECT_EQ(first, Xml(next.get())) << round;
        for (size_t i = 0; i < std::size(kDeviceGetters); ++i)
            EXPECT_EQ(Get(d.get(), kDeviceGetters[i]), Get(next.get(), kDeviceGetters[i])) << round << " " << i;
        current = next;
    }
    qv::ComPtr<IUnknown> readList;
    ASSERT_EQ(S_OK, current->get_ServiceList(readList.put()));
    qv::ComPtr<IIterator> it = readList.As<IIterator>();
    qv::ComPtr<IContent> svc;
    ASSERT_EQ(S_OK, it->Find(Bstr(u"WSS"), svc.put()));
    EXPECT_EQ(kHostile[0], Get(svc.get(), &IContent::get_ServiceAddress));
    EXPECT_EQ(kHostile[6], Get(svc.get(), &IContent::get_ServiceType));
    VARIANT_BOOL raw = VARIANT_FALSE;
    svc->get_Raw(&raw);
    EXPECT_EQ(VARIANT_TRUE, raw);

    // The record's own query finds it, and only it, among other devices.
    auto other = Device(u"USB002");
    Put(other.get(), &IContent::put_FriendlyName, u"Plotter");
    std::u16string doc = u"<DeviceList>" + Xml(other.get()) + Xml(current.get()) + u"</DeviceList>";
    std::u16string query = u"/DeviceList/Device" + Predicates(current.get(), current.get());
    EXPECT_EQ(1, CountMatches(doc, query)) << qv::ToUtf8(query);
    // A hostile name can neither widen nor break a query.
    auto probe = Device();
    Put(probe.get(), &IContent::put_FriendlyName, u"x'] | //*[1=1");
    EXPECT_EQ(0, CountMatches(doc, u"/DeviceList/Device" + Predicates(probe.get(), probe.get())));
    Put(probe.get(), &IContent::put_FriendlyName, u"it's \"other\"");
    EXPECT_EQ(0, CountMatches(doc, u"/DeviceList/Device" + Predicates(probe.get(), probe.get())));
    // Both quote characters in one value still compare exactly.
    Put(probe.get(), &IContent::put_FriendlyName, u"it's \"quoted\"");
    EXPECT_EQ(1, CountMatches(doc, u"/DeviceList/Device" + Predicates(probe.get(), probe.get())));
}

TEST_F(RecordsTest, StoredXmlOfTheOldFormStillLoads) {
    struct Case {
        const char16_t* xml;
        HRESULT hr;
        const char16_t* friendlyName;
        const char16_t* otherInfo;
        bool hasList;
    } cases[] = {
        // The old writer kept the friendly name escaped: the XML said "A&amp;B", the name is "A&B".
        {u"<Device><PortID>P</PortID><FriendlyName>A&amp;B</FriendlyName></Device>", S_OK, u"A&B", u"", false},
        // Markup in OtherInfo reads as its text.
        {u"<Device><PortID>P</PortID><OtherInfo><additionalInfo><model>M1</model><address>10.0.0.5</address>"
         u"</additionalInfo></OtherInfo></Device>", S_OK, u"", u"M110.0.0.5", false},
        // Any root element name; elements it does not know are passed over.
        {u"<Printer><PortID>P</PortID><Unknown>x</Unknown><ServiceList/></Printer>", S_OK, u"", u"", true},
        {u"<Device><PortID>P</PortID>", E_FAIL, u"", u"", false},
        {u"not xml at all", E_FAIL, u"", u"", false},
    };
    for (const Case& c : cases) {
        auto d = Device();
        EXPECT_EQ(c.hr, FromXml(d.get(), c.xml)) << qv::ToUtf8(c.xml);
        if (FAILED(c.hr)) continue;
        EXPECT_EQ(u"P", Get(d.get(), &IContent::get_PortID));
        EXPECT_EQ(c.friendlyName, Get(d.get(), &IContent::get_FriendlyName));
        EXPECT_EQ(c.otherInfo, Get(d.get(), &IContent::get_OtherInfo));
        EXPECT_EQ(VARIANT_FALSE, Flag(d.get(), &IDeviceContent::NothingSet));
        qv::ComPtr<IUnknown> list;
        EXPECT_EQ(c.hasList ? S_OK : E_FAIL, d->get_ServiceList(list.put()));
    }
    auto d = Device();
    ASSERT_EQ(S_OK, FromXml(d.get(), u"<Device><PortID>P</PortID><FriendlyName>A&amp;B</FriendlyName></Device>"));
    EXPECT_NE(std::u16string::npos, Xml(d.get()).find(u"<FriendlyName>A&amp;B</FriendlyName>"));
}

TEST_F(RecordsTest, UpdateRemoveAndMatchBySetProperties) {
    auto mine = Device(u"P1");
    Put(mine.get(), &IContent::put_Model, u"M-old");
    Put(mine.get(), &IContent::put_Address, u"10.0.0.1");
    qv::ComPtr<IDeviceContent> self = mine.As<IDeviceContent>();

    // A record without a service list: its values are taken, the result is E_FAIL.
    auto change = Device(u"P-other");
    Put(change.get(), &IContent::put_Address, u"10.0.0.2");
    Put(change.get(), &IContent::put_Model, u"");
    EXPECT_EQ(E_FAIL, self->UpdateWhatIsSet(change.As<IDeviceContent>().get()));
    EXPECT_EQ(u"P1", Get(mine.get(), &IContent::get_PortID));
    EXPECT_EQ(u"M-old", Get(mine.get(), &IContent::get_Model));
    EXPECT_EQ(u"10.0.0.2", Get(mine.get(), &IContent::get_Address));

    // With a list: this record gets a list of its own holding the new service.
    auto list = Make<IIterator>(u"RADIZ.ServiceList");
    auto svc = Service(u"DDS", u"http://10.0.0.2:8090/");
    list->Add(svc.get());
    change->put_ServiceList(list.get());
    EXPECT_EQ(S_OK, self->UpdateWhatIsSet(change.As<IDeviceContent>().get()));
    qv::ComPtr<IUnknown> got;
    ASSERT_EQ(S_OK, mine->get_ServiceList(got.put()));
    qv::ComPtr<IContent> found;
    EXPECT_EQ(S_OK, got.As<IIterator>()->Find(Bstr(u"DDS"), found.put()));
    EXPECT_EQ(svc.get(), found.get());

    // Remove clears what the other record has set, never the port id.
    auto strip = Device(u"whatever");
    Put(strip.get(), &IContent::put_Address, u"x");
    auto emptyList = Make<IIterator>(u"RADIZ.ServiceList");
    strip->put_ServiceList(emptyList.get());
    EXPECT_EQ(S_OK, self->RemoveWhatIsSet(strip.As<IDeviceContent>().get()));
    EXPECT_EQ(u"", Get(mine.get(), &IContent::get_Address));
    EXPECT_EQ(u"M-old", Get(mine.get(), &IContent::get_Model));
    EXPECT_EQ(u"P1", Get(mine.get(), &IContent::get_PortID));

    // A query of a port id alone, without services.
    auto q = Device(u"USB001");
    EXPECT_EQ(u"[PortID = 'USB001']", Predicates(q.get(), q.get()));
    auto both = Device(u"a'b\"c");
    EXPECT_EQ(u"[PortID = concat('a', \"'\", 'b\"c')]", Predicates(both.get(), both.get()));
}

TEST_F(RecordsTest, DeviceRecordAsCallersReachIt) {
    // Registration: ProgIDs, threading model, AppID and type library.
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"RADIZ.DeviceContent.1", &clsid));
    EXPECT_TRUE(clsid == CLSID_DeviceContent);
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"RADIZ.DeviceContent", &clsid));
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DeviceContent, .threading = u"Apartment"});

    // A script sees the property set through IDispatch.
    auto d = Device(u"USB001");
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IDispatch, disp.put_void()));
    DISPID id = 0;
    ASSERT_EQ(S_OK, qv::test::IdOfName(disp.get(), u"PortID", &id));
    EXPECT_EQ(6, id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    qv::Variant result;
    ASSERT_EQ(S_OK, disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr));
    ASSERT_EQ(VT_BSTR, result.v.vt);
    EXPECT_EQ(std::u16string(u"USB001"), std::u16string(result.v.bstrVal));
}

}  // namespace
}  // namespace recordstest
