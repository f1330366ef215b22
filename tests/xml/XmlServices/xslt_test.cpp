// XSLT through transformNode, transformNodeToObject and the template/processor
// pair; xsltproc is the outside oracle.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "xmltest.h"

using namespace xt;
using qv::ComPtr;

namespace {

std::string Shell(const std::string& cmd, int* status = nullptr) { return qv::test::RunCommand(cmd, status); }

// The text after a leading XML declaration.
std::string Body(const std::string& s) {
    // Text output has no declaration and goes back unchanged.
    if (s.compare(0, 5, "<?xml") != 0) return s;
    size_t e = s.find("?>");
    std::string rest = s.substr(e + 2);
    // Drops one newline after the declaration, so two results that differ only in that newline
    // compare equal; any further newline stays part of the body.
    if (!rest.empty() && rest[0] == '\n') rest = rest.substr(1);
    return rest;
}

// The ids stand in the order 3, 1, 2 so that sorting shows, only order 3 carries p:prio, and the
// items include an escaped ampersand and a non-ASCII letter. For "sorted text" the result is
// 1:paper & roll=20;2:étiquette=10;3:ink=4;17, where 17 is the sum 2 + 10 + 5.
const char16_t kSource[] =
    u"<?xml version=\"1.0\"?><orders xmlns:p=\"urn:p\"><order id=\"3\" p:prio=\"high\"><item>ink</item><qty>2</qty></order>"
    u"<order id=\"1\"><item>paper &amp; roll</item><qty>10</qty></order><order id=\"2\"><item>\u00e9tiquette</item><qty>5</qty></order></orders>";

// One stylesheet to compare with xsltproc; the name only labels failure messages.
struct SheetCase {
    const char* name;
    const char16_t* sheet;
};

// TemplateAndProcessor picks the third entry by index 2, so new cases belong at the end.
const SheetCase kSheets[] = {
    {"identity",
     u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     u"<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy></xsl:template></xsl:stylesheet>"},
    {"sorted text",
     u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"text\"/>"
     u"<xsl:template match=\"/\"><xsl:for-each select=\"//order\"><xsl:sort select=\"@id\" data-type=\"number\"/>"
     u"<xsl:value-of select=\"@id\"/>:<xsl:value-of select=\"item\"/>=<xsl:value-of select=\"qty * 2\"/>;</xsl:for-each>"
     u"<xsl:value-of select=\"sum(//qty)\"/></xsl:template></xsl:stylesheet>"},
    {"new elements and namespaces",
     u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:p=\"urn:p\" xmlns:s=\"urn:summary\" exclude-result-prefixes=\"p\">"
     u"<xsl:output method=\"xml\" indent=\"no\"/><xsl:template match=\"/orders\"><s:summary count=\"{count(order)}\">"
     u"<xsl:apply-templates select=\"order[@p:prio]\"/></s:summary></xsl:template>"
     u"<xsl:template match=\"order\"><s:urgent ref=\"{@id}\"><xsl:value-of select=\"item\"/></s:urgent></xsl:template></xsl:stylesheet>"},
};

}  // namespace

class XsltTest : public XmlTest {
protected:
    // Runs sheet over src and returns the text. The HRESULT must equal expect exactly, so a caller
    // that wants a failure passes E_FAIL; a mismatch is recorded and the test goes on. The sheet
    // may be a document or its root element.
    std::u16string Transform(IXMLDOMNode* src, IXMLDOMNode* sheet, HRESULT expect = S_OK) {
        Bstr out;
        EXPECT_EQ(src->transformNode(sheet, out.put()), expect);
        return out.str();
    }
};

TEST_F(XsltTest, SameResultAsXsltproc) {
    auto src = Load(kSource);
    std::string srcPath = root() + "/src.xml";
    // xsltproc reads its input from disk, so the source and each stylesheet are saved from the
    // same DOM objects that transformNode uses.
    ASSERT_EQ(src->save(Var(Bstr(qv::ToUtf16(srcPath)))), S_OK);
    for (const auto& c : kSheets) {
        auto sheet = Load(c.sheet);
        // Each round overwrites the same file, so the save must come before xsltproc runs.
        std::string sheetPath = root() + "/sheet.xsl";
        ASSERT_EQ(sheet->save(Var(Bstr(qv::ToUtf16(sheetPath)))), S_OK);
        // Starts as a failure value, so a status that is never filled in cannot pass the check
        // below.
        int st = -1;
        std::string expected = Shell("xsltproc '" + sheetPath + "' '" + srcPath + "'", &st);
        ASSERT_EQ(st, 0) << c.name;
        std::string ours = U8(Transform(src.get(), sheet.get()));
        // Only the bodies are compared, because the two declarations may name different encodings.
        EXPECT_EQ(Body(ours), Body(expected)) << c.name;
        // The returned string is UTF-16 and its declaration has to say so; 39 is the length of
        // that declaration. Where xsltproc writes none, as for text output, ours must have none
        // either.
        if (expected.compare(0, 5, "<?xml") == 0) EXPECT_EQ(ours.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>") << c.name;
        else EXPECT_NE(ours.compare(0, 5, "<?xml"), 0) << c.name;
    }
}

TEST_F(XsltTest, ConditionsOnANodeAndOnTheDocument) {
    auto d = Load(u"<WorkflowSynthesizer xmlns:xdm=\"urn:xdm\"><xdm:Device state=\"ready\"><Level>40</Level></xdm:Device><Other/></WorkflowSynthesizer>");
    // Selecting by position avoids having to bind the xdm prefix for the selection.
    auto dev = One(d.get(), u"/*/*[1]");
    ASSERT_TRUE(dev);
    // Builds a text stylesheet with one template that prints expr. Both arguments are pasted into
    // double-quoted attributes, so they may hold single quotes only, and escapes in them are
    // decoded by the XML parser before XPath sees them.
    auto sheet = [&](const char16_t* match, const char16_t* expr) {
        auto s = NewDoc();
        s->put_preserveWhiteSpace(VARIANT_TRUE);
        std::u16string t = u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:xdm='urn:xdm' >"
                           u"<xsl:output method=\"text\"/><xsl:template match=\"";
        t += match;
        t += u"\"><xsl:value-of select=\"";
        t += expr;
        t += u"\"/></xsl:template></xsl:stylesheet>";
        VARIANT_BOOL ok;
        EXPECT_EQ(s->loadXML(Bstr(t), &ok), S_OK);
        return s;
    };
    // A node: the node itself is the context of the "*" template.
    EXPECT_EQ(U8(Transform(dev.get(), sheet(u"*", u"@state = 'ready' and Level &gt; 30").get())), "true");
    EXPECT_EQ(U8(Transform(dev.get(), sheet(u"*", u"name()").get())), "xdm:Device");
    // Transformed as a document of its own: the node has no siblings there.
    EXPECT_EQ(U8(Transform(dev.get(), sheet(u"*", u"count(../*)").get())), "1");
    // The document: the root rule.
    EXPECT_EQ(U8(Transform(d.get(), sheet(u"/", u"count(//xdm:Device) = 1").get())), "true");
    // The text 40 becomes a number for the addition, and 42 is printed without a decimal part.
    EXPECT_EQ(U8(Transform(d.get(), sheet(u"/", u"/WorkflowSynthesizer/xdm:Device/Level + 2").get())), "42");
    // An element of the document as the stylesheet.
    auto s = sheet(u"/", u"'as element'");
    ComPtr<IXMLDOMElement> se;
    s->get_documentElement(se.put());
    EXPECT_EQ(U8(Transform(d.get(), se.get())), "as element");
    // An invalid expression fails the call with error info.
    Transform(dev.get(), sheet(u"*", u"@state = = 'x'").get(), E_FAIL);
    // Read directly after the failing call, while its error object is still the thread's current
    // one. S_OK means there was an object; S_FALSE would mean the failure left no details.
    ComPtr<IErrorInfo> ei;
    EXPECT_EQ(GetErrorInfo(0, ei.put()), S_OK);
    // A stylesheet that is not one.
    Transform(d.get(), Load(u"<notxsl/>").get(), E_FAIL);
}

TEST_F(XsltTest, DocumentEmptyRefersToTheStylesheet) {
    auto d = Load(u"<r><k>b</k></r>");
    // The map is a top-level element in a foreign namespace, which XSLT allows as data that the
    // processor passes over.
    auto s = Load(
        u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:m=\"urn:map\">"
        u"<xsl:output method=\"text\"/><m:map><m:e k=\"a\">alpha</m:e><m:e k=\"b\">beta</m:e></m:map>"
        u"<xsl:template match=\"/\"><xsl:variable name=\"k\" select=\"r/k\"/>"
        u"<xsl:value-of select=\"document('')/xsl:stylesheet/m:map/m:e[@k=$k]\"/></xsl:template></xsl:stylesheet>");
    // The variable k is "b" from the source, which selects the second map entry. Had document('')
    // led to the source document, the path would match nothing and the result would be empty.
    EXPECT_EQ(U8(Transform(d.get(), s.get())), "beta");
}

TEST_F(XsltTest, EntityMacrosFlattenThroughTheCopyStylesheet) {
    auto d = NewDoc();
    // The DOCTYPE declares an entity but no elements, so the document cannot be valid against it.
    // Validation has to be off before loadXML, which is why Load is not used here.
    d->put_validateOnParse(VARIANT_FALSE);
    VARIANT_BOOL ok;
    ASSERT_EQ(d->loadXML(Bstr(u"<!DOCTYPE s [<!ENTITY ROOTDIR \"C:\\Root\">]><s xmlns:dispatcher=\"urn:corvanne-vandu:xmldispatcher\">"
                              u"<!--c--><dispatcher:Dep file=\"&ROOTDIR;\\a.xml\">&ROOTDIR;</dispatcher:Dep></s>"), &ok), S_OK);
    // The copy is rebuilt with xsl:element and xsl:attribute, whose prefixed names resolve through
    // the namespaces declared in the stylesheet, so dispatcher must be declared here as well. No
    // template matches comments, and the built-in rule for them outputs nothing.
    auto s = Load(
        u"<?xml version='1.0' encoding='UTF-8'?><xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        u"xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher' version='1.0'><xsl:output method='xml' indent='yes' encoding='UTF-8'/>"
        u"<xsl:template match='/'><xsl:apply-templates/></xsl:template>"
        u"<xsl:template match='*'><xsl:element name='{name(.)}'><xsl:for-each select='@*'><xsl:attribute name='{name(.)}'>"
        u"<xsl:value-of select='.'/></xsl:attribute></xsl:for-each><xsl:apply-templates/></xsl:element></xsl:template></xsl:stylesheet>");
    ComPtr<IXMLDOMElement> se;
    s->get_documentElement(se.put());
    std::u16string out = Transform(d.get(), se.get());
    // The stylesheet asks for UTF-8, but a result returned as a string is declared as UTF-16.
    EXPECT_EQ(U8(out.substr(0, 39)), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    // The result loads back (its declaration names UTF-16; the text is UTF-16).
    auto back = Load(out.c_str());
    auto dep = One(back.get(), u"/s/*");
    ASSERT_TRUE(dep);
    VARIANT v;
    ComPtr<IXMLDOMElement> de;
    dep.As(de);
    // The attribute's string belongs to v afterwards; it is copied for the comparison before
    // VariantClear frees it.
    de->getAttribute(Bstr(u"file"), &v);
    EXPECT_EQ(U8(std::u16string(v.bstrVal)), "C:\\Root\\a.xml");
    VariantClear(&v);
    EXPECT_EQ(U8(Text(dep.get())), "C:\\Root");
    // The entity values are already expanded in the output, so the result needs no DOCTYPE to
    // load.
    EXPECT_EQ(Xml(back.get()).find(u"DOCTYPE"), std::u16string::npos);
    EXPECT_EQ(Xml(back.get()).find(u"<!--"), std::u16string::npos);
}

TEST_F(XsltTest, TemplateAndProcessor) {
    ComPtr<IXSLTemplate> t;
    ASSERT_EQ(t.CoCreateInstance(PROGID_XSLTemplate40), S_OK);
    ComPtr<IXSLProcessor> p;
    // A template without a stylesheet cannot make a processor.
    EXPECT_TRUE(FAILED(t->createProcessor(p.put())));
    // The output has six fields split by bars: greeting, number of picked nodes, their texts each
    // followed by a comma, n + 1, q:ns, and the number of i elements. The default of picked is the
    // parent of the root, an empty node-set, because count and for-each do not accept a string.
    auto sheet = Load(
        u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:q=\"urn:q\"><xsl:output method=\"text\"/>"
        u"<xsl:param name=\"greeting\" select=\"'none'\"/><xsl:param name=\"picked\" select=\"/..\"/><xsl:param name=\"n\" select=\"0\"/><xsl:param name=\"q:ns\" select=\"'-'\"/>"
        u"<xsl:template match=\"/\"><xsl:value-of select=\"$greeting\"/>|<xsl:value-of select=\"count($picked)\"/>|"
        u"<xsl:for-each select=\"$picked\"><xsl:value-of select=\".\"/>,</xsl:for-each>|<xsl:value-of select=\"$n + 1\"/>|<xsl:value-of select=\"$q:ns\"/>|"
        u"<xsl:value-of select=\"count(/r/i)\"/></xsl:template></xsl:stylesheet>",
        false, true);
    ASSERT_EQ(t->putref_stylesheet(sheet.get()), S_OK);
    ASSERT_EQ(t->createProcessor(p.put()), S_OK);
    auto input = Load(u"<r><i>a</i><i>b</i><i>c</i></r>", false, true);
    ASSERT_EQ(p->put_input(Var(static_cast<IUnknown*>(input.get()))), S_OK);
    LONG rs = -1;
    p->get_readyState(&rs);
    // 1 is the state with input set but no transform run; after the transforms below it is 4.
    EXPECT_EQ(rs, 1);
    // Defaults first.
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(p->transform(&done), S_OK) << ErrText();
    EXPECT_EQ(done, VARIANT_TRUE);
    VARIANT out;
    p->get_output(&out);
    // The defaults give "none", no nodes and so an empty third field, 0 + 1, "-", and the three i
    // elements.
    EXPECT_EQ(U8(std::u16string(out.bstrVal)), "none|0||1|-|3");
    // Each get_output hands over a new string, so out is cleared before it is filled again.
    VariantClear(&out);
    // Text, node-set (a list and a node), number and namespaced parameters.
    ComPtr<IXMLDOMNodeList> picked;
    // Leaves out the first i, so b and c are picked.
    input->selectNodes(Bstr(u"/r/i[position() > 1]"), picked.put());
    // The value holds both kinds of quote, which no XPath 1.0 string literal can, so it has to
    // reach the stylesheet as a value and not as expression text.
    ASSERT_EQ(p->addParameter(Bstr(u"greeting"), Var(Bstr(u"it's \"quoted\"")), Bstr(u"")), S_OK);
    ASSERT_EQ(p->addParameter(Bstr(u"picked"), Var(static_cast<IUnknown*>(picked.get())), Bstr(u"")), S_OK);
    ASSERT_EQ(p->addParameter(Bstr(u"n"), VarI4(41), Bstr(u"")), S_OK);
    // The parameter is named by local name and namespace URI; the prefix q exists only in the
    // stylesheet.
    ASSERT_EQ(p->addParameter(Bstr(u"ns"), Var(Bstr(u"q")), Bstr(u"urn:q")), S_OK);
    ASSERT_EQ(p->transform(&done), S_OK) << ErrText();
    p->get_output(&out);
    EXPECT_EQ(U8(std::u16string(out.bstrVal)), "it's \"quoted\"|2|b,c,|42|q|3");
    VariantClear(&out);
    // A node as the node-set; the processor reused.
    auto first = One(input.get(), u"/r/i[1]");
    // Adding picked again replaces the list, while greeting, n and ns keep their values for the
    // next run, so only the second and third fields change.
    ASSERT_EQ(p->addParameter(Bstr(u"picked"), Var(static_cast<IUnknown*>(first.get())), Bstr(u"")), S_OK);
    ASSERT_EQ(p->transform(&done), S_OK) << ErrText();
    p->get_output(&out);
    EXPECT_EQ(U8(std::u16string(out.bstrVal)), "it's \"quoted\"|1|a,|42|q|3");
    VariantClear(&out);
    p->get_readyState(&rs);
    EXPECT_EQ(rs, 4);
    // A name with a space is refused by addParameter itself, before any transform.
    EXPECT_TRUE(FAILED(p->addParameter(Bstr(u"bad name"), VarI4(1), Bstr(u""))));
    // Output into a document and into a stream.
    ComPtr<IXSLTemplate> t2;
    t2.CoCreateInstance(PROGID_XSLTemplate40);
    // This sheet is an ordinary document, not a free-threaded one, and is accepted too. The
    // temporary pointer to it is gone after this statement, yet the processor below still works
    // from it.
    ASSERT_EQ(t2->putref_stylesheet(Load(kSheets[2].sheet).get()), S_OK);
    ComPtr<IXSLProcessor> p2;
    t2->createProcessor(p2.put());
    auto src = Load(kSource);
    p2->put_input(Var(static_cast<IUnknown*>(src.get())));
    auto target = NewDoc();
    ASSERT_EQ(p2->put_output(Var(static_cast<IUnknown*>(target.get()))), S_OK);
    ASSERT_EQ(p2->transform(&done), S_OK);
    // The count of 3 covers all orders, but only order 3 has p:prio and yields an element. The p
    // namespace is missing because the stylesheet excludes it, and get_xml ends the document with
    // a line break.
    EXPECT_EQ(U8(Xml(target.get())), "<s:summary xmlns:s=\"urn:summary\" count=\"3\"><s:urgent ref=\"3\">ink</s:urgent></s:summary>\r\n");
    IStream* s = SHCreateMemStream(nullptr, 0);
    // The same processor is pointed at a new output; its input stays set for the next transform.
    ASSERT_EQ(p2->put_output(Var(static_cast<IUnknown*>(s))), S_OK);
    ASSERT_EQ(p2->transform(&done), S_OK);
    LARGE_INTEGER zero{};
    // Writing left the position at the end of the data, so without this the Read would return
    // nothing.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[512] = {};
    ULONG got = 0;
    s->Read(buf, sizeof buf - 1, &got);
    s->Release();
    // Matching narrow characters shows that the stream receives single-byte ASCII, unlike the
    // UTF-16 of a returned string.
    EXPECT_NE(std::string(buf, got).find("<s:urgent ref=\"3\">ink</s:urgent>"), std::string::npos);
    // transformNodeToObject.
    auto target2 = NewDoc();
    ASSERT_EQ(src->transformNodeToObject(Load(kSheets[2].sheet).get(), Var(static_cast<IUnknown*>(target2.get()))), S_OK);
    // The processor and transformNodeToObject must build the same document from the same source
    // and stylesheet.
    EXPECT_EQ(Xml(target2.get()), Xml(target.get()));
}

TEST_F(XsltTest, StylesheetsCannotWriteFilesOrReachTheNetwork) {
    std::string victim = root() + "/written.txt";
    auto d = Load(u"<r/>");
    // The extension-element-prefixes attribute makes exsl:document an instruction to carry out;
    // without it the element would simply be copied to the result.
    std::u16string w = u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:exsl=\"http://exslt.org/common\" "
                       u"extension-element-prefixes=\"exsl\"><xsl:template match=\"/\"><exsl:document href=\"" +
                       qv::ToUtf16(victim) + u"\" method=\"text\">x</exsl:document><done/></xsl:template></xsl:stylesheet>";
    Bstr out;
    EXPECT_TRUE(FAILED(d->transformNode(Load(w.c_str()).get(), out.put())));
    struct stat st;
    // The failed call alone would not show that nothing was written first, so the file must be
    // absent as well.
    EXPECT_NE(stat(victim.c_str(), &st), 0);
    auto net = Load(u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"text\"/>"
                    u"<xsl:template match=\"/\">[<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>]</xsl:template></xsl:stylesheet>");
    HRESULT hr = d->transformNode(net.get(), out.put());
    // Either outcome is accepted: the call fails, or document() yields an empty node-set. The
    // brackets then show that the template ran and that nothing was inserted between them.
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(out.utf8(), "[]");
    }
    // A local file through document() is read.
    std::string local = root() + "/local.xml";
    // The file must exist before the transform, as document() opens it while the template runs.
    // Its path is pasted into a single-quoted XPath literal, so it must not contain a single
    // quote.
    qv::test::WriteFile(local, "<v>local value</v>");
    std::u16string l = u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"text\"/>"
                       u"<xsl:template match=\"/\"><xsl:value-of select=\"document('" + qv::ToUtf16(local) + u"')/v\"/></xsl:template></xsl:stylesheet>";
    ASSERT_EQ(d->transformNode(Load(l.c_str()).get(), out.put()), S_OK);
    EXPECT_EQ(out.utf8(), "local value");
}
