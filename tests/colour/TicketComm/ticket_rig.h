// What the ticket object's tests share: a printer's device in the port map
// as service discovery stores it (paper management on 8085, calibration on
// 8086 at the device's address), written directly or found by discovery, a
// loopback address of the test's own, and
// the ticket object and its container called by name as the colour
// centre's pages call them.
#pragma once
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "Content.h"
#include "IArchives.h"
#include "Discovery.h"
#include "ICCParameters.h"
#include "PortMap.h"
#include "TicketComm.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "own_loopback.h"
#include "script.h"
#include "snmp_peer.h"

namespace tickettest {

using qv::test::Args;

using qv::test::OwnLoopback;

// The device as discovery stores it: its address and the services of the
// built-in list that the ticket uses (types given: those a device lacks).
inline void AddPrinter(const std::string& address, std::initializer_list<const char16_t*> types = {u"paper.management",
                                                                                                   u"paper.calibration"}) {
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

// The simulated colour printer's identity on the network, as its SNMP
// agent gives it to discovery: a model the network search looks for and
// its own workflow description names.
inline constexpr char kSimModel[] = "QV Plotara Colour Simulated";
inline constexpr char kSimMac[] = "00C0FFEE0071";

// The simulated colour printer found as the system finds a printer: its
// workflow description installed into the folder the matcher reads (below
// folder), as a printer driver installs its own; an SNMP agent on the
// printer's address answering with its model and hardware address; then the
// network discovery agent's search for that address, which hands the device
// to service discovery. The description's raw network connection gives the
// device the built-in services at that address.
inline void Discover(const std::string& address, const std::string& folder, qv::test::SnmpAgent& snmp) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), DWORD(folder.size() + 1));
    RegCloseKey(k);
    const std::string description = qv::test::ReadFile(qv::test::BinDir() + "/qvcfsim.wfd");
    ASSERT_NE(std::string::npos, description.find(kSimModel));
    {
        qv::ComPtr<ISecuredArchive> a;
        ASSERT_EQ(S_OK, a.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, a->put_archive(qv::Bstr(qv::ToUtf16(folder + "\\WFD"))));
        ASSERT_EQ(S_OK, a->AddStream(qv::Bstr(u"qvcfsim.wfd"), qv::Bstr(qv::ToUtf16(description)),
                                     kArchiveUtf8 | kArchiveNoEnvelope));
    }
    qv::test::SnmpAgentConfig agent;
    agent.address = address;
    agent.sysDescr = kSimModel;
    agent.deviceId = std::string("MFG:Corvanne;MDL:") + kSimModel + ";";
    agent.mac = kSimMac;
    ASSERT_TRUE(snmp.Start(agent, folder + "/snmp"));
    qv::test::ConfigureNetScan(snmp.port(), agent.community, address, 300, 1);

    qv::ComPtr<IDiscoveryProtocolAgent> search;
    ASSERT_EQ(S_OK, search.CoCreateInstance(VIPROGID_ServiceAgentWrapper, CLSCTX_INPROC_SERVER));
    const std::u16string ticket = u"<searchIntent><searchElement><name>Model</name><choice>x</choice></searchElement>"
                                  u"<searchElement><name>IP</name><choice>" + qv::ToUtf16(address) +
                                  u"</choice></searchElement></searchIntent>";
    qv::Bstr alt;
    qv::Variant found;
    ASSERT_EQ(S_OK, search->GetServices(eServiceAgent, nullptr, qv::Bstr(ticket).get(), alt.put(), found.put()));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, found.v.vt) << "the search found no printer at " << address;
}

// A ticket object and one container, as a page holds them.
class Ticket {
public:
    Ticket() {
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketComm, ticket_));
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, params_));
    }
    void Set(const char16_t* key, const std::string& value) {
        qv::test::Script(params_.get()).Call(u"Set", Args().Text(key).Text(qv::ToUtf16(value)));
    }
    // "" for an absent key.
    std::string Get(const char16_t* key) {
        return qv::ToUtf8(qv::test::Script(params_.get()).Text(u"Get", Args().Text(key), nullptr, DISPATCH_METHOD));
    }
    bool Has(const char16_t* key) {
        HRESULT hr = E_FAIL;
        qv::test::Script(params_.get()).Text(u"Get", Args().Text(key), &hr, DISPATCH_METHOD);
        return hr == S_OK;
    }
    void Remove(const char16_t* key) { qv::test::Script(params_.get()).Call(u"Remove", Args().Text(key)); }
    // A request by name with the container as its one argument; its text result.
    std::string Call(const char16_t* method, HRESULT* hr = nullptr) {
        qv::Variant v;
        const HRESULT r = qv::test::Script(ticket_.get()).Call(method, Args().Dispatch(Disp()), v.put());
        if (hr) *hr = r;
        return v.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(v.v.bstrVal)) : std::string();
    }
    HRESULT Bind(const std::string& address) {
        Set(u"host", address);
        HRESULT hr;
        Call(u"SetAddress", &hr);
        return hr;
    }
    IUnknown* object() const { return ticket_.get(); }
    IUnknown* container() const { return params_.get(); }

private:
    IDispatch* Disp() {
        qv::ComPtr<IDispatch> d;
        params_->QueryInterface(IID_IDispatch, d.put_void());
        return d.get();
    }
    qv::ComPtr<IUnknown> ticket_, params_;
};

}  // namespace tickettest
