// The alert receiver against a tray window in a second real process: the
// window gets exactly the delivery call the tray accepts, with the
// document as its one string argument, and the window's answer decides
// the result; and the receiver made by the real event manager for a
// printer's event posted to the real listener.
#include <unistd.h>

#include "bsi_printer.h"
#include "events_test.h"

#include "QVPAlert.h"
#include "WorkflowContracts.h"
#include "alert_road.h"
#include "alert_test.h"
#include "common/CPComPtr.h"
#include "common/ScriptletText.h"
#include "tray_window.h"
#include "ui/ui.h"

namespace alert::test {
namespace {

// What the tray window of the child got for one message.
struct Received {
    WPARAM wParam = 0;
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    std::u16string text;
};


class ReceiverTest : public qv::test::ComTest {
protected:
    qv::test::Child StartTray(const char* reply) {
        out_ = root() + "/tray";
        return qv::test::tray_window::Start(out_, reply);
    }
    bool Has(int n) { return access((out_ + "." + std::to_string(n)).c_str(), F_OK) == 0; }
    Received Message(int n) {
        Received r;
        const std::string bytes = qv::test::ReadFile(out_ + "." + std::to_string(n));
        const size_t eol = bytes.find('\n');
        if (eol == std::string::npos) return r;
        unsigned long long w = 0, d = 0;
        unsigned long c = 0;
        sscanf(bytes.substr(0, eol).c_str(), "%llu %llu %lu", &w, &d, &c);
        r.wParam = w, r.dwData = d, r.cbData = c;
        const std::string body = bytes.substr(eol + 1);
        r.text.assign(reinterpret_cast<const char16_t*>(body.data()), body.size() / 2);
        return r;
    }
    static HRESULT Deliver(IUnknown* receiver, const std::u16string& doc) {
        qv::ComPtr<IPUComBaseClient> c;
        receiver->QueryInterface(IID_IPUComBaseClient, c.put_void());
        if (!c) return E_NOINTERFACE;
        qv::Bstr d(doc);
        BSTR exc = nullptr;
        const HRESULT hr = c->Deliver(d.get(), &exc);
        EXPECT_EQ(nullptr, exc);
        return hr;
    }
    std::string out_;
};

qv::ComPtr<IUnknown> NewReceiver() {
    qv::ComPtr<IUnknown> r;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Receiver, r));
    return r;
}

TEST_F(ReceiverTest, TheTrayWindowGetsTheDeliveryCallWithTheDocumentExactly) {
    qv::test::Child tray = StartTray("1");
    auto receiver = NewReceiver();
    ASSERT_TRUE(receiver);
    const std::u16string docs[] = {
        u"<Event><Payload a=\"1\" b='2'>C:\\Temp\\x\\\"y\\</Payload></Event>",
        u"<Event>\r\nline\nend\r</Event>\n",
        u"<Event>sep\u2028para\u2029 \"); alert(1); (\"</Event>",
        u"",
    };
    int n = 0;
    for (const auto& doc : docs) {
        SCOPED_TRACE(qv::test::U8(doc.c_str()));
        EXPECT_EQ(S_OK, Deliver(receiver.get(), doc));  // the tray answers 1: taken
        ASSERT_TRUE(qv::test::WaitUntil([&] { return Has(n); }, 5000));
        const Received r = Message(n++);
        EXPECT_EQ(0u, r.wParam);
        EXPECT_EQ(0u, r.dwData);
        EXPECT_EQ(r.text.size() * 2, r.cbData);
        EXPECT_EQ(qv::AlertDeliverScript(doc), r.text);
        qv::ScriptletCall call;
        ASSERT_TRUE(qv::ParseScriptletCall(r.text, call));
        EXPECT_EQ(u"TTMAlertClient", call.object);
        EXPECT_EQ(u"Deliver", call.method);
        ASSERT_EQ(1u, call.args.size());
        EXPECT_TRUE(call.args[0].isString);
        EXPECT_EQ(doc, call.args[0].text);
    }
    // By name, as a script calls it.
    HRESULT hr = S_OK;
    Call(receiver.get(), u"Deliver", DISPATCH_METHOD, {Text(u"<E>\"</E>"), Text(u"")}, &hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Has(n); }, 5000));
    EXPECT_EQ(qv::AlertDeliverScript(u"<E>\"</E>"), Message(n).text);
}

TEST_F(ReceiverTest, NoWindowANullDocumentAndARefusalFail) {
    auto receiver = NewReceiver();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(E_FAIL, Deliver(receiver.get(), u"<Event/>"));  // no tray: dropped
    qv::ComPtr<IReceiver> typed;
    ASSERT_EQ(S_OK, receiver->QueryInterface(IID_IReceiver, typed.put_void()));
    EXPECT_EQ(E_INVALIDARG, typed->Deliver(nullptr, nullptr));

    qv::test::Child tray = StartTray("-1");
    EXPECT_EQ(E_INVALIDARG, typed->Deliver(nullptr, nullptr));
    EXPECT_FALSE(Has(0));
    EXPECT_EQ(E_FAIL, typed->Deliver(qv::Bstr(u"<Event/>").get(), nullptr));
    EXPECT_TRUE(Has(0));
}

// A window that answers 0 has not taken the event: not a delivery.
TEST_F(ReceiverTest, AWindowThatDoesNotTakeTheEventFails) {
    auto receiver = NewReceiver();
    ASSERT_TRUE(receiver);
    qv::test::Child tray = StartTray("0");
    EXPECT_EQ(E_FAIL, Deliver(receiver.get(), u"<Event/>"));
    EXPECT_TRUE(Has(0));
}

// A printer's alert subscribed for the alert client: the event manager
// makes the receiver for the delivery, and the tray window gets the event.
TEST_F(ReceiverTest, TheEventManagersReceiverBringsAPrintersEventToTheTray) {
    ASSERT_NO_FATAL_FAILURE(events_test::ListenOnLoopback());
    events_test::ResetPrinter();
    qv::test::Child tray = StartTray("1");
    auto em = events_test::NewEventManager();
    ASSERT_TRUE(em);
    auto svc = events_test::ServiceFor(u"P1");
    qv::Bstr info(qv::test::alert_road::ReceiverSubscription(u"P1")), type(u"BSI"), exc, id;
    ASSERT_EQ(S_OK, em->Subscribe(svc.get(), info.get(), type.get(), exc.put(), id.put())) << qv::test::U8(exc.get());
    const auto calls = events_test::PrinterCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(200, events_test::Post(calls[0].listener, events_test::PrinterEvent(calls[0].id, "P1", 7)));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Has(0); }, 10000));
    qv::ScriptletCall call;
    ASSERT_TRUE(qv::ParseScriptletCall(Message(0).text, call));
    ASSERT_EQ(1u, call.args.size());
    const std::u16string& doc = call.args[0].text;
    EXPECT_EQ(id.str(), events_test::Between(doc, u"SubscriptionID"));
    EXPECT_EQ(u"P1", events_test::Between(doc, u"ClientCookie"));
    EXPECT_EQ(u"7", events_test::Between(doc, u"n"));
    EXPECT_EQ(S_OK, em->Unsubscribe(type.get(), id.get(), exc.put()));
    qv::Bstr stop(u"Stop");
    em->Stop(stop.get());
}

}  // namespace
}  // namespace alert::test
