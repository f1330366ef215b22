// The tools' list and file-name rules directly: paths split on either
// separator, names that cannot become entries, lists read as XML (markup
// kept, other documents refused) and the working files' line ends.
#include <gtest/gtest.h>

#include "TicketRequest.h"
#include "ToolLists.h"

namespace ticketcomm::tools {
namespace {

// The last separator of either kind ends the folder part, and the last dot after it splits name
// from extension: "My Chart.v2.CSV" gives "My Chart.v2" and "CSV", its case kept. A dot in a
// folder, as in dir.d/nodot, does not count. A file without a dot is expected as its own name and
// as its own extension, so neither part comes back empty.
TEST(ToolText, PathsSplitIntoFileNameAndExtension) {
    struct Case {
        std::u16string path, file, name, extension;
    } cases[] = {
        {u"C:\\charts\\My Chart.v2.CSV", u"My Chart.v2.CSV", u"My Chart.v2", u"CSV"},
        {u"/home/u/My Cam.TXT", u"My Cam.TXT", u"My Cam", u"TXT"},
        {u"/a\\b/..\\evil.txt", u"evil.txt", u"evil", u"txt"},
        {u"nodot", u"nodot", u"nodot", u"nodot"},
        {u"dir.d/nodot", u"nodot", u"nodot", u"nodot"},
    };
    for (const Case& c : cases) {
        const FileParts p = SplitPath(c.path);
        EXPECT_EQ(c.file, p.file);
        EXPECT_EQ(c.name, p.name);
        EXPECT_EQ(c.extension, p.extension);
    }
    // Refused are an empty name or stem, two dots in a row, control characters including DEL, and
    // U+FFFE, which XML 1.0 does not allow in a document.
    for (const char16_t* bad : {u"", u".txt", u"..txt", u"a..b.txt", u"a\tb.txt", u"a\nb.txt", u"a\x7f.txt", u"a\xfffe.txt"})
        EXPECT_FALSE(UsableFileName(bad));
    // Markup characters are fine in a name because WriteList escapes them, and single dots inside
    // the stem do no harm.
    for (const char16_t* good : {u"a.txt", u"My <Chart> & 'x'.csv", u"a.b.c.txt", u"\u00e9t\u00e9.txt"})
        EXPECT_TRUE(UsableFileName(good));
}

TEST(ToolText, ListsAreReadAndWrittenAsXml) {
    // The first name holds the five characters XML has predefined entities for, so the round trip
    // covers escaping and unescaping of each.
    const std::vector<Entry> entries = {{u"a<b>&\"c'", u"custom\\a<b>.csv"}, {u"chart", u"custom\\chart.csv"}};
    const std::u16string text = WriteList(entries, kCharts);
    EXPECT_EQ(u"<charts>\n\t<chart>\n\t\t<name>a&lt;b&gt;&amp;&quot;c&apos;</name>\n\t\t<file>custom\\a&lt;b&gt;.csv</file>\n"
              u"\t</chart>\n\t<chart>\n\t\t<name>chart</name>\n\t\t<file>custom\\chart.csv</file>\n\t</chart>\n</charts>\n",
              text);
    const std::vector<Entry> back = ReadList(text, kCharts);
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(entries[0].name, back[0].name);
    EXPECT_EQ(entries[0].where, back[0].where);
    EXPECT_EQ(u"chart", FindName(back, u"chart")->name);
    // Names are compared whole: "char" is a prefix of "chart" and still finds nothing.
    EXPECT_EQ(nullptr, FindName(back, u"char"));
    // The list a chart launch makes for a missing archive.
    EXPECT_TRUE(ReadList(u"<charts></charts>\n", kCharts).empty());
    // A damaged or foreign list must throw rather than read as empty, since an empty list is a
    // valid result.
    for (const char16_t* bad : {u"", u"<cameras></cameras>", u"<charts><chart>", u"\t\t<charts>\n"})
        EXPECT_THROW(ReadList(bad, kCharts), Failed);
    EXPECT_EQ(u"<preferences>\n<camera>\n\t<name>&lt;c&gt;</name>\n\t<profile>p</profile>\n</camera>\n<light>\n\t<name>l</name>\n"
              u"\t<profile>q</profile>\n</light>\n</preferences>\n",
              WritePreferences({u"<c>", u"p"}, {u"l", u"q"}));
    EXPECT_EQ(u"<c>", PreferredName(WritePreferences({u"<c>", u"p"}, {u"l", u"q"}), u"camera"));
    EXPECT_EQ(u"l", PreferredName(WritePreferences({u"<c>", u"p"}, {u"l", u"q"}), u"light"));
}

TEST(ToolText, WorkingFilesEndEachLineWithOneCarriageReturn) {
    // Traced: the run \r\r\n after "b\n" comes out as one \r\n, an empty line, and the last line
    // "c" gets no line end of its own.
    EXPECT_EQ("a\r\nb\r\n\r\nc", WorkingFileBytes(u"a\r\nb\n\r\r\nc"));
    // The output mixes two forms: U+00E9 becomes the single byte E9, while U+20AC becomes its
    // three UTF-8 bytes.
    EXPECT_EQ("\xe9\xe2\x82\xac", WorkingFileBytes(u"\u00e9\u20ac"));
}

}  // namespace
}  // namespace ticketcomm::tools
