// The XDM source in the component host: the subscriber, the device's payloads
// and the consumer's sink live in the test process, the event manager and the
// ports' ticket agents in the host; the device's counts lie in the root's
// registry, where both processes see them.
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include "comtest.h"
#include "component_host.h"
#include "event_fixture.h"
#include "events_test.h"
#include "qvtest.h"
#include "xdm_fixture.h"
#include "xdm_service.h"

namespace {

using namespace events_test;

class XdmInHost : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        ASSERT_NO_FATAL_FAILURE(OpenDevice(u"P1", &device_));
        service_ = new Service(u"P1");
        sink_ = NewSink();
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.EventManagerEx", em_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
        ULONG pid = 0;
        ASSERT_EQ(S_OK, relay_->Pid(&pid));
        EXPECT_NE(static_cast<ULONG>(getpid()), pid);
        qv::Bstr cookie(u"a");
        ASSERT_EQ(S_OK, relay_->Attach(cookie.get(), sink_.get()));
    }
    void TearDown() override {
        relay_ = nullptr;
        em_ = nullptr;
        qv::test::EndComponentHosts();
        sink_ = nullptr;
        service_ = nullptr;
        device_ = nullptr;
        PortMapTest::TearDown();
    }
    LONG Calls(const char16_t* method) { return DeviceCalls(device_.get(), method); }
    LONG Live() { return DeviceLive(device_.get()); }
    void Post(const std::u16string& doc) { DeliverTo(em_.get(), doc); }
    size_t DocsWith(const std::u16string& value) {
        size_t n = 0;
        for (const auto& d : sink_->Docs()) n += Between(d, u"Value") == value;
        return n;
    }
    qv::ComPtr<IXdmAgentControl> device_;
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IEventRelay> relay_;
    qv::ComPtr<IUnknown> service_;
    qv::ComPtr<Sink> sink_;
};

TEST_F(XdmInHost, APayloadReachesTheSubscriberUntilItUnsubscribes) {
    qv::Bstr info(Watch(u"a").c_str()), type(u"XDM");
    BSTR exc = nullptr, results = nullptr;
    ASSERT_EQ(S_OK, em_->Subscribe(service_.get(), info.get(), type.get(), &exc, &results)) << qv::ToUtf8(Str(exc));
    const std::u16string id = Between(Str(results), u"SubscriptionID");
    SysFreeString(exc);
    SysFreeString(results);
    EXPECT_EQ(36u, id.size());
    EXPECT_EQ(1, Calls(u"SubscribeForEvents"));
    EXPECT_EQ(1, Live());

    Post(Payload(u"dev_1", 1, u"P1"));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return DocsWith(u"1") == 1; }, 5000));
    const std::u16string doc = sink_->Docs()[0];
    EXPECT_EQ(id, Between(doc, u"SubscriptionID")) << qv::ToUtf8(doc);
    EXPECT_EQ(u"a", Between(doc, u"ClientCookie")) << qv::ToUtf8(doc);

    qv::Bstr sid(id.c_str());
    exc = nullptr;
    ASSERT_EQ(S_OK, em_->Unsubscribe(type.get(), sid.get(), &exc));
    SysFreeString(exc);
    EXPECT_EQ(1, Calls(u"UnsubscribeForEvents"));
    EXPECT_EQ(0, Live());
    Post(Payload(u"dev_1", 2, u"P1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, DocsWith(u"2"));
    EXPECT_EQ(1u, sink_->Count());
}

}  // namespace
