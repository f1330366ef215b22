// The device list's refresh of device data: with LoadXDM set, a device the
// list adds asks its "XDM" child (the real refresh manager) to refresh, and
// the data comes from the simulated printer qvjcsim through the dispatcher
// facades and the ticket agent; without it, nothing is read.
#include "TicketInterfaces.h"
#include "device_list.h"
#include "e2e_printer.h"
#include "portmap_fixture.h"
#include "registry/registry.h"
#include "thread_names.h"

namespace {

using namespace devlisttest;

class DevicesXdmTest : public DevicesTest {
protected:
    void SetUp() override {
        DevicesTest::SetUp();
        ASSERT_EQ(0, chdir(root().c_str()));
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        ASSERT_TRUE(printer_.Start(MakeDir("printer")));
        qv::test::AgentInstall::AddDevice(u"P1", {{u"WSS1", printer_.Url(), u"SOAP"}});
        const std::string sequence = config_ + "/xdm.xml";
        ASSERT_TRUE(qv::test::WriteFile(
            sequence, "<!DOCTYPE dispatcher:DirectiveSequence [<!ENTITY ServiceID \"\"><!ENTITY ServiceURI \"\">]>"
                      "<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                      "<dispatcher:Directive handlerid='ziv' apply='unique'><ServiceID>&ServiceID;</ServiceID>"
                      "<ServiceURI>&ServiceURI;</ServiceURI><Query>/d:DeviceInformation</Query><Namespaces><URI prefix='d'>"
                      "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/"
                      "</URI></Namespaces></dispatcher:Directive></dispatcher:DirectiveSequence>"));
        // Every device the template builds has its refresh manager.
        ASSERT_TRUE(qv::test::WriteFile(config_ + "/DeviceConfigBase.xml",
                                        "<Device><XDM directivesequence='qvpufile:///" + sequence +
                                            "'/><Config><Setting id='speed' value='1'/></Config></Device>"));
        modules_ += u"<Module id='XDM' progid='ZEZOD.XDMManager'/>";
    }
    void TearDown() override {
        // The pool's workers end with the last manager.
        EXPECT_TRUE(PumpUntil([] { return qv::test::ThreadsNamed("qvxdm") == 0; }, 5000));
        printer_.Stop();
        install_.reset();
        DevicesTest::TearDown();
    }
    std::u16string Element(const char16_t* name, const char16_t* port) {
        return u"<Device model='QV 5000' name='" + std::u16string(name) + u"' portid='" + port + u"' serviceid='WSS1' serviceuri='" +
               printer_.Url() + u"' address='127.0.0.1'/>";
    }
    // The device's refresh manager as XML; "<none>" without one.
    static std::string Xdm(DeviceList& l, const std::u16string& id) {
        ComPtr<IDOMFXObject> device, xdm;
        l.list.As<IDOMFXObject>()->GetObjectById(qv::Bstr(id), qv::Bstr(u""), VARIANT_FALSE, device.put());
        ComPtr<IDOMFXObjectCollection> c;
        qv::Variant first;
        first.v.vt = VT_I4;
        first.v.lVal = 0;
        if (!device || FAILED(device->GetObjectsByType(c.put(), qv::Bstr(u"XDM"), qv::Bstr(u""), 1)) || !c ||
            FAILED(c->Item(first.v, nullptr, xdm.put())) || !xdm)
            return "<none>";
        qv::Bstr b;
        xdm->ToXML(eRecurse | eResolveReferences, b.put());
        return b.utf8();
    }
    size_t Reads() { return printer_.TakeReads(); }

    std::unique_ptr<qv::test::AgentInstall> install_;
    e2e::Printer printer_;
};

TEST_F(DevicesXdmTest, ADeviceAddedWithLoadXDMRefreshesItsDeviceDataFromThePrinter) {
    auto a = List();
    std::u16string quiet, loaded;
    ASSERT_EQ(S_OK, Create(a->list.get(), Element(u"Quiet", u"IP_127.0.0.1"), &quiet));
    ASSERT_NE("<none>", Xdm(*a, quiet));

    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    qv::test::Script s(a->list.get());
    ASSERT_EQ(S_OK, s.Call(u"LoadXDM", qv::test::Args().Value(on), nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, Create(a->list.get(), Element(u"Loaded", u"IP_127.0.0.2"), &loaded));
    // The pool's first worker waits four seconds before it serves.
    ASSERT_TRUE(PumpUntil([&] { return Xdm(*a, loaded).find("CN12345678") != std::string::npos; }, 20000)) << Xdm(*a, loaded);
    EXPECT_EQ(std::string::npos, Xdm(*a, loaded).find(" timestamp=''")) << Xdm(*a, loaded);
    EXPECT_EQ(1u, Reads());
    // The device added before LoadXDM was set was never refreshed.
    EXPECT_EQ(std::string::npos, Xdm(*a, quiet).find("CN12345678")) << Xdm(*a, quiet);
    EXPECT_NE(std::string::npos, Xdm(*a, quiet).find(" timestamp=''")) << Xdm(*a, quiet);
}

}  // namespace
