// The discovery manager, service descriptions and the ticket-agent factory.
#include <string>
#include "Discovery.h"
#include "FileDiscoveryAgent.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "fs/fs.h"
#include "finder_fixture.h"
#include "comtest.h"
#include "qvtest.h"
#include "script.h"
#include "registry/registry.h"
#include "snmp_peer.h"

namespace {

using qv::Bstr;

class FinderTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Searches stay on a silent loopback address.
        qv::test::ConfigureNetScan(qv::test::FreeUdpPort("127.0.0.1"), "public", "127.0.0.9", 200, 0);
    }
    template <class I>
    static qv::ComPtr<I> Make(const char16_t* progId) {
        qv::ComPtr<I> p;
        EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
        return p;
    }
};

TEST_F(FinderTest, RegistersItsFourClasses) {
    struct Case {
        const CLSID* clsid;
        const char16_t* progId;
        const char16_t* description;
        const char16_t* threading;
        bool appId;
    } cases[] = {
        {&CLSID_DiscoveryManager, u"RADIZ.DiscoveryManager", u"DiscoveryManagerWrapper Class", u"Free", true},
        {&CLSID_ServiceDescription, u"RADIZ.ServiceDescription", u"ServiceDescriptionWrapper Class", u"Free", true},
        {&CLSID_TicketAgentFactory, u"RADIZ.TicketAgentFactory", u"TicketAgentFactoryWrapper Class", u"Free", true},
        {&CLSID_ServiceAgentWrapper, u"RADIZ.ServiceAgent", u"ServiceAgentWrapper Class", u"Apartment", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.progId));
        const std::u16string versioned = std::u16string(c.progId) + u".1";
        qv::test::ExpectClassRegistered({.clsid = c.clsid, .description = c.description, .progId = versioned.c_str(),
                                         .versionIndependent = c.progId, .threading = c.threading,
                                         .appId = c.appId ? &APPID_VanduDiscovery : nullptr});
        if (!c.appId) {
            EXPECT_FALSE(qv::test::ClassesRootValue(qv::test::ClassKey(*c.clsid), u"AppID"));
        }
        qv::ComPtr<IUnknown> object;
        EXPECT_EQ(S_OK, object.CoCreateInstance(c.progId, CLSCTX_INPROC_SERVER));
    }
    qv::test::ExpectAppIdRegistered(APPID_VanduDiscovery, u"VanduDiscovery");
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DiscoveryManager, .typeLib = &LIBID_DiscoveryLib});
}

TEST_F(FinderTest, ServiceDescriptionKeepsItsTexts) {
    auto d = Make<IServiceDescription>(VIPROGID_ServiceDescription);
    Bstr id, address;
    ASSERT_EQ(S_OK, d->get_ID(id.put()));
    EXPECT_EQ(u"", id.str());
    ASSERT_EQ(S_OK, d->put_ID(Bstr(u"svc-1 & <x>")));
    ASSERT_EQ(S_OK, d->put_address(Bstr(u"http://[fe80::1]:8080/")));
    ASSERT_EQ(S_OK, d->get_ID(id.put()));
    ASSERT_EQ(S_OK, d->get_address(address.put()));
    EXPECT_EQ(u"svc-1 & <x>", id.str());
    EXPECT_EQ(u"http://[fe80::1]:8080/", address.str());
    // Empty and null texts are taken (with a warning) and read back empty.
    EXPECT_EQ(S_OK, d->put_ID(Bstr(u"")));
    EXPECT_EQ(S_OK, d->put_address(nullptr));
    ASSERT_EQ(S_OK, d->get_ID(id.put()));
    ASSERT_EQ(S_OK, d->get_address(address.put()));
    EXPECT_EQ(u"", id.str());
    EXPECT_EQ(u"", address.str());
    EXPECT_EQ(E_POINTER, d->get_ID(nullptr));

    // By name, as scripts reach it.
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IDispatch, disp.put_void()));
    DISPID id3 = 0;
    ASSERT_EQ(S_OK, qv::test::IdOfName(disp.get(), u"address", &id3));
    EXPECT_EQ(3, id3);
}

TEST_F(FinderTest, SelectionsThatNameNoAgentFailWithoutCallingOne) {
    auto m = Make<IDiscoveryManager>(VIPROGID_DiscoveryManager);
    BSTR alt = reinterpret_cast<BSTR>(0x10);
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I4;
    result.lVal = 42;
    EXPECT_EQ(E_FAIL, m->GetServices(eUnspecified, Bstr(u""), &alt, &result));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x10), alt);
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(42, result.lVal);
    BSTR out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_FAIL, m->GetSearchCapabilities(eUnspecified, nullptr, &out));
    EXPECT_EQ(E_FAIL, m->Rediscover(eUnspecified, nullptr, nullptr, &out));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x10), out);
    EXPECT_EQ(E_INVALIDARG, m->GetServices(7, nullptr, &alt, &result));
    EXPECT_EQ(E_INVALIDARG, m->Rediscover(-1, nullptr, nullptr, &out));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x10), out);
}

TEST_F(FinderTest, WithoutQvosIniTheManagerStillReachesTheNetworkAgent) {
    ASSERT_FALSE(std::filesystem::exists(qv::fs::WindowsFolder() + "/qvos.ini"));
    auto m = Make<IDiscoveryManager>(VIPROGID_DiscoveryManager);
    // The network agent answers these two itself.
    BSTR out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_NOTIMPL, m->GetSearchCapabilities(eServiceAgent, Bstr(u"x"), &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_NOTIMPL, m->Rediscover(eServiceAgent, Bstr(u"id"), Bstr(u"old"), &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(E_NOTIMPL, m->Rediscover(eServiceAgent, Bstr(u"id"), nullptr, &out));
    // Nothing answers on the network.
    EXPECT_EQ(S_OK, m->MacDiscovery());
}

TEST_F(FinderTest, ParentServiceAddressComesFromQvosIni) {
    auto address = [] {
        auto d = discovery::FileDiscoveryAgent::GetService();
        EXPECT_TRUE(d);
        Bstr a, id;
        if (d) {
            d->get_address(a.put());
            d->get_ID(id.put());
        }
        EXPECT_EQ(u"", id.str());
        return a.str();
    };
    EXPECT_EQ(u"", address());
    ASSERT_TRUE(qv::test::WriteFile(qv::fs::WindowsFolder() + "/qvos.ini", "[QVOSLocation]\nloc=http://os.example:8080/qvos\n"));
    EXPECT_EQ(u"http://os.example:8080/qvos", address());
    ASSERT_TRUE(qv::test::WriteFile(qv::fs::WindowsFolder() + "/qvos.ini", "[QVOSLocation]\nloc=\n"));
    EXPECT_EQ(u"", address());
    // The manager reads it once, when it is made, and works either way.
    auto m = Make<IDiscoveryManager>(VIPROGID_DiscoveryManager);
    EXPECT_EQ(S_OK, m->MacDiscovery());
}

TEST_F(FinderTest, TicketAgentsComeFromTheParentWithTheirDescription) {
    ASSERT_TRUE(qv::test::RegisterModule("QvFinderFixture"));
    auto f = Make<ITicketAgentFactory>(VIPROGID_TicketAgentFactory);
    qv::ComPtr<IUnknown> agent;
    ASSERT_EQ(S_OK, f->CreateTicketAgent(Bstr(u"svc-7"), Bstr(u"http://[fe80::1]:8080/"), agent.put()));
    qv::ComPtr<IFixtureTicketAgent> made;
    ASSERT_EQ(S_OK, agent->QueryInterface(IID_IFixtureTicketAgent, made.put_void()));
    Bstr id, address;
    made->get_ServiceID(id.put());
    made->get_ServiceAddress(address.put());
    EXPECT_EQ(u"svc-7", id.str());
    EXPECT_EQ(u"http://[fe80::1]:8080/", address.str());
    // An empty id still reaches the parent, whose answer decides.
    EXPECT_EQ(S_OK, f->CreateTicketAgent(nullptr, nullptr, agent.put()));
    IUnknown* none = reinterpret_cast<IUnknown*>(0x10);
    EXPECT_EQ(E_ACCESSDENIED, f->CreateTicketAgent(Bstr(u"refuse"), Bstr(u"a"), &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, f->CreateTicketAgent(Bstr(u"x"), Bstr(u"a"), nullptr));
}

TEST_F(FinderTest, WithoutAParentTheFactoryFails) {
    // The agent's module is registered for the other cases; here it is not.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliAgent"));
    auto f = Make<ITicketAgentFactory>(VIPROGID_TicketAgentFactory);
    IUnknown* none = reinterpret_cast<IUnknown*>(0x10);
    HRESULT hr = f->CreateTicketAgent(Bstr(u"svc"), Bstr(u"addr"), &none);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, none);
}

}  // namespace
