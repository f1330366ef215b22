// What the service facade tests share: the port map fixture, a script's view
// of an object (members by name through IDispatch), and short readers of
// service objects and iterators.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "TicketAgent.h"
#include "ZivSvc.h"
#include "portmap_fixture.h"
#include "script.h"

namespace zivtest {

using portmaptest::Device;
using portmaptest::MakePortMap;
using portmaptest::MakeRecord;
using portmaptest::Put;
using portmaptest::WithService;
using qv::Bstr;

using qv::test::Args;
using qv::test::Script;

// One service object as a reader sees it through IPUService by name.
struct ServiceView {
    std::u16string portID, serviceID, serviceURI, model, friendlyName, address, addressType, homepage, hostname;
    LONG supported = -1, inPrintersFolder = -1;
};
inline ServiceView View(IUnknown* service) {
    ServiceView v;
    Script s(service, IID_IPUService);
    EXPECT_TRUE(s) << "no IPUService";
    if (!s) return v;
    v.portID = s.Text(u"portID");
    v.serviceID = s.Text(u"serviceID");
    v.serviceURI = s.Text(u"serviceURI");
    v.model = s.Text(u"model");
    v.friendlyName = s.Text(u"friendlyName");
    v.address = s.Text(u"address");
    v.addressType = s.Text(u"addressType");
    v.homepage = s.Text(u"homepage");
    v.hostname = s.Text(u"hostname");
    v.supported = s.Number(u"IsSupported");
    v.inPrintersFolder = s.Number(u"InPrintersFolder");
    return v;
}

// The port ids of an iterator's services, walked by name with HasNext/Next.
inline std::vector<std::u16string> PortIds(IUnknown* iterator) {
    std::vector<std::u16string> out;
    Script it(iterator, IID_IPUServiceIterator);
    EXPECT_TRUE(it) << "no IPUServiceIterator";
    for (int guard = 0; it && guard < 1000; ++guard) {
        qv::Variant more;
        if (it.Call(u"HasNext", Args(), more.put()) != S_OK || more.v.vt != VT_BOOL || more.v.boolVal != VARIANT_TRUE) break;
        HRESULT hr = S_OK;
        auto svc = it.Object(u"Next", Args(), &hr);
        EXPECT_EQ(S_OK, hr);
        if (!svc) break;
        out.push_back(View(svc.get()).portID);
    }
    return out;
}

inline qv::ComPtr<IUnknown> Create(const char16_t* progId) {
    qv::ComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
    return p;
}

// A device of the port map with an address and services (id, type, address).
struct Svc {
    std::u16string id, type, address;
};
inline qv::ComPtr<IContent> NetDevice(std::u16string_view portId, std::u16string_view address, std::vector<Svc> services,
                                      std::u16string_view friendlyName = {}) {
    auto d = Device(portId, friendlyName, u"QV Plotara 5000");
    if (!address.empty()) Put(d.get(), &IContent::put_Address, address);
    Put(d.get(), &IContent::put_AddressType, u"IP");
    qv::ComPtr<IIterator> list;
    EXPECT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (const Svc& s : services) {
        auto c = MakeRecord(u"RADIZ.ServiceContent.1");
        Put(c.get(), &IContent::put_ServiceID, s.id);
        if (!s.type.empty()) Put(c.get(), &IContent::put_ServiceType, s.type);
        if (!s.address.empty()) Put(c.get(), &IContent::put_ServiceAddress, s.address);
        EXPECT_EQ(S_OK, list->Add(c.get()));
    }
    EXPECT_EQ(S_OK, d->put_ServiceList(list.get()));
    return d;
}

class ZivTest : public portmaptest::PortMapTest {};

}  // namespace zivtest
