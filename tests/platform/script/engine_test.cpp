// The engine "JScript" driven through IActiveScript as a script host drives
// it, with the fixture widget as its named item.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include "com/object.h"
#include "com/owners.h"
#include "qvtest.h"
#include "script/script.h"
#include "script_fixture.h"
#include "text.h"

namespace {

using qv::test::Str;

// Holds copies of what one IActiveScriptError said, so a test can still look at it after the
// engine has let the error object go.
struct Reported {
    std::u16string description, source, lineText;
    HRESULT scode = S_OK;
    // Both positions count from zero, and the line includes the start line given to
    // ParseScriptText: text starting at 10 with its error on its second line gives 11.
    ULONG line = 0;
    LONG column = 0;
};

// Plays the host's part: it resolves named items from a map the test fills, and turns error
// callbacks into records the test reads afterwards. The answer field lets a test choose whether
// the host accepts an error or hands it back to the caller.
class Site final : public qv::ComObject<Site, IActiveScriptSite> {
public:
    std::map<std::u16string, qv::ComPtr<IUnknown>> items;
    std::vector<Reported> errors;
    std::vector<SCRIPTSTATE> states;
    HRESULT answer = S_OK;  // what OnScriptError returns

    // E_NOTIMPL is an allowed answer here: the engine then falls back on the system's locale.
    HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** unk, ITypeInfo** ti) override {
        // The outputs are cleared before anything can fail, so an early return leaves null in
        // them. Either pointer may be null, because a caller passes the one its mask asks for.
        if (unk) *unk = nullptr;
        if (ti) *ti = nullptr;
        auto it = items.find(name);
        if (it == items.end()) return TYPE_E_ELEMENTNOTFOUND;
        // Items have an object but no type information here, so a request for SCRIPTINFO_ITYPEINFO
        // alone is refused even when the name is known.
        if (!(mask & SCRIPTINFO_IUNKNOWN)) return TYPE_E_ELEMENTNOTFOUND;
        return it->second.CopyTo(unk);
    }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE s) override {
        states.push_back(s);
        return S_OK;
    }
    // Copies the whole error while the engine's object is at hand, stores it, and returns the
    // answer the test set. With S_OK the parse call ends in SCRIPT_E_REPORTED; with a failure the
    // caller gets DISP_E_EXCEPTION instead.
    HRESULT OnScriptError(IActiveScriptError* e) override {
        Reported r;
        EXCEPINFO ei{};
        e->GetExceptionInfo(&ei);
        r.description = Str(ei.bstrDescription);
        r.source = Str(ei.bstrSource);
        r.scode = ei.scode;
        // The strings in an EXCEPINFO belong to whoever asked for it, so they are freed here,
        // after the copies above. SysFreeString accepts null, which covers fields the engine left
        // unset.
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrHelpFile);
        DWORD cookie = 0;
        e->GetSourcePosition(&cookie, &r.line, &r.column);
        qv::Bstr text;
        // The result is not checked: when the engine has no source line to give, lineText is
        // simply what the untouched string yields, and the test case decides whether that matters.
        e->GetSourceLineText(text.put());
        r.lineText = text.str();
        errors.push_back(r);
        return answer;
    }
    HRESULT OnEnterScript() override { return S_OK; }
    HRESULT OnLeaveScript() override { return S_OK; }

private:
    // A private destructor keeps a Site off the stack and out of a plain delete elsewhere, so its
    // life ends through its reference count.
    ~Site() override = default;
};

// Pairs an expression with the text Eval must give for it. Comparing text lets numbers, strings
// and joined arrays share one table.
struct ValueCase {
    const char16_t* script;
    const char16_t* expected;
};

// Gives each test a started engine with a recording site and a widget that scripts see as the
// global w. The test keeps its own pointer to that widget, so it can check from outside what a
// script did to it.
class ScriptEngineTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // S_OK, not S_FALSE, is required: the thread must not be in an apartment already, so the
        // one CoUninitialize in TearDown balances this call.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ASSERT_EQ(S_OK, engine.CoCreateInstance(PROGID_JScript, CLSCTX_ALL));
        ASSERT_EQ(S_OK, engine.As(parser));
        site.attach(new Site);
        site->AddRef();
        ASSERT_EQ(S_OK, widget.CoCreateInstance(VIPROGID_QvScriptWidget, CLSCTX_ALL));
        // The map must hold w before AddNamedItem tells the engine the name, because the engine
        // can come back through GetItemInfo for the object.
        site->items[u"w"] = qv::ComPtr<IUnknown>(widget.get());
        ASSERT_EQ(S_OK, engine->SetScriptSite(site.get()));
        ASSERT_EQ(S_OK, parser->InitNew());
        ASSERT_EQ(S_OK, engine->SetScriptState(SCRIPTSTATE_STARTED));
        ASSERT_EQ(S_OK, engine->AddNamedItem(u"w", SCRIPTITEM_ISVISIBLE));
    }
    void TearDown() override {
        // TearDown also runs when an assertion ended SetUp early, so the engine may be null.
        // Closing comes first, while the site and the widget it uses still exist.
        if (engine) engine->Close();
        // Every interface pointer has to be given up before CoUninitialize, which may unload the
        // servers that implement them.
        parser = nullptr;
        engine = nullptr;
        widget = nullptr;
        site = nullptr;
        CoUninitialize();
        RootTest::TearDown();
    }
    // Runs code as statements in the global scope, so declarations last into later calls. There is
    // no EXCEPINFO to fill, and tests read errors from the site; line is the number the first line
    // of the text counts as.
    HRESULT Run(const std::u16string& code, ULONG line = 0) {
        return parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, line, SCRIPTTEXT_ISVISIBLE, nullptr, nullptr);
    }
    // The expression's value as text, or "error 0x..." when it failed.
    std::u16string Eval(const std::u16string& code) {
        qv::Variant r;
        // SCRIPTTEXT_ISEXPRESSION asks for the value in r. An error the site accepted comes back
        // as SCRIPT_E_REPORTED, so Eval then gives "error 0x80020101" and the comparison shows it.
        HRESULT hr = parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr);
        if (FAILED(hr)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(hr));
            return qv::test::W(buf);
        }
        qv::Variant s;
        // Converts into a second variant and leaves the result as it was. No table expects "(no
        // text)", so a value without a text form fails its case.
        if (FAILED(VariantChangeType(s.put(), &r.v, 0, VT_BSTR))) return u"(no text)";
        return Str(s.v.bstrVal);
    }
    // Each expression's value as text, in order.
    template <size_t N> void ExpectValues(const ValueCase (&cases)[N]) {
        // EXPECT lets the rest of the table run after a mismatch. The cases share one engine, so
        // globals and widget changes carry over from one to the next.
        for (const ValueCase& c : cases) EXPECT_EQ(c.expected, Eval(c.script)) << qv::test::U8(c.script);
    }
    // Counts the widgets alive. Tests compare it with a count taken at their start, since the
    // fixture's own widget exists by then.
    LONG Live() {
        LONG n = 0;
        widget->get_Live(&n);
        return n;
    }
    // Counts the event sinks connected to the widget, which shows from the source's side whether
    // the engine is listening.
    LONG Sinks() {
        LONG n = 0;
        widget->get_Sinks(&n);
        return n;
    }

    qv::ComPtr<IActiveScript> engine;
    qv::ComPtr<IActiveScriptParse> parser;
    qv::ComPtr<Site> site;
    qv::ComPtr<IWidget> widget;
};

TEST_F(ScriptEngineTest, ScriptsCallComObjectsTheWayJScriptDoes) {
    // The grid holds 10 * i + j for i from 1 to 2 and j from 0 to 2, so getItem(2, 1) is 21 and
    // toArray runs through the first index fastest. Script months count from zero, so the day
    // after 31 January reads 1,1. The >>> 0 turns a negative error number into its unsigned form
    // before it is printed in hex.
    const ValueCase cases[] = {
        {u"w.Add(2, 3)", u"5"},
        {u"w.Name = 'ada'; w.Name", u"ada"},
        {u"w.Repeat('ab')", u"abab"},  // optional argument left out: its default
        {u"w.Repeat('ab', 3)", u"ababab"},
        {u"w.Kind()", u"missing"},
        {u"[w.Kind(null), w.Kind(true), w.Kind(1), w.Kind(1.5), w.Kind('x'), w.Kind(undefined)].join()",
         u"null,bool:true,i4,r8,bstr,empty"},
        {u"[w.Kind(w), w.Kind(function () {}), w.Kind(new Date())].join()", u"dispatch,dispatch,date"},
        {u"w.Name = 'x'; '' + w", u"widget:x"},  // the default value (DISPID 0)
        {u"typeof w.Nope", u"undefined"},
        {u"w.Spawn().Add(1, 2)", u"3"},
        {u"new ActiveXObject('QvScript.Widget').Add(20, 22)", u"42"},
        {u"try { new ActiveXObject('QvScript.None'); 'made' } catch (e) { (e.number >>> 0).toString(16) }", u"800a01ad"},
        {u"var e = new Enumerator(w.Items), s = []; for (; !e.atEnd(); e.moveNext()) s.push(e.item()); s.join()",
         u"red,green,blue"},
        {u"var e = new Enumerator(w.Items); e.moveNext(); e.moveFirst(); e.item()", u"red"},
        {u"new VBArray(w.Numbers()).toArray().join()", u"10,20,30"},
        {u"var g = new VBArray(w.Grid()); [g.dimensions(), g.lbound(1), g.ubound(1), g.lbound(2), g.ubound(2), "
         u"g.getItem(2, 1), g.toArray().join(' ')].join()",
         u"2,1,2,0,2,21,10 20 11 21 12 22"},
        {u"var d = w.DayAfter(new Date(2020, 0, 31, 13, 30)); [d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()].join()",
         u"1,1,13,30"},
        {u"w.Call(function (x) { return x * 2; }, 21)", u"42"},
        {u"w.CallByRef(function (x) { return x + 1; })", u"42"},  // a by-reference argument arrives as its value
        {u"try { w.Fail('no paper'); 'passed' } catch (e) { e.description + '|' + (e.number >>> 0).toString(16) }",
         u"no paper|80004005"},
    };
    ExpectValues(cases);
    // Two cases make errors on purpose and catch them in script; a caught error must not reach the
    // site as well.
    EXPECT_TRUE(site->errors.empty());
}

TEST_F(ScriptEngineTest, ExpressionsGiveTheirValueAndStatementsKeepTheirDeclarations) {
    // The two declarations are made in one call and used by the next: twice(x) gives 2 * 5 = 10,
    // and as a whole number it must arrive as VT_I4 rather than VT_R8.
    ASSERT_EQ(S_OK, Run(u"var x = 5;\nfunction twice(n) { return 2 * n; }"));
    qv::Variant r;
    ASSERT_EQ(S_OK, parser->ParseScriptText(u"twice(x)", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr));
    EXPECT_EQ(VT_I4, r.v.vt);
    EXPECT_EQ(10, r.v.lVal);
    ASSERT_EQ(S_OK, parser->ParseScriptText(u"'text'", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr));
    EXPECT_EQ(VT_BSTR, r.v.vt);
    ASSERT_EQ(S_OK, parser->ParseScriptText(u"w", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr));
    ASSERT_EQ(VT_DISPATCH, r.v.vt);
    // COM promises a stable pointer only for IUnknown, so that is what decides whether the
    // script's w and the fixture's widget are the same object.
    qv::ComPtr<IUnknown> a, b;
    r.v.pdispVal->QueryInterface(IID_IUnknown, a.put_void());
    widget->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    ASSERT_EQ(S_OK, parser->ParseScriptText(u"new Date(0)", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr));
    EXPECT_EQ(VT_DATE, r.v.vt);
    // Script null has to stay apart from undefined, which travels as VT_EMPTY.
    ASSERT_EQ(S_OK, parser->ParseScriptText(u"null", nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, r.put(), nullptr));
    EXPECT_EQ(VT_NULL, r.v.vt);
}

TEST_F(ScriptEngineTest, TextParsedBeforeTheStartRunsWhenStarted) {
    // The fixture's engine is already started, so a second one is needed to see the state before.
    // It shares the site, and through it the same widget.
    qv::ComPtr<IActiveScript> e2;
    ASSERT_EQ(S_OK, e2.CoCreateInstance(PROGID_JScript, CLSCTX_ALL));
    auto p2 = e2.As<IActiveScriptParse>();
    ASSERT_EQ(S_OK, e2->SetScriptSite(site.get()));
    ASSERT_EQ(S_OK, p2->InitNew());
    ASSERT_EQ(S_OK, e2->AddNamedItem(u"w", SCRIPTITEM_ISVISIBLE));
    ASSERT_EQ(S_OK, p2->ParseScriptText(u"w.Name = 'early';", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr));
    qv::Bstr name;
    widget->get_Name(name.put());
    // The empty name shows that ParseScriptText only queued the text; the same read after
    // SCRIPTSTATE_STARTED finds "early".
    EXPECT_EQ(u"", name.str());
    ASSERT_EQ(S_OK, e2->SetScriptState(SCRIPTSTATE_STARTED));
    widget->get_Name(name.put());
    EXPECT_EQ(u"early", name.str());
    EXPECT_EQ(S_OK, e2->Close());
    // The state can still be asked for after Close, as long as the test holds the interface.
    SCRIPTSTATE st;
    e2->GetScriptState(&st);
    EXPECT_EQ(SCRIPTSTATE_CLOSED, st);
}

TEST_F(ScriptEngineTest, ScriptletsHandleTheItemsEventsWhileConnected) {
    // The array must exist before an event fires, because the first scriptlet's body refers to it
    // as a global.
    ASSERT_EQ(S_OK, Run(u"var log = [];"));
    BSTR name = nullptr;
    EXCEPINFO ei{};
    // A scriptlet is tied to an item and an event by name. The engine returns a name for it here,
    // which the caller frees; the second call passes null and gets none.
    ASSERT_EQ(S_OK, parser->AddScriptlet(nullptr, u"log.push(arguments[0] + ':' + arguments[1]);", u"w", nullptr, u"Changed",
                                         nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, &name, &ei));
    SysFreeString(name);
    ASSERT_EQ(S_OK, parser->AddScriptlet(nullptr, u"return arguments[0] + 1;", u"w", nullptr, u"asked", nullptr, 0, 0,
                                         SCRIPTTEXT_ISVISIBLE, nullptr, &ei));
    // Fired while the engine is started but not connected, so nobody hears it. The log checked
    // below begins with 7, not 1.
    widget->Fire(1);
    EXPECT_EQ(0, Sinks());
    ASSERT_EQ(S_OK, engine->SetScriptState(SCRIPTSTATE_CONNECTED));
    EXPECT_EQ(1, Sinks());
    widget->Fire(7);
    EXPECT_EQ(u"7:fired", Eval(u"log.join()"));
    qv::Variant answer;
    widget->Ask(answer.put());
    EXPECT_EQ(VT_I4, answer.v.vt);
    EXPECT_EQ(42, answer.v.lVal);  // the by-reference argument read, the handler's value returned

    // Disconnecting must drop the sink but keep the scriptlets and the globals. The event with 8
    // goes unheard, and after reconnecting 9 is appended to the same log without AddScriptlet
    // being called again.
    ASSERT_EQ(S_OK, engine->SetScriptState(SCRIPTSTATE_DISCONNECTED));
    EXPECT_EQ(0, Sinks());
    widget->Fire(8);
    EXPECT_EQ(u"7:fired", Eval(u"log.join()"));
    // A host's reset: back to started, then connected again.
    ASSERT_EQ(S_OK, engine->SetScriptState(SCRIPTSTATE_STARTED));
    ASSERT_EQ(S_OK, engine->SetScriptState(SCRIPTSTATE_CONNECTED));
    EXPECT_EQ(1, Sinks());
    widget->Fire(9);
    EXPECT_EQ(u"7:fired,9:fired", Eval(u"log.join()"));
    // Closed straight from the connected state, so Close itself has to take the sink off the
    // widget.
    ASSERT_EQ(S_OK, engine->Close());
    EXPECT_EQ(0, Sinks());
}

TEST_F(ScriptEngineTest, ErrorsReachTheSiteWithTheirPosition) {
    struct Case {
        const char16_t* code;
        ULONG startLine;
        HRESULT scode;
        ULONG line;
        LONG column;
        const char16_t* lineText;
        const char16_t* description;  // empty: not compared
    };
    const Case cases[] = {
        {u"var a = 1;\nvar b = ;\n", 0, static_cast<HRESULT>(0x800A03EA), 1, 8, u"var b = ;", u""},
        {u"var a = 1;\n  nope();", 0, static_cast<HRESULT>(0x800A1391), 1, 2, u"  nope();", u""},
        {u"\nthrow new Error('boom');", 10, static_cast<HRESULT>(0x800A139E), 11, 0, u"throw new Error('boom');", u"boom"},
        {u"w.Fail('jammed');", 0, E_FAIL, 0, 0, u"w.Fail('jammed');", u"jammed"},
        {u"function f(n) { return 1 + f(n + 1); }\nf(0);", 0, static_cast<HRESULT>(0x800A001C), 0, 0, u"", u"Out of stack space"},
    };
    for (const Case& c : cases) {
        site->errors.clear();
        EXPECT_EQ(SCRIPT_E_REPORTED, Run(c.code, c.startLine)) << qv::test::U8(c.code);
        // Exactly one report is required, and it is an ASSERT because the next line indexes the
        // first element.
        ASSERT_EQ(1u, site->errors.size()) << qv::test::U8(c.code);
        const Reported& r = site->errors[0];
        EXPECT_EQ(c.scode, r.scode) << qv::test::U8(c.code);
        if (c.scode == static_cast<HRESULT>(0x800A001C)) continue;  // where the stack ran out is not fixed
        EXPECT_EQ(c.line, r.line) << qv::test::U8(c.code);
        EXPECT_EQ(c.column, r.column) << qv::test::U8(c.code);
        EXPECT_EQ(c.lineText, r.lineText) << qv::test::U8(c.code);
        if (*c.description) {
            EXPECT_EQ(c.description, r.description) << qv::test::U8(c.code);
        }
    }
    // The engine goes on after each.
    EXPECT_EQ(u"2", Eval(u"1 + 1"));

    // A site that refuses the error: the caller gets it.
    site->answer = E_FAIL;
    EXCEPINFO ei{};
    // With the site refusing, the error's details go into the caller's EXCEPINFO, whose strings
    // the caller then has to free.
    EXPECT_EQ(DISP_E_EXCEPTION, parser->ParseScriptText(u"throw new Error('mine');", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &ei));
    EXPECT_EQ(u"mine", Str(ei.bstrDescription));
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
}

TEST_F(ScriptEngineTest, AnObjectIsReleasedWhenScriptDropsIt) {
    // The counts are read right after each Run with no collection asked for, so the engine must
    // release an object as soon as the last script reference goes.
    LONG before = Live();
    ASSERT_EQ(S_OK, Run(u"var x = w.Spawn();"));
    EXPECT_EQ(before + 1, Live());
    ASSERT_EQ(S_OK, Run(u"x = null;"));
    EXPECT_EQ(before, Live());
    // Neither object is stored: one is a temporary used for a call, the other a return value
    // nobody takes. Both must be gone when the text ends.
    ASSERT_EQ(S_OK, Run(u"w.Spawn().Add(1, 1); var f = function () { return w.Spawn(); }; f();"));
    EXPECT_EQ(before, Live());
    // These two are still reachable from a global, so only closing the engine may free them.
    ASSERT_EQ(S_OK, Run(u"var keep = [w.Spawn(), w.Spawn()];"));
    EXPECT_EQ(before + 2, Live());
    ASSERT_EQ(S_OK, engine->Close());
    EXPECT_EQ(before, Live());
}

// A value handed to COM again and again is one COM object while it lives:
// attached twice it is called once, detached it is gone, and once no one
// holds it the engine lets it go.
TEST_F(ScriptEngineTest, AFunctionIsOneComObjectWhileItLives) {
    LONG before = Live();
    // The closure keeps a spawned widget in held, so Live shows whether f itself is still alive.
    // raise sets calls to zero first, so its result counts the calls of that one event.
    ASSERT_EQ(S_OK, Run(u"var calls = 0, o = {};"
                        u"var f = (function (held) { return function () { calls++; }; })(w.Spawn());"
                        u"function raise() { calls = 0; w.Raise('OnPing'); return calls; }"));
    ASSERT_EQ(before + 1, Live());
    // Attaching f twice still gives one call, while a new function with the same body counts as
    // another object. With both attached the event makes 2 calls, and detaching f leaves 1. The
    // last case does the same with a plain object; its comma expression detaches before it asks.
    const ValueCase steps[] = {
        {u"w.attachEvent('OnPing', f); raise()", u"1"},
        {u"w.attachEvent('OnPing', f); raise()", u"1"},
        {u"[w.IsAttached('OnPing', f), w.IsAttached('OnPing', function () { calls++; })].join()", u"true,false"},
        {u"w.detachEvent('OnPing', f); raise()", u"0"},
        {u"w.detachEvent('OnPing', f); raise()", u"0"},
        {u"w.attachEvent('OnPing', f); w.attachEvent('OnPing', function () { calls++; }); raise()", u"2"},
        {u"w.detachEvent('OnPing', f); raise()", u"1"},
        {u"w.attachEvent('OnPong', o); w.attachEvent('OnPong', o);"
         u"[w.IsAttached('OnPong', o), (w.detachEvent('OnPong', o), w.IsAttached('OnPong', o))].join()",
         u"true,false"},
    };
    ExpectValues(steps);  // in order: each step sees the ones before
    EXPECT_TRUE(site->errors.empty());

    // The widget no longer holds f, so this drops the last reference from script. The exhaustive
    // collection then has to free the closure and the widget in it.
    ASSERT_EQ(S_OK, Run(u"f = null;"));
    qv::ComPtr<IActiveScriptGarbageCollector> gc;
    ASSERT_EQ(S_OK, engine.As(gc));
    ASSERT_EQ(S_OK, gc->CollectGarbage(SCRIPTGCTYPE_EXHAUSTIVE));
    EXPECT_EQ(before, Live());
}

TEST_F(ScriptEngineTest, AnEndlessLoopStopsOnInterruptAndOnTheTimeLimit) {
    std::atomic<bool> done{false};
    // The interrupt is repeated every 20 ms because a single one could come before the script has
    // begun to run.
    std::thread stopper([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            engine->InterruptScriptThread(SCRIPTTHREADID_BASE, nullptr, 0);
        }
    });
    // The script catches everything and starts over, so it ends only if an interrupt cannot be
    // caught. EXPECT rather than ASSERT matters here: leaving the test with the thread unjoined
    // would end the program.
    EXPECT_EQ(SCRIPT_E_REPORTED, Run(u"for (;;) { try { for (;;) {} } catch (e) {} }"));
    // Must be set before the join, or the stopper's loop would not end.
    done = true;
    stopper.join();
    ASSERT_EQ(1u, site->errors.size());
    EXPECT_EQ(E_ABORT, site->errors[0].scode);
    EXPECT_EQ(u"2", Eval(u"1 + 1"));

    auto limits = engine.As<IScriptLimits>();
    ASSERT_TRUE(limits);
    ASSERT_EQ(S_OK, limits->SetTimeLimit(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SCRIPT_E_REPORTED, Run(u"while (true) {}"));
    // A loose bound: it shows that the limit works at all, not how exact it is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The list was not cleared, so the interrupt's error is still in front and this one is at the
    // back.
    EXPECT_EQ(E_ABORT, site->errors.back().scode);
    EXPECT_EQ(u"2", Eval(u"1 + 1"));  // the limit is per entry
}

// Scripts that spend their time outside plain instructions: in allocations,
// in the regular-expression matcher, with or without catching what stops
// them. Each ends with an error within the time limit's bound.
TEST_F(ScriptEngineTest, TheLimitsStopLoopsAllocationsAndBacktracking) {
    auto limits = engine.As<IScriptLimits>();
    ASSERT_TRUE(limits);
    ASSERT_EQ(S_OK, limits->SetTimeLimit(300));
    // Every pass joins 65536 empty slots into 65535 letters, adds the index so that the strings
    // differ, and keeps them all reachable, so collecting cannot help.
    const std::u16string bomb = u"var a = []; for (;;) a.push(new Array(1 << 16).join('x') + a.length);";
    // The subject is 39 letters a and then a b. The nested repeats can divide those letters in
    // 2^38 ways before the match may fail, so the matcher itself has to notice the time limit.
    const std::u16string regex = u"/^(a+)+$/.test(new Array(40).join('a') + 'b');";
    struct {
        const char* name;
        std::u16string code;
        HRESULT expected;
    } cases[] = {
        {"loop", u"for (;;) {}", E_ABORT},
        {"caught loop", u"for (;;) { try { for (;;) {} } catch (e) {} }", E_ABORT},
        {"allocation bomb", bomb, E_ABORT},
        {"caught allocation bomb", u"for (;;) { try { " + bomb + u" } catch (e) {} }", E_ABORT},
        {"backtracking", regex, E_ABORT},
        {"caught backtracking", u"for (;;) { try { " + regex + u" } catch (e) {} }", E_ABORT},
    };
    for (const auto& c : cases) {
        site->errors.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SCRIPT_E_REPORTED, Run(c.code)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        ASSERT_EQ(1u, site->errors.size()) << c.name;
        EXPECT_EQ(c.expected, site->errors[0].scode) << c.name;
        // The bomb's array is a global and outlives the error; dropping it keeps its memory from
        // weighing on the next case.
        Run(u"a = null;");
        EXPECT_EQ(u"2", Eval(u"1 + 1")) << c.name;
    }
    // The memory cap ends a doubling string with its own error long before the time does.
    ASSERT_EQ(S_OK, limits->SetTimeLimit(60000));
    ASSERT_EQ(S_OK, limits->SetMemoryLimit(32u << 20));
    site->errors.clear();
    const auto start = std::chrono::steady_clock::now();
    // Each push doubles the last string, so after 25 pushes it would have 2^25 = 33554432
    // characters by itself.
    EXPECT_EQ(SCRIPT_E_REPORTED, Run(u"var a = ['x']; for (;;) a.push(a[a.length - 1] + a[a.length - 1]);"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(1u, site->errors.size());
    EXPECT_EQ(static_cast<HRESULT>(0x800A0007), site->errors[0].scode);  // out of memory
    Run(u"a = null;");
    EXPECT_EQ(u"2", Eval(u"1 + 1"));
}

TEST_F(ScriptEngineTest, LargeAndDeepInputFailsCleanly) {
    // Ten megabytes of text: statements carrying data, as generated scripts do.
    const std::u16string chunk(1000, u'x');
    std::u16string big = u"var s = 0;\n";
    size_t lines = 0;
    // Shift binds tighter than comparison, so the bound is 10485760 characters. With 11 for the
    // first line and 1016 for each further one, the loop adds 10321 lines.
    while (big.size() < 10u << 20) {
        big += u"s += '" + chunk + u"'.length;\n";
        ++lines;
    }
    EXPECT_EQ(S_OK, Run(big));
    // Each line adds 1000, so s ends at 10321000; a statement lost anywhere in the text would
    // change the sum.
    EXPECT_EQ(qv::test::W(std::to_string(lines * 1000)), Eval(u"s"));
    // Nesting beyond the compiler's limit, and re-entry through COM without end.
    site->errors.clear();
    std::u16string deep(100000, u'(');
    EXPECT_EQ(SCRIPT_E_REPORTED, Run(deep));
    EXPECT_EQ(1u, site->errors.size());
    site->errors.clear();
    // Each level passes from script through the widget's COM call and back, so native stack is
    // used up as well as script stack. The number of reports is left open; what counts is that it
    // ends and the engine still works.
    EXPECT_EQ(SCRIPT_E_REPORTED, Run(u"w.Call(function g(x) { return w.Call(g, x); }, 1);"));
    ASSERT_FALSE(site->errors.empty());
    EXPECT_EQ(u"2", Eval(u"1 + 1"));
}

}  // namespace
