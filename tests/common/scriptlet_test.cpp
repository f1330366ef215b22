// The literals and calls that cross into the tray's script, checked against
// the script engine itself: what it reads back is the text we started from.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/ScriptletText.h"
#include "duktape.h"

int qv_script_timed_out(void*) { return 0; }

namespace {

// The engine keeps text as CESU-8: each UTF-16 unit on its own.
std::string Utf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What the engine makes of code, as a string; false on an error.
bool Run(const std::string& code, std::string& value) {
    duk_context* ctx = duk_create_heap_default();
    const bool ok = duk_peval_lstring(ctx, code.data(), code.size()) == 0;
    if (ok) value = duk_safe_to_string(ctx, -1);
    duk_destroy_heap(ctx);
    return ok;
}

// What the engine makes of "(<literal>)"; false on a syntax error.
bool Evaluate(const std::u16string& literal, std::string& value) { return Run("(" + Utf8(literal) + ")", value); }

// What o.m receives from the call, in a scope where NaN and Infinity mean
// something else: each argument "<type>:<value>" (-0 told from 0), joined
// by "|".
bool Receive(const std::u16string& call, std::string& received) {
    return Run("var o = {m: function () { var r = []; for (var i = 0; i < arguments.length; ++i) { var a = arguments[i];"
               " r.push(typeof a + ':' + (a === 0 && 1 / a < 0 ? '-0' : String(a))); } return r.join('|'); }};"
               "(function () { var NaN = 1, Infinity = 2; return " + Utf8(call) + "; })()",
               received);
}

const std::u16string kTexts[] = {
    u"",
    u"plain <Alert id=\"1\"/>",
    u"quotes ' and \" and \\ and \\\"",
    u"line\nfeed\rreturn\ttab\x01\x1f\x7f",
    u"separators \u2028 and \u2029 end",
    u"</script><!-- \u00e9\u4e2d\U0001F600",
};

TEST(ScriptletText, LiteralsReadBackAsTheirTextInEitherQuote) {
    for (const auto& text : kTexts) {
        for (char16_t quote : {u'\'', u'"'}) {
            const std::u16string literal = qv::ScriptStringLiteral(text, quote);
            std::string value;
            ASSERT_TRUE(Evaluate(literal, value)) << Utf8(literal);
            EXPECT_EQ(value, Utf8(text)) << Utf8(literal);
        }
    }
}

TEST(ScriptletText, TheDeliverCallParsesBackToItsDocument) {
    for (const auto& text : kTexts) {
        const std::u16string script = qv::AlertDeliverScript(text);
        ASSERT_EQ(script.rfind(u"TTMAlertClient.Deliver( \"", 0), 0u);
        ASSERT_EQ(script.substr(script.size() - 3), u"\");");
        qv::ScriptletCall call;
        ASSERT_TRUE(qv::ParseScriptletCall(script, call)) << Utf8(script);
        EXPECT_EQ(call.object, u"TTMAlertClient");
        EXPECT_EQ(call.method, u"Deliver");
        ASSERT_EQ(call.args.size(), 1u);
        EXPECT_TRUE(call.args[0].isString);
        EXPECT_EQ(call.args[0].text, text);
    }
}

TEST(ScriptletText, CallTextHandsEachArgumentOverAsItsValue) {
    const struct {
        std::u16string call;
        const char* text;
        const char* received;
    } cases[] = {
        {qv::ScriptCallText(u"o", u"m"), "o.m()", ""},
        {qv::ScriptCallText(u"o", u"m", u"a"), "o.m( \"a\")", "string:a"},
        {qv::ScriptCallText(u"o", u"m", std::u16string(u"it's \"x\""), false), "o.m( \"it\\'s \\\"x\\\"\", false)",
         "string:it's \"x\"|boolean:false"},
        {qv::ScriptCallText<u'\''>(u"o", u"m", u"it's \"x\""), "o.m( 'it\\'s \\\"x\\\"')", "string:it's \"x\""},
        {qv::ScriptCallText(u"o", u"m", std::u16string_view(u"\"); evil(); (\"")), "o.m( \"\\\"); evil(); (\\\"\")",
         "string:\"); evil(); (\""},
        {qv::ScriptCallText(u"o", u"m", true, 0, -42, short{-7}, 4294967295u, 123456789012LL),
         "o.m( true, 0, -42, -7, 4294967295, 123456789012)",
         "boolean:true|number:0|number:-42|number:-7|number:4294967295|number:123456789012"},
        {qv::ScriptCallText(u"o", u"m", 0.1, -0.0, 0.5f, 1.0 / 3, 1e300, 5e-324),
         "o.m( 0.1, -0, 0.5, 0.3333333333333333, 1e+300, 5e-324)",
         "number:0.1|number:-0|number:0.5|number:0.3333333333333333|number:1e+300|number:5e-324"},
        {qv::ScriptCallText(u"o", u"m", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()),
         "o.m( (0/0), (1/0), (-1/0))", "number:NaN|number:Infinity|number:-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(c.call), c.text);
        std::string received;
        ASSERT_TRUE(Receive(c.call, received)) << Utf8(c.call);
        EXPECT_EQ(received, c.received) << Utf8(c.call);
    }
    // Any text, and the tray's reader takes the call back as it was made.
    for (const auto& text : kTexts) {
        const std::u16string call = qv::ScriptCallText(u"o", u"m", text, true);
        std::string received;
        ASSERT_TRUE(Receive(call, received)) << Utf8(call);
        EXPECT_EQ(received, "string:" + Utf8(text) + "|boolean:true") << Utf8(call);
        qv::ScriptletCall parsed;
        ASSERT_TRUE(qv::ParseScriptletCall(call + u";", parsed)) << Utf8(call);
        ASSERT_EQ(parsed.args.size(), 2u);
        EXPECT_EQ(parsed.args[0].text, text);
        EXPECT_TRUE(parsed.args[1].flag);
    }
}

TEST(ScriptletText, OnlyOneCallWithLiteralArgumentsIsACall) {
    struct Case {
        const char16_t* text;
        bool ok;
    } cases[] = {
        {u"tray.Deactivate(true,true);", true},
        {u"  tray . Deactivate ( false , 'x' )  ", true},
        {u"TTMAlertClient.Deliver('a\\u0041')", true},
        {u"o.m();", true},
        {u"o.m(1);", false},
        {u"o.m(x);", false},
        {u"o.m('a'); evil();", false},
        {u"o.m('a' + b);", false},
        {u"o.p.m('a');", false},
        {u"m('a');", false},
        {u"o.m('unterminated);", false},
        {u"o.m('bad \\x41');", false},
        {u"o.m('raw\nline');", false},
        {u"o.m('a',);", false},
        {u"1o.m();", false},
    };
    for (const auto& c : cases) {
        qv::ScriptletCall call;
        EXPECT_EQ(qv::ParseScriptletCall(c.text, call), c.ok) << Utf8(c.text);
    }
    qv::ScriptletCall call;
    ASSERT_TRUE(qv::ParseScriptletCall(u"tray.Deactivate(true,false);", call));
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_FALSE(call.args[0].isString);
    EXPECT_TRUE(call.args[0].flag);
    EXPECT_FALSE(call.args[1].flag);
}

}  // namespace
