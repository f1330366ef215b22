// Script timers: one-shot and recurring, killed, failing callbacks.
#include <gtest/gtest.h>
#include "domfx_host.h"

namespace domfx::test {
namespace {

// Starts timers on the script host, pumps for a while and judges them by the globals their
// callbacks change. Set starts a timer from text or a function value and returns its id; Number
// and Eval read the globals back.
class ScriptTimersTest : public HostTest {
protected:
    ULONG Set(const VARIANT& cb, ULONG ms, bool recurring, ULONG id = 0, const std::u16string& ns = u"") {
        ULONG got = 0;
        // EXPECT and not ASSERT, since a GoogleTest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(S_OK, host_->SetTimer(cb, ms, recurring ? VARIANT_TRUE : VARIANT_FALSE, id, qv::Bstr(ns), &got));
        return got;
    }
    int Number(const std::u16string& expr) {
        // typeof does not throw on an undeclared name, so a global that no callback has set yet
        // gives -1. The expression is put in twice and must have no side effects.
        std::string s = Eval(u"typeof " + expr + u" == 'number' ? " + expr + u" : -1");
        return s.empty() ? -1 : std::stoi(s);
    }
};

TEST_F(ScriptTimersTest, OneShotAndRecurringTimersRunAndStop) {
    ASSERT_EQ(S_OK, Load(u"var once = 0, ticks = 0; function tick() { ticks++; }"));
    qv::Variant text(u"once++;");
    Set(text.v, 10, false);
    qv::Variant fn;
    ASSERT_EQ(S_OK, host_->EvaluateScript(qv::Bstr(u"tick"), qv::Bstr(u""), qv::Bstr(u""), fn.put()));
    ULONG recurring = Set(fn.v, 10, true);
    EXPECT_TRUE(PumpUntil([&] { return Number(u"ticks") >= 3; }));
    EXPECT_EQ(1, Number(u"once"));
    ASSERT_EQ(S_OK, host_->KillTimer(recurring));
    int stopped = Number(u"ticks");
    // At an interval of 10, a timer still alive would have time for several more ticks here.
    PumpFor(60);
    EXPECT_EQ(stopped, Number(u"ticks"));
    EXPECT_EQ(1, Number(u"once"));
    EXPECT_EQ(S_OK, host_->KillTimer(12345));
}

TEST_F(ScriptTimersTest, IdsAreNewOrReplaced) {
    qv::Variant text(u"replaced = 'old';");
    // The long delay keeps the old text from running during the test, so only the replacement
    // under id a can set the variable.
    ULONG a = Set(text.v, 100000, false), b = Set(text.v, 100000, false);
    EXPECT_NE(0u, a);
    EXPECT_NE(a, b);
    qv::Variant newer(u"replaced = 'new';");
    EXPECT_EQ(a, Set(newer.v, 10, false, a));
    EXPECT_TRUE(PumpUntil([&] { return Eval(u"typeof replaced") == "string"; }));
    EXPECT_EQ("new", Eval(u"replaced"));
    ULONG got = 0;
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(E_INVALIDARG, host_->SetTimer(empty, 10, VARIANT_FALSE, 0, qv::Bstr(u""), &got));
    qv::Variant blank(u"");
    EXPECT_EQ(E_INVALIDARG, host_->SetTimer(blank.v, 10, VARIANT_FALSE, 0, qv::Bstr(u""), &got));
    EXPECT_EQ(E_INVALIDARG, host_->SetTimer(text.v, 10, VARIANT_FALSE, 0, qv::Bstr(u"a){x()}//"), &got));
}

TEST_F(ScriptTimersTest, FailingCallbacksKeepTheirSchedule) {
    ASSERT_EQ(S_OK, Load(u"var n = 0, m = 0; function bad() { m++; throw new Error('bad callback'); }"));
    // Both callbacks count before they throw, so the counters reach 3 only if a failed run leaves
    // the timer going.
    qv::Variant text(u"n++; throw new Error('text callback');");
    Set(text.v, 10, true);
    qv::Variant fn;
    ASSERT_EQ(S_OK, host_->EvaluateScript(qv::Bstr(u"bad"), qv::Bstr(u""), qv::Bstr(u""), fn.put()));
    Set(fn.v, 10, true);
    EXPECT_TRUE(PumpUntil([&] { return Number(u"n") >= 3 && Number(u"m") >= 3; }));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("text callback")) << log;
    EXPECT_NE(std::string::npos, log.find("bad callback")) << log;
}

TEST_F(ScriptTimersTest, CallbacksKillTheirOwnTimerAndSeeTheirNamespace) {
    ASSERT_EQ(S_OK, Load(u"var v = 'inside';", u"T"));
    // The text must know its own id in advance, so the timer is set under 77. The counter goes
    // from undeclared to 1 and would climb if the kill from inside the callback had no effect.
    qv::Variant self(u"script.KillTimer(77); killed = (typeof killed == 'number' ? killed : 0) + 1;");
    EXPECT_EQ(77u, Set(self.v, 10, true, 77));
    // v exists only in T, so it is found through the timer's namespace, while the undeclared seen
    // becomes a global that Eval can read.
    qv::Variant ns(u"seen = v;");
    Set(ns.v, 10, false, 0, u"T");
    EXPECT_TRUE(PumpUntil([&] { return Eval(u"typeof seen") == "string" && Number(u"killed") >= 1; }));
    PumpFor(50);
    EXPECT_EQ(1, Number(u"killed"));
    EXPECT_EQ("inside", Eval(u"seen"));
}

}  // namespace
}  // namespace domfx::test
