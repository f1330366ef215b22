// The ticket (RADIZ.XMLDataUnion): forms and conversions, option bits, the
// hash, file ids, loading and saving.
#include <sys/stat.h>

#include <fstream>

#include "TicketErrors.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

// Shorthands over the ticket's getters. Type and Dom are used throughout to follow which form the
// ticket holds at a given moment.
class Ticket : public TicketTest {
protected:
    ULONG Type(IXMLDataUnion* t) {
        // 99 is not a ticket type, so a get_type that writes nothing shows up as a mismatch
        // instead of passing for type 0.
        ULONG v = 99;
        t->get_type(&v);
        return v;
    }
    std::string Path(const std::string& name) { return root() + "/" + name; }
    std::u16string WPath(const std::string& name) { return W(Path(name)); }
    // Asking for the DOM is more than a read: a ticket holding text turns into one holding a DOM
    // (type 2 becomes 3), and text that does not parse is lost. Null comes back both when
    // get_xmldom fails and when its object has no IXMLDOMDocument2; hr tells the two apart.
    qv::ComPtr<IXMLDOMDocument2> Dom(IXMLDataUnion* t, HRESULT* hr = nullptr) {
        qv::ComPtr<IUnknown> unk;
        HRESULT r = t->get_xmldom(unk.put());
        if (hr) *hr = r;
        qv::ComPtr<IXMLDOMDocument2> d;
        if (unk) unk->QueryInterface(IID_IXMLDOMDocument2, d.put_void());
        return d;
    }
    std::u16string NodeXml(IXMLDOMNode* n) {
        Bstr b;
        n->get_xml(b.put());
        return b.str();
    }
    // Makes raw bytes readable in a failure message: the byte C3 gives "C3". The loop variable
    // must be unsigned, since a negative char shifted right would index before the digit table.
    std::string Hex(const std::string& bytes) {
        static const char* d = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : bytes) { out += d[c >> 4]; out += d[c & 15]; }
        return out;
    }
};

TEST_F(Ticket, NewTicketIsEmpty) {
    auto t = NewTicket();
    ASSERT_TRUE(t);
    // Starts non-zero, so the expected 0 must have been written by get_options.
    ULONG opts = 7;
    EXPECT_EQ(0u, Type(t.get()));
    EXPECT_EQ(S_OK, t->get_options(&opts));
    EXPECT_EQ(0u, opts);
    Bstr xml, hash;
    EXPECT_EQ(S_OK, t->get_xml(xml.put()));
    EXPECT_EQ(u"", xml.str());
    EXPECT_EQ(S_OK, t->get_hash(hash.put()));
    // This is the SHA-1 digest of zero bytes: an empty ticket has a hash like others do, not an
    // error.
    EXPECT_EQ(u"DA 39 A3 EE 5E 6B 4B 0D 32 55 BF EF 95 60 18 90 AF D8 07 09", hash.str());
    // A new empty DOM is handed out, but the ticket stays uninitialized.
    HRESULT hr;
    auto dom = Dom(t.get(), &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(dom);
    EXPECT_EQ(0u, Type(t.get()));
}

TEST_F(Ticket, TypeConversions) {
    auto t = NewTicket();
    EXPECT_EQ(S_OK, t->put_xml(Bstr(u"<a><b>1</b></a>")));
    // The type numbers used in these tests: 0 is an empty ticket, 1 one with just a file id, 2
    // text and 3 a DOM. 4 is put as a request to save and never read back.
    EXPECT_EQ(2u, Type(t.get()));
    auto dom = Dom(t.get());
    ASSERT_TRUE(dom);
    EXPECT_EQ(3u, Type(t.get()));
    qv::ComPtr<IXMLDOMNode> b;
    dom->selectSingleNode(Bstr(u"/a/b"), b.put());
    ASSERT_TRUE(b);
    // The edit goes through a node of the DOM handed out, and the ticket must see it. That holds
    // only while the ticket shares this document instead of giving out a copy.
    EXPECT_EQ(S_OK, b->put_text(Bstr(u"2")));
    // The text of a DOM-held ticket comes from the DOM.
    EXPECT_EQ(u"<a><b>2</b></a>", Xml(t.get()).substr(Xml(t.get()).find(u"<a>"), 15));
    // Going from DOM back to text writes the DOM out, so the edited 2 has to survive and not the 1
    // first put in.
    EXPECT_EQ(S_OK, t->put_type(2));
    EXPECT_EQ(2u, Type(t.get()));
    EXPECT_NE(std::u16string::npos, Xml(t.get()).find(u"<b>2</b>"));
    // Values above 4 are refused and change nothing; the current value does nothing.
    EXPECT_EQ(XMLTICKET_E_INVALIDTYPE, t->put_type(5));
    EXPECT_EQ(2u, Type(t.get()));
    EXPECT_EQ(S_OK, t->put_type(2));
    // Type 1 saves first: without a file id it fails and keeps the text.
    EXPECT_EQ(XMLTICKET_E_INVALIDFILEID, t->put_type(1));
    EXPECT_EQ(2u, Type(t.get()));
    EXPECT_EQ(S_OK, t->put_xmlfileid(Bstr(WPath("t1.xml"))));
    EXPECT_EQ(S_OK, t->put_type(1));
    EXPECT_EQ(1u, Type(t.get()));
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Path("t1.xml")).find("<b>2</b>"));
    // Reading the text loads it again from the file.
    EXPECT_NE(std::u16string::npos, Xml(t.get()).find(u"<b>2</b>"));
    EXPECT_EQ(2u, Type(t.get()));
    // Type 0 clears file id and options; empty xml keeps them.
    t->put_options(XMLOPT_NOCACHE);
    EXPECT_EQ(S_OK, t->put_xml(Bstr(u"")));
    EXPECT_EQ(0u, Type(t.get()));
    Bstr id;
    t->get_xmlfileid(id.put());
    EXPECT_EQ(WPath("t1.xml"), id.str());
    t->put_xml(Bstr(u"<again/>"));
    EXPECT_EQ(S_OK, t->put_type(0));
    t->get_xmlfileid(id.put());
    // The non-zero start makes sure that the 0 below comes from the ticket.
    ULONG opts = 1;
    t->get_options(&opts);
    EXPECT_EQ(u"", id.str());
    EXPECT_EQ(0u, opts);
}

TEST_F(Ticket, TextThatIsNotXml) {
    auto t = NewTicket();
    // An empty ticket takes text without parsing it, so the put succeeds and the type is 2. The
    // error appears only when the DOM is asked for.
    EXPECT_EQ(S_OK, t->put_xml(Bstr(u"not <xml")));
    EXPECT_EQ(2u, Type(t.get()));
    // Without a file behind it, a failed DOM load leaves the ticket empty.
    HRESULT hr;
    EXPECT_FALSE(Dom(t.get(), &hr));
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(0u, Type(t.get()));
    // The failed load left neither text nor a file id. The conversion therefore reports the
    // missing id and not bad XML.
    EXPECT_EQ(XMLTICKET_E_INVALIDFILEID, t->put_type(3));

    auto d = NewTicket();
    d->put_xml(Bstr(u"<r/>"));
    ASSERT_TRUE(Dom(d.get()));
    // A ticket that already holds a DOM parses new text at once, so here the put itself reports
    // the error. The text is kept all the same and the type drops from 3 to 2.
    EXPECT_EQ(XMLTICKET_E_INVALIDXML, d->put_xml(Bstr(u"  <broken")));
    EXPECT_EQ(2u, Type(d.get()));
    EXPECT_EQ(u"  <broken", Xml(d.get()));
    // Leading blank lines before the declaration parse.
    auto e = NewTicket();
    e->put_xml(Bstr(u"\r\n\n  <?xml version='1.0'?><r/>"));
    EXPECT_TRUE(Dom(e.get()));
}

// A document whose entity references expand past the parser's limit is not
// XML the ticket can hold as a DOM.
TEST_F(Ticket, EntityExpansionPastTheLimitDoesNotLoad) {
    // One entity of 10,000 characters referenced 1,100 times expands to 11,000,000 characters, out
    // of a source of only about 13,300. The document is well formed, so its expanded size is the
    // reason for the refusal.
    std::u16string bomb = u"<!DOCTYPE r [<!ENTITY e \"" + std::u16string(10000, u'x') + u"\">]><r>";
    for (int i = 0; i < 1100; ++i) bomb += u"&e;";
    bomb += u"</r>";
    auto t = NewTicket();
    EXPECT_EQ(S_OK, t->put_xml(Bstr(bomb)));
    HRESULT hr;
    EXPECT_FALSE(Dom(t.get(), &hr));
    EXPECT_EQ(E_FAIL, hr);

    // The second ticket first gets a DOM, because only then does put_xml parse at once. The same
    // text that an empty ticket stored with S_OK is now refused by the put.
    auto d = NewTicket();
    d->put_xml(Bstr(u"<r/>"));
    ASSERT_TRUE(Dom(d.get()));
    EXPECT_EQ(XMLTICKET_E_INVALIDXML, d->put_xml(Bstr(bomb)));
}

TEST_F(Ticket, HashIsSha1OfUtf16le) {
    // The sample mixes characters of two, three and four UTF-8 bytes. The last becomes a surrogate
    // pair in UTF-16, so a hash taken over UTF-8 bytes or over code points would differ.
    const std::string text = "<t a='\xC3\xA9t\xC3\xA9'>\xE2\x82\xAC \xF0\x9F\x98\x80</t>";
    auto t = NewTicket();
    t->put_xml(Bstr(W(text)));
    Bstr hash;
    ASSERT_EQ(S_OK, t->get_hash(hash.put()));
    ASSERT_TRUE(qv::test::WriteFile(Path("h.txt"), text));
    // Naming the byte order in UTF-16LE keeps iconv from writing a byte order mark, which would
    // change the digest. sha1sum prints 40 hex digits first and then a name, so only the first 40
    // characters are used.
    std::string sum = Shell("iconv -f UTF-8 -t UTF-16LE " + Sh(Path("h.txt")) + " | sha1sum");
    ASSERT_GE(sum.size(), 40u);
    std::string expected;
    // Regroups the digest into the ticket's form: "da39a3" becomes "DA 39 A3". Twenty pairs and 19
    // spaces make the 59 characters checked below.
    for (int i = 0; i < 20; ++i) {
        if (i) expected += ' ';
        expected += static_cast<char>(toupper(sum[2 * i]));
        expected += static_cast<char>(toupper(sum[2 * i + 1]));
    }
    EXPECT_EQ(59u, hash.str().size());
    EXPECT_EQ(expected, hash.utf8());
}

TEST_F(Ticket, RelativeAndOtherFileIds) {
    // Relative ids resolve against the folder of the running program, not the current directory,
    // so the expected values are built from the test's own path.
    char16_t exe[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
    std::u16string folder(exe, n);
    // Cuts after the last separator and keeps it: "/x/bin/tests" becomes "/x/bin/", ready for a
    // relative name to be appended.
    folder.resize(folder.find_last_of(u"\\/") + 1);
    // Only the first three ids are relative. A colon after a slash, as in data/a:b.xml, is part of
    // a file name, while grp: ahead of the first slash leaves the id as given. So do a drive, a
    // leading separator and a plain number.
    struct Case { const char16_t* given; std::u16string expected; } cases[] = {
        {u"data\\a.xml", folder + u"data\\a.xml"},
        {u"data/a.xml", folder + u"data/a.xml"},
        {u"data/a:b.xml", folder + u"data/a:b.xml"},
        {u"grp:sub/x", u"grp:sub/x"},
        {u"C:\\a.xml", u"C:\\a.xml"},
        {u"\\a.xml", u"\\a.xml"},
        {u"/abs/a.xml", u"/abs/a.xml"},
        {u"1234", u"1234"},
    };
    for (const Case& c : cases) {
        auto t = NewTicket();
        EXPECT_EQ(S_OK, t->put_xmlfileid(Bstr(c.given)));
        Bstr id;
        t->get_xmlfileid(id.put());
        EXPECT_EQ(c.expected, id.str()) << U8(c.given);
        EXPECT_EQ(1u, Type(t.get()));
    }
    auto e = NewTicket();
    // Even an empty id moves the ticket to type 1; the type follows the call, not the content.
    e->put_xmlfileid(Bstr(u""));
    EXPECT_EQ(1u, Type(e.get()));
}

TEST_F(Ticket, LoadsFilesInEveryEncoding) {
    // The UTF-16 samples contain zero bytes, so their length is passed explicitly; without it the
    // string would end at the first zero. Two bytes of mark and eight characters of two bytes make
    // 18.
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"bom8.xml", "\xEF\xBB\xBF<r>\xC3\xA9</r>"},
        {"plain8.xml", "<r>\xC3\xA9</r>"},
        {"le16.xml", std::string("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 18)},
        {"be16.xml", std::string("\xFE\xFF\0<\0r\0>\0\xE9\0<\0/\0r\0>", 18)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qv::test::WriteFile(Path(c.name), c.bytes));
        auto t = NewTicket();
        // Bypasses the document cache, so this covers the ticket's own reading of the file.
        t->put_options(XMLOPT_NOCACHE);
        t->put_xmlfileid(Bstr(WPath(c.name)));
        EXPECT_EQ(u"<r>\u00E9</r>", Xml(t.get())) << c.name;
        EXPECT_EQ(2u, Type(t.get()));
        EXPECT_TRUE(Dom(t.get())) << c.name;
    }
    // A missing file: the DOM load fails with the file-id code and keeps the id.
    auto m = NewTicket();
    m->put_xmlfileid(Bstr(WPath("missing.xml")));
    EXPECT_EQ(XMLTICKET_E_INVALIDFILEID, m->put_type(3));
    // The type falls from 1 to 0 although the id survives, so type 0 does not mean that the id is
    // empty.
    EXPECT_EQ(0u, Type(m.get()));
    Bstr id;
    m->get_xmlfileid(id.put());
    EXPECT_EQ(WPath("missing.xml"), id.str());
    // A file that does not parse.
    ASSERT_TRUE(qv::test::WriteFile(Path("bad.xml"), "<r>"));
    auto b = NewTicket();
    b->put_xmlfileid(Bstr(WPath("bad.xml")));
    // A file that exists but does not parse has a code of its own, so a caller can tell it from a
    // missing file.
    EXPECT_EQ(XMLTICKET_E_INVALIDXML, b->put_type(3));
}

TEST_F(Ticket, MalformedBytesAreSkippedAsTheDecoderStreamDoes) {
    // Just the malformed bytes go, never the valid character after them. E9 announces a three-byte
    // character, but "<" follows: E9 is dropped and "<" still opens the end tag. E2 82 lacks its
    // third byte, so both are dropped.
    struct Case { const char* bytes; const char16_t* text; } cases[] = {
        {"<r>caf\xE9</r>", u"<r>caf</r>"},   // a Latin-1 byte in UTF-8 text
        {"<r>\x80x\xBF</r>", u"<r>x</r>"},  // continuation bytes where a character starts
        {"<r>\xC3\xA9\xE2\x82</r>", u"<r>\u00E9</r>"},
        {"<r/>\xC3", u"<r/>"},               // cut off by the end
    };
    // Runs on through both loops and gives the eight combinations the names m0.xml to m7.xml, so a
    // document cached for one cannot answer for another.
    int i = 0;
    for (const Case& c : cases) {
        // Once through the cache and once past it: both routes have to decode alike.
        for (ULONG opts : {ULONG(0), ULONG(XMLOPT_NOCACHE)}) {
            std::string name = "m" + std::to_string(i++) + ".xml";
            ASSERT_TRUE(qv::test::WriteFile(Path(name), c.bytes));
            auto t = NewTicket();
            t->put_options(opts);
            t->put_xmlfileid(Bstr(WPath(name)));
            EXPECT_EQ(std::u16string(c.text), Xml(t.get())) << c.bytes;
            // The same text and hash as the text given directly.
            auto given = NewTicket();
            given->put_xml(Bstr(c.text));
            Bstr h1, h2;
            t->get_hash(h1.put());
            given->get_hash(h2.put());
            EXPECT_EQ(h2.str(), h1.str()) << c.bytes;
        }
    }
}

TEST_F(Ticket, SavesInTheDeclaredForm) {
    // The encoding in the declaration decides the form. The third text mentions utf-16 in its
    // content only and must still be saved as UTF-8, which a search through the whole text would
    // get wrong.
    struct Case { const char16_t* text; bool utf16; } cases[] = {
        {u"<?xml version='1.0' encoding='UTF-16'?><a>\u00E9</a>", true},
        {u"<?xml version='1.0'?><a>\u00E9</a>", false},
        {u"<?xml version='1.0'?><a>utf-16</a>", false},
    };
    for (ULONG opts : {ULONG(0), ULONG(XMLOPT_NOCACHE)}) {
        int i = 0;
        for (const Case& c : cases) {
            std::string name = "s" + std::to_string(opts) + "_" + std::to_string(i++) + ".xml";
            auto t = NewTicket();
            t->put_options(opts);
            t->put_xml(Bstr(c.text));
            // Giving the id after the text leaves the text in place. Here the id names the target
            // of the save, not a source to load.
            t->put_xmlfileid(Bstr(WPath(name)));
            ASSERT_EQ(S_OK, t->put_type(4)) << name;
            // Type 4 is a command and not a state: after the save the ticket holds its text as
            // before.
            EXPECT_EQ(2u, Type(t.get()));
            std::string bytes = qv::test::ReadFile(Path(name));
            std::u16string text(c.text);
            std::string expected;
            if (c.utf16) {
                expected = "\xFF\xFE";
                // Low byte first, after the FF FE mark: U+00E9 is written as E9 00.
                for (char16_t ch : text) { expected += static_cast<char>(ch & 0xFF); expected += static_cast<char>(ch >> 8); }
            } else {
                expected = qv::ToUtf8(text);
            }
            EXPECT_EQ(Hex(expected), Hex(bytes)) << name;
        }
    }
}

TEST_F(Ticket, PathsWithColonsNameTheirFile) {
    ASSERT_EQ(0, mkdir(Path("a:b").c_str(), 0755));
    auto cache = NewCache();
    ASSERT_TRUE(cache);
    int n = 0;
    // The colon stands once in a folder name and once in the file name. Both paths must reach the
    // disk, although a colon in an id can also set off a cache group.
    for (const std::string& path : {Path("a:b/t.xml"), Path("f:1.xml")}) {
        for (bool accessor : {false, true}) {
            // The counter makes the four texts differ. Two saves go to each path, so a second save
            // that did nothing, or a stale copy read back, would show the earlier number.
            std::u16string text = u"<saved>" + W(std::to_string(++n)) + u"</saved>";
            if (accessor) {
                auto acc = NewAccessor();
                ASSERT_EQ(S_OK, acc->LoadXML(Bstr(text)));
                ASSERT_EQ(S_OK, acc->SaveXML(Bstr(W(path)), nullptr)) << path;
            } else {
                auto t = NewTicket();
                t->put_xml(Bstr(text));
                t->put_xmlfileid(Bstr(W(path)));
                ASSERT_EQ(S_OK, t->put_type(4)) << path;
            }
            EXPECT_NE(std::string::npos, qv::test::ReadFile(path).find(U8(text))) << path << " accessor " << accessor;
            auto back = NewTicket();
            back->put_xmlfileid(Bstr(W(path)));
            EXPECT_NE(std::u16string::npos, Xml(back.get()).find(text)) << path;
        }
    }
    // Nothing went into a cache group.
    Bstr list;
    ASSERT_EQ(S_OK, cache->get_cachedDocumentList(list.put()));
    EXPECT_EQ(std::string::npos, list.utf8().find("XMLCacheGroup")) << list.utf8();
}

TEST_F(Ticket, ReadonlyAndAutosave) {
    ASSERT_TRUE(qv::test::WriteFile(Path("ro.xml"), "<old/>"));
    {
        auto t = NewTicket();
        t->put_xmlfileid(Bstr(WPath("ro.xml")));
        // Readonly wins over autosave: the explicit save is refused, and the release at the end of
        // the block must not write either. The file is compared after the block for that reason.
        t->put_options(XMLOPT_READONLY | XMLOPT_AUTOSAVE);
        t->put_xml(Bstr(u"<new/>"));
        EXPECT_EQ(XMLTICKET_E_READONLY, t->put_type(4));
    }
    EXPECT_EQ("<old/>", qv::test::ReadFile(Path("ro.xml")));
    {
        auto t = NewTicket();
        t->put_xmlfileid(Bstr(WPath("auto.xml")));
        // Autosave writes when the ticket is released, so the inner block has to end before the
        // file is read.
        t->put_options(XMLOPT_AUTOSAVE);
        t->put_xml(Bstr(u"<saved/>"));
    }
    EXPECT_EQ("<saved/>", qv::test::ReadFile(Path("auto.xml")));
    {
        // A DOM-held ticket saves its DOM.
        auto t = NewTicket();
        t->put_xmlfileid(Bstr(WPath("autodom.xml")));
        t->put_options(XMLOPT_AUTOSAVE);
        t->put_xml(Bstr(u"<d/>"));
        auto dom = Dom(t.get());
        ASSERT_TRUE(dom);
        qv::ComPtr<IXMLDOMElement> root;
        dom->get_documentElement(root.put());
        // The attribute is set in the DOM alone, so finding it in the file proves that the save
        // did not use the text put in earlier. The locals go in reverse order: the DOM references
        // are dropped before the ticket, whose release then saves.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(u"1");
        root->setAttribute(Bstr(u"x"), v);
        VariantClear(&v);
    }
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Path("autodom.xml")).find("x=\"1\""));
    {
        // The counterpart without autosave: text and id are both set, yet the release writes
        // nothing and the file never comes into being.
        auto t = NewTicket();
        t->put_xml(Bstr(u"<unsaved/>"));
        t->put_xmlfileid(Bstr(WPath("noauto.xml")));
    }
    struct stat st;
    EXPECT_NE(0, stat(Path("noauto.xml").c_str(), &st));
}

TEST_F(Ticket, SchemaReferencesAreStrippedUnlessValidating) {
    const std::u16string doc =
        u"<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='urn:x b.xsd' "
        u"xsi:noNamespaceSchemaLocation=\"c.xsd\" keep='1'/>";
    auto t = NewTicket();
    t->put_xml(Bstr(doc));
    auto dom = Dom(t.get());
    ASSERT_TRUE(dom);
    std::u16string out = Xml(t.get());
    // The search leaves out the first letter on purpose: it matches schemaLocation as well as
    // noNamespaceSchemaLocation, where the S is a capital.
    EXPECT_EQ(std::u16string::npos, out.find(u"chemaLocation")) << U8(out);
    EXPECT_NE(std::u16string::npos, out.find(u"xmlns:xsi"));
    EXPECT_NE(std::u16string::npos, out.find(u"keep"));

    auto v = NewTicket();
    v->put_options(XMLOPT_VALIDATE);
    v->put_xml(Bstr(u"<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='urn:x b.xsd'/>"));
    ASSERT_TRUE(qv::test::WriteFile(Path("v.xml"), "<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='a b'/>"));
    auto f = NewTicket();
    // With the validate option the schema reference has to survive the load from the file.
    f->put_options(XMLOPT_VALIDATE);
    f->put_xmlfileid(Bstr(WPath("v.xml")));
    ASSERT_TRUE(Dom(f.get()));
    EXPECT_NE(std::u16string::npos, Xml(f.get()).find(u"schemaLocation"));
}

TEST_F(Ticket, StylesheetImportsResolveAgainstTheirFile) {
    ASSERT_TRUE(qv::test::WriteFile(Path("xsl/inc.xsl"),
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'><out>imported</out></xsl:template></xsl:stylesheet>"));
    const std::string main =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:import href='inc.xsl'/></xsl:stylesheet>";
    ASSERT_TRUE(qv::test::WriteFile(Path("xsl/main.xsl"), main));
    auto t = NewTicket();
    // The href inc.xsl is relative and the text alone has no folder to resolve it in. The file id
    // supplies that folder, so the ticket gets both.
    t->put_xmlfileid(Bstr(WPath("xsl/main.xsl")));
    t->put_xml(Bstr(W(main)));
    ASSERT_TRUE(Dom(t.get()));
    EXPECT_EQ(3u, Type(t.get()));
    // The file is gone bad, the text still parses: the text is used.
    ASSERT_TRUE(qv::test::WriteFile(Path("xsl/main.xsl"), "<broken"));
    auto u = NewTicket();
    u->put_xmlfileid(Bstr(WPath("xsl/main.xsl")));
    u->put_xml(Bstr(W(main)));
    EXPECT_TRUE(Dom(u.get()));
}

TEST_F(Ticket, LoadsGoThroughTheCacheUnlessNocache) {
    ASSERT_TRUE(qv::test::WriteFile(Path("c.xml"), "<c>1</c>"));
    auto cache = NewCache();
    ASSERT_TRUE(cache);
    // Each option value gets a file of its own; otherwise the entry made by the first pass would
    // be found in the second, which expects none.
    for (ULONG opts : {ULONG(0), ULONG(XMLOPT_NOCACHE)}) {
        std::string name = "c" + std::to_string(opts) + ".xml";
        ASSERT_TRUE(qv::test::WriteFile(Path(name), "<c>1</c>"));
        auto t = NewTicket();
        t->put_options(opts);
        t->put_xmlfileid(Bstr(WPath(name)));
        // Reading the text is what triggers the load. Setting the id alone would leave nothing for
        // the cache to report.
        EXPECT_EQ(u"<c>1</c>", Xml(t.get()));
        Bstr info;
        HRESULT hr = cache->GetCachedDocumentInfo(Bstr(WPath(name)), info.put());
        if (opts & XMLOPT_NOCACHE) {
            EXPECT_EQ(E_FAIL, hr);
        } else {
            ASSERT_EQ(S_OK, hr);
            // Referenced in place: the file is the id, and it never expires.
            EXPECT_NE(std::string::npos, info.utf8().find("expiration=\"0\"")) << info.utf8();
            // The second load is served from the cache.
            auto again = NewTicket();
            again->put_xmlfileid(Bstr(WPath(name)));
            EXPECT_EQ(u"<c>1</c>", Xml(again.get()));
        }
    }
}

TEST_F(Ticket, XmldomOfSomethingElse) {
    auto t = NewTicket();
    auto other = NewTicket();
    qv::ComPtr<IUnknown> unk;
    other->QueryInterface(IID_IUnknown, unk.put_void());
    // The object passed is another ticket, not a DOM document, and is still accepted. A usable DOM
    // must be handed out afterwards, and null is accepted too.
    EXPECT_EQ(S_OK, t->put_xmldom(unk.get()));
    t->put_type(3);
    auto dom = Dom(t.get());
    EXPECT_TRUE(dom);
    EXPECT_EQ(S_OK, t->put_xmldom(nullptr));
}

TEST_F(Ticket, ScriptsReachTheTicketThroughDispatch) {
    auto t = NewTicket();
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, t->QueryInterface(IID_IDispatch, d.put_void()));
    // GetIDsOfNames takes non-const name pointers but only reads them, hence the cast.
    LPOLESTR name = const_cast<LPOLESTR>(u"xml");
    DISPID id = -1;
    ASSERT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    // The number is part of the interface: a client that stores it instead of looking up the name
    // would break if it changed.
    EXPECT_EQ(2, id);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(u"<d/>");
    // A property put through Invoke must pass its value as a named argument with this id. That is
    // why params counts one argument and one named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    EXPECT_EQ(S_OK, d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    // Invoke does not take over its arguments, so the caller frees the BSTR.
    VariantClear(&arg);
    EXPECT_EQ(u"<d/>", Xml(t.get()));
}

}  // namespace
