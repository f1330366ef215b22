// The handler's text work on URLs: the request's parts, path normalisation,
// the token left out of logged text, and the URL services.
#include <gtest/gtest.h>

#include "ArchiveUrl.h"
#include "text.h"

using qv::test::U8;
using namespace browser;

namespace {

TEST(ArchiveUrl, RequestParts) {
    struct Case {
        // The context is the base up to its last "/", without it. "/page.htm", whose only slash
        // comes first, gives an empty context just as "a" does.
        const char16_t *url, *base, *params, *context;
    } cases[] = {
        {u"qvpuzip:///ui/pages.zip/main/index.html?mode=full&x=1", u"qvpuzip:///ui/pages.zip/main/index.html", u"mode=full,x=1",
         u"qvpuzip:///ui/pages.zip/main"},
        {u"a?b?c", u"a", u"b", u""},
        {u"??x/y?z", u"x/y", u"z", u"x"},
        {u"/page.htm", u"/page.htm", u"", u""},
    };
    for (const Case& c : cases) {
        RequestParts p = SplitRequest(c.url);
        EXPECT_EQ(c.base, p.urlBase) << U8(c.url);
        EXPECT_EQ(c.params, p.params) << U8(c.url);
        EXPECT_EQ(c.context, p.contextPath) << U8(c.url);
    }
}

TEST(ArchiveUrl, DecodingAndRefusedEscapes) {
    std::u16string out;
    // The escapes are bytes of UTF-8: %C3%A9 is two bytes but becomes the single unit U+00E9.
    EXPECT_TRUE(Unescape(u"qvpufile:///a%20b/%C3%A9.htm", out));
    EXPECT_EQ(u"qvpufile:///a b/\u00e9.htm", out);
    // Nothing in this text is escaped, so it is the length of 1100 units alone that is refused.
    EXPECT_FALSE(Unescape(std::u16string(1100, u'a'), out));
    // Both separators count in either letter case, and so do dots that are encoded in part, as in
    // ".%2e".
    for (const char16_t* bad : {u"qvpuzip:///x.zip/..%2f..%2fetc", u"qvpuzip:///x.zip%5Cy", u"qvpufile:///a/%2E%2E/b", u"qvpufile:///a/.%2e/b"})
        EXPECT_TRUE(HasEncodedSeparators(bad)) << U8(bad);
    // The query is not looked at: the same %2F is accepted after the "?".
    EXPECT_FALSE(HasEncodedSeparators(u"qvpufile:///a/b.htm?next=%2Fx"));
    // ".." climbs only as a whole segment, so "a..b" does not.
    EXPECT_TRUE(ClimbsOut(u"a\\..\\b"));
    EXPECT_TRUE(ClimbsOut(u".."));
    EXPECT_FALSE(ClimbsOut(u"a..b\\c"));
}

// In the first case "/" becomes "\", ".." takes "b" away with itself and "." disappears, which
// leaves C:\a\c\d.htm.
TEST(ArchiveUrl, NormalizePath) {
    struct Case {
        const char16_t *in, *out;
    } cases[] = {
        {u"C:/a/b/../c/./d.htm", u"C:\\a\\c\\d.htm"},
        {u"..\\x", u"..\\x"},
        {u"/tmp//site/./a.htm", u"\\tmp\\site\\a.htm"},
        {u"x/a/../b.htm", u"x\\b.htm"},
        {u"a/../b.htm", u"a\\b.htm"},  // ".." takes nothing from a path without a separator after its start
        // a "." second, or a name that begins with dots, is normalised like any other
        {u"a..b/./c.htm", u"a..b\\c.htm"},
        {u"x..//y", u"x..\\y"},
        {u"a.\\x\\..\\y.htm", u"a.\\y.htm"},
        {u"\\.cache//pages.zip/./a.htm", u"\\.cache\\pages.zip\\a.htm"},
        {u".hidden/./x", u".hidden\\x"},
        // a relative path from "." or ".." stays as it is
        {u".\\x\\.\\y", u".\\x\\.\\y"},
        {u"../a/./b", u"..\\a\\.\\b"},
        {u".", u"."},
        {u"..", u".."},
    };
    for (const Case& c : cases) {
        std::u16string p = c.in;
        NormalizePath(p);
        EXPECT_EQ(c.out, p) << U8(c.in);
    }
}

TEST(ArchiveUrl, TokensAreLeftOutOfLoggedText) {
    EXPECT_EQ(u"qvpusam:///data/a.sam/x.xml", Redacted(u"qvpusam:///data/a.sam:s3cret/x.xml"));
    EXPECT_EQ(u"\\data\\a.sam", Redacted(u"\\data\\a.sam:s3cret"));
    std::u16string sec;
    // Three changes meet here: the scheme becomes "file:", backslashes become slashes, and
    // ":s3cret" goes up to the next separator.
    ASSERT_EQ(0, SecurityUrl(u"qvpusam:///data\\a.sam:s3cret\\x.xml", sec));
    EXPECT_EQ(u"file:///data/a.sam/x.xml", sec);
    ASSERT_EQ(0, SecurityUrl(u"QVPUSAM:///data/a.sam/x.xml", sec));
    EXPECT_EQ(u"QVPUSAM:///data/a.sam/x.xml", sec);  // the prefix test ignores case, the replacement does not
    EXPECT_EQ(static_cast<long>(0x800C0011), SecurityUrl(u"http://x/", sec));
}

TEST(ArchiveUrl, CombineAndQuery) {
    std::u16string out;
    // The query of the base is dropped first, then its last name gives way to the relative
    // address.
    ASSERT_EQ(0, CombineUrl(u"qvpuzip:///ui/pages.zip/main/index.html?x=1", u"images/a.gif", out));
    EXPECT_EQ(u"qvpuzip:///ui/pages.zip/main/images/a.gif", out);
    // Only a plain relative address is combined; a rooted path, one with a scheme and an empty one
    // are refused.
    for (const char16_t* r : {u"/abs.htm", u"http:x/y", u"mailto:a", u""})
        EXPECT_EQ(static_cast<long>(0x800C0011), CombineUrl(u"qvpuzip:///a/b.htm", r, out)) << U8(r);
    // Starting from 7 shows that both the 1 and the 0 below were really written.
    uint32_t answer = 7;
    EXPECT_EQ(0, QueryInfoAnswer(13, answer));
    EXPECT_EQ(1u, answer);
    EXPECT_EQ(0, QueryInfoAnswer(8, answer));
    EXPECT_EQ(0u, answer);
    EXPECT_EQ(static_cast<long>(0x800C0013), QueryInfoAnswer(10, answer));
    EXPECT_EQ(std::u16string(u"text/html"), MimeTypeOf(u"main\\A.XHTML"));
    EXPECT_EQ(std::u16string(u"text/xml"), MimeTypeOf(u"a.xslt"));
    // The dot belongs to a folder here, and only the last name's extension gives a type.
    EXPECT_EQ(std::u16string(u""), MimeTypeOf(u"dir.htm\\image"));
    EXPECT_TRUE(IsServicesScript(u"any\\folder\\qvpbrowsercontrolservices.JS"));
}

}  // namespace
