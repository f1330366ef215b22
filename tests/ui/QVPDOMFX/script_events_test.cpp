// Events of a fixture object reaching script: named handlers, the global
// script's subscriptions and the connection-point proxy.
#include <gtest/gtest.h>
#include "domfx_source.h"
#include "domfx_host.h"
#include "script/script.h"

namespace domfx::test {
namespace {

using qv::test::U8;

// Fires events from small COM source objects and checks what reaches script on three routes:
// handlers registered with the host, subscriptions made by the global script's own functions, and
// a connection-point proxy used directly. Make creates a source, Fire raises its event and turns
// the result into text, and CallWith hands the source to a script function. In the handler and
// subscription tests the host has to be connected with ConnectEvents before events arrive. A
// subscription stays on its source until it is unsubscribed or its namespace is deleted, so the
// order of calls within a test matters.
class ScriptEventsTest : public HostTest {
protected:
    qv::ComPtr<IQvDomfxSource> Make(const CLSID& clsid) {
        qv::ComPtr<IQvDomfxSource> s;
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDomfxSource, s.put_void()));
        return s;
    }
    static std::string Fire(IQvDomfxSource* s, const std::u16string& text) {
        qv::Variant r;
        EXPECT_EQ(S_OK, s->Fire(qv::Bstr(text), r.put()));
        // An empty result reads as "(none)", whether no handler ran or one ran and left nothing. A
        // result that cannot be turned into a string reads as "(?)".
        if (r.v.vt == VT_EMPTY) return "(none)";
        if (FAILED(VariantChangeType(&r.v, &r.v, 0, VT_BSTR))) return "(?)";
        return U8(r.v.bstrVal);
    }
    // Calls the global script function name with obj as its first argument
    // and the rest as texts.
    void CallWith(const std::u16string& name, IUnknown* obj, std::vector<std::u16string> rest = {}) {
        // Evaluating the bare name gives the function object, which is then called through its
        // default member, DISPID_VALUE.
        qv::Variant fn;
        ASSERT_EQ(S_OK, host_->EvaluateScript(qv::Bstr(name), qv::Bstr(u""), qv::Bstr(u""), fn.put()));
        ASSERT_EQ(VT_DISPATCH, fn.v.vt);
        // DISPPARAMS holds arguments last to first, so the object goes at the end of the array.
        // With rest {a, one} the array is one, a, obj and script sees (obj, a, one).
        std::vector<VARIANT> args(rest.size() + 1);
        for (size_t i = 0; i < rest.size(); ++i) {
            VariantInit(&args[i]);
            args[i].vt = VT_BSTR;
            args[i].bstrVal = SysAllocString(rest[rest.size() - 1 - i].c_str());
        }
        VariantInit(&args.back());
        args.back().vt = VT_UNKNOWN;
        args.back().punkVal = obj;
        // The VariantClear loop below releases this reference, so it has to be taken here or the
        // caller's object would lose one of its own.
        obj->AddRef();
        DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        EXPECT_EQ(S_OK, fn.v.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr));
        for (VARIANT& v : args) VariantClear(&v);
    }
};

TEST_F(ScriptEventsTest, NamedHandlersRunWhenTheEngineIsConnected) {
    auto src = Make(CLSID_QvDomfxSource);
    qv::Bstr name;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = src.get();
    ASSERT_EQ(S_OK, host_->AddNamedItem(qv::Bstr(u"src"), v, VARIANT_FALSE, VARIANT_TRUE, name.put()));
    // This handler is script text that runs as a function body. got is assigned without var, which
    // makes it a global that Eval can read afterwards.
    qv::Variant sourceName(u"src"), handler(u"got = arguments[0]; return 'h:' + arguments[0];");
    ASSERT_EQ(S_OK, host_->AddEventHandler(sourceName.v, qv::Bstr(u"OnPing"), handler.v, qv::Bstr(u"")));
    EXPECT_EQ("(none)", Fire(src.get(), u"early"));  // not yet connected
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    EXPECT_EQ("h:x", Fire(src.get(), u"x"));
    EXPECT_EQ("x", Eval(u"got"));
    // an object as the source and as the handler: called with the event's arguments
    ASSERT_EQ(S_OK, Load(u"function onPing(args) { second = args[0]; }"));
    qv::Variant fn;
    ASSERT_EQ(S_OK, host_->EvaluateScript(qv::Bstr(u"onPing"), qv::Bstr(u""), qv::Bstr(u""), fn.put()));
    auto src2 = Make(CLSID_QvDomfxSource);
    VARIANT v2;
    VariantInit(&v2);
    v2.vt = VT_UNKNOWN;
    v2.punkVal = src2.get();
    ASSERT_EQ(S_OK, host_->AddEventHandler(v2, qv::Bstr(u"OnPing"), fn.v, qv::Bstr(u"")));
    // The second handler was added after the first ConnectEvents, so the host is connected again
    // before the event is fired.
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_TRUE));
    Fire(src2.get(), u"y");
    EXPECT_EQ("y", Eval(u"second"));
    // bad input
    qv::Variant unknownName(u"nobody");
    // A source given by name has to be a named item already, and the event name must not be empty.
    EXPECT_EQ(E_INVALIDARG, host_->AddEventHandler(unknownName.v, qv::Bstr(u"OnPing"), handler.v, qv::Bstr(u"")));
    EXPECT_EQ(E_INVALIDARG, host_->AddEventHandler(sourceName.v, qv::Bstr(u""), handler.v, qv::Bstr(u"")));
    EXPECT_EQ(E_INVALIDARG, host_->AddEventHandler(sourceName.v, qv::Bstr(u"OnPing"), handler.v, qv::Bstr(u"a');b('")));
}

TEST_F(ScriptEventsTest, SubscribersGetEventsInOrderUntilUnsubscribed) {
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    // Each callback gets the subscriber's id, the event's arguments and the result so far. For p,
    // one returns one:p and two adds |two:b to it, and the last result goes back to the source.
    ASSERT_EQ(S_OK, Load(u"function one(id, args, r) { return 'one:' + args[0]; }\n"
                         u"function two(id, args, r) { return r + '|two:' + id; }\n"
                         u"function sub(o, id, f) { SubscribeToEvent(o, 'OnPing', eval(f), id); }\n"
                         u"function unsub(o, id) { UnsubscribeToEvent(o, 'OnPing', id); }\n"));
    auto src = Make(CLSID_QvDomfxSource);
    CallWith(u"sub", src.get(), {u"a", u"one"});
    CallWith(u"sub", src.get(), {u"b", u"two"});
    EXPECT_EQ("one:p|two:b", Fire(src.get(), u"p"));
    // the same id again replaces its callback
    CallWith(u"sub", src.get(), {u"b", u"(function (id, args, r) { return r + '|again'; })"});
    // The replaced callback keeps its place behind a, so it still receives one:p as the result so
    // far.
    EXPECT_EQ("one:p|again", Fire(src.get(), u"p"));
    // a subscriber that throws is logged, the next still runs
    CallWith(u"sub", src.get(), {u"a", u"(function () { throw new Error('sub failed'); })"});
    // The subscriber that threw left no result, so the next one gets undefined as r and joins it
    // into its text.
    EXPECT_EQ("undefined|again", Fire(src.get(), u"p"));
    EXPECT_NE(std::string::npos, Log().find("OnFireEventProxy exception: subscriber id=a | error:sub failed")) << Log();
    CallWith(u"unsub", src.get(), {u"a"});
    CallWith(u"unsub", src.get(), {u"b"});
    EXPECT_EQ("(none)", Fire(src.get(), u"p"));
    // subscribing again brings the events back
    CallWith(u"sub", src.get(), {u"c", u"one"});
    EXPECT_EQ("one:q", Fire(src.get(), u"q"));
    CallWith(u"unsub", src.get(), {u"c"});
}

TEST_F(ScriptEventsTest, DeletingANamespaceEndsItsSubscriptions) {
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    ASSERT_EQ(S_OK, Load(u"var hits = 0;", u"N"));
    // These callbacks are script text, and the fifth argument makes the first one run inside N,
    // where hits++ changes N.hits. The second starts its global counter on first use: 0 + 1, then
    // 1 + 1.
    ASSERT_EQ(S_OK, Load(u"function subns(o) { SubscribeToEvent(o, 'OnPing', 'hits++', 'x', 'N'); }\n"
                         u"function subglobal(o) { SubscribeToEvent(o, 'OnPing', 'globalHits = (typeof globalHits == \"number\" ? globalHits : 0) + 1', 'y'); }"));
    auto src = Make(CLSID_QvDomfxSource);
    CallWith(u"subns", src.get());
    CallWith(u"subglobal", src.get());
    Fire(src.get(), u"1");
    EXPECT_EQ("1", Eval(u"N.hits"));
    EXPECT_EQ("1", Eval(u"globalHits"));
    ASSERT_EQ(S_OK, host_->DeleteNamespaceContext(qv::Bstr(u"N")));
    // With N deleted, the event must still reach the global subscriber: its count goes from 1 to
    // 2.
    Fire(src.get(), u"2");
    EXPECT_EQ("2", Eval(u"globalHits"));
    ASSERT_EQ(S_OK, Load(u"function unsub(o) { UnsubscribeToEvent(o, 'OnPing', 'y'); }"));
    CallWith(u"unsub", src.get());
}

// An object released after its subscriptions ended, and a new object of
// another class made at the same address: the new one's events reach its
// own subscriber (the proxy of the old object, with the old object's
// connection interface, must not be handed to it).
TEST_F(ScriptEventsTest, AnObjectAtAReusedAddressGetsAProxyOfItsOwn) {
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    // Both objects are subscribed under the same id, 1, so the id cannot tell them apart. Only the
    // object and the event name differ.
    ASSERT_EQ(S_OK, Load(u"function sub(o, ev, f) { SubscribeToEvent(o, ev, eval(f), 1); }\n"
                         u"function unsub(o, ev) { UnsubscribeToEvent(o, ev, 1); }\n"
                         u"function ping(id, args) { return 'ping:' + args[0]; }\n"
                         u"function pong(id, args) { return 'pong:' + args[0]; }\n"));
    LONGLONG first = 0, second = 0;
    {
        auto a = Make(CLSID_QvDomfxSource);
        ASSERT_EQ(S_OK, a->get_Address(&first));
        CallWith(u"sub", a.get(), {u"OnPing", u"ping"});
        EXPECT_EQ("ping:1", Fire(a.get(), u"1"));
        CallWith(u"unsub", a.get(), {u"OnPing"});
        // Script may still hold the first object after the call, and collecting drops that
        // reference. The object can then go when a leaves the block, which is what makes its
        // address free for the next one.
        ASSERT_EQ(S_OK, host_->RunGarbageCollector(VARIANT_TRUE));
    }
    auto b = Make(CLSID_QvDomfxOtherSource);
    ASSERT_EQ(S_OK, b->get_Address(&second));
    // The case exists only when the allocator hands out the same address again, so the test is
    // skipped rather than failed when it does not.
    if (first != second) GTEST_SKIP() << "the first object is still alive";
    CallWith(u"sub", b.get(), {u"OnPong", u"pong"});
    EXPECT_EQ("pong:2", Fire(b.get(), u"2"));
    CallWith(u"unsub", b.get(), {u"OnPong"});
}

TEST_F(ScriptEventsTest, TheProxyForwardsToItsObject) {
    qv::ComPtr<IScriptConnectionPointProxy> proxy;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptConnectionPointProxy, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IScriptConnectionPointProxy, proxy.put_void()));
    qv::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, proxy->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
    // asked before it has an object, it remembers no interface
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IQvDomfxSourceEvents, cp.put()));
    IID iid{};
    EXPECT_EQ(E_UNEXPECTED, cp->GetConnectionInterface(&iid));
    // No Advise was made, so no cookie is valid and any number has to be turned down.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(42));
    auto src = Make(CLSID_QvDomfxSource);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = src.get();
    ASSERT_EQ(S_OK, proxy->put_Object(v));
    // Setting the object succeeds although a connection point was asked for too early. Only the
    // log shows it.
    EXPECT_NE(std::string::npos, Log().find("SetProxee - warning: invalid connection point")) << Log();
    qv::ComPtr<IUnknown> back;
    ASSERT_EQ(S_OK, proxy->get_Object(back.put()));
    qv::ComPtr<IUnknown> srcUnknown;
    // COM identity holds only for the IUnknown pointer, so it is asked for explicitly and not
    // compared with the IQvDomfxSource pointer.
    src->QueryInterface(IID_IUnknown, srcUnknown.put_void());
    EXPECT_EQ(srcUnknown.get(), back.get());
    qv::ComPtr<IProvideClassInfo> info;
    ASSERT_EQ(S_OK, proxy->QueryInterface(IID_IProvideClassInfo, info.put_void()));
    qv::ComPtr<ITypeInfo> ti;
    EXPECT_EQ(S_OK, info->GetClassInfo(ti.put()));
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_I4;
    EXPECT_EQ(E_INVALIDARG, proxy->put_Object(bad));
    VARIANT empty;
    VariantInit(&empty);
    // An empty variant takes the object away, and get_Object then succeeds with null. The number
    // tried before it is refused because it is neither an object nor empty.
    ASSERT_EQ(S_OK, proxy->put_Object(empty));
    ASSERT_EQ(S_OK, proxy->get_Object(back.put()));
    EXPECT_EQ(nullptr, back.get());
}

}  // namespace
}  // namespace domfx::test
