// The rewrite of script text for namespace contexts and the quoting of
// values put into script.
#include <gtest/gtest.h>
#include "ScriptText.h"
#include "text.h"

namespace {
using domfx::ApplyScriptNSContext;
using qv::test::U8;

// Compares the script text helpers with exact expected output, spaces and line ends included.
// Rewrites come as pairs of input and result, the wrapped forms and literals as single calls, and
// text passes through U8 so that a mismatch prints readably.
struct RewriteCase {
    const char16_t* input;
    const char16_t* expected;
};

TEST(ScriptTextTest, RewritesTopLevelDeclarationsAsMembers) {
    // Commas inside f(1, 2) do not part declarators, and a line break ends the list after a value
    // but not after a comma. A name without a value becomes N.c=N.c, which creates the member yet
    // keeps a value it already has. A block comment leaves one space.
    const RewriteCase cases[] = {
        {u"var a = 1;", u"N.a = 1;"},
        {u"var a;", u"N.a=N.a;"},
        // every declarator of a list, with or without a value
        {u"var a,b", u"N.a=N.a,N.b=N.b"},
        {u"var a = 1, b = f(1, 2), c;", u"N.a = 1,N.b = f(1, 2),N.c=N.c;"},
        {u"var a = 1,\n  b = 2\nx = a, b;", u"N.a = 1,N.b = 2\nx = a, b;"},
        {u"function g(x) { return x; }", u"N.g=function(x) {with(N){ return x; }}"},
        {u"if (a) { b(); }", u"if (a) {with(N){ b(); }}"},
        // an object literal is no block
        {u"var o = {a: 1, b: 2};", u"N.o = {a: 1, b: 2};"},
        // keywords in strings, comments, regular expressions, nested blocks and longer names stay
        {u"x = 'var y'; // var z\n", u"x = 'var y'; \n"},
        {u"x = \"function f()\";", u"x = \"function f()\";"},
        {u"/* var q */ y = 1;", u"  y = 1;"},
        {u"r = /var a/g;", u"r = /var a/g;"},
        {u"if (x) { var inner = 1; }", u"if (x) {with(N){ var inner = 1; }}"},
        {u"myvar = functions + variable;", u"myvar = functions + variable;"},
        {u"f = function (a) { return a; };", u"f = function (a) {with(N){ return a; }};"},
        {u"var a = 1;\r\nvar b = 2;\r\n", u"N.a = 1;\nN.b = 2;\n"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(U8(c.expected), U8(ApplyScriptNSContext(c.input, u"N"))) << U8(c.input);
    EXPECT_EQ("this.a = 1;", U8(ApplyScriptNSContext(u"var a = 1;", u"")));
}

TEST(ScriptTextTest, BuildsTheTextOfEachNamespaceForm) {
    EXPECT_EQ("a = 1;\nb", U8(domfx::NamespaceScriptText(u"a = 1;\r\nb", u"", false)));
    EXPECT_EQ("\nwith(N)\n{\nN.a = 1;\n}\n", U8(domfx::NamespaceScriptText(u"var a = 1;", u"N", true)));
    // Here the members go onto this, because N does not exist until the last line constructs it;
    // with(this) lets the code use them by bare name.
    EXPECT_EQ("function N_NSContext()\n{with(this){\nthis.namespace='N';\nthis.a = 1;\n}}\n\nvar N=new N_NSContext();\n",
              U8(domfx::NamespaceScriptText(u"var a = 1;", u"N", false)));
}

TEST(ScriptTextTest, QuotesValuesAndChecksNames) {
    // U+2028 and U+2029 are escaped like line feeds because older JavaScript ends a line at them,
    // which would break the literal.
    EXPECT_EQ("'a\\\\b\\'c\\\"d\\ne\\rf\\u2028g\\u2029'", U8(domfx::ScriptStringLiteral(u"a\\b'c\"d\ne\rf\u2028g\u2029")));
    for (const char16_t* good : {u"N", u"_ns1", u"$x", u"Module_2"}) EXPECT_TRUE(domfx::IsScriptIdentifier(good)) << U8(good);
    // A namespace name goes into script unquoted, as in "var N=new", so anything but a single
    // identifier would change the code around it.
    for (const char16_t* bad : {u"", u"1a", u"a-b", u"a b", u"x');alert('y", u"a.b"}) EXPECT_FALSE(domfx::IsScriptIdentifier(bad)) << U8(bad);
}

}  // namespace
