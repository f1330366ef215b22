// Service discovery with the real matcher: a device whose model has an
// installed workflow description is stored with its workflow service and
// registered with the description manager.
#include <string>
#include "IArchives.h"
#include "IServiceDiscovery.h"
#include "WFDescriptionManager.h"
#include "WorkflowContracts.h"
#include "portmap_fixture.h"
#include "registry/registry.h"

namespace svcfindertest {
namespace {

using namespace portmaptest;

constexpr char kTargetKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL";

class MatcherDiscoveryTest : public PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        const std::string folder = MakeDir("installed");
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTargetKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                                static_cast<DWORD>(folder.size() + 1)));
        RegCloseKey(k);
        qv::ComPtr<ISecuredArchive> a;
        ASSERT_EQ(S_OK, a.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, a->put_archive(Bstr(qv::ToUtf16(folder + "\\WFD"))));
        ASSERT_EQ(S_OK, a->AddStream(Bstr(u"plotara.wfd"),
                                     Bstr(u"<WorkflowSynthesizer><Services><Service id='svc-plotara'>"
                                          u"<ModelName>Plotara 5</ModelName><ConnectionType name='USB' raw='true'/>"
                                          u"</Service></Services></WorkflowSynthesizer>"),
                                     kArchiveUtf8 | kArchiveNoEnvelope));
    }

    static std::u16string Snippet(std::u16string_view model, std::u16string_view address) {
        return u"<additionalInfo><friendlyName>q</friendlyName><model>" + std::u16string(model) + u"</model><address>" +
               std::u16string(address) + u"</address><connectionType>USB</connectionType><hostname>h1</hostname>"
               u"</additionalInfo>";
    }

    static HRESULT Discover(IServiceDiscovery* d, const char16_t* model, const char16_t* address, Bstr& id,
                            Bstr& serviceAddress) {
        return d->FindServiceDescriptionWithAddlInfo(Bstr(address), Bstr(u"USB"), Bstr(u"9100"),
                                                     Bstr(Snippet(model, address)), id.put(), serviceAddress.put());
    }
};

TEST_F(MatcherDiscoveryTest, AMatchedDeviceIsStoredAndRegistered) {
    qv::ComPtr<IServiceDiscovery> d;
    ASSERT_EQ(S_OK, d.CoCreateInstance(VIPROGID_ServiceDiscoveryWrapper, CLSCTX_INPROC_SERVER));
    for (int round = 0; round < 2; ++round) {  // first found by the model, then as registered
        SCOPED_TRACE(round);
        Bstr id, address;
        ASSERT_EQ(S_OK, Discover(d.get(), u"Plotara 5", u"USB001", id, address)) << ErrorText();
        EXPECT_EQ(u"svc-plotara", id.str());
        EXPECT_EQ(u"svc-plotara/PLOTARA_5/USB/USB001", address.str());
    }
    auto map = MakePortMap();
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, map->GetMatchingDevices(Device(u"Plotara 5USB001").get(), list.put()));
    auto devices = Walk(list.get());
    ASSERT_EQ(1u, devices.size());
    qv::ComPtr<IUnknown> services;
    ASSERT_EQ(S_OK, devices[0]->get_ServiceList(services.put()));
    bool workflow = false;
    for (auto& s : Walk(services.As<IIterator>().get()))
        if (Get(s.get(), &IContent::get_ServiceID) == u"svc-plotara") {
            workflow = true;
            EXPECT_EQ(u"WSS", Get(s.get(), &IContent::get_Transport));
            EXPECT_EQ(u"svc-plotara/PLOTARA_5/USB/USB001", Get(s.get(), &IContent::get_ServiceAddress));
        }
    EXPECT_TRUE(workflow);

    qv::ComPtr<IWFDescriptionManager> m;
    ASSERT_EQ(S_OK, m.CoCreateInstance(VIPROGID_WFDescriptionMgr, CLSCTX_INPROC_SERVER));
    qv::ComPtr<ILoadableModule> l;
    ASSERT_EQ(S_OK, m->QueryInterface(IID_ILoadableModule, l.put_void()));
    ASSERT_EQ(S_OK, l->Init(nullptr));
    ASSERT_EQ(S_OK, l->Start());
    Bstr all;
    ASSERT_EQ(S_OK, m->GetAllEntries(all.put()));
    EXPECT_EQ(u"PLOTARA_5,USB001,USB", all.str());

    Bstr id, address;
    EXPECT_EQ(E_FAIL, Discover(d.get(), u"Nothing 1", u"USB002", id, address)) << "no description for the model";
}

}  // namespace
}  // namespace svcfindertest
