// The utility's support client by its ProgID, called as the session manager
// and the action handlers call it: prompts through the platform's dialogs
// answered by the test, alerts delivered by the real event manager to a
// subscribed consumer, and files sent over the real data stream to a raw
// listener on loopback standing in for the printer's port.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AutomatedSupportManagerLib.h"
#include "SolutionsEngineLib.h"
#include "SupportPlug.h"
#include "SupportPlugClasses.h"
#include "common/CPComPtr.h"
#include "event_fixture.h"
#include "events_test.h"
#include "peer.h"
#include "qvtest.h"
#include "recording_dialogs.h"
#include "registration.h"

namespace {

using qv::ComPtr;

ComPtr<IAutomatedSupportClientApplication2> Client() {
    ComPtr<IAutomatedSupportClientApplication2> c;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUAutoSupClientApp, IID_IAutomatedSupportClientApplication2, c.put_void()));
    return c;
}

ComPtr<IDevice> Device(DeviceIDType type, const std::u16string& id) {
    ComPtr<IDevice> d;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Device, d));
    d->put_IDType(type);
    d->put_ID(qv::Bstr(id));
    d->put_FriendlyName(qv::Bstr(u"Plot"));
    d->put_DeviceModel(qv::Bstr(u"Kestrel 24"));
    return d;
}

TEST(StreamAddress, FollowsTheDeviceKindAndRefusesWhatNamesNoAddress) {
    struct Case {
        DeviceIDType type;
        const char16_t* id;
        HRESULT hr;
        const char16_t* address;
    } cases[] = {
        {MorvikURI, u"scheme://NETWORK/10.1.2.3", S_OK, u"TCPB~10.1.2.3~9100"},
        {MorvikURI, u"scheme://network/10.1.2.3", S_OK, u"TCPB~10.1.2.3~9100"},
        {MorvikURI, u"scheme://Network/10.1.2.3", S_OK, u"BIDI~10.1.2.3~9100"},
        {MorvikURI, u"scheme://USB/port1", S_OK, u"BIDI~port1~9100"},
        {IPAddress, u"10.1.2.3", S_OK, u"TCPB~10.1.2.3~9100"},
        {HostName, u"plotter.example", E_FAIL, u""},
        {PrinterInPrintersFolder, u"Plot", E_FAIL, u""},
        {MorvikURI, u"scheme://NETWORK", E_FAIL, u""},
        {MorvikURI, u"scheme://NETWORK/", E_FAIL, u""},
        {MorvikURI, u"scheme://NETWORK/10.1.2.3~80", E_FAIL, u""},
        {IPAddress, u"10.1.2.3~80", E_FAIL, u""},
    };
    for (const Case& c : cases) {
        std::u16string got;
        EXPECT_EQ(c.hr, supportplug::StreamAddress(c.type, c.id, 9100, &got)) << qv::ToUtf8(c.id);
        EXPECT_EQ(qv::ToUtf8(c.address), qv::ToUtf8(got)) << qv::ToUtf8(c.id);
    }
}

using ClientTest = qv::test::RootTest;

TEST_F(ClientTest, PromptShowsTheMessageUnderTheUtilitysName) {
    auto c = Client();
    ASSERT_TRUE(c);
    qv::test::RecordingDialogs dialogs;
    EXPECT_EQ(E_POINTER, c->prompt(nullptr));
    EXPECT_EQ(S_OK, c->prompt(qv::Bstr(u"Load paper & press OK").get()));
    ASSERT_EQ(1u, dialogs.asked.size());
    EXPECT_EQ(u"Load paper & press OK", dialogs.asked[0].text);
    EXPECT_EQ(u"Tessaly", dialogs.asked[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), dialogs.asked[0].type & 0xF);

    ComPtr<IDevicesEnumerator> e;
    EXPECT_EQ(E_POINTER, c->GetDevicesEnumerator(nullptr));
    EXPECT_EQ(S_OK, c->GetDevicesEnumerator(e.put()));
    EXPECT_TRUE(e);
    EXPECT_EQ(E_POINTER, e->Enumerate(nullptr));
}

class NotifyTest : public events_test::RelayTest {};

TEST_F(NotifyTest, AnAlertReachesTheUtilitysSubscribersWrappedOnce) {
    ASSERT_NO_FATAL_FAILURE(Attach(u"alerts"));
    auto em = events_test::NewEventManager();
    ASSERT_TRUE(em);
    std::u16string id;
    ASSERT_EQ(S_OK, events_test::Subscribe(em.get(), events_test::SoftwareSubscription(u"AurnellAlert", u"alerts", false), &id));
    auto c = Client();
    ASSERT_TRUE(c);
    const std::u16string payload = u"<Payload><Plugin>TTMAurnell</Plugin><deviceURI>a&amp;b</deviceURI></Payload>";
    const std::u16string wrapped = std::u16string(supportplug::kEventPrefix) + payload + u"</SoftwareEvent>";
    EXPECT_EQ(E_INVALIDARG, c->Notify(nullptr));
    EXPECT_EQ(S_OK, c->Notify(qv::Bstr(payload).get()));
    EXPECT_EQ(S_OK, c->Notify(qv::Bstr(wrapped).get()));
    ASSERT_TRUE(sink_->WaitFor(2, 10000));
    for (const std::u16string& doc : sink_->Docs()) {
        SCOPED_TRACE(qv::ToUtf8(doc));
        EXPECT_EQ(1u, [&] {
            size_t n = 0;
            for (size_t at = doc.find(u"<SoftwareEvent"); at != std::u16string::npos; at = doc.find(u"<SoftwareEvent", at + 1)) ++n;
            return n;
        }());
        EXPECT_NE(std::u16string::npos, doc.find(u"<SubscriptionID>"));
        EXPECT_NE(std::u16string::npos, doc.find(payload));
    }
    events_test::Unsubscribe(em.get(), id);
}

class SendFileTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(printer_.port()));
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 3000);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = root() + "/" + name;
        EXPECT_TRUE(qv::test::WriteFile(path, bytes));
        return path;
    }
    HRESULT Send(IDevice* d, const std::string& path) { return Client()->sendFile(d, qv::Bstr(qv::ToUtf16(path)).get()); }
    qv::test::RawListener printer_;
};

TEST_F(SendFileTest, TheFileGoesWholeToThePrintersPort) {
    std::string big(3 * 65536 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 65536);
    const std::string path = File("firmware.bin", big);
    for (auto device : {Device(IPAddress, u"127.0.0.1"), Device(MorvikURI, u"qvdev://NETWORK/127.0.0.1")}) {
        qv::test::RawListener printer;
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(printer.port()));
        ASSERT_EQ(S_OK, Send(device.get(), path));
        ASSERT_TRUE(printer.WaitForBytes(big.size(), 10000));
        EXPECT_TRUE(printer.Received() == big) << printer.Received().size() << " bytes";
    }
}

TEST_F(SendFileTest, AnEmptyFileOpensAndClosesTheStreamWithoutBytes) {
    ASSERT_EQ(S_OK, Send(Device(IPAddress, u"127.0.0.1").get(), File("empty.bin", "")));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return printer_.Connections() == 1; }, 5000));
    EXPECT_EQ("", printer_.Received());
}

TEST_F(SendFileTest, WhatCannotBeSentSendsNothing) {
    const std::string good = File("job.prn", "@PJL\n");
    const std::string fifo = root() + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A device without a stream address is left to the send-file action (E_NOTIMPL).
    struct Case {
        const char* what;
        ComPtr<IDevice> device;
        std::string path;
        HRESULT hr;
    } cases[] = {
        {"a host name", Device(HostName, u"localhost"), good, E_NOTIMPL},
        {"a queue", Device(PrinterInPrintersFolder, u"Plot"), good, E_NOTIMPL},
        {"no address", Device(MorvikURI, u"qvdev://NETWORK/"), good, E_NOTIMPL},
        {"a service address", Device(MorvikURI, u"http://127.0.0.1:8080/"), good, E_NOTIMPL},
        {"another port named", Device(IPAddress, u"127.0.0.1~" + qv::ToUtf16(std::to_string(printer_.port()))), good, E_NOTIMPL},
        {"a missing file", Device(IPAddress, u"127.0.0.1"), root() + "/absent.bin", E_FAIL},
        {"a file without end", Device(IPAddress, u"127.0.0.1"), "/dev/zero", E_FAIL},
        {"a pipe", Device(IPAddress, u"127.0.0.1"), fifo, E_FAIL},
        {"a folder", Device(IPAddress, u"127.0.0.1"), root(), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hr, Send(c.device.get(), c.path));
    }
    EXPECT_EQ(E_POINTER, Client()->sendFile(nullptr, qv::Bstr(qv::ToUtf16(good)).get()));
    usleep(200 * 1000);
    EXPECT_EQ(0, printer_.Connections());
}

TEST_F(SendFileTest, APrinterThatIsNotThereFailsTheSend) {
    int port = 0;
    {
        qv::test::RawListener gone;
        port = gone.port();
    }
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Aurnell", "SendFilePort", static_cast<DWORD>(port));
    EXPECT_TRUE(FAILED(Send(Device(IPAddress, u"127.0.0.1").get(), File("job.prn", "@PJL\n"))));
}

}  // namespace
