// The service list over a port map filled through the port-map component:
// lists in port-id order without the printers-folder marker, narrowed by a
// search ticket's IP, finds by name, address, port and service, the
// iterator's walk, and the removal of devices that are no print queues.
#include "zivsvc_test.h"

namespace zivtest {
namespace {

using Ids = std::vector<std::u16string>;

std::u16string Ticket(const std::u16string& ip) {
    return u"<searchIntent><searchElement><name>TTL</name><choice>4</choice></searchElement>"
           u"<searchElement><name>IP</name><choice>" + ip + u"</choice></searchElement></searchIntent>";
}

class ListTest : public ZivTest {
protected:
    void SetUp() override {
        ZivTest::SetUp();
        map_ = MakePortMap();
        // Added out of order; "PFI" is the printers-folder reader's marker.
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-C", u"10.1.2.3", {{u"urn:WSS:c", u"WSS", u"http://c"}}, u"Plot 'C' \"x\"").get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-A", u"10.1.2.3", {{u"urn:WSS:a", u"WSS", u"http://a"}}).get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"PFI", u"", {}).get()));
        ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-B", u"10.9.9.9", {{u"urn:WSS:b", u"WSS", u"http://b"},
                                                                   {u"urn:dd:b", u"DeviceData", u"http://b:8090"}})
                                      .get()));
        list_ = Script(Create(VIPROGID_PUListServices).get());
        ASSERT_TRUE(list_);
    }
    std::vector<std::u16string> Listed(const std::u16string& intent, HRESULT expected = S_OK) {
        HRESULT hr = E_UNEXPECTED;
        auto it = list_.Object(u"GetServiceList", Args().Text(intent), &hr);
        EXPECT_EQ(expected, hr);
        return it ? PortIds(it.get()) : Ids{};
    }
    std::u16string Found(const char16_t* method, const Args& args, HRESULT expected) {
        HRESULT hr = E_UNEXPECTED;
        auto svc = list_.Object(method, args, &hr);
        EXPECT_EQ(expected, hr) << qv::ToUtf8(method);
        EXPECT_EQ(expected == S_OK, static_cast<bool>(svc)) << qv::ToUtf8(method);
        return svc ? View(svc.get()).portID : u"";
    }
    qv::ComPtr<IPortMap> map_;
    Script list_{nullptr};
};

TEST_F(ListTest, ListsComeInPortIdOrderWithoutTheMarkerAndNarrowToOneAddress) {
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-C"}), Listed(u""));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-C"}), Listed(Ticket(u"10.1.2.3")));
    EXPECT_EQ((Ids{u"MAC-B"}), Listed(Ticket(u"10.9.9.9")));
    EXPECT_EQ((Ids{}), Listed(Ticket(u"10.1.2.33")));
    // A ticket without an IP element lists all; one that is no XML lists none.
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-C"}),
              Listed(u"<searchIntent><searchElement><name>TTL</name><choice>1</choice></searchElement></searchIntent>"));
    EXPECT_EQ((Ids{}), Listed(u"not a ticket"));
    EXPECT_EQ((Ids{}), Listed(u"<searchIntent>"));
    // The service objects carry their device's main service.
    HRESULT hr = E_UNEXPECTED;
    auto it = list_.Object(u"GetServiceList", Args().Text(u""), &hr);
    Script walk(it.get(), IID_IPUServiceIterator);
    auto last = walk.Object(u"Last", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    ServiceView c = View(last.get());
    EXPECT_EQ(u"urn:WSS:c", c.serviceID);
    EXPECT_EQ(u"http://c", c.serviceURI);
    EXPECT_EQ(1, c.inPrintersFolder);
    // A null result slot is refused.
    qv::ComPtr<IPUListServices> typed;
    ASSERT_EQ(S_OK, Create(VIPROGID_PUListServices)->QueryInterface(IID_IPUListServices, typed.put_void()));
    EXPECT_EQ(E_INVALIDARG, typed->GetServiceList(nullptr, nullptr));
}

TEST_F(ListTest, AnEmptyPortMapGivesAnEmptyList) {
    ASSERT_EQ(S_OK, map_->Clear());
    EXPECT_EQ((Ids{}), Listed(u""));
    ASSERT_EQ(S_OK, map_->Add(NetDevice(u"PFI", u"", {}).get()));
    EXPECT_EQ((Ids{}), Listed(u""));
}

TEST_F(ListTest, TheIteratorWalksAndRefusesWhatIsOutOfRange) {
    auto it = Create(VIPROGID_PUServiceIterator);
    Script walk(it.get(), IID_IPUServiceIterator);
    Script fill(it.get());  // its IDispatch is the modifying interface
    HRESULT hr = S_OK;
    EXPECT_FALSE(walk.Object(u"Last", Args(), &hr));
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_FALSE(walk.Object(u"Next", Args(), &hr));
    EXPECT_EQ(E_FAIL, hr);
    ASSERT_EQ(S_OK, fill.Call(u"AddService", Args().Text(u"<service><portID>X1</portID></service>")));
    EXPECT_EQ(E_INVALIDARG, fill.Call(u"AddService", Args().Text(u"")));
    EXPECT_EQ(E_INVALIDARG, fill.Call(u"AddService", Args().Text(u"<broken")));
    EXPECT_EQ(E_INVALIDARG, fill.Call(u"AddServiceObject", Args().Object(nullptr)));
    EXPECT_EQ(E_NOINTERFACE, fill.Call(u"AddServiceObject", Args().Object(it.get())));
    auto first = walk.Object(u"First", Args(), &hr);
    ASSERT_EQ(S_OK, hr);
    qv::Variant more;
    ASSERT_EQ(S_OK, walk.Call(u"HasNext", Args(), more.put()));
    EXPECT_EQ(VARIANT_TRUE, more.v.boolVal);
    auto next = walk.Object(u"Next", Args(), &hr);
    EXPECT_EQ(first.get(), next.get());
    EXPECT_FALSE(walk.Object(u"Next", Args(), &hr));
    EXPECT_EQ(E_FAIL, hr);
    // Appending never moves the position.
    ASSERT_EQ(S_OK, fill.Call(u"AddServiceObject", Args().Object(first.get())));
    EXPECT_EQ(first.get(), walk.Object(u"Next", Args(), &hr).get());
    EXPECT_EQ(S_OK, fill.Call(u"Clear"));
    EXPECT_EQ(Ids{}, PortIds(it.get()));
}

TEST_F(ListTest, FindsByNameAddressPortAndService) {
    EXPECT_EQ(u"MAC-C", Found(u"GetServiceByFriendlyName", Args().Text(u"Plot 'C' \"x\""), S_OK));
    EXPECT_EQ(u"", Found(u"GetServiceByFriendlyName", Args().Text(u"Plot 'C'"), S_FALSE));
    EXPECT_EQ(u"", Found(u"GetServiceByFriendlyName", Args().Text(u"x' or '1'='1"), S_FALSE));
    EXPECT_EQ(u"MAC-B", Found(u"GetServiceByAddress", Args().Text(u"10.9.9.9"), S_OK));
    EXPECT_EQ(u"", Found(u"GetServiceByAddress", Args().Text(u"10.9.9.9' or '1'='1"), S_FALSE));
    EXPECT_EQ(u"", Found(u"GetServiceByAddress", Args().Text(u"10.0.0.1"), S_FALSE));
    EXPECT_EQ(u"MAC-A", Found(u"GetService", Args().Text(u"urn:WSS:a").Text(u"http://a"), S_OK));
    EXPECT_EQ(u"", Found(u"GetService", Args().Text(u"urn:WSS:a").Text(u"http://b"), S_FALSE));
    // By port and type, the main service is the one of that type.
    HRESULT hr = E_UNEXPECTED;
    auto svc = list_.Object(u"GetServiceByPortId", Args().Text(u"MAC-B").Text(u"DeviceData"), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(u"urn:dd:b", View(svc.get()).serviceID);
    // The device found by a service describes the whole device.
    svc = list_.Object(u"GetService", Args().Text(u"urn:dd:b").Text(u"http://b:8090"), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(u"urn:WSS:b", View(svc.get()).serviceID);
    auto refused = [&](const char16_t* method, const Args& args) {
        qv::Variant out;
        EXPECT_EQ(E_INVALIDARG, list_.Call(method, args, out.put())) << qv::ToUtf8(method);
    };
    refused(u"GetService", Args().Text(u"").Text(u"http://a"));
    refused(u"GetService", Args().Text(u"urn:WSS:a").Null());
    refused(u"GetServiceByFriendlyName", Args().Text(u""));
    refused(u"GetServiceByAddress", Args().Null());
    refused(u"GetServiceByPortId", Args().Text(u"MAC-A").Text(u""));
    refused(u"FindService", Args().Text(u""));
    refused(u"GetSearchParameters", Args().Text(u""));
}

TEST_F(ListTest, DeletingAndSyncingRemoveOnlyDevicesThatAreNoPrintQueues) {
    // A print queue is never deleted; an unknown port id is S_FALSE.
    EXPECT_EQ(S_OK, list_.Call(u"DeleteDevice", Args().Text(u"MAC-C")));
    EXPECT_EQ(S_FALSE, list_.Call(u"DeleteDevice", Args().Text(u"MAC-X")));
    EXPECT_EQ(E_INVALIDARG, list_.Call(u"DeleteDevice", Args().Text(u"")));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-B", u"MAC-C", u"PFI"}), portmaptest::AllPortIds(map_.get()));
    EXPECT_EQ(S_OK, list_.Call(u"DeleteDevice", Args().Text(u"MAC-B")));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-C", u"PFI"}), portmaptest::AllPortIds(map_.get()));

    auto strings = [](std::vector<const char16_t*> ids) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(ids.size()));
        for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) SafeArrayPutElement(a, &i, Bstr(ids[i]).get());
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_BSTR;
        v.parray = a;
        return v;
    };
    ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-D", u"10.4.4.4", {}).get()));
    ASSERT_EQ(S_OK, map_->Add(NetDevice(u"MAC-E", u"10.5.5.5", {}).get()));
    // Every listed id is kept; the first device of the walk is removed too.
    EXPECT_EQ(S_OK, list_.Call(u"SyncWithPortIdList", Args().Value(strings({u"MAC-A", u"MAC-D", u"MAC-E"}))));
    EXPECT_EQ((Ids{u"MAC-A", u"MAC-C", u"MAC-D", u"MAC-E", u"PFI"}), portmaptest::AllPortIds(map_.get()));
    EXPECT_EQ(S_OK, list_.Call(u"SyncWithPortIdList", Args().Value(strings({u"MAC-E", u"mac-d"}))));
    EXPECT_EQ((Ids{u"MAC-C", u"MAC-E", u"PFI"}), portmaptest::AllPortIds(map_.get()));
    // What is no array of strings changes nothing.
    EXPECT_EQ(E_INVALIDARG, list_.Call(u"SyncWithPortIdList", Args().Text(u"MAC-E")));
    EXPECT_EQ((Ids{u"MAC-C", u"MAC-E", u"PFI"}), portmaptest::AllPortIds(map_.get()));
    // An empty array leaves the print queues and the marker.
    EXPECT_EQ(S_OK, list_.Call(u"SyncWithPortIdList", Args().Value(strings({}))));
    EXPECT_EQ((Ids{u"MAC-C", u"PFI"}), portmaptest::AllPortIds(map_.get()));
}

}  // namespace
}  // namespace zivtest
