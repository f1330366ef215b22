// The tests' event sink: connected by its IID through a real connection
// point, what it records of each call, and its waits.
#include "event_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "args.h"
#include "com/connpoint.h"

namespace {

using qv::test::EventSink;

// {6A1F0C2E-5B3D-4E8A-9C71-2D4B6E8F0A13}
const IID kEvents = {0x6a1f0c2e, 0x5b3d, 0x4e8a, {0x9c, 0x71, 0x2d, 0x4b, 0x6e, 0x8f, 0x0a, 0x13}};
// {6A1F0C2E-5B3D-4E8A-9C71-2D4B6E8F0A14}
const IID kOtherEvents = {0x6a1f0c2e, 0x5b3d, 0x4e8a, {0x9c, 0x71, 0x2d, 0x4b, 0x6e, 0x8f, 0x0a, 0x14}};

// A source of one dispinterface: fires to its sinks with the arguments in
// call order.
class Source final : public qv::ComObject<Source, qv::ConnectionPointContainerImpl<Source>> {
public:
    explicit Source(const IID& events) : events_(this, events) { AddConnectionPoint(&events_); }
    void Fire(DISPID id, qv::test::Args& args) {
        DISPPARAMS* p = args.Params();
        events_.ForEach([&](IDispatch* s) { s->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, p, nullptr, nullptr, nullptr); });
    }
    IConnectionPoint* point() { return &events_; }

private:
    ~Source() override = default;
    qv::ConnectionPoint<IDispatch> events_;
};

TEST(EventSink, ConnectsByItsIidAndRecordsEachCallInOrder) {
    qv::ComPtr<Source> source(new Source(kEvents)), other(new Source(kOtherEvents));
    auto sink = EventSink::New(kEvents);
    DWORD cookie = 0;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, other->point()->Advise(sink.get(), &cookie));
    ASSERT_EQ(S_OK, source->point()->Advise(sink.get(), &cookie));
    // A script function's sink connects to no point; it is an IDispatch.
    auto function = EventSink::New();
    DWORD none = 0;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, source->point()->Advise(function.get(), &none));
    qv::ComPtr<IDispatch> d;
    EXPECT_EQ(S_OK, function->QueryInterface(IID_IDispatch, d.put_void()));

    {
        qv::test::Args two, object, empty;
        source->Fire(7, two.Text(u"héllo").I4(-3));
        source->Fire(9, object.Object(sink.get()));
        source->Fire(7, empty);
    }

    EXPECT_EQ((std::vector<DISPID>{7, 9, 7}), sink->Ids());
    EXPECT_EQ(2u, sink->Count(7));
    EXPECT_EQ((std::vector<std::string>{"7 héllo -3", "9 object", "7"}), sink->Lines());
    const auto calls = sink->Calls();
    ASSERT_EQ(2u, calls[0].args.size());
    EXPECT_EQ(u"héllo", qv::test::Str(calls[0].args[0].v));
    EXPECT_EQ(VT_I4, calls[0].types[1]);
    // An object is kept as 1, not held: the sink let its own reference go.
    EXPECT_EQ(VT_UNKNOWN, calls[1].types[0]);
    EXPECT_TRUE(calls[1].args[0].v.vt == VT_I4 && calls[1].args[0].v.lVal == 1);
    sink->AddRef();
    EXPECT_EQ(2u, sink->Release());  // the test's and the connection's

    sink->Clear();
    EXPECT_EQ(0u, sink->Count());
    EXPECT_EQ(S_OK, source->point()->Unadvise(cookie));
}

TEST(EventSink, ReadsArgumentsAsTexts) {
    struct Case {
        VARIANT v;
        const char* text;
    };
    VARIANT b{}, e{}, i2{}, u4{}, i8{}, none{}, r8{}, ref{};
    b.vt = VT_BOOL, b.boolVal = VARIANT_TRUE;
    e.vt = VT_ERROR, e.scode = E_ABORT;
    i2.vt = VT_I2, i2.iVal = -2;
    u4.vt = VT_UI4, u4.ulVal = 4000000000u;
    i8.vt = VT_I8, i8.llVal = -9000000000;
    none.vt = VT_DISPATCH;
    r8.vt = VT_R8;
    LONG n = 12;
    ref.vt = VT_BYREF | VT_I4, ref.plVal = &n;
    const Case cases[] = {{VARIANT{}, ""},     {b, "true"},        {e, "0x80004004"}, {i2, "-2"},
                          {u4, "4000000000"}, {i8, "-9000000000"}, {none, "null"},    {r8, "vt5"},
                          {ref, "12"}};
    for (const Case& c : cases) EXPECT_EQ(c.text, qv::test::ArgText(c.v)) << c.text;
}

TEST(EventSink, WaitsForTheNthCallFromAnotherThreadOrItsOwnPump) {
    auto sink = EventSink::New();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    std::thread caller([&] {
        for (DISPID id = 1; id <= 2; ++id) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        }
    });
    EXPECT_TRUE(sink->WaitFor(2, 10000));
    caller.join();
    EXPECT_FALSE(sink->WaitFor(3, 50));

    // The pump is the test's own: here it delivers the third call itself.
    int served = 0;
    auto pump = [&](const std::function<bool()>& done, unsigned) {
        ++served;
        sink->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        return done();
    };
    EXPECT_TRUE(sink->WaitFor(3, 1000, pump));
    EXPECT_EQ(1, served);
    EXPECT_EQ((std::vector<DISPID>{1, 2, DISPID_VALUE}), sink->Ids());
}

}  // namespace
