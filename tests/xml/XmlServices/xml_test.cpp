// DOM members of the XML services: text form, parse errors, XPath, tree edits,
// node identity and lifetime, files, dispatch.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/wait.h>

#include <libxml/parser.h>

#include "xmltest.h"

using namespace xt;
using qv::ComPtr;

namespace {

std::string Shell(const std::string& cmd, int* status = nullptr) { return qv::test::RunCommand(cmd, status); }

// GetErrorInfo takes the error object off the thread, so a second call without a new failure gives
// an empty string. That is what lets the tests check after each failing call that this very call
// left a description.
std::u16string ErrorDescription() {
    ComPtr<IErrorInfo> ei;
    if (GetErrorInfo(0, ei.put()) != S_OK || !ei) return {};
    Bstr d;
    ei->GetDescription(d.put());
    return d.str();
}

}  // namespace

class DomTest : public XmlTest {};

// ---- the xml text form -----------------------------------------------------------------------
struct XmlCase {
    const char* name;
    const char16_t* in;
    // Handed to Load for the first parse and for the reparse alike; with different settings the
    // two text forms could differ in their blanks.
    bool preserve;
    const char16_t* out;
};

// Each input is parsed and written, then the output is parsed and written again, and both results
// must equal the same expected text. With blanks not preserved, text made of white space only is
// dropped while blanks next to other characters stay: the indented a with b and c inside becomes
// one line, yet b keeps the blanks around its x. In a document's text form each top-level node
// ends with a carriage return and line feed.
TEST_F(DomTest, XmlTextFormIsStable) {
    const XmlCase cases[] = {
        {"empty element", u"<a/>", false, u"<a/>\r\n"},
        {"empty pair becomes short form", u"<a></a>", false, u"<a/>\r\n"},
        {"declaration keeps no encoding", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b=\"1\">x</a>", false,
         u"<?xml version=\"1.0\"?>\r\n<a b=\"1\">x</a>\r\n"},
        {"declared 8-bit encoding is ignored for text", u"<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><a>\u00e9\u20ac</a>", false,
         u"<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<a>\u00e9\u20ac</a>\r\n"},
        {"declared UTF-16 in a BSTR", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u4e2d</a>", false, u"<?xml version=\"1.0\"?>\r\n<a>\u4e2d</a>\r\n"},
        {"blank text dropped", u"<a>\n  <b> x </b>\n  <c/>\n</a>", false, u"<a><b> x </b><c/></a>\r\n"},
        {"blank text kept", u"<a>\n  <b> x </b>\n</a>", true, u"<a>\n  <b> x </b>\n</a>\r\n"},
        {"xml:space preserve keeps blanks", u"<a><b xml:space=\"preserve\"> </b> </a>", false, u"<a><b xml:space=\"preserve\"> </b></a>\r\n"},
        {"escapes", u"<a t=\"&lt;&amp;&quot;&gt;'\">&lt;&amp;&gt;\"'</a>", false, u"<a t=\"&lt;&amp;&quot;&gt;'\">&lt;&amp;&gt;\"'</a>\r\n"},
        {"attribute white space as references", u"<a t=\"x&#10;y&#9;z\"/>", false, u"<a t=\"x&#10;y&#9;z\"/>\r\n"},
        {"prolog nodes each on a line", u"<!--c--><?pi data?><a><![CDATA[<x>]]></a><!--after-->", false,
         u"<!--c-->\r\n<?pi data?>\r\n<a><![CDATA[<x>]]></a>\r\n<!--after-->\r\n"},
        {"namespaces", u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c p:at=\"1\"/><d/></r>", false,
         u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c p:at=\"1\"/><d/></r>\r\n"},
        {"character references", u"<a>&#x4e2d;&#65;</a>", false, u"<a>\u4e2dA</a>\r\n"},
    };
    for (const auto& c : cases) {
        auto d = Load(c.in, c.preserve);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(U8(Xml(d.get())), U8(c.out)) << c.name;
        // The text form parses back to the same text form.
        auto again = Load(Xml(d.get()).c_str(), c.preserve);
        EXPECT_EQ(U8(Xml(again.get())), U8(c.out)) << c.name << " (reparsed)";
    }
}

// A carriage return parsed as it is reads back as a line feed, so the text
// form writes it as a reference wherever it stands; a line feed stays as it is.
TEST_F(DomTest, CarriageReturnsReadBackTheSame) {
    // The expected text differs between attribute and content for a line feed. In an attribute a
    // literal line feed would be read back as a blank, so it is written as a reference too; in
    // content it can stand as it is. For x, CR, LF, y the attribute therefore holds two references
    // and the content one reference followed by a real line feed.
    const struct {
        const char* name;
        const char16_t* text;
        const char16_t* xml;
    } cases[] = {
        {"lone CR", u"AB\rCD", u"<a t=\"AB&#13;CD\">AB&#13;CD</a>"},
        {"CRLF", u"x\r\ny", u"<a t=\"x&#13;&#10;y\">x&#13;\ny</a>"},
        {"lone LF", u"x\ny", u"<a t=\"x&#10;y\">x\ny</a>"},
        {"CR alone", u"\r", u"<a t=\"&#13;\">&#13;</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Load(u"<a/>");
        ComPtr<IXMLDOMElement> a;
        ASSERT_EQ(d->get_documentElement(a.put()), S_OK);
        // The value is set through the DOM because parsing cannot bring in a literal carriage
        // return: the parser would turn it into a line feed before the tree is built.
        ASSERT_EQ(a->put_text(Bstr(c.text)), S_OK);
        ASSERT_EQ(a->setAttribute(Bstr(u"t"), Var(Bstr(c.text))), S_OK);
        EXPECT_EQ(U8(Xml(a.get())), U8(c.xml));
        // Through the text form and through a file.
        std::string path = root() + "/cr.xml";
        ASSERT_EQ(d->save(Var(Bstr(qv::ToUtf16(path)))), S_OK);
        auto fromFile = NewDoc();
        // Has to be set before load, as it acts while parsing. Without it the case whose whole
        // text is one carriage return would risk being dropped as blank text.
        fromFile->put_preserveWhiteSpace(VARIANT_TRUE);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(fromFile->load(Var(Bstr(qv::ToUtf16(path))), &ok), S_OK);
        for (auto& back : {Load(Xml(d.get()).c_str(), true), fromFile}) {
            EXPECT_EQ(U8(Text(One(back.get(), u"/a").get())), U8(c.text));
            EXPECT_EQ(U8(Text(One(back.get(), u"/a/@t").get())), U8(c.text));
        }
    }
}

// A single node is written so that it can stand alone: a declaration made on an ancestor is
// repeated at the first place inside the node that needs it. So p goes on p:c, and the default
// namespace only on d, since p:c does not use it. An attribute is written as bare name and value,
// with no declaration. The paths use stars, so no namespace map is needed.
TEST_F(DomTest, NodeXmlCarriesTheDeclarationsItNeeds) {
    auto d = Load(u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c p:at=\"1\"><d>t</d></p:c></r>");
    auto c = One(d.get(), u"/*/*");
    ASSERT_TRUE(c);
    EXPECT_EQ(U8(Xml(c.get())), "<p:c xmlns:p=\"urn:p\" p:at=\"1\"><d xmlns=\"urn:d\">t</d></p:c>");
    auto a = One(d.get(), u"/*/*/@*");
    ASSERT_TRUE(a);
    EXPECT_EQ(U8(Xml(a.get())), "p:at=\"1\"");
}

TEST_F(DomTest, TextIsTrimmedUnlessWhiteSpaceIsPreserved) {
    // Trimming applies to the joined text, not to each piece: the parts are two blanks, x, a
    // blank, then y, then a blank, z and two blanks, and only the outermost blanks go. The comment
    // and the instruction add nothing to the element's text.
    auto d = Load(u"<a>  x <b>y</b> z  <!--no--><?pi no?></a>", false);
    auto a = One(d.get(), u"/a");
    EXPECT_EQ(U8(Text(a.get())), "x y z");
    auto p = Load(u"<a>  x <b>y</b> z  </a>", true);
    EXPECT_EQ(U8(Text(One(p.get(), u"/a").get())), "  x y z  ");
    // Asked directly, a CDATA section keeps its blanks even though white space is not preserved.
    auto cd = Load(u"<a><![CDATA[ c ]]></a>", false);
    EXPECT_EQ(U8(Text(One(cd.get(), u"/a/node()").get())), " c ");
    // A comment's and an instruction's own text is their content.
    auto cm = Load(u"<a><!-- note --><?pi  data ?></a>", false);
    EXPECT_EQ(U8(Text(One(cm.get(), u"/a/comment()").get())), " note ");
    // The parser drops the blanks between the target and the data, while those after the data
    // belong to it; hence no blank in front and one behind.
    EXPECT_EQ(U8(Text(One(cm.get(), u"/a/processing-instruction()").get())), "data ");
    // Writing text replaces the children.
    Bstr t(u"new <text>");
    // The string is taken as text, not as markup, so its angle brackets come back escaped and the
    // former children b, the comment and the instruction are gone.
    ASSERT_EQ(a->put_text(t), S_OK);
    EXPECT_EQ(U8(Xml(a.get())), "<a>new &lt;text&gt;</a>");
}

// ---- parse errors --------------------------------------------------------------------------------
struct ErrorCase {
    const char* name;
    const char16_t* in;
    // Kept as a LONG because that is what get_errorCode fills in; the comparison casts both sides
    // to unsigned, as these codes have the top bit set.
    LONG code;
};

TEST_F(DomTest, MalformedTextSetsParseErrorAndLeavesTheDocumentEmpty) {
    const ErrorCase cases[] = {
        {"empty", u"", XML_E_MISSINGROOT},
        {"two roots", u"<a/><b/>", XML_E_MULTIPLEROOTS},
        {"mismatched end tag", u"<a>\n<b></c></a>", XML_E_ENDTAGMISMATCH},
        {"duplicate attribute", u"<a x=\"1\" x=\"2\"/>", XML_E_DUPLICATEATTRIBUTE},
        {"undeclared prefix", u"<p:a/>", static_cast<LONG>(0xC00CE01D)},
        {"undefined entity", u"<a>&foo;</a>", XML_E_ENTITY_UNDEFINED},
        {"bad name", u"<1a/>", XML_E_BADSTARTNAMECHAR},
    };
    for (const auto& c : cases) {
        // Every case starts from a document that already holds an element, so the checks below
        // show that a failed load throws the old tree away and does not merely leave an empty
        // document empty.
        auto d = Load(u"<old/>");
        VARIANT_BOOL ok = VARIANT_TRUE;
        // A text that does not parse is reported with S_FALSE, which FAILED does not catch.
        // Callers have to look at the flag or at the parse error. The flag starts as true here, so
        // its false value must have been written by the call.
        EXPECT_EQ(d->loadXML(Bstr(c.in), &ok), S_FALSE) << c.name;
        EXPECT_EQ(ok, VARIANT_FALSE) << c.name;
        ComPtr<IXMLDOMParseError> pe;
        ASSERT_EQ(d->get_parseError(pe.put()), S_OK);
        LONG code = 0, line = 0, pos = 0;
        pe->get_errorCode(&code);
        pe->get_line(&line);
        pe->get_linepos(&pos);
        EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(c.code)) << c.name;
        Bstr reason;
        pe->get_reason(reason.put());
        EXPECT_FALSE(reason.str().empty()) << c.name;
        // Empty input has no place to point at, so line and position are checked only where there
        // is some text. Both count from 1.
        if (*c.in) {
            EXPECT_GE(line, 1) << c.name;
            EXPECT_GE(pos, 1) << c.name;
        }
        ComPtr<IXMLDOMElement> root;
        EXPECT_EQ(d->get_documentElement(root.put()), S_FALSE) << c.name;
        EXPECT_FALSE(root);
        EXPECT_EQ(U8(Xml(d.get())), "") << c.name;
    }
    // The source line of the error.
    auto d = NewDoc();
    VARIANT_BOOL ok;
    d->loadXML(Bstr(u"<a>\n<b></c></a>"), &ok);
    ComPtr<IXMLDOMParseError> pe;
    d->get_parseError(pe.put());
    Bstr src;
    pe->get_srcText(src.put());
    LONG line = 0;
    pe->get_line(&line);
    EXPECT_EQ(line, 2);
    // The source text is the whole line that holds the error, not just the part from the error on:
    // the mismatch is at the end tag of c, yet the line is given from its first character.
    EXPECT_EQ(src.utf8(), "<b></c></a>");
    // A good load clears it.
    d->loadXML(Bstr(u"<ok/>"), &ok);
    // The parse error is fetched anew after the good load. The code starts as 1 so that the 0 has
    // to come from the call.
    pe = nullptr;
    d->get_parseError(pe.put());
    LONG code = 1;
    pe->get_errorCode(&code);
    EXPECT_EQ(code, 0);
}

// ---- node members -------------------------------------------------------------------------------------
struct NodeCase {
    // Written with the prefixes of the test's own map, d and q, while the expected names below
    // carry the prefixes of the document.
    const char16_t* xpath;
    DOMNodeType type;
    const char* typeString;
    const char* name;
    const char* baseName;
    const char* prefix;
    const char* uri;
};

TEST_F(DomTest, NodeNamesTypesAndNamespaces) {
    auto d = Load(u"<?xml version=\"1.0\"?><!--c--><r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"><p:e>t<![CDATA[c]]></p:e><?pi x?></r>", true);
    // Selection compares namespace URIs, so q finds what the document calls p:e, and the
    // unprefixed r is reached as d:r. The attribute a is selected without a prefix, because a
    // default namespace does not apply to attributes. The names read back from the nodes still
    // show the document's own spelling.
    d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:d='urn:d' xmlns:q='urn:p'")));
    const NodeCase cases[] = {
        {u"/", NODE_DOCUMENT, "document", "#document", "", "", ""},
        {u"/d:r", NODE_ELEMENT, "element", "r", "r", "", "urn:d"},
        {u"/d:r/q:e", NODE_ELEMENT, "element", "p:e", "e", "p", "urn:p"},
        {u"/d:r/@a", NODE_ATTRIBUTE, "attribute", "a", "a", "", ""},
        {u"/d:r/@q:b", NODE_ATTRIBUTE, "attribute", "p:b", "b", "p", "urn:p"},
        {u"/d:r/q:e/text()[1]", NODE_TEXT, "text", "#text", "", "", ""},
        {u"/d:r/q:e/text()[2]", NODE_CDATA_SECTION, "cdatasection", "#cdata-section", "", "", ""},
        {u"/comment()", NODE_COMMENT, "comment", "#comment", "", "", ""},
        {u"/d:r/processing-instruction()", NODE_PROCESSING_INSTRUCTION, "processinginstruction", "pi", "pi", "", ""},
    };
    for (const auto& c : cases) {
        auto n = One(d.get(), c.xpath);
        ASSERT_TRUE(n) << U8(c.xpath);
        DOMNodeType t;
        n->get_nodeType(&t);
        EXPECT_EQ(t, c.type) << U8(c.xpath);
        Bstr ts, nm, bn, px, ns;
        n->get_nodeTypeString(ts.put());
        n->get_nodeName(nm.put());
        n->get_baseName(bn.put());
        n->get_prefix(px.put());
        n->get_namespaceURI(ns.put());
        EXPECT_EQ(ts.utf8(), c.typeString) << U8(c.xpath);
        EXPECT_EQ(nm.utf8(), c.name) << U8(c.xpath);
        EXPECT_EQ(bn.utf8(), c.baseName) << U8(c.xpath);
        EXPECT_EQ(px.utf8(), c.prefix) << U8(c.xpath);
        EXPECT_EQ(ns.utf8(), c.uri) << U8(c.xpath);
    }
    // The document node selected is the document object itself.
    auto root = One(d.get(), u"/");
    // COM defines two interface pointers to be the same object when their IUnknown pointers are
    // equal, so both sides are asked for that interface before comparing.
    ComPtr<IUnknown> a, b;
    root->QueryInterface(IID_IUnknown, a.put_void());
    d->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    // The declaration shows as the first child, as a processing instruction named "xml".
    ComPtr<IXMLDOMNode> first;
    d->get_firstChild(first.put());
    Bstr fn;
    first->get_nodeName(fn.put());
    EXPECT_EQ(fn.utf8(), "xml");
    DOMNodeType ft;
    first->get_nodeType(&ft);
    EXPECT_EQ(ft, NODE_PROCESSING_INSTRUCTION);
    // It is no node of the XPath data model.
    ComPtr<IXMLDOMNode> decl;
    EXPECT_EQ(d->selectSingleNode(Bstr(u"/processing-instruction('xml')"), decl.put()), S_FALSE);
    ComPtr<IXMLDOMNodeList> top;
    d->selectNodes(Bstr(u"/node()"), top.put());
    LONG tn = 0;
    top->get_length(&tn);
    // The comment and the element r. The declaration, though it is the first child in the DOM, is
    // not counted by XPath.
    EXPECT_EQ(tn, 2);
}

// ---- XPath ---------------------------------------------------------------------------------------------
// A failure leaves the thread's error object: the library as its source, no
// interface id, the reason as its description (the expression's own text included).
TEST_F(DomTest, FailuresLeaveTheErrorObject) {
    auto d = Load(u"<r><i/></r>");
    ComPtr<IXMLDOMElement> extra;
    // Made once, outside the table, because the last case captures it by reference and tries to
    // append it beside the existing root.
    ASSERT_EQ(d->createElement(Bstr(u"x"), extra.put()), S_OK);
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT code;
        const char16_t* description;
    };
    const Case cases[] = {
        {"expression giving no nodes",
         [&] { ComPtr<IXMLDOMNode> n; return d->selectSingleNode(Bstr(u"count(//i)"), n.put()); }, E_FAIL,
         u"Expression does not return a DOM node. -->count(//i)<--"},
        {"expression outside ASCII",
         [&] { ComPtr<IXMLDOMNode> n; return d->selectSingleNode(Bstr(u"count(//\u00e9\u4e2d)"), n.put()); }, E_FAIL,
         u"Expression does not return a DOM node. -->count(//\u00e9\u4e2d)<--"},
        {"second top-level element",
         [&] { ComPtr<IXMLDOMNode> n; return d->appendChild(extra.get(), n.put()); }, E_FAIL,
         u"Only one top level element is allowed in an XML document."},
    };
    for (const Case& c : cases) {
        // Clears what an earlier call may have left on the thread, so the object read below can
        // only come from this case.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), c.code) << c.name;
        ComPtr<IErrorInfo> ei;
        ASSERT_EQ(GetErrorInfo(0, ei.put()), S_OK) << c.name;
        ASSERT_TRUE(ei) << c.name;
        Bstr source, description;
        GUID guid{};
        ei->GetSource(source.put());
        ei->GetDescription(description.put());
        ei->GetGUID(&guid);
        EXPECT_EQ(U8(source.str()), "msxml4.dll") << c.name;
        // The offending expression is quoted between an arrow on each side. The case with an
        // accented and a Chinese letter shows that the text reaches the description without loss.
        EXPECT_EQ(U8(description.str()), U8(c.description)) << c.name;
        EXPECT_TRUE(guid == GUID_NULL) << c.name;
    }
}

// Any expression's value as text, relative to the node asked, with the
// namespace map; XPath's own functions only, so no file is read.
TEST_F(DomTest, ExpressionsGiveTheirTextValue) {
    auto d = Load(u"<r xmlns:x=\"urn:x\"><x:i n=\"1\">one</x:i><x:i n=\"2\"/><i n=\"3\"/></r>");
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:y='urn:x'"))), S_OK);
    auto second = One(d.get(), u"/r/y:i[2]");
    struct Case {
        // An empty node set is a success with an empty text, unlike an expression that cannot be
        // evaluated. The prefix x fails although the document declares it: only the map set on the
        // document counts, and that one knows y.
        const char16_t* expression;
        const char16_t* text;  // null: the evaluation fails
    } cases[] = {
        {u"@n = 2", u"true"},
        {u"@n = 1", u"false"},
        {u"count(../*)", u"3"},
        {u"../y:i", u"one"},
        {u"../nothing", u""},
        {u"concat('a', \"b\")", u"ab"},
        {u"../x:i", nullptr},
        {u"count(", nullptr},
        {u"", nullptr},
        {u"document('/etc/passwd')", nullptr},
        {u"unparsed-text('/etc/passwd')", nullptr},
    };
    ComPtr<IXPathText> evaluator;
    ASSERT_EQ(second->QueryInterface(IID_IXPathText, evaluator.put_void()), S_OK);
    for (const Case& c : cases) {
        Bstr value;
        HRESULT hr = evaluator->evaluateText(Bstr(c.expression), value.put());
        if (c.text) {
            EXPECT_EQ(hr, S_OK) << U8(c.expression);
            EXPECT_EQ(U8(value.str()), U8(c.text)) << U8(c.expression);
        } else {
            EXPECT_EQ(hr, E_FAIL) << U8(c.expression);
            // Reading the description also takes it off the thread, so the next failing row has to
            // supply its own.
            EXPECT_FALSE(ErrorDescription().empty()) << U8(c.expression);
        }
    }
    // The document and its attributes answer too.
    ComPtr<IXPathText> onDocument;
    ASSERT_EQ(d->QueryInterface(IID_IXPathText, onDocument.put_void()), S_OK);
    Bstr value;
    ASSERT_EQ(onDocument->evaluateText(Bstr(u"sum(//@n)"), value.put()), S_OK);
    // The values 1, 2 and 3 of the n attributes, added up by XPath and handed back as text.
    EXPECT_EQ(U8(value.str()), "6");
    EXPECT_EQ(onDocument->evaluateText(Bstr(u"1"), nullptr), E_POINTER);
}

// Switching between maps, and back to one set before, always selects with
// the map set last.
TEST_F(DomTest, NamespaceMapsSwitchedBackAndForth) {
    auto d = Load(u"<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><a:i>A</a:i><b:i>B</b:i></r>");
    // The steps run in order on one document, and each depends on the state the one before it
    // left. A new map replaces the old one and does not add to it: once only q is set, p:i can no
    // longer be selected. A refused map changes nothing, so the step after p was bound to urn:b
    // still finds B.
    struct Step {
        const char16_t* map;    // null: a malformed map, refused
        const char16_t* xpath;
        const char* text;       // null: the selection fails
    } steps[] = {
        {u"xmlns:p='urn:a'", u"//p:i", "A"},
        {u"xmlns:p='urn:b'", u"//p:i", "B"},
        {u"xmlns:p='urn:a'", u"//p:i", "A"},
        {u"xmlns:p='urn:a'", u"//p:i", "A"},
        {u"xmlns:p='urn:b'", u"//p:i", "B"},
        {nullptr, u"//p:i", "B"},
        {u"xmlns:q='urn:a'", u"//p:i", nullptr},
        {u"xmlns:q='urn:a'", u"//q:i", "A"},
        {u"xmlns:p='urn:b'", u"//p:i", "B"},
        {u"xmlns:p='urn:a'", u"//p:i", "A"},
        {u"xmlns:q='urn:a'", u"//q:i", "A"},
    };
    // The last map that was accepted. The first step sets one, so it is not null by the time it is
    // compared.
    const char16_t* current = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(U8(step.map ? step.map : u"(malformed)") + " " + U8(step.xpath));
        if (step.map) {
            ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(step.map))), S_OK);
            current = step.map;
        } else {
            // The value lacks its quotes, which makes the map malformed.
            EXPECT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:p=urn:a"))), E_FAIL);
        }
        VARIANT v;
        d->getProperty(Bstr(u"SelectionNamespaces"), &v);
        // The property gives back the string exactly as it was set, and after a refused map it
        // still gives the earlier one.
        EXPECT_EQ(U8(std::u16string(v.bstrVal)), U8(current));
        VariantClear(&v);
        ComPtr<IXMLDOMNode> found;
        HRESULT hr = d->selectSingleNode(Bstr(step.xpath), found.put());
        if (!step.text) {
            EXPECT_EQ(hr, E_FAIL);
            // A failed selection leaves no node to read, so the text check is skipped.
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(U8(Text(found.get())), step.text);
    }
}

TEST_F(DomTest, SelectionsWithTheNamespaceMap) {
    auto d = Load(u"<r xmlns:x=\"urn:x\"><x:i n=\"1\"/><x:i n=\"2\"/><i n=\"3\"/></r>");
    ComPtr<IXMLDOMNodeList> l;
    // An unmapped prefix is an error; with the map it selects.
    EXPECT_TRUE(FAILED(d->selectNodes(Bstr(u"//y:i"), l.put())));
    EXPECT_FALSE(ErrorDescription().empty());
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(d.As(sei), S_OK);
    // Tells callers that a failure of this interface leaves an error object they may read; without
    // it, clients that follow the COM protocol do not look for one.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IXMLDOMDocument2), S_OK);
    // Both kinds of quotes and a double blank between the declarations are accepted, and the
    // property returns the string with its spacing untouched.
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:y='urn:x'  xmlns:z=\"urn:z\""))), S_OK);
    ASSERT_EQ(d->selectNodes(Bstr(u"//y:i"), l.put()), S_OK);
    LONG n = 0;
    l->get_length(&n);
    // Only the two items in urn:x match; the third i has no namespace.
    EXPECT_EQ(n, 2);
    VARIANT v;
    d->getProperty(Bstr(u"SelectionNamespaces"), &v);
    EXPECT_EQ(U8(std::u16string(v.bstrVal)), "xmlns:y='urn:x'  xmlns:z=\"urn:z\"");
    VariantClear(&v);
    d->getProperty(Bstr(u"SelectionLanguage"), &v);
    EXPECT_EQ(U8(std::u16string(v.bstrVal)), "XPath");
    VariantClear(&v);
    // Malformed maps are refused and the old map stays.
    for (const char16_t* bad : {u"xmlns:y=urn:x", u"xmlns:y='urn:x", u"foo:y='u'", u"xmlns:='u'", u"xmlns:y='u'xmlns:z='v'", u"xmlns:1a='u'"}) {
        // In turn: no quotes, a quote left open, something other than xmlns, an empty prefix, no
        // blank between two declarations, and a prefix that starts with a digit. Each is refused
        // as a whole.
        EXPECT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(bad))), E_FAIL) << U8(bad);
        EXPECT_FALSE(ErrorDescription().empty());
    }
    // The map set before the malformed ones must still be in force, so the same selection finds
    // the same two items.
    ASSERT_EQ(d->selectNodes(Bstr(u"//y:i"), l.put()), S_OK);
    l->get_length(&n);
    EXPECT_EQ(n, 2);
    // Nothing matched: S_FALSE and a null node.
    ComPtr<IXMLDOMNode> none;
    // Finding nothing is no error: S_FALSE with a null node, and no error description is asked
    // for. Code that tests only for failure would go on with a null pointer.
    EXPECT_EQ(d->selectSingleNode(Bstr(u"//nothing"), none.put()), S_FALSE);
    EXPECT_FALSE(none);
    // Bad expressions and expressions that give no nodes fail with error info.
    for (const char16_t* bad : {u"//[", u"count(//i)", u"foo(", u""}) {
        EXPECT_EQ(d->selectSingleNode(Bstr(bad), none.put()), E_FAIL) << U8(bad);
        EXPECT_FALSE(ErrorDescription().empty()) << U8(bad);
    }
    // Relative to a node; list walking with nextNode and reset.
    auto second = One(d.get(), u"/r/y:i[2]");
    // An i without a prefix means an i in no namespace, also under a map, so from the second item
    // the path leads to the third one alone.
    auto three = One(second.get(), u"../i/@n");
    EXPECT_EQ(U8(Text(three.get())), "3");
    ASSERT_EQ(d->selectNodes(Bstr(u"/r/*/@n"), l.put()), S_OK);
    std::string seen;
    // The inner loop walks to the end, where nextNode stops giving S_OK; reset puts the position
    // back to the start. Two passes over the values 1, 2 and 3 give 123123.
    for (int pass = 0; pass < 2; ++pass) {
        ComPtr<IXMLDOMNode> it;
        while (l->nextNode(it.put()) == S_OK) seen += U8(Text(it.get()));
        l->reset();
    }
    EXPECT_EQ(seen, "123123");
    ComPtr<IXMLDOMNode> out;
    // The list has items 0 to 2, so index 3 lies just past the end. That gives S_FALSE, not a
    // failure.
    EXPECT_EQ(l->get_item(3, out.put()), S_FALSE);
    EXPECT_EQ(d->setProperty(Bstr(u"SelectionLanguage"), Var(Bstr(u"Other"))), E_FAIL);
    EXPECT_EQ(d->setProperty(Bstr(u"NoSuchProperty"), Var(Bstr(u"x"))), E_FAIL);
}

// ---- tree edits -------------------------------------------------------------------------------------------
TEST_F(DomTest, CreateAndEditNodes) {
    auto d = NewDoc();
    ComPtr<IXMLDOMProcessingInstruction> pi;
    // An instruction named xml becomes the document's declaration. Its encoding is accepted but
    // does not show in the text form, as the expected output further down has the version only.
    ASSERT_EQ(d->createProcessingInstruction(Bstr(u"xml"), Bstr(u"version=\"1.0\" encoding=\"UTF-8\""), pi.put()), S_OK);
    ComPtr<IXMLDOMNode> out;
    ASSERT_EQ(d->appendChild(pi.get(), out.put()), S_OK);
    ComPtr<IXMLDOMNode> root;
    ASSERT_EQ(d->createNode(VarI4(NODE_ELEMENT), Bstr(u"t:Ticket"), Bstr(u"urn:t"), root.put()), S_OK);
    ASSERT_EQ(d->appendChild(root.get(), out.put()), S_OK);
    // The out parameter gives back the very node that was appended, not a copy or a second
    // wrapper.
    EXPECT_EQ(out.get(), root.get());
    ComPtr<IXMLDOMNode> child;
    // The node type can be given by its name as well as by its number.
    ASSERT_EQ(d->createNode(Var(Bstr(u"element")), Bstr(u"t:Item"), Bstr(u"urn:t"), child.put()), S_OK);
    root->appendChild(child.get(), out.put());
    ComPtr<IXMLDOMElement> e;
    child.As(e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->setAttribute(Bstr(u"id"), Var(Bstr(u"7"))), S_OK);
    // Setting the same name again replaces the value, so one id remains. The number is stored as
    // its text, 8.
    EXPECT_EQ(e->setAttribute(Bstr(u"id"), VarI4(8)), S_OK);
    ComPtr<IXMLDOMText> text;
    d->createTextNode(Bstr(u"a&b"), text.put());
    child->appendChild(text.get(), out.put());
    ComPtr<IXMLDOMText> more;
    d->createTextNode(Bstr(u"c"), more.put());
    child->appendChild(more.get(), out.put());  // adjacent texts stay two nodes
    ComPtr<IXMLDOMComment> comment;
    d->createComment(Bstr(u"note"), comment.put());
    VARIANT ref = Var(static_cast<IUnknown*>(child.get()));
    // The reference node says what to insert in front of; child is already there, so the comment
    // ends up first.
    ASSERT_EQ(root->insertBefore(comment.get(), ref, out.put()), S_OK);
    ComPtr<IXMLDOMCDATASection> cdata;
    d->createCDATASection(Bstr(u"<raw>"), cdata.put());
    root->appendChild(cdata.get(), out.put());
    EXPECT_EQ(U8(Xml(d.get())),
              "<?xml version=\"1.0\"?>\r\n<t:Ticket xmlns:t=\"urn:t\"><!--note--><t:Item id=\"8\">a&amp;bc</t:Item><![CDATA[<raw>]]></t:Ticket>\r\n");
    ComPtr<IXMLDOMNodeList> kids;
    child->get_childNodes(kids.put());
    LONG n = 0;
    kids->get_length(&n);
    // The two text nodes print as one run of characters, a&amp;bc, so only the child count shows
    // that they were not merged.
    EXPECT_EQ(n, 2);
    // Attributes: get, missing, remove.
    VARIANT v;
    EXPECT_EQ(e->getAttribute(Bstr(u"id"), &v), S_OK);
    EXPECT_EQ(U8(std::u16string(v.bstrVal)), "8");
    VariantClear(&v);
    EXPECT_EQ(e->getAttribute(Bstr(u"nope"), &v), S_FALSE);
    // A missing attribute is told apart from an empty one: S_FALSE and a VT_NULL variant, with no
    // string in it to read.
    EXPECT_EQ(v.vt, VT_NULL);
    EXPECT_EQ(e->removeAttribute(Bstr(u"id")), S_OK);
    EXPECT_EQ(e->getAttribute(Bstr(u"id"), &v), S_FALSE);
    // replaceChild and removeChild.
    ComPtr<IXMLDOMElement> repl;
    d->createElement(Bstr(u"New"), repl.put());
    ComPtr<IXMLDOMNode> old;
    // The new node comes first and the one to be replaced second, as in the DOM. The old node is
    // returned and keeps its identity, while New stands where the comment was.
    ASSERT_EQ(root->replaceChild(repl.get(), comment.get(), old.put()), S_OK);
    EXPECT_EQ(old.get(), static_cast<IXMLDOMNode*>(comment.get()));
    ASSERT_EQ(root->removeChild(cdata.get(), old.put()), S_OK);
    EXPECT_EQ(U8(Xml(root.get())), "<t:Ticket xmlns:t=\"urn:t\"><New/><t:Item>a&amp;bc</t:Item></t:Ticket>");
    // Errors: a second root, a node under itself, removing a non-child, a bad name.
    ComPtr<IXMLDOMElement> second;
    d->createElement(Bstr(u"Second"), second.put());
    // The four refusals leave the tree as it was. The fragment's expected text below would show
    // any stray change under the root, such as a moved child.
    EXPECT_TRUE(FAILED(d->appendChild(second.get(), out.put())));
    EXPECT_TRUE(FAILED(child->appendChild(root.get(), out.put())));
    EXPECT_TRUE(FAILED(root->removeChild(second.get(), out.put())));
    EXPECT_TRUE(FAILED(d->createElement(Bstr(u"bad name"), second.put())));
    // Fragments move their children.
    ComPtr<IXMLDOMDocumentFragment> frag;
    d->createDocumentFragment(frag.put());
    ComPtr<IXMLDOMElement> f1, f2;
    d->createElement(Bstr(u"F1"), f1.put());
    d->createElement(Bstr(u"F2"), f2.put());
    frag->appendChild(f1.get(), out.put());
    frag->appendChild(f2.get(), out.put());
    // Appending a fragment appends its children in order and leaves the fragment empty, so F1 and
    // F2 stand directly under the root and the fragment itself appears nowhere.
    root->appendChild(frag.get(), out.put());
    EXPECT_EQ(U8(Xml(root.get())), "<t:Ticket xmlns:t=\"urn:t\"><New/><t:Item>a&amp;bc</t:Item><F1/><F2/></t:Ticket>");
    VARIANT_BOOL has;
    frag->hasChildNodes(&has);
    EXPECT_EQ(has, VARIANT_FALSE);
}

TEST_F(DomTest, DocumentElementIsReplaced) {
    // A null path stands for an element newly made by the document; otherwise the path selects the
    // node that becomes the root.
    struct Case { const char* name; const char16_t* xpath; const char* xml; } cases[] = {
        // A node of the old root takes its place, with the declarations it needs.
        {"descendant", u"/a/p:b", "<?x y?>\r\n<p:b xmlns:p=\"urn:p\">t</p:b>\r\n<!--after-->\r\n"},
        {"itself", u"/a", "<?x y?>\r\n<a xmlns:p=\"urn:p\"><p:b>t</p:b></a>\r\n<!--after-->\r\n"},
        {"new element", nullptr, "<?x y?>\r\n<New/>\r\n<!--after-->\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Load(u"<?x y?><a xmlns:p='urn:p'><p:b>t</p:b></a><!--after-->");
        ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:p='urn:p'"))), S_OK);
        ComPtr<IXMLDOMElement> e;
        if (c.xpath) {
            One(d.get(), c.xpath).As(e);
        } else {
            d->createElement(Bstr(u"New"), e.put());
        }
        ASSERT_TRUE(e);
        // The swap happens in place, so the instruction stays in front and the comment behind. A
        // descendant has to be taken out of the old root first and needs a copy of the declaration
        // of p, which stood on that old root. Setting the present root again changes nothing.
        ASSERT_EQ(d->putref_documentElement(e.get()), S_OK);
        EXPECT_EQ(U8(Xml(d.get())), c.xml);
    }
    // replaceChild on the document swaps the root too, from this or another document.
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "foreign element" : "own element");
        auto d = Load(u"<?x y?><a><b/></a><!--after-->");
        auto other = Load(u"<New><c/></New>");
        ComPtr<IXMLDOMElement> e;
        // An element of another document is handed over as it is, with no clone or import step,
        // and brings its child c along.
        if (foreign) other->get_documentElement(e.put());
        else d->createElement(Bstr(u"New"), e.put());
        ComPtr<IXMLDOMElement> root;
        ASSERT_EQ(d->get_documentElement(root.put()), S_OK);
        ComPtr<IXMLDOMNode> old;
        ASSERT_EQ(d->replaceChild(e.get(), root.get(), old.put()), S_OK);
        EXPECT_EQ(old.get(), static_cast<IXMLDOMNode*>(root.get()));
        EXPECT_EQ(U8(Xml(d.get())), foreign ? "<?x y?>\r\n<New><c/></New>\r\n<!--after-->\r\n"
                                            : "<?x y?>\r\n<New/>\r\n<!--after-->\r\n");
        // A second element is still refused beside the root.
        ComPtr<IXMLDOMElement> second;
        d->createElement(Bstr(u"Second"), second.put());
        ComPtr<IXMLDOMNode> out;
        // The new root has to count as the one top-level element. If the swap lost track of it,
        // this second element would be let in beside it.
        EXPECT_TRUE(FAILED(d->insertBefore(second.get(), Var(static_cast<IUnknown*>(e.get())), out.put())));
    }
    // What cannot be a root leaves the old one in place.
    auto d = Load(u"<a/>");
    // Null does not remove the root; it is refused, and the old one stays.
    EXPECT_EQ(d->putref_documentElement(nullptr), E_INVALIDARG);
    EXPECT_EQ(U8(Xml(d.get())), "<a/>\r\n");
}

TEST_F(DomTest, AttributesMapShowsDeclarationsAndAttributes) {
    auto d = Load(u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>");
    ComPtr<IXMLDOMElement> r;
    d->get_documentElement(r.put());
    ComPtr<IXMLDOMNamedNodeMap> m;
    ASSERT_EQ(r->get_attributes(m.put()), S_OK);
    LONG n = 0;
    m->get_length(&n);
    // Declarations are listed as attributes too, and ahead of the ordinary ones: two declarations
    // and two attributes.
    ASSERT_EQ(n, 4);
    std::string names;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXMLDOMNode> a;
        m->get_item(i, a.put());
        Bstr nm, px, val;
        a->get_nodeName(nm.put());
        a->get_prefix(px.put());
        a->get_text(val.put());
        names += nm.utf8() + "|" + px.utf8() + "=" + val.utf8() + ";";
    }
    // Each entry is name, prefix and value. The default declaration is named xmlns and has no
    // prefix, while xmlns:p has the prefix xmlns.
    EXPECT_EQ(names, "xmlns|=urn:d;xmlns:p|xmlns=urn:p;a|=1;p:b|p=2;");
    ComPtr<IXMLDOMNode> a;
    ASSERT_EQ(m->getNamedItem(Bstr(u"p:b"), a.put()), S_OK);
    ComPtr<IXMLDOMNode> same;
    m->get_item(3, same.put());
    // Index, written name, and local name with URI all have to lead to one and the same object, so
    // the pointers are compared and not just the values.
    EXPECT_EQ(a.get(), same.get());
    ASSERT_EQ(m->getQualifiedItem(Bstr(u"b"), Bstr(u"urn:p"), a.put()), S_OK);
    EXPECT_EQ(a.get(), same.get());
    EXPECT_EQ(m->getNamedItem(Bstr(u"zz"), a.put()), S_FALSE);
    // A new attribute through the document and the map.
    ComPtr<IXMLDOMAttribute> id;
    d->createAttribute(Bstr(u"nodeID"), id.put());
    id->put_text(Bstr(u"1"));
    ComPtr<IXMLDOMNode> out;
    ASSERT_EQ(m->setNamedItem(id.get(), out.put()), S_OK);
    EXPECT_EQ(U8(Xml(r.get())), "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" nodeID=\"1\"/>");
    auto sel = One(r.get(), u"@nodeID");
    // The attribute made through the document is the one now in the tree, not a copy, so a
    // selection gives back the same pointer.
    EXPECT_EQ(sel.get(), static_cast<IXMLDOMNode*>(id.get()));
    ASSERT_EQ(m->removeNamedItem(Bstr(u"nodeID"), out.put()), S_OK);
    EXPECT_EQ(U8(Xml(r.get())), "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>");
    // The removed attribute lives on with its value.
    EXPECT_EQ(U8(Text(id.get())), "1");
}

TEST_F(DomTest, CloneNode) {
    auto d = Load(u"<r xmlns:p=\"urn:p\"><p:a x=\"1\"><b>t</b></p:a></r>");
    auto a = One(d.get(), u"/r/*");
    ComPtr<IXMLDOMNode> deep, shallow;
    ASSERT_EQ(a->cloneNode(VARIANT_TRUE, deep.put()), S_OK);
    ASSERT_EQ(a->cloneNode(VARIANT_FALSE, shallow.put()), S_OK);
    // The clone is cut off from the root that declares p, so its text form has to carry the
    // declaration itself.
    EXPECT_EQ(U8(Xml(deep.get())), "<p:a xmlns:p=\"urn:p\" x=\"1\"><b>t</b></p:a>");
    // A shallow clone leaves out the children but keeps the attributes, as these belong to the
    // element.
    EXPECT_EQ(U8(Xml(shallow.get())), "<p:a xmlns:p=\"urn:p\" x=\"1\"/>");
    ComPtr<IXMLDOMNode> parent;
    EXPECT_EQ(deep->get_parentNode(parent.put()), S_FALSE);
    ComPtr<IXMLDOMDocument> owner;
    deep->get_ownerDocument(owner.put());
    ComPtr<IXMLDOMDocument> dd;
    d.As(dd);
    // Both sides are first turned into the same interface, since pointers to different interfaces
    // of one object need not be equal. The clone has no parent but still belongs to the document
    // it was cloned from.
    EXPECT_EQ(owner.get(), dd.get());
    // A document clone is a new document.
    ComPtr<IXMLDOMNode> dc;
    ASSERT_EQ(d->cloneNode(VARIANT_TRUE, dc.put()), S_OK);
    EXPECT_EQ(Xml(dc.get()), Xml(d.get()));
    ComPtr<IXMLDOMDocument> dcd;
    dc.As(dcd);
    EXPECT_TRUE(dcd);
    EXPECT_NE(dcd.get(), dd.get());
}

TEST_F(DomTest, NodesMoveBetweenDocuments) {
    auto a = Load(u"<a xmlns:p=\"urn:p\"><p:x k=\"v\"><y/></p:x></a>");
    auto b = Load(u"<b/>");
    auto x = One(a.get(), u"/a/*");
    // Taken before the move and held across it: y is not moved itself but goes along inside x, and
    // has to follow into the new document.
    auto y = One(x.get(), u"y");
    ComPtr<IXMLDOMElement> broot;
    b->get_documentElement(broot.put());
    ComPtr<IXMLDOMNode> out;
    ASSERT_EQ(broot->appendChild(x.get(), out.put()), S_OK);
    // Appending a node of another document moves it, so it is gone from the first one. The
    // declaration of p stays behind on the old root, and the moved element gets its own, as b does
    // not declare that prefix.
    EXPECT_EQ(U8(Xml(a.get())), "<a xmlns:p=\"urn:p\"/>\r\n");
    EXPECT_EQ(U8(Xml(b.get())), "<b><p:x xmlns:p=\"urn:p\" k=\"v\"><y/></p:x></b>\r\n");
    // The moved nodes belong to the new document, and keep their identity.
    ComPtr<IXMLDOMDocument> owner, bd;
    y->get_ownerDocument(owner.put());
    b.As(bd);
    EXPECT_EQ(owner.get(), bd.get());
    // A fresh selection in the new document must find the old wrapper of y, not make a second one
    // for the same node.
    EXPECT_EQ(One(b.get(), u"/b/*/y").get(), y.get());
    // Dropping the first document does not hurt the moved nodes.
    a = nullptr;
    EXPECT_EQ(U8(Xml(x.get())), "<p:x xmlns:p=\"urn:p\" k=\"v\"><y/></p:x>");
    // A copy from another document.
    auto c = Load(u"<c/>");
    ComPtr<IXMLDOMNode> copy;
    // The clone is what goes into the third document; without it x would be moved out of b, which
    // must still hold it at the end.
    x->cloneNode(VARIANT_TRUE, copy.put());
    ComPtr<IXMLDOMElement> croot;
    c->get_documentElement(croot.put());
    ASSERT_EQ(croot->appendChild(copy.get(), out.put()), S_OK);
    EXPECT_EQ(U8(Xml(c.get())), "<c><p:x xmlns:p=\"urn:p\" k=\"v\"><y/></p:x></c>\r\n");
    EXPECT_EQ(U8(Xml(b.get())), "<b><p:x xmlns:p=\"urn:p\" k=\"v\"><y/></p:x></b>\r\n");
}

// A selection keeps its nodes usable after they moved into another document
// and were removed and let go there.
TEST_F(DomTest, SelectionOutlivesNodesMovedToAnotherDocument) {
    auto a = Load(u"<a><x n=\"1\"><y/></x><x n=\"2\"/><w k=\"v\"><v/></w><z/></a>");
    auto b = Load(u"<b/>");
    ComPtr<IXMLDOMElement> aroot, broot;
    a->get_documentElement(aroot.put());
    b->get_documentElement(broot.put());
    ComPtr<IXMLDOMNodeList> sel, tags;
    // A union comes in document order whatever the order of its parts: the first x, its n, its y,
    // the second x and its n, which makes the five nodes checked below.
    ASSERT_EQ(a->selectNodes(Bstr(u"//x | //y | //x/@n"), sel.put()), S_OK);
    ASSERT_EQ(aroot->getElementsByTagName(Bstr(u"y"), tags.put()), S_OK);
    // A live child list and attribute map of a moving element are just as exposed.
    ComPtr<IXMLDOMNodeList> kids;
    ComPtr<IXMLDOMNamedNodeMap> attrs;
    {
        // Held only within this block. Once it ends, the list and the map are what the test still
        // has of w, so they must keep the element alive by themselves.
        auto w = One(a.get(), u"/a/w");
        ASSERT_EQ(w->get_childNodes(kids.put()), S_OK);
        ASSERT_EQ(w->get_attributes(attrs.put()), S_OK);
        ComPtr<IXMLDOMNode> first;
        // Moves the list's position along before w leaves its document, so the list is used both
        // before and after the move.
        ASSERT_EQ(kids->nextNode(first.put()), S_OK);
    }
    {
        // Move the first x (with its y and attribute) and the second x into b, then drop them there.
        auto x1 = One(a.get(), u"/a/x[1]");
        // All three are fetched before the first move. Selecting after x1 had left would make the
        // second x the first, and the path would find nothing.
        auto x2 = One(a.get(), u"/a/x[2]");
        auto w = One(a.get(), u"/a/w");
        for (auto* n : {x1.get(), x2.get(), w.get()}) {
            ComPtr<IXMLDOMNode> out;
            ASSERT_EQ(broot->appendChild(n, out.put()), S_OK);
        }
        for (auto* n : {x1.get(), x2.get(), w.get()}) {
            ComPtr<IXMLDOMNode> out;
            ASSERT_EQ(broot->removeChild(n, out.put()), S_OK);
        }
    }
    EXPECT_EQ(U8(Xml(b.get())), "<b/>\r\n");
    LONG len = 0;
    // The five nodes were moved, removed and let go by the block above; only the selection still
    // refers to them. A selection is fixed when it is made, so its length does not follow the
    // edits.
    ASSERT_EQ(sel->get_length(&len), S_OK);
    ASSERT_EQ(len, 5);
    const char* want[] = {"<x n=\"1\"><y/></x>", "n=\"1\"", "<y/>", "<x n=\"2\"/>", "n=\"2\""};
    for (LONG i = 0; i < len; ++i) {
        ComPtr<IXMLDOMNode> n;
        ASSERT_EQ(sel->get_item(i, n.put()), S_OK);
        EXPECT_EQ(U8(Xml(n.get())), want[i]) << i;
        if (i == 0) {
            // Still whole and still editable, now with no parent.
            ComPtr<IXMLDOMNode> parent;
            EXPECT_EQ(n->get_parentNode(parent.put()), S_FALSE);
            EXPECT_EQ(parent.get(), nullptr);
            ComPtr<IXMLDOMElement> e;
            ASSERT_EQ(n.As(e), S_OK);
            // The node is no relic for reading only: it can be changed although it stands in no
            // tree, and the new attribute shows in its text form.
            EXPECT_EQ(e->setAttribute(Bstr(u"m"), Var(Bstr(u"3"))), S_OK);
            EXPECT_EQ(U8(Xml(n.get())), "<x n=\"1\" m=\"3\"><y/></x>");
        }
    }
    ComPtr<IXMLDOMNode> y;
    ASSERT_EQ(tags->nextNode(y.put()), S_OK);
    EXPECT_EQ(U8(Xml(y.get())), "<y/>");
    ASSERT_EQ(kids->get_length(&len), S_OK);
    // The child list of w still sees its one child v after w was taken out of both documents.
    EXPECT_EQ(len, 1);
    ComPtr<IXMLDOMNode> k;
    ASSERT_EQ(kids->get_item(0, k.put()), S_OK);
    EXPECT_EQ(U8(Xml(k.get())), "<v/>");
    ASSERT_EQ(attrs->get_length(&len), S_OK);
    EXPECT_EQ(len, 1);
    k = nullptr;
    kids = nullptr;
    attrs = nullptr;
    // Once the selections are gone too, the nodes go with the last reference.
    sel = nullptr;
    tags = nullptr;
    y = nullptr;
    b = nullptr;
    EXPECT_EQ(U8(Xml(a.get())), "<a><z/></a>\r\n");
}

// A copy of a node that holds an entity macro, put into another document,
// keeps its text and frees cleanly with both documents.
TEST_F(DomTest, CopyWithEntityMacroIntoAnotherDocument) {
    // Run with and without validation, so that the entity reference is copied correctly in both
    // parsing modes.
    for (VARIANT_BOOL validate : {VARIANT_TRUE, VARIANT_FALSE}) {
        SCOPED_TRACE(validate == VARIANT_TRUE ? "validating" : "not validating");
        auto src = NewDoc(false);
        src->put_validateOnParse(validate);
        src->put_resolveExternals(VARIANT_FALSE);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(src->loadXML(Bstr(u"<!DOCTYPE R [<!ENTITY e \"text\">]><R><A>&e;</A></R>"), &ok), S_OK);
        auto dst = Load(u"<D/>");
        auto a = One(src.get(), u"/R/A");
        ComPtr<IXMLDOMNode> copy, out;
        // The clone holds a reference to an entity that only the source's internal subset
        // declares. The target has no such subset, yet the text read after the move must still be
        // the entity's value.
        ASSERT_EQ(a->cloneNode(VARIANT_TRUE, copy.put()), S_OK);
        ComPtr<IXMLDOMElement> root;
        dst->get_documentElement(root.put());
        ASSERT_EQ(root->appendChild(copy.get(), out.put()), S_OK);
        Bstr t;
        ASSERT_EQ(out->get_text(t.put()), S_OK);
        EXPECT_EQ(t.utf8(), "text");
        // Release the source first, then the copy's new document.
        a = nullptr;
        // The source goes while the copy is still in use, so the copy must own what it needs of
        // the entity and not point into the freed document.
        src = nullptr;
        copy = nullptr;
        out = nullptr;
        root = nullptr;
        dst = nullptr;
    }
}

TEST_F(DomTest, IdentityAndLifetime) {
    auto d = Load(u"<r><a><b/></a><c/></r>");
    auto a1 = One(d.get(), u"/r/a");
    auto a2 = One(d.get(), u"//a");
    // One node has one object while it is held, so two different paths to it give equal pointers.
    // Callers may compare nodes by pointer.
    EXPECT_EQ(a1.get(), a2.get());
    ComPtr<IXMLDOMNode> b, bparent;
    a1->get_firstChild(b.put());
    b->get_parentNode(bparent.put());
    EXPECT_EQ(bparent.get(), a1.get());
    ComPtr<IXMLDOMElement> e1, e2;
    a1.As(e1);
    a2.As(e2);
    EXPECT_EQ(e1.get(), e2.get());
    // A removed node stays usable after everything else is released.
    ComPtr<IXMLDOMElement> root;
    d->get_documentElement(root.put());
    ComPtr<IXMLDOMNode> removed;
    ASSERT_EQ(root->removeChild(a1.get(), removed.put()), S_OK);
    a1 = nullptr;
    a2 = nullptr;
    e1 = nullptr;
    e2 = nullptr;
    bparent = nullptr;
    root = nullptr;
    d = nullptr;
    // Only removed and b are left now. The detached tree must live on through them, although the
    // caller has let go of the document and its old root.
    EXPECT_EQ(U8(Xml(removed.get())), "<a><b/></a>");
    EXPECT_EQ(U8(Xml(b.get())), "<b/>");
    ComPtr<IXMLDOMDocument> owner;
    // A detached node still leads back to its document, even after the caller's last reference to
    // that is gone; the document is whole except for the removed a.
    ASSERT_EQ(removed->get_ownerDocument(owner.put()), S_OK);
    EXPECT_EQ(U8(Xml(owner.get())), "<r><c/></r>\r\n");
    // Removed trees whose wrappers are gone are freed (ASan would report a leak otherwise).
    auto e = Load(u"<r><x/><y/><z/></r>");
    // Each round takes the present first child, so three rounds empty the root. The wrappers go
    // out of scope at the end of the round, leaving nothing that refers to the removed tree.
    for (int i = 0; i < 3; ++i) {
        ComPtr<IXMLDOMElement> r;
        e->get_documentElement(r.put());
        ComPtr<IXMLDOMNode> first, gone;
        r->get_firstChild(first.put());
        ASSERT_EQ(r->removeChild(first.get(), gone.put()), S_OK);
    }
    EXPECT_EQ(U8(Xml(e.get())), "<r/>\r\n");
    // Nodes of a selection stay valid while the list lives, even when removed meanwhile.
    auto g = Load(u"<r><x>1</x><x>2</x><x>3</x></r>");
    ComPtr<IXMLDOMNodeList> xs;
    ASSERT_EQ(g->selectNodes(Bstr(u"/r/x"), xs.put()), S_OK);
    {
        ComPtr<IXMLDOMElement> r;
        g->get_documentElement(r.put());
        ComPtr<IXMLDOMNode> r2;
        g->selectSingleNode(Bstr(u"/r/x[2]"), r2.put());
        ComPtr<IXMLDOMNode> gone;
        ASSERT_EQ(r->removeChild(r2.get(), gone.put()), S_OK);
    }
    ComPtr<IXMLDOMNode> second;
    // The selection is a snapshot: index 1 still gives the removed second x. The child list below
    // is live and counts the two that are left.
    ASSERT_EQ(xs->get_item(1, second.put()), S_OK);
    EXPECT_EQ(U8(Xml(second.get())), "<x>2</x>");
    ComPtr<IXMLDOMNodeList> kids;
    ComPtr<IXMLDOMElement> gr;
    g->get_documentElement(gr.put());
    gr->get_childNodes(kids.put());
    LONG kn = 0;
    kids->get_length(&kn);
    EXPECT_EQ(kn, 2);
    xs = nullptr;
    second = nullptr;
    // A loaded document replaces a tree that a node still points into.
    auto f = Load(u"<old><kid/></old>");
    auto kid = One(f.get(), u"//kid");
    VARIANT_BOOL ok;
    // The whole old tree is replaced while kid still refers into it. The node must keep its part
    // of that tree, and the document must show only the new one.
    f->loadXML(Bstr(u"<new/>"), &ok);
    EXPECT_EQ(U8(Xml(kid.get())), "<kid/>");
    EXPECT_EQ(U8(Xml(f.get())), "<new/>\r\n");
}

TEST_F(DomTest, EntitiesOfTheInternalSubset) {
    auto d = NewDoc();
    // Switched off before the parse, since this setting acts while loading.
    d->put_validateOnParse(VARIANT_FALSE);
    VARIANT_BOOL ok;
    Bstr text(u"<!DOCTYPE r [<!ENTITY ROOTDIR \"C:\\Q\"><!ENTITY TMPNAME1 'id1'>]><r f=\"&ROOTDIR;\\a.xml\">&ROOTDIR;-&TMPNAME1;</r>");
    ASSERT_EQ(d->loadXML(text, &ok), S_OK);
    // The text form keeps the declarations and references (macros are rewritten in it); values are expanded.
    std::string x = U8(Xml(d.get()));
    EXPECT_NE(x.find("<!ENTITY ROOTDIR \"C:\\Q\">"), std::string::npos) << x;
    EXPECT_NE(x.find("<r f=\"&ROOTDIR;\\a.xml\">&ROOTDIR;-&TMPNAME1;</r>"), std::string::npos) << x;
    ComPtr<IXMLDOMElement> r;
    d->get_documentElement(r.put());
    // The tree keeps the references, and reading the text puts their values in: C:\Q, a hyphen and
    // id1.
    EXPECT_EQ(U8(Text(r.get())), "C:\\Q-id1");
    VARIANT v;
    r->getAttribute(Bstr(u"f"), &v);
    EXPECT_EQ(U8(std::u16string(v.bstrVal)), "C:\\Q\\a.xml");
    VariantClear(&v);
    ComPtr<IXMLDOMNode> hit;
    // XPath compares with the expanded value of the attribute, not with the reference as it is
    // written.
    EXPECT_EQ(d->selectSingleNode(Bstr(u"/r[@f='C:\\Q\\a.xml']"), hit.put()), S_OK);
    ComPtr<IXMLDOMDocumentType> dt;
    ASSERT_EQ(d->get_doctype(dt.put()), S_OK);
    Bstr dn;
    dt->get_name(dn.put());
    EXPECT_EQ(dn.utf8(), "r");
    // A new reference to a declared entity.
    ComPtr<IXMLDOMEntityReference> er;
    ASSERT_EQ(d->createEntityReference(Bstr(u"TMPNAME1"), er.put()), S_OK);
    ComPtr<IXMLDOMNode> out;
    r->appendChild(er.get(), out.put());
    // The new reference stands for id1 and directly follows the old one. Its own text form stays a
    // reference, so the value can still be changed in one place.
    EXPECT_EQ(U8(Text(r.get())), "C:\\Q-id1id1");
    EXPECT_EQ(U8(Xml(er.get())), "&TMPNAME1;");
    // Rewriting the declaration and reloading the text changes the values.
    std::u16string t2 = Xml(d.get());
    // The first id1 in the text is the one in the declaration, because the internal subset comes
    // before the root; the body has only references. Changing that one spot is enough for both
    // references to read id2 after the reload.
    t2.replace(t2.find(u"id1"), 3, u"id2");
    ASSERT_EQ(d->loadXML(Bstr(t2), &ok), S_OK);
    d->get_documentElement(r.put());
    EXPECT_EQ(U8(Text(r.get())), "C:\\Q-id2id2");
}

TEST_F(DomTest, ValidationAgainstTheInternalSubset) {
    const char16_t* invalid = u"<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a EMPTY>]><r><b/></r>";
    auto d = NewDoc();
    VARIANT_BOOL ok;
    // A new document validates unless told otherwise, and b is not the child that the subset asks
    // for, so the well-formed text is refused.
    EXPECT_EQ(d->loadXML(Bstr(invalid), &ok), S_FALSE);
    ComPtr<IXMLDOMParseError> pe;
    d->get_parseError(pe.put());
    LONG code;
    pe->get_errorCode(&code);
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(XML_E_DTD_INVALID));
    d->put_validateOnParse(VARIANT_FALSE);
    // The same text and the same document: only the setting has changed, which shows that the
    // refusal above came from validation and not from the syntax.
    EXPECT_EQ(d->loadXML(Bstr(invalid), &ok), S_OK);
    // Entity-only subsets are not validated.
    d->put_validateOnParse(VARIANT_TRUE);
    // The subset declares no elements, so checking r against it could only fail; the text must
    // load with validation switched on.
    EXPECT_EQ(d->loadXML(Bstr(u"<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>"), &ok), S_OK);
}

TEST_F(DomTest, ExternalEntitiesAreNotRead) {
    std::string secret = root() + "/secret.txt";
    qv::test::WriteFile(secret, "SECRET");
    std::u16string text = u"<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + qv::ToUtf16(secret) + u"\">]><r>&s;</r>";
    auto d = NewDoc();
    d->put_validateOnParse(VARIANT_FALSE);
    VARIANT_BOOL ok;
    // The result is left unchecked on purpose of the rule tested here: whether the text loads or
    // not, the file's content must not get into the document. The element is therefore looked at
    // only if there is one.
    d->loadXML(Bstr(text), &ok);
    EXPECT_EQ(Xml(d.get()).find(u"SECRET"), std::u16string::npos);
    ComPtr<IXMLDOMElement> r;
    if (d->get_documentElement(r.put()) == S_OK) {
        EXPECT_EQ(Text(r.get()).find(u"SECRET"), std::u16string::npos);
    }
    // Expansion limits: a billion laughs does not load.
    std::u16string bomb = u"<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    char16_t prev = u'a';
    // Each entity from b to k refers ten times to the one before it. With a at 10 characters, b
    // has 100, c has 1,000, and k would have 100,000,000,000, from a text of a few hundred bytes.
    for (char16_t c = u'b'; c <= u'k'; ++c) {
        bomb += u"<!ENTITY ";
        bomb += c;
        bomb += u" \"";
        for (int i = 0; i < 10; ++i) { bomb += u'&'; bomb += prev; bomb += u';'; }
        bomb += u"\">";
        prev = c;
    }
    bomb += u"]><r>&k;</r>";
    EXPECT_EQ(d->loadXML(Bstr(bomb), &ok), S_FALSE);
}

// A document may grow through its entity references to 10 MB or to ten times
// its own size, whichever is more; past that it does not load.
TEST_F(DomTest, EntityExpansionIsLimited) {
    // Builds a document with two entities: e holds the value itself and n refers to e ten times,
    // so one n counts for ten values.
    auto doc = [](const std::u16string& value, const std::u16string& body) {
        return u"<!DOCTYPE r [<!ENTITY e \"" + value + u"\"><!ENTITY n \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>" + body;
    };
    auto refs = [](const char16_t* ref, int n) {
        std::u16string s;
        for (int i = 0; i < n; ++i) s += ref;
        return s;
    };
    const std::u16string kb10(10000, u'x');
    const std::u16string kb100(100000, u'y');
    // The refused rows other than the first come to 11,000,000 characters by different routes:
    // 1,100 times 10,000 for e, or 110 times 10 times 10,000 for n. Their sources are small, so
    // ten times their size is far below 10 MB and the fixed limit decides. The loading row of 50
    // times 100,000 gives 5,000,000, more than ten times its source of about 100 kB, so there the
    // fixed limit is what lets it in.
    struct Case {
        const char* name;
        std::u16string text;
        size_t textLength;  // of the document element when it loads; 0: refused
    } cases[] = {
        {"text entity, 500 MB", doc(kb100, u"<r>" + refs(u"&e;", 5000) + u"</r>"), 0},
        {"text entity, 11 MB", doc(kb10, u"<r>" + refs(u"&e;", 1100) + u"</r>"), 0},
        {"nested text entity, 11 MB", doc(kb10, u"<r>" + refs(u"&n;", 110) + u"</r>"), 0},
        {"attribute value, 11 MB", doc(kb10, u"<r a=\"" + refs(u"&e;", 1100) + u"\"/>"), 0},
        {"entity with markup, 11 MB", doc(u"<b>" + kb10 + u"</b>", u"<r>" + refs(u"&e;", 1100) + u"</r>"), 0},
        {"spread over elements, 11 MB", doc(kb10, u"<r>" + refs(u"<i>&e;</i>", 1100) + u"</r>"), 0},
        {"text entity, 5 MB", doc(kb100, u"<r>" + refs(u"&e;", 50) + u"</r>"), 5000000},
        {"nested text entity, 1 MB", doc(kb10, u"<r>" + refs(u"&n;", 10) + u"</r>"), 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NewDoc();
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = d->loadXML(Bstr(c.text), &ok);
        if (c.textLength) {
            ASSERT_EQ(hr, S_OK);
            ComPtr<IXMLDOMElement> r;
            ASSERT_EQ(d->get_documentElement(r.put()), S_OK);
            // Checks that the whole expansion arrived: an accepted document must not be cut short
            // at some point.
            EXPECT_EQ(Text(r.get()).size(), c.textLength);
            continue;
        }
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(ok, VARIANT_FALSE);
        ComPtr<IXMLDOMParseError> pe;
        ASSERT_EQ(d->get_parseError(pe.put()), S_OK);
        LONG code = 0;
        pe->get_errorCode(&code);
        EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(XML_E_INTERNALERROR));
        Bstr reason;
        pe->get_reason(reason.put());
        // The error code is a general one, so the reason has to tell the reader that expansion was
        // the cause.
        EXPECT_NE(reason.utf8().find("expand"), std::string::npos) << reason.utf8();
        ComPtr<IXMLDOMElement> r;
        EXPECT_EQ(d->get_documentElement(r.put()), S_FALSE);
    }
}

// ---- files ---------------------------------------------------------------------------------------------------
TEST_F(DomTest, SaveAndLoadFiles) {
    struct FileCase {
        const char* name;
        const char16_t* decl;
        // The UTF-16 row contains zero bytes, so its length cannot be found with strlen and is
        // given where it is used.
        const char* firstBytes;
    };
    const FileCase cases[] = {
        {"utf8", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"utf16", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "\xFF\xFE<\0?\0x\0m\0l\0"},
        {"none", u"", "<r a="},
        {"latin1", u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
    };
    for (const auto& c : cases) {
        std::u16string text = std::u16string(c.decl) + u"<r a=\"\u00e9\">caf\u00e9 &amp; tea</r>";
        auto d = Load(text.c_str());
        std::string path = root() + "/" + c.name + " file.xml";
        ASSERT_EQ(d->save(Var(Bstr(qv::ToUtf16(path)))), S_OK) << c.name;
        std::string bytes = qv::test::ReadFile(path);
        // For UTF-16 the length is 12: two bytes of byte order mark and five characters of two
        // bytes each. strlen would stop at 3, after the first angle bracket.
        size_t n = strlen(c.firstBytes) ? std::string(c.firstBytes, std::string(c.name) == "utf16" ? 12 : strlen(c.firstBytes)).size() : 0;
        EXPECT_EQ(bytes.substr(0, n), std::string(c.firstBytes, n)) << c.name;
        int st = -1;
        // An independent parser reads the file, so a mistake that our own writer and reader share
        // would still show. The path is quoted because the file name contains a blank.
        std::string out = Shell("xmllint --noout '" + path + "' 2>&1", &st);
        EXPECT_EQ(st, 0) << c.name << ": " << out;
        std::string canon = Shell("xmllint --encode UTF-8 --xpath 'string(/r)' '" + path + "' 2>&1");
        // The value is asked for in UTF-8 whatever the file's encoding, so one expected string
        // serves every row. The line end is added by the tool.
        EXPECT_EQ(canon, "caf\xC3\xA9 & tea\n") << c.name;
        auto back = NewDoc();
        VARIANT_BOOL ok;
        ASSERT_EQ(back->load(Var(Bstr(qv::ToUtf16(path))), &ok), S_OK) << c.name;
        // The text form leaves the encoding out, so this compares the content; that the encoding
        // itself is right was checked on the bytes above.
        EXPECT_EQ(Xml(back.get()), Xml(d.get())) << c.name;
        // The file URL form.
        ASSERT_EQ(back->load(Var(Bstr(u"file://" + qv::ToUtf16(path))), &ok), S_OK) << c.name;
        Bstr url;
        back->get_url(url.put());
        EXPECT_FALSE(url.str().empty());
    }
    // Missing files and other schemes.
    auto d = NewDoc();
    VARIANT_BOOL ok = VARIANT_TRUE;
    // A file that is not there is reported like a text that does not parse: S_FALSE, a false flag
    // and a parse error with its own code, not a failing HRESULT.
    EXPECT_EQ(d->load(Var(Bstr(qv::ToUtf16(root() + "/missing.xml"))), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ComPtr<IXMLDOMParseError> pe;
    d->get_parseError(pe.put());
    LONG code;
    pe->get_errorCode(&code);
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(XML_E_OBJECT_NOT_FOUND));
    EXPECT_EQ(d->load(Var(Bstr(u"http://127.0.0.1:9/x.xml")), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // A malformed file.
    std::string bad = root() + "/bad.xml";
    qv::test::WriteFile(bad, "<a><b></a>");
    EXPECT_EQ(d->load(Var(Bstr(qv::ToUtf16(bad))), &ok), S_FALSE);
    // Saving into a folder that does not exist fails and writes nothing.
    EXPECT_TRUE(FAILED(Load(u"<x/>")->save(Var(Bstr(qv::ToUtf16(root() + "/no/such/dir/x.xml"))))));
    // Save into another document and into a stream.
    auto src = Load(u"<?xml version=\"1.0\"?><s><t/></s>");
    auto dst = NewDoc();
    ComPtr<IUnknown> du;
    dst.As(du);
    // The target is passed as a plain IUnknown, so save has to recognise a document and fill it,
    // and in the same way a stream further down.
    ASSERT_EQ(src->save(Var(du.get())), S_OK);
    EXPECT_EQ(U8(Xml(dst.get())), "<?xml version=\"1.0\"?>\r\n<s><t/></s>\r\n");
    IStream* s = SHCreateMemStream(nullptr, 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(src->save(Var(static_cast<IUnknown*>(s))), S_OK);
    LARGE_INTEGER zero{};
    // Writing leaves the position behind the last byte, so without going back to the start the
    // read would get nothing. The same is done again before the load, as reading moves the
    // position too.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[256] = {};
    ULONG got = 0;
    s->Read(buf, sizeof buf - 1, &got);
    // Built from the count that was read, so extra bytes behind the text, such as a written
    // terminating zero, would make the comparison fail.
    EXPECT_EQ(std::string(buf, got), "<?xml version=\"1.0\"?>\r\n<s><t/></s>\r\n");
    // And load from a stream.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(dst->load(Var(static_cast<IUnknown*>(s)), &ok), S_OK);
    s->Release();
    EXPECT_EQ(U8(Xml(dst.get())), "<?xml version=\"1.0\"?>\r\n<s><t/></s>\r\n");
}

TEST_F(DomTest, DocumentProperties) {
    auto d = NewDoc();
    // The defaults are read before anything is set or loaded, so they are those of a fresh
    // document.
    VARIANT_BOOL b;
    d->get_async(&b);
    EXPECT_EQ(b, VARIANT_TRUE);
    d->get_validateOnParse(&b);
    EXPECT_EQ(b, VARIANT_TRUE);
    d->get_resolveExternals(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    d->get_preserveWhiteSpace(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    d->put_async(VARIANT_FALSE);
    d->get_async(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    LONG rs = 0;
    d->get_readyState(&rs);
    EXPECT_EQ(rs, 4);
    ComPtr<IXMLDOMImplementation> impl;
    ASSERT_EQ(d->get_implementation(impl.put()), S_OK);
    impl->hasFeature(Bstr(u"XML"), Bstr(u"1.0"), &b);
    EXPECT_EQ(b, VARIANT_TRUE);
    // getElementsByTagName.
    auto e = Load(u"<r><a/><b><a/></b><p:a xmlns:p=\"u\"/></r>");
    ComPtr<IXMLDOMNodeList> l;
    e->getElementsByTagName(Bstr(u"a"), l.put());
    LONG n;
    l->get_length(&n);
    // The name is compared as it is written, so p:a does not count as a.
    EXPECT_EQ(n, 2);
    e->getElementsByTagName(Bstr(u"*"), l.put());
    l->get_length(&n);
    // The star takes every element including the root: r, the two a, b and p:a.
    EXPECT_EQ(n, 5);
}

// ---- registration and dispatch -------------------------------------------------------------------------------------
TEST_F(DomTest, ProgIdsAndDispatch) {
    // The names differ in case as well as in threading and version, and each must lead to a
    // document that offers IXMLDOMDocument2.
    for (const char16_t* id : {u"Msxml2.DOMDocument.4.0", u"MSXML2.DOMDocument.4.0", u"Msxml2.FreeThreadedDOMDocument.4.0",
                               u"MSXML2.FreeThreadedDOMDocument.4.0", u"Msxml2.DOMDocument", u"Msxml2.FreeThreadedDOMDocument"}) {
        ComPtr<IXMLDOMDocument2> d;
        EXPECT_EQ(d.CoCreateInstance(id), S_OK) << U8(id);
    }
    for (const CLSID* c : {&CLSID_DOMDocument40, &CLSID_FreeThreadedDOMDocument40, &CLSID_DOMDocument, &CLSID_FreeThreadedDOMDocument, &CLSID_XMLDOMDocumentLegacy}) {
        ComPtr<IXMLDOMDocument> d;
        EXPECT_EQ(CoCreateInstance(*c, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, d.put_void()), S_OK);
    }
    ComPtr<IXSLTemplate> t;
    EXPECT_EQ(t.CoCreateInstance(PROGID_XSLTemplate40), S_OK);
    ComPtr<ISAXXMLReader> r;
    EXPECT_EQ(r.CoCreateInstance(PROGID_SAXXMLReader40), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, r.put_void()), S_OK);

    // A script's view: loadXML, selectSingleNode and xml through IDispatch.
    auto d = NewDoc();
    ComPtr<IDispatch> disp;
    d.As(disp);
    ASSERT_TRUE(disp);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"loadXML"), const_cast<LPOLESTR>(u"selectSingleNode"), const_cast<LPOLESTR>(u"xml"),
                        const_cast<LPOLESTR>(u"text")};
    DISPID ids[4];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &names[i], 1, 0, &ids[i]), S_OK);
    Bstr text(u"<r><a>hi</a></r>");
    VARIANT arg = Var(static_cast<BSTR>(text));
    // The parameter block points at arg, so giving arg a new value is enough to change the
    // argument of the next call.
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT res;
    VariantInit(&res);
    ASSERT_EQ(disp->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &dp, &res, nullptr, nullptr), S_OK);
    EXPECT_EQ(res.vt, VT_BOOL);
    EXPECT_EQ(res.boolVal, VARIANT_TRUE);
    Bstr q(u"/r/a");
    arg = Var(static_cast<BSTR>(q));
    // The earlier result was a boolean, which owns nothing, so res can be filled again without
    // being cleared first.
    ASSERT_EQ(disp->Invoke(ids[1], IID_NULL, 0, DISPATCH_METHOD, &dp, &res, nullptr, nullptr), S_OK);
    ASSERT_EQ(res.vt, VT_DISPATCH);
    ASSERT_TRUE(res.pdispVal);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT t2;
    VariantInit(&t2);
    DISPID tid;
    // The node is another object with its own numbering, so the id for text is asked of the node
    // and not taken from the ids of the document.
    ASSERT_EQ(res.pdispVal->GetIDsOfNames(IID_NULL, &names[3], 1, 0, &tid), S_OK);
    ASSERT_EQ(res.pdispVal->Invoke(tid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &t2, nullptr, nullptr), S_OK);
    EXPECT_EQ(U8(std::u16string(t2.bstrVal)), "hi");
    VariantClear(&t2);
    // Releases the node that the result holds before res is used for the string of the next call.
    VariantClear(&res);
    ASSERT_EQ(disp->Invoke(ids[2], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &res, nullptr, nullptr), S_OK);
    EXPECT_EQ(U8(std::u16string(res.bstrVal)), "<r><a>hi</a></r>\r\n");
    VariantClear(&res);
}

// Other libxml2 users in the process keep libxml2's own loader.
TEST_F(DomTest, RawLibxml2KeepsItsLoader) {
    // Loading a document first makes sure the XML services have already been at work in this
    // process when libxml2 is called directly. If they had replaced its loader for everyone, the
    // plain file below might not open.
    auto d = Load(u"<init/>");
    std::string path = root() + "/plain.xml";
    qv::test::WriteFile(path, "<plain/>");
    xmlDocPtr raw = xmlReadFile(path.c_str(), nullptr, 0);
    ASSERT_NE(raw, nullptr);
    xmlFreeDoc(raw);
}

namespace {

// Takes any node, not only a document. A node without the interface is recorded as a failure and
// counts as 0, so the test goes on.
uint64_t ChangeCountOf(IUnknown* node) {
    ComPtr<IXMLChangeCount> count;
    EXPECT_EQ(node->QueryInterface(IID_IXMLChangeCount, count.put_void()), S_OK);
    return count ? count->ChangeCount() : 0;
}

// The returned pointer holds its own reference, so p may be a temporary that goes away at the end
// of the caller's expression.
template <class I> ComPtr<I> As(IUnknown* p) {
    ComPtr<I> q;
    EXPECT_EQ(p->QueryInterface(QV_IID_OF(I), q.put_void()), S_OK);
    return q;
}

}  // namespace

// A reader that keeps what it made of a document while its change count
// stands still must hear of every change: each call that changes the tree
// moves the count of every document it changes; reads leave it.
TEST_F(DomTest, EveryChangeMovesTheDocumentsChangeCount) {
    constexpr char16_t kText[] =
        u"<r a=\"1\" xmlns:p=\"urn:p\"><e>text</e><f/><p:g p:k=\"v\"/><!--c--><?pi d?><![CDATA[x]]></r>";
    const std::string file = root() + "/other.xml";
    {
        std::ofstream out(file);
        // The stream closes at the end of this block, which puts the content on disk before a case
        // loads the file.
        out << "<other/>";
    }
    using Doc = IXMLDOMDocument2;
    auto element = [](Doc* d, const char16_t* xpath) { return As<IXMLDOMElement>(One(d, xpath).get()); };
    auto made = [](Doc* d, const char16_t* name) {
        ComPtr<IXMLDOMElement> e;
        EXPECT_EQ(d->createElement(Bstr(name), e.put()), S_OK);
        return e;
    };
    const std::u16string sheet =
        u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        u"<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";
    struct Case {
        const char* what;
        // Its own changes must not be mistaken for the one under test, so the count is read only
        // after it has run.
        std::function<void(Doc*)> prepare;  // before the count is taken
        std::function<HRESULT(Doc*)> change;
        bool textChanges = true;  // false: the tree changes, its text does not
    } cases[] = {
        {"appendChild", nullptr, [&](Doc* d) { ComPtr<IXMLDOMNode> o; return element(d, u"/r")->appendChild(made(d, u"n").get(), o.put()); }},
        {"insertBefore", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMNode> o;
             return element(d, u"/r")->insertBefore(made(d, u"n").get(), Var(One(d, u"/r/f").get()), o.put());
         }},
        {"removeChild", nullptr, [&](Doc* d) { ComPtr<IXMLDOMNode> o; return element(d, u"/r")->removeChild(One(d, u"/r/e").get(), o.put()); }},
        {"replaceChild", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMNode> o;
             return element(d, u"/r")->replaceChild(made(d, u"n").get(), One(d, u"/r/f").get(), o.put());
         }},
        {"put_text", nullptr, [&](Doc* d) { return One(d, u"/r/e")->put_text(Bstr(u"other")); }},
        {"put_text of the document element", nullptr, [&](Doc* d) { return element(d, u"/r")->put_text(Bstr(u"all")); }},
        {"put_nodeValue", nullptr, [&](Doc* d) { return One(d, u"/r/e/text()")->put_nodeValue(Var(Bstr(u"other"))); }},
        {"put_nodeTypedValue", nullptr, [&](Doc* d) { return One(d, u"/r/e/text()")->put_nodeTypedValue(Var(Bstr(u"other"))); }},
        {"setAttribute", nullptr, [&](Doc* d) { return element(d, u"/r")->setAttribute(Bstr(u"b"), Var(Bstr(u"2"))); }},
        {"setAttribute of a declaration", nullptr, [&](Doc* d) { return element(d, u"/r/f")->setAttribute(Bstr(u"xmlns:q"), Var(Bstr(u"urn:q"))); }},
        {"removeAttribute", nullptr, [&](Doc* d) { return element(d, u"/r")->removeAttribute(Bstr(u"a")); }},
        {"removeAttribute of a declaration", nullptr, [&](Doc* d) { return element(d, u"/r")->removeAttribute(Bstr(u"xmlns:p")); }},
        {"setAttributeNode", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMAttribute> a, old;
             EXPECT_EQ(d->createAttribute(Bstr(u"b"), a.put()), S_OK);
             return element(d, u"/r")->setAttributeNode(a.get(), old.put());
         }},
        {"removeAttributeNode", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMAttribute> a = As<IXMLDOMAttribute>(One(d, u"/r/@a").get()), old;
             return element(d, u"/r")->removeAttributeNode(a.get(), old.put());
         }},
        {"setNamedItem", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMAttribute> a;
             EXPECT_EQ(d->createAttribute(Bstr(u"b"), a.put()), S_OK);
             ComPtr<IXMLDOMNamedNodeMap> map;
             EXPECT_EQ(element(d, u"/r")->get_attributes(map.put()), S_OK);
             ComPtr<IXMLDOMNode> o;
             return map->setNamedItem(a.get(), o.put());
         }},
        {"removeNamedItem", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMNamedNodeMap> map;
             EXPECT_EQ(element(d, u"/r")->get_attributes(map.put()), S_OK);
             ComPtr<IXMLDOMNode> o;
             return map->removeNamedItem(Bstr(u"a"), o.put());
         }},
        {"removeQualifiedItem", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMNamedNodeMap> map;
             // The third child element is p:g. It is picked by position because the document has
             // no namespace map here; the attribute is then named by local name and URI.
             EXPECT_EQ(One(d, u"/r/*[3]")->get_attributes(map.put()), S_OK);
             ComPtr<IXMLDOMNode> o;
             return map->removeQualifiedItem(Bstr(u"k"), Bstr(u"urn:p"), o.put());
         }},
        {"put_value of an attribute", nullptr, [&](Doc* d) { return As<IXMLDOMAttribute>(One(d, u"/r/@a").get())->put_value(Var(Bstr(u"9"))); }},
        {"normalize",
         [&](Doc* d) {
             // Puts a second text node beside the first, so that normalize has two to join. The
             // joined node prints the same as the two did, which is why the text is not expected
             // to change.
             ComPtr<IXMLDOMText> t;
             ComPtr<IXMLDOMNode> o;
             EXPECT_EQ(d->createTextNode(Bstr(u" more"), t.put()), S_OK);
             EXPECT_EQ(One(d, u"/r/e")->appendChild(t.get(), o.put()), S_OK);
         },
         [&](Doc* d) { return element(d, u"/r")->normalize(); }, false},
        {"put_data", nullptr, [&](Doc* d) { return As<IXMLDOMCharacterData>(One(d, u"/r/comment()").get())->put_data(Bstr(u"other")); }},
        {"appendData", nullptr, [&](Doc* d) { return As<IXMLDOMCharacterData>(One(d, u"/r/e/text()").get())->appendData(Bstr(u"!")); }},
        {"insertData", nullptr, [&](Doc* d) { return As<IXMLDOMCharacterData>(One(d, u"/r/e/text()").get())->insertData(1, Bstr(u"!")); }},
        {"deleteData", nullptr, [&](Doc* d) { return As<IXMLDOMCharacterData>(One(d, u"/r/e/text()").get())->deleteData(1, 2); }},
        {"replaceData", nullptr, [&](Doc* d) { return As<IXMLDOMCharacterData>(One(d, u"/r/e/text()").get())->replaceData(1, 2, Bstr(u"!")); }},
        {"splitText", nullptr, [&](Doc* d) {
             ComPtr<IXMLDOMText> right;
             // Splitting at 2 leaves te and xt side by side. The tree has one node more and prints
             // as before.
             return As<IXMLDOMText>(One(d, u"/r/e/text()").get())->splitText(2, right.put());
         }, false},
        {"put_data of a processing instruction", nullptr, [&](Doc* d) {
             return As<IXMLDOMProcessingInstruction>(One(d, u"/r/processing-instruction()").get())->put_data(Bstr(u"e"));
         }},
        {"put_data of a CDATA section", nullptr, [&](Doc* d) {
             // To XPath a CDATA section is text, and the root has no other text of its own, so
             // this path finds the section.
             return As<IXMLDOMCharacterData>(One(d, u"/r/text()").get())->put_data(Bstr(u"y"));
         }},
        {"loadXML", nullptr, [&](Doc* d) { VARIANT_BOOL ok; return d->loadXML(Bstr(u"<other/>"), &ok); }},
        {"loadXML that fails", nullptr, [&](Doc* d) { VARIANT_BOOL ok; d->loadXML(Bstr(u"<other"), &ok); return S_OK; }},
        {"load", nullptr, [&](Doc* d) { VARIANT_BOOL ok; return d->load(Var(Bstr(qv::ToUtf16(file))), &ok); }},
        {"putref_documentElement", nullptr, [&](Doc* d) { return d->putref_documentElement(made(d, u"n").get()); }},
        {"transformNodeToObject", nullptr, [&](Doc* d) {
             auto style = Load(sheet.c_str());
             auto source = Load(u"<s/>");
             // The document under test is the target of the transformation and not its source, so
             // its content is what gets replaced.
             return source->transformNodeToObject(style.get(), Var(static_cast<IUnknown*>(d)));
         }},
        {"a node moved into another document", nullptr, [&](Doc* d) {
             auto other = Load(u"<o/>");
             ComPtr<IXMLDOMNode> o;
             // The call is made on an element of the other document, but the one losing the node
             // has changed as well, and it is its count that is checked.
             return element(other.get(), u"/o")->appendChild(One(d, u"/r/e").get(), o.put());
         }},
        {"an attribute moved to an element of another document", nullptr, [&](Doc* d) {
             auto other = Load(u"<o/>");
             ComPtr<IXMLDOMAttribute> a = As<IXMLDOMAttribute>(One(d, u"/r/@a").get()), old;
             ComPtr<IXMLDOMNode> o;
             EXPECT_EQ(element(d, u"/r")->removeAttributeNode(a.get(), old.put()), S_OK);
             // Removing the attribute has already moved the count, so it is read again here. The
             // detached attribute still belongs to this document, and handing it to another one
             // has to count as a change by itself.
             const uint64_t before = ChangeCountOf(d);
             HRESULT hr = element(other.get(), u"/o")->setAttributeNode(a.get(), old.put());
             EXPECT_NE(before, ChangeCountOf(d));
             return hr;
         }},
    };
    for (bool freeThreaded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (freeThreaded ? ", free-threaded" : ""));
            // Every case gets a fresh document, so no change can lean on the one before it, and
            // each runs in both threading kinds.
            auto d = Load(kText, false, freeThreaded);
            if (c.prepare) c.prepare(d.get());
            const std::u16string before = Xml(d.get());
            const uint64_t count = ChangeCountOf(d.get());
            // A node reports the count of its document, so whoever holds only a node can watch the
            // whole document.
            EXPECT_EQ(count, ChangeCountOf(One(d.get(), u"/r/e").get()));
            EXPECT_EQ(S_OK, c.change(d.get())) << ErrText();
            // Shows that the call really did something, so that a moved count is not the only sign
            // of a change. Splitting and joining text are the exceptions.
            if (c.textChanges) {
                EXPECT_NE(before, Xml(d.get()));
            }
            EXPECT_NE(count, ChangeCountOf(d.get()));
        }
    }
    // Reads leave the count as it stands.
    auto d = Load(kText);
    auto style = Load(sheet.c_str());
    const uint64_t count = ChangeCountOf(d.get());
    Xml(d.get());
    Text(d.get());
    One(d.get(), u"/r/e");
    ComPtr<IXMLDOMNodeList> list;
    EXPECT_EQ(d->selectNodes(Bstr(u"//*"), list.put()), S_OK);
    // The namespace map steers selections and is no part of the tree, so setting it must not count
    // as a change.
    EXPECT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:p='urn:p'"))), S_OK);
    One(d.get(), u"//p:g");
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(element(d.get(), u"/r")->getAttribute(Bstr(u"a"), &v), S_OK);
    VariantClear(&v);
    ComPtr<IXMLDOMNode> clone;
    // The clone belongs to this document but is not attached to its tree, so making it leaves the
    // count alone.
    EXPECT_EQ(One(d.get(), u"/r/e")->cloneNode(VARIANT_TRUE, clone.put()), S_OK);
    Bstr out;
    EXPECT_EQ(d->transformNode(style.get(), out.put()), S_OK);
    EXPECT_EQ(count, ChangeCountOf(d.get()));
}
