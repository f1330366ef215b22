// A colour printer in the port map as service discovery stores it: paper
// management on 8085 and calibration on 8086 at the device's address, which
// is where the simulated colour printer (tests/peers/ColourSim) answers.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Content.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"

namespace qv::test {

// The device at address with the services of the given types (default both
// that the ticket object binds; fewer for a device that lacks one).
inline void AddColourPrinter(const std::string& address,
                             std::initializer_list<const char16_t*> types = {u"paper.management", u"paper.calibration"}) {
    const std::u16string a = qv::ToUtf16(address);
    qv::ComPtr<IContent> device;
    ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
    device->put_PortID(qv::Bstr(u"IP_" + a));
    device->put_Address(qv::Bstr(a));
    device->put_AddressType(qv::Bstr(u"IP"));
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (const char16_t* type : types) {
        const std::u16string t = type;
        qv::ComPtr<IContent> service;
        ASSERT_EQ(S_OK, service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER));
        service->put_ServiceID(qv::Bstr(t));
        service->put_ServiceType(qv::Bstr(t));
        service->put_ServiceAddress(qv::Bstr(u"http://" + a + (t == u"paper.management" ? u":8085/" : u":8086/")));
        service->put_Transport(qv::Bstr(u"network"));
        ASSERT_EQ(S_OK, list->Add(service.get()));
    }
    ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
    qv::ComPtr<IPortMap> map;
    ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, map->Add(device.get()));
}

}  // namespace qv::test
