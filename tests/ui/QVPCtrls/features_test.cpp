// The browser window's features string on its own: the pairs it yields in
// order (keys trimmed and lower-cased, values trimmed, a title's commas kept,
// a separator after a closing quote starting the next key), and the
// readings of a value as a boolean and as a number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowFeatures.h"
#include "base/strconv.h"

namespace {

std::string Pairs(std::u16string_view features) {
    std::string out;
    browser::ForEachFeature(features, [&](const std::u16string& key, const std::u16string& value) {
        out += "[" + qv::ToUtf8(key) + "=" + qv::ToUtf8(value) + "]";
    });
    return out;
}

TEST(WindowFeatures, PairsInOrder) {
    struct Case {
        const char16_t* features;
        const char* pairs;
    } cases[] = {
        {u"", ""},
        {u"::==", ""},
        {u"dialogWidth:400px; dialogHeight:300px; center:yes; resizable:no",
         "[dialogwidth=400px][dialogheight=300px][center=yes][resizable=no]"},
        {u"width = 400 , height=300", "[width=400][height=300]"},
        {u"title=Hello, World;width=300", "[title=Hello, World][width=300]"},
        {u"title=\"A\";width=300", "[title=A][;width=300]"},
        {u"id=a;id=b", "[id=a][id=b]"},
        {u"center", "[center=]"},
        {u"center;width=3", "[center;width=3]"},
        {u"::==Singleton=YES", "[singleton=YES]"},
        {u"icon=\"x.ico\"", "[icon=x.ico]"},
        {u"a=1;", "[a=1]"},
        {u"a=;b=2", "[a=b=2]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pairs, Pairs(c.features)) << qv::ToUtf8(c.features);
}

TEST(WindowFeatures, BooleansAndNumbers) {
    for (const char16_t* yes : {u"yes", u"YES", u"Yes", u"1", u"on"}) EXPECT_TRUE(browser::FeatureBool(yes)) << qv::ToUtf8(yes);
    for (const char16_t* no : {u"", u"On", u"ON", u"no", u"true", u"01", u"yess"})
        EXPECT_FALSE(browser::FeatureBool(no)) << qv::ToUtf8(no);
    EXPECT_EQ(400, browser::FeatureNumber(u"400px"));
    EXPECT_EQ(-12, browser::FeatureNumber(u" -12"));
    EXPECT_EQ(7, browser::FeatureNumber(u"+7"));
    EXPECT_EQ(0, browser::FeatureNumber(u"px"));
    EXPECT_FALSE(browser::FeatureNumber(u""));
    for (const char16_t* rel : {u"a.htm", u"sub/a.htm"}) EXPECT_TRUE(browser::IsRelativeAddress(rel));
    for (const char16_t* abs : {u"", u"/a", u"\\a", u"qvpuzip:///x.zip/a.htm", u"c:x"}) EXPECT_FALSE(browser::IsRelativeAddress(abs));
}

}  // namespace
