// The simulated colour printer (tests/peers/ColourSim) found as the system
// finds a printer, for the tests that bind to it by its address.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Discovery.h"
#include "IArchives.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "snmp_peer.h"

namespace qv::test {

// The simulated colour printer's identity on the network, as its SNMP
// agent gives it to discovery: a model the network search looks for and
// its own workflow description names.
inline constexpr char kColourSimModel[] = "QV Plotara Colour Simulated";
inline constexpr char kColourSimMac[] = "00C0FFEE0071";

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
    ASSERT_NE(std::string::npos, description.find(kColourSimModel));
    {
        qv::ComPtr<ISecuredArchive> a;
        ASSERT_EQ(S_OK, a.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, a->put_archive(qv::Bstr(qv::ToUtf16(folder + "\\WFD"))));
        ASSERT_EQ(S_OK, a->AddStream(qv::Bstr(u"qvcfsim.wfd"), qv::Bstr(qv::ToUtf16(description)),
                                     kArchiveUtf8 | kArchiveNoEnvelope));
    }
    qv::test::SnmpAgentConfig agent;
    agent.address = address;
    agent.sysDescr = kColourSimModel;
    agent.deviceId = std::string("MFG:Corvanne;MDL:") + kColourSimModel + ";";
    agent.mac = kColourSimMac;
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


}  // namespace qv::test
