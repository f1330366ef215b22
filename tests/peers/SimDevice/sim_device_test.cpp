// qvsimdevice over the installation's own registration: the device it makes
// is found by the service facades as a discovered one is, by address as by
// its service's id and URI.
#include <string>

#include "PUService.h"
#include "ZivSvc.h"
#include "com/owners.h"
#include "component_host.h"
#include "comtest.h"
#include "installation.h"
#include "program_run.h"
#include "qvtest.h"
#include "text.h"

namespace {

class SimDevice : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    }
    void TearDown() override {
        qv::test::EndComponentHosts();
        ComTest::TearDown();
    }
    // The service URI of what a lookup finds; "none" with its result when it finds nothing.
    template <class Lookup> static std::string Found(Lookup lookup) {
        qv::ComPtr<IUnknown> found;
        qv::ComPtr<IPUService> service;
        const HRESULT hr = lookup(found.put());
        if (hr != S_OK || !found || FAILED(found->QueryInterface(IID_IPUService, service.put_void())))
            return "none: " + std::to_string(hr);
        qv::Bstr uri;
        service->get_serviceURI(uri.put());
        return qv::test::U8(uri.str());
    }
};

TEST_F(SimDevice, TheDeviceItMakesIsFoundByAddressAndByService) {
    const std::string package = qv::test::BuildDir() + "/content/QVPUContent.zip", url = "http://127.0.0.1:18631/";
    ASSERT_EQ(0, qv::test::RunProgram(qv::test::BinDir() + "/qvsimdevice", {"127.0.0.1", "18631", package}, root() + "/sim.err"))
        << qv::test::ReadFile(root() + "/sim.err");
    qv::ComPtr<IPUListServices> list;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUListServices, list));
    EXPECT_EQ(url, Found([&](IUnknown** out) { return list->GetServiceByAddress(qv::Bstr(u"127.0.0.1"), out); }));
    EXPECT_EQ(url, Found([&](IUnknown** out) { return list->GetService(qv::Bstr(u"WSS1"), qv::Bstr(qv::test::W(url)), out); }));
    EXPECT_EQ("none: 1", Found([&](IUnknown** out) { return list->GetServiceByAddress(qv::Bstr(u"127.0.0.2"), out); }));
}

}  // namespace
