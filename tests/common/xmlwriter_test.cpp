// The XML writer: the text it writes for each shape of document, and the
// characters it keeps.
#include <sstream>
#include <functional>
#include "common/XMLWriter.h"
#include "qvtest.h"

namespace {

// One row: write runs against a new writer, and everything that reached the stream is compared
// with expected byte for byte.
struct Shape {
    const char* name;
    std::function<void(qv::XMLWriter&)> write;
    std::string expected;
};

TEST(XMLWriterTest, DocumentShapes) {
    const std::vector<Shape> cases = {
        {"empty element", [](qv::XMLWriter& w) { w.StartElement(u"a"); w.EndElement(); }, "<a/>"},
        {"attribute only",
         [](qv::XMLWriter& w) {
             w.StartElement(u"a");
             w.WriteAttribute(u"k", u"v\"1'<");
             w.EndElement();
         },
         "<a k=\"v&quot;1&apos;&lt;\"/>"},
        {"attribute in pieces",
         [](qv::XMLWriter& w) {
             w.StartElement(u"a");
             w.StartAttribute(u"k");
             w.WriteString(u"x");
             w.WriteString(u"&y");
             w.EndAttribute();
             // EndAttribute returns the writer to element content, so this piece lands after the
             // start tag, while the two pieces before it joined into the value x&amp;y.
             w.WriteString(u"t");
             w.EndElement();
         },
         "<a k=\"x&amp;y\">t</a>"},
        {"text pieces", [](qv::XMLWriter& w) { w.StartElement(u"a"); w.WriteString(u"A"); w.WriteString(u"&"); w.WriteString(u"B"); w.EndElement(); },
         "<a>A&amp;B</a>"},
        {"nested empty child", [](qv::XMLWriter& w) { w.StartElement(u"a"); w.StartElement(u"b"); w.EndElement(); w.EndElement(); },
         "<a><b/></a>"},
        {"text elements",
         [](qv::XMLWriter& w) {
             w.StartElement(u"r");
             w.WriteTextElement(u"e", u"");
             w.WriteTextElement(u"t", u"a<b & 'c'");
             // The last argument false turns escaping off, so <i/> arrives as markup; the call
             // above it escapes its text.
             w.WriteTextElement("u", "raw<i/>", false);
             w.EndElement();
         },
         "<r><e/><t>a&lt;b &amp; &apos;c&apos;</t><u>raw<i/></u></r>"},
        {"declaration and end of document",
         [](qv::XMLWriter& w) {
             w.WriteDeclaration();
             w.StartElement(u"a");
             w.StartElement(u"b");
             w.StartElement(u"c");
             w.WriteString(u"x");
             // Three elements are still open here; EndDocument closes c, b and a, innermost first.
             w.EndDocument();
         },
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b><c>x</c></b></a>"},
        {"empty text adds nothing", [](qv::XMLWriter& w) { w.StartElement(u"a"); w.WriteString(u""); w.EndElement(); }, "<a/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        {
            // The inner block destroys the writer before out is read, so the comparison does not
            // depend on when the writer passes its text on.
            qv::XMLWriter w(out);
            c.write(w);
            EXPECT_TRUE(w.ok());
        }
        EXPECT_EQ(c.expected, out.str());
    }
}

struct Chars {
    const char* name;
    std::string utf8;
    std::string kept;
};

TEST(XMLWriterTest, Utf8IsCheckedInFull) {
    // Rejected bytes are dropped without a replacement character. "a\xC3" and "Az" are separate
    // literals because a hex escape would otherwise take the A as another digit. The controls row
    // passes its length of 10, since a NUL inside would end a plain literal early.
    const std::vector<Chars> cases = {
        {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three-byte U+4E2D", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"four-byte U+1F5A8", "p\xF0\x9F\x96\xA8q", "p\xF0\x9F\x96\xA8q"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80z", "az"},
        {"two-byte lead with a plain second byte", "a\xC3" "Az", "aAz"},
        {"lead at the end", "ab\xC3", "ab"},
        {"overlong slash", "a\xC0\xAF\xE0\x80\xAFz", "az"},
        {"surrogate U+D800", "a\xED\xA0\x80z", "az"},
        {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE\xEF\xBF\xBFz", "az"},
        {"lone continuation", "a\x80\xBFz", "az"},
        {"cut four-byte sequence", "a\xF0\x9F\x96", "a"},
        {"controls", std::string("a\x01\tb\nc\rd\0e", 10), "a\tb\nc\rde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit view picks the UTF-8 overload and carries the length, so an embedded NUL is
        // examined like other bytes.
        EXPECT_EQ(c.kept, qv::XmlUtf8(std::string_view(c.utf8)));
        std::ostringstream out;
        {
            qv::XMLWriter w(out);
            w.WriteTextElement("v", c.utf8);
        }
        // The writer has to apply the same filter as XmlUtf8. Tab, line feed and carriage return
        // come out as they are, not as character references.
        EXPECT_EQ(c.kept.empty() ? "<v/>" : "<v>" + c.kept + "</v>", out.str());
    }
    // From UTF-16: a surrogate pair is one four-byte sequence; a lone
    // surrogate, U+FFFF and a control character vanish.
    EXPECT_EQ("\xF0\x9F\x96\xA8|\xE4\xB8\xAD|", qv::XmlUtf8(std::u16string_view(u"\U0001F5A8|\u4E2D|\xD800\xFFFF\x01")));
}

TEST(XMLWriterTest, AFailingStreamIsReported) {
    std::ostringstream out;
    // The stream is bad before the writer exists, so nothing written to it can succeed.
    out.setstate(std::ios::badbit);
    qv::XMLWriter w(out);
    w.StartElement(u"a");
    w.WriteString(std::u16string(20000, u'x'));
    w.EndDocument();
    // ok() is asked while the writer is still alive, so the failure has to show by the end of
    // EndDocument.
    EXPECT_FALSE(w.ok());
    std::ostringstream fine;
    qv::XMLWriter unbalanced(fine);
    // The stream is fine here and no element is open: ok() also turns false on a call out of
    // order.
    unbalanced.EndElement();
    EXPECT_FALSE(unbalanced.ok());
}

}  // namespace
