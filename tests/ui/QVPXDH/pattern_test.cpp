// The handlers' expression syntax in ECMAScript: the constructs their
// patterns and the plug-in names use, and what each matches.
#include <gtest/gtest.h>

#include "AtlPattern.h"
#include "common/CPException.h"
#include "text.h"

using xdh::AtlPattern;

namespace {

const char16_t kConvert[] = u"&!(#|(amp)|(gt)|(lt)|(quot)|(apos)){[\\-\\._a-zA-Z0-9]+};";
const char16_t kResolve[] = u"(&!(#|(amp)|(gt)|(lt)|(quot)|(apos)){[\\-\\._a-zA-Z0-9]+};)|({jitl:[^;]+};)";
const char16_t kDoctype[] =
    u"^<\\!DOCTYPE(\\b|\\n)+[_a-zA-Z0-9]+(\\b|\\n)+((SYSTEM)|(PUBLIC))(\\b|\\n)+{(\"[^\"]*\")|('[^']*')}(\\b|\\n)*{\\[|>}";
const char16_t kEntity[] = u"<\\!ENTITY(\\b|\\n)+{[_a-zA-Z0-9]+}(\\b|\\n)+{(\"[^\"]*\")|('[^']*')}";

TEST(AtlPattern, TranslatesTheConstructsThePatternsUse) {
    struct {
        const char16_t* atl;
        const wchar_t* ecma;
    } cases[] = {
        {u"{a}(b)", L"(a)(?:b)"},
        {u"&!(amp)x", L"&(?!(?:amp))x"},
        {u"\\b\\n", L"[ \\t](?:\\r\\n|\\r|\\n)"},
        {u"[\\-\\._a-z]+", L"[\\-._a-z]+"},
        {u"<\\!DOCTYPE\\[", L"<!DOCTYPE\\["},
        {u"\\d\\a\\c\\h\\z\\w", L"[0-9][a-zA-Z0-9][a-zA-Z][0-9a-fA-F][0-9]+[a-zA-Z]+"},
        {u"a{b}c", L"a(b)c"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ecma, AtlPattern::Translate(c.atl)) << qv::test::U8(c.atl);
    for (const char16_t* bad : {u"(a", u"{a", u"a)", u"[a", u"\\", u"!"}) EXPECT_THROW(AtlPattern(bad, true), CPException);
}

TEST(AtlPattern, MatchesAsTheHandlersNeed) {
    struct {
        const char16_t* pattern;
        bool caseSensitive;
        const char16_t* text;
        bool match;
        const char16_t* group1;  // the first match group, when it matches
    } cases[] = {
        {kConvert, false, u"&title;", true, u"title"},
        {kConvert, false, u"&dd_Blank-x.y;", true, u"dd_Blank-x.y"},
        {kConvert, false, u"&amp;", false, nullptr},
        {kConvert, false, u"&AMPere;", false, nullptr},
        {kConvert, false, u"&#65;", false, nullptr},
        {kConvert, false, u"&quotation;", false, nullptr},
        {kConvert, false, u"&a b;", false, nullptr},
        {kResolve, false, u"jitl:cat?StringId=x;", true, u""},
        {kResolve, false, u"JITL:cat?StringId=x;", true, u""},
        {kResolve, false, u"&label;", true, u"label"},
        {kResolve, false, u"&quoted;", false, nullptr},
        {kResolve, false, u"&Apos;", false, nullptr},
        {kDoctype, true, u"<!DOCTYPE doc SYSTEM \"strings.dtd\" [", true, u"\"strings.dtd\""},
        {kDoctype, true, u"<!DOCTYPE doc\r\n\tPUBLIC 'x.dtd'>", true, u"'x.dtd'"},
        {kDoctype, true, u"<!doctype doc SYSTEM 'x.dtd'>", false, nullptr},
        {kDoctype, true, u" <!DOCTYPE doc SYSTEM 'x.dtd'>", false, nullptr},
        {kEntity, true, u"<!ENTITY  title\n'Status'>", true, u"title"},
        {u"QV\\b+Plotara", false, u"the qv \t PLOTARA 9", true, nullptr},
        {u"QV\\b+Plotara", false, u"QVPlotara", false, nullptr},
    };
    for (const auto& c : cases) {
        AtlPattern p(c.pattern, c.caseSensitive);
        AtlPattern::Match m;
        ASSERT_EQ(c.match, p.Search(c.text, &m)) << qv::test::U8(c.text);
        if (c.match && c.group1) {
            ASSERT_FALSE(m.groups.empty());
            EXPECT_EQ(c.group1, m.groups[0]) << qv::test::U8(c.text);
        }
    }
    AtlPattern::Match m;
    ASSERT_TRUE(AtlPattern(kDoctype, true).Search(u"<!DOCTYPE d SYSTEM 'a.dtd'>", &m));
    EXPECT_EQ(u">", m.groups[1]);
    ASSERT_TRUE(AtlPattern(kResolve, false).Search(u"jitl:c?StringId=x;", &m));
    ASSERT_EQ(2u, m.groups.size());
    EXPECT_EQ(u"jitl:c?StringId=x", m.groups[1]);
}

}  // namespace
