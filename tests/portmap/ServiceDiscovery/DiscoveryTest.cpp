// Service discovery by ProgID as the printers-folder reader and network
// discovery call it, against the real port map and a matcher stand-in.
#include <algorithm>
#include "IArchives.h"
#include "IServiceDiscovery.h"
#include "portmap_fixture.h"

namespace svcfindertest {
namespace {

using namespace portmaptest;
using Ids = std::vector<std::u16string>;

qv::ComPtr<IServiceDiscovery> MakeDiscovery() {
    qv::ComPtr<IServiceDiscovery> d;
    EXPECT_EQ(S_OK, d.CoCreateInstance(VIPROGID_ServiceDiscoveryWrapper, CLSCTX_INPROC_SERVER));
    return d;
}

std::u16string Snippet(std::u16string_view name, std::u16string_view model, std::u16string_view address,
                       std::u16string_view connection, std::u16string_view addressType = {}) {
    std::u16string s = u"<additionalInfo>";
    if (!name.empty()) s += u"<friendlyName>" + std::u16string(name) + u"</friendlyName>";
    s += u"<model>" + std::u16string(model) + u"</model><address>" + std::u16string(address) + u"</address>";
    if (!addressType.empty()) s += u"<addressType>" + std::u16string(addressType) + u"</addressType>";
    s += u"<connectionType>" + std::u16string(connection) + u"</connectionType><hostname>h1</hostname></additionalInfo>";
    return s;
}

// The one stored device of that port id, or null.
qv::ComPtr<IContent> Stored(std::u16string_view portId) {
    auto map = MakePortMap();
    qv::ComPtr<IIterator> list;
    if (map->GetMatchingDevices(Device(portId).get(), list.put()) != S_OK) return nullptr;
    auto all = Walk(list.get());
    return all.size() == 1 ? all[0] : nullptr;
}

std::vector<qv::ComPtr<IContent>> Services(IContent* device) {
    qv::ComPtr<IUnknown> list;
    if (device->get_ServiceList(list.put()) != S_OK || !list) return {};
    return Walk(list.As<IIterator>().get());
}

struct Found {
    HRESULT hr;
    Bstr id, address;
};

Found Discover(IServiceDiscovery* d, std::u16string_view addr, std::u16string_view conn, std::u16string_view snippet) {
    Found f;
    Bstr a(addr), c(conn), port(u"9100"), s(snippet);
    f.hr = d->FindServiceDescriptionWithAddlInfo(a, c, port, s, f.id.put(), f.address.put());
    return f;
}

struct DevInfo {
    Bstr model, address, addressType, port, connect, mac, manufacturer, snippet;
    tagSDDEVINFO get() const { return {model, address, addressType, port, connect, mac, manufacturer, snippet}; }
};

TEST_F(PortMapTest, AQueueIsStoredWithItsWorkflowServiceAndTheBuiltInServices) {
    auto d = MakeDiscovery();
    ASSERT_TRUE(d);
    Found f = Discover(d.get(), u"USB001", u"USB", Snippet(u"Hall &amp; Lab", u"Plotara 5", u"USB001", u"USB"));
    ASSERT_EQ(S_OK, f.hr) << ErrorText();
    EXPECT_EQ(u"wfd-Plotara 5", f.id.str());
    EXPECT_EQ(u"wss/Plotara 5/USB/USB001", f.address.str());

    auto dev = Stored(u"Plotara 5USB001");
    ASSERT_TRUE(dev);
    EXPECT_EQ(u"Hall & Lab", Get(dev.get(), &IContent::get_FriendlyName));
    EXPECT_EQ(u"Plotara 5", Get(dev.get(), &IContent::get_Model));
    EXPECT_EQ(u"USB001", Get(dev.get(), &IContent::get_Address));
    EXPECT_EQ(u"h1", Get(dev.get(), &IContent::get_HostName));
    EXPECT_EQ(u"Corvanne", Get(dev.get(), &IContent::get_OtherInfo));
    EXPECT_EQ(u"qvpudcs://BIDI~USB001~80", Get(dev.get(), &IContent::get_EWSHomepageURI));
    auto services = Services(dev.get());
    ASSERT_EQ(4u, services.size());
    std::vector<std::u16string> locations;
    bool workflow = false;
    for (auto& s : services) {
        if (Get(s.get(), &IContent::get_ServiceID) == u"wfd-Plotara 5") {
            workflow = true;
            EXPECT_EQ(u"WSS", Get(s.get(), &IContent::get_Transport));
        } else {
            locations.push_back(Get(s.get(), &IContent::get_ServiceAddress));
        }
    }
    EXPECT_TRUE(workflow);
    std::sort(locations.begin(), locations.end());
    EXPECT_EQ((Ids{u"qvpudcs://BIDI~USB001~8085/", u"qvpudcs://BIDI~USB001~8086/", u"qvpudcs://BIDI~USB001~8090/"}),
              locations);

    // The same queue found again is updated in place; a new port under the
    // same name (with its "&") replaces it.
    ASSERT_EQ(S_OK, Discover(d.get(), u"USB001", u"USB", Snippet(u"Hall &amp; Lab", u"Plotara 5", u"USB001", u"USB")).hr);
    ASSERT_EQ(S_OK, Discover(d.get(), u"USB002", u"USB", Snippet(u"Hall &amp; Lab", u"Plotara 5", u"USB002", u"USB")).hr);
    EXPECT_EQ(Ids{u"Plotara 5USB002"}, AllPortIds(MakePortMap().get()));
}

TEST_F(PortMapTest, ConnectionTextsAndMatcherAnswersGiveTheDefinedResults) {
    auto d = MakeDiscovery();
    // Lower-case "usb" passes, and the matcher sees the text as given.
    Found f = Discover(d.get(), u"USB003", u"usb", Snippet(u"q1", u"Plotara 7", u"USB003", u"usb"));
    EXPECT_EQ(S_OK, f.hr);
    EXPECT_EQ(u"wss/Plotara 7/usb/USB003", f.address.str());

    Bstr keep(u"caller's");
    Bstr id(u"old");
    BSTR addressOut = SysAllocString(u"caller's");
    EXPECT_EQ(S_FALSE, d->FindServiceDescriptionWithAddlInfo(Bstr(u"USB004"), Bstr(u"DOT4"), Bstr(u""),
                                                             Bstr(Snippet(u"q2", u"Plotara 7", u"USB004", u"DOT4")),
                                                             id.put(), &addressOut));
    EXPECT_TRUE(id.null());
    EXPECT_EQ(u"caller's", std::u16string(addressOut));
    SysFreeString(addressOut);
    EXPECT_EQ(0u, ErrorText().rfind("Not able to discover the printer at USB004", 0)) << ErrorText();

    struct Case {
        const char16_t* model;
        const char* text;  // what the error object says, or null
    } const failures[] = {{u"Nothing", nullptr}, {u"NoRaw 1", nullptr},
                          {u"Broken 2", "Error calling HasDeviceModelMatch on WFDMatch:model:Broken 2 - returning E_FAIL"}};
    for (const Case& c : failures) {
        SCOPED_TRACE(qv::ToUtf8(c.model));
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(E_FAIL, Discover(d.get(), u"USB005", u"USB", Snippet(u"q3", c.model, u"USB005", u"USB")).hr);
        if (c.text) {
            EXPECT_EQ(c.text, ErrorText());
        }
    }
    EXPECT_EQ(Ids{u"Plotara 7USB003"}, AllPortIds(MakePortMap().get()));

    // A model matched only by its description is registered too.
    EXPECT_EQ(S_OK, Discover(d.get(), u"USB006", u"USB", Snippet(u"q4", u"Later 1", u"USB006", u"USB")).hr);
}

TEST_F(PortMapTest, NetworkDevicesKeepIpv6BracketsTheMarkerAndMoveToTheirMac) {
    auto d = MakeDiscovery();
    DevInfo info{u"Unsupported 9", u"fe80::1", u"IPv6", u"", u"NETWORK", u"", u"",
                 Snippet({}, u"Unsupported 9", u"fe80::1", u"NETWORK", u"IPv6")};
    Bstr id;
    ASSERT_EQ(S_OK, d->FindServiceDescriptionEx(info.get(), id.put())) << ErrorText();
    EXPECT_EQ(u"wfd-Unsupported 9", id.str());
    auto dev = Stored(u"Unsupported 9fe80::1");
    ASSERT_TRUE(dev);
    EXPECT_EQ(u"Non-QV|UNSUPPORTED_COM|", Get(dev.get(), &IContent::get_OtherInfo));
    EXPECT_EQ(u"http://[fe80::1]", Get(dev.get(), &IContent::get_EWSHomepageURI));
    bool bracketed = false;
    for (auto& s : Services(dev.get())) {
        if (Get(s.get(), &IContent::get_ServiceAddress) == u"http://[fe80::1]:8090/") bracketed = true;
    }
    EXPECT_TRUE(bracketed);

    // The same device with its MAC address now: it moves to that port id.
    DevInfo again{u"Unsupported 9", u"fe80::1", u"IPV6", u"", u"NETWORK", u"00AA11BB22CC", u"Corvanne",
                  Snippet({}, u"Unsupported 9", u"fe80::1", u"NETWORK", u"IPV6")};
    ASSERT_EQ(S_OK, d->FindServiceDescriptionEx(again.get(), id.put())) << ErrorText();
    EXPECT_EQ(Ids{u"00AA11BB22CC"}, AllPortIds(MakePortMap().get()));

    // The next device on the same object brings its own connection type.
    DevInfo usb{u"Plotara 3", u"USB007", u"", u"", u"USB", u"", u"Corvanne", Snippet({}, u"Plotara 3", u"USB007", u"USB")};
    ASSERT_EQ(S_OK, d->FindServiceDescriptionEx(usb.get(), id.put()));
    auto usbDev = Stored(u"Plotara 3USB007");
    ASSERT_TRUE(usbDev);
    EXPECT_EQ(u"qvpudcs://BIDI~USB007~80", Get(usbDev.get(), &IContent::get_EWSHomepageURI));
}

TEST_F(PortMapTest, APortMapThatRefusesTheDeviceIsAFailure) {
    // A full map, written in one go.
    ASSERT_TRUE(MakePortMap());
    std::u16string doc = u"<PortMap><DeviceList>";
    for (int i = 0; i < 256; ++i) doc += u"<Device><PortID>F" + qv::ToUtf16(std::to_string(i)) + u"</PortID></Device>";
    doc += u"</DeviceList></PortMap>";
    qv::ComPtr<ISecuredArchive> archive;
    ASSERT_EQ(S_OK, archive.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, archive->put_archive(Bstr(GetAppDataProductFolder().str() + u"PortInfoArchive")));
    ASSERT_EQ(S_OK, archive->AddStream(Bstr(u"PortMap"), Bstr(doc), kArchiveNoEnvelope));
    ASSERT_EQ(256u, AllPortIds(MakePortMap().get()).size());

    auto d = MakeDiscovery();
    DevInfo info{u"Plotara 1", u"USB009", u"", u"", u"USB", u"", u"Corvanne", Snippet({}, u"Plotara 1", u"USB009", u"USB")};
    Bstr id;
    EXPECT_EQ(E_FAIL, d->FindServiceDescriptionEx(info.get(), id.put()));
    EXPECT_FALSE(Stored(u"Plotara 1USB009"));
}

// Scripts reach FindServiceDescriptionWithAddlInfo by name; the member that
// takes a record by value has no name.
TEST_F(PortMapTest, TheClassAnswersItsInterfaceAndItsScriptableName) {
    auto d = MakeDiscovery();
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IDispatch, disp.put_void()));
    const struct {
        const char16_t* name;
        HRESULT hr;
        DISPID id;
    } names[] = {{u"FindServiceDescriptionWithAddlInfo", S_OK, 2},
                 {u"findservicedescriptionwithaddlinfo", S_OK, 2},
                 {u"FindServiceDescriptionEx", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const auto& n : names) {
        SCOPED_TRACE(qv::ToUtf8(n.name));
        std::u16string name = n.name;
        LPOLESTR list[] = {name.data()};
        DISPID dispid = 0;
        EXPECT_EQ(n.hr, disp->GetIDsOfNames(IID_NULL, list, 1, 0, &dispid));
        EXPECT_EQ(n.id, dispid);
    }

    // By name as by slot: the queue is stored, the service id comes back in
    // its argument and the service address as the result.
    Bstr id;
    VARIANT args[5];
    for (auto& a : args) VariantInit(&a);
    const std::u16string in[] = {Snippet(u"q9", u"Plotara 5", u"USB010", u"USB"), u"9100", u"USB", u"USB010"};
    for (int i = 0; i < 4; ++i) {
        args[1 + i].vt = VT_BSTR;
        args[1 + i].bstrVal = SysAllocString(in[i].c_str());
    }
    args[0].vt = VT_BSTR | VT_BYREF;
    args[0].pbstrVal = id.put();
    DISPPARAMS params{args, nullptr, 5, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr)) << ErrorText();
    for (auto& a : args) VariantClear(&a);
    EXPECT_EQ(u"wfd-Plotara 5", id.str());
    ASSERT_EQ(VT_BSTR, result.vt);
    EXPECT_EQ(u"wss/Plotara 5/USB/USB010", std::u16string(result.bstrVal));
    VariantClear(&result);
    EXPECT_TRUE(Stored(u"Plotara 5USB010"));

    qv::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_ISupportErrorInfo, support.put_void()));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IServiceDiscovery));
}

}  // namespace
}  // namespace svcfindertest
