// Printer subscriptions in the component host: the event manager, the
// listener and the ports' agents in the host; the subscriber, the printer
// posting its events and the consumer's sink in the test process; the
// printer's calls lie in the root's registry, where both processes see them.
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include "bsi_printer.h"
#include "comtest.h"
#include "component_host.h"
#include "event_fixture.h"
#include "events_test.h"
#include "host_session.h"
#include "qvtest.h"

namespace {

using namespace events_test;

class PrinterEventsInHost : public qv::test::ComTest, protected HostSession {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ListenOnLoopback());
        ASSERT_TRUE(qv::test::RegisterComponentHost());
        ResetPrinter();
        sink_ = NewSink();
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    void TearDown() override {
        EndHost();
        sink_ = nullptr;
        ComTest::TearDown();
    }
    void Connect() { HostSession::Connect(u"c1", sink_.get()); }
    HRESULT Subscribe(const std::u16string& doc, std::u16string* id) {
        auto svc = ServiceFor(u"P1");
        qv::Bstr info(doc), type(u"BSI"), e, sid;
        HRESULT hr = em_->Subscribe(svc.get(), info.get(), type.get(), e.put(), sid.put());
        *id = sid.str();
        return hr;
    }
    HRESULT Unsubscribe(const std::u16string& id) {
        qv::Bstr type(u"BSI"), sid(id), e;
        return em_->Unsubscribe(type.get(), sid.get(), e.put());
    }
    LONG Active() { return PrinterActive(); }
    size_t Ended(const std::string& deviceId) {
        size_t n = 0;
        for (const DeviceCall& c : PrinterCalls()) n += c.kind == 'U' && c.id == deviceId;
        return n;
    }
    qv::ComPtr<Sink> sink_;
};

struct RestartCase {
    const char* what;
    bool refusedAtStop;  // the printer cannot end it when the host stops: the next start does
};
const RestartCase kRestarts[] = {{"a clean stop", false}, {"a stop the printer refuses", true}};

// A case each, so that shards run them side by side.
class PrinterEventsAcrossRestarts : public PrinterEventsInHost, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(PrinterEventsAcrossRestarts, APrinterSubscriptionIsMadeAgainWithItsIdAfterAHostRestart) {
    int n = 0;
    const RestartCase& c = GetParam();
    SCOPED_TRACE(c.what);
    if (!em_) {
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    ResetPrinter();
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(BsiSubscription(u"c1", Filter(u"Model", u"X")), &id));
    auto calls = PrinterCalls();
    ASSERT_EQ(1u, calls.size());
    const DeviceCall first = calls[0];
    EXPECT_EQ(1, Active());
    PrinterRefuses(0, c.refusedAtStop);
    ASSERT_NO_FATAL_FAILURE(StopHost());
    PrinterRefuses(0, 0);
    EXPECT_EQ(c.refusedAtStop ? 0u : 1u, Ended(first.id));

    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(1u, Ended(first.id));
    EXPECT_EQ(1, Active());
    calls = PrinterCalls();
    ASSERT_EQ(3u, calls.size());
    const DeviceCall again = calls[2];
    EXPECT_EQ('S', again.kind);
    EXPECT_EQ("P1", again.port);
    EXPECT_NE(first.id, again.id);
    EXPECT_NE("", again.listener);

    EXPECT_EQ(200, Post(again.listener, PrinterEvent(again.id, "P1", ++n)));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == static_cast<size_t>(n); }, 5000));
    const std::u16string doc = sink_->Docs().back();
    EXPECT_EQ(id, Between(doc, u"SubscriptionID")) << qv::ToUtf8(doc);
    EXPECT_EQ(u"c1", Between(doc, u"ClientCookie")) << qv::ToUtf8(doc);
    EXPECT_EQ(W(std::to_string(n)), Between(doc, u"n"));
    // The first run's device ID names nothing now.
    EXPECT_EQ(200, Post(again.listener, PrinterEvent(first.id, "P1", 100 + n)));

    EXPECT_EQ(S_OK, Unsubscribe(id));
    EXPECT_EQ(0, Active());
    EXPECT_EQ(1u, Ended(again.id));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<size_t>(n), sink_->Count());
    EXPECT_EQ(1u, Ended(first.id));
    ASSERT_NO_FATAL_FAILURE(StopHost());
}

INSTANTIATE_TEST_SUITE_P(Stops, PrinterEventsAcrossRestarts, ::testing::ValuesIn(kRestarts),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.refusedAtStop ? "Refused" : "Clean"; });

}  // namespace
