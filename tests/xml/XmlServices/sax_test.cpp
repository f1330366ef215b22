// The SAX2 reader: content, lexical and error handlers.
#include "xmltest.h"

using namespace xt;
using qv::ComPtr;

namespace {

// Writes every event as one line.
class Recorder final : public qv::ComObject<Recorder, ISAXContentHandler, ISAXErrorHandler, ISAXLexicalHandler> {
public:
    std::string log;
    std::string pending;  // characters may come in several calls
    // Text is buffered until the next structural event, so pieces that arrive in several
    // characters calls come out as one line: the text, the two references and the plain letters
    // inside p:i give the single line chars 'té&ent'. An empty buffer writes nothing, so tags that
    // touch leave no empty chars line between them.
    void Flush() {
        if (!pending.empty()) log += "chars '" + pending + "'\n";
        pending.clear();
    }
    HRESULT stopAt = S_OK;      // returned from startElement of "stop"
    // SAX hands over a pointer and a length, with no promise of a terminating zero, so both are
    // used. A null pointer gives an empty string.
    static std::string S(const WCHAR* p, int n) { return p ? qv::ToUtf8(std::u16string(p, n)) : std::string(); }
    HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT startDocument() override { Flush(); log += "startDocument\n"; return S_OK; }
    HRESULT endDocument() override { Flush(); log += "endDocument\n"; return S_OK; }
    HRESULT startPrefixMapping(const WCHAR* p, int pn, const WCHAR* u, int un) override { Flush(); log += "prefix " + S(p, pn) + "=" + S(u, un) + "\n"; return S_OK; }
    HRESULT endPrefixMapping(const WCHAR* p, int pn) override { Flush(); log += "endprefix " + S(p, pn) + "\n"; return S_OK; }
    HRESULT startElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn, ISAXAttributes* a) override { Flush();
        log += "start {" + S(u, un) + "}" + S(l, ln) + " " + S(q, qn);
        int n = 0;
        a->getLength(&n);
        for (int i = 0; i < n; ++i) {
            const WCHAR* qq; int qqn; const WCHAR* v; int vn;
            a->getQName(i, &qq, &qqn);
            a->getValue(i, &v, &vn);
            log += " " + S(qq, qqn) + "=" + S(v, vn);
        }
        const WCHAR* v; int vn;
        // A second way to reach an attribute, by its qualified name of two characters. Where the
        // element has no id the lookup fails and the bracket is left out, so c logs [id 7] and p:i
        // does not.
        if (SUCCEEDED(a->getValueFromQName(u"id", 2, &v, &vn))) log += " [id " + S(v, vn) + "]";
        log += "\n";
        // Checked after the line is logged, so the stop element itself still appears in the log
        // whatever is returned.
        if (S(l, ln) == "stop") return stopAt;
        return S_OK;
    }
    HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* q, int qn) override { Flush(); log += "end " + S(q, qn) + "\n"; return S_OK; }
    HRESULT characters(const WCHAR* p, int n) override { pending += S(p, n); return S_OK; }
    HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
    HRESULT processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override { Flush(); log += "pi " + S(t, tn) + " " + S(d, dn) + "\n"; return S_OK; }
    HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
    HRESULT error(ISAXLocator*, const WCHAR*, HRESULT) override { log += "error\n"; return S_OK; }
    // Only the presence of a message is logged, not its wording, so the tests depend on the code
    // and the line alone. Returning S_OK does not rescue the parse: parse still reports the
    // failure.
    HRESULT fatalError(ISAXLocator* loc, const WCHAR* m, HRESULT hr) override {
        int line = 0;
        loc->getLineNumber(&line);
        // Room enough: the fixed words take 13 characters, the code 8 and a line number at most
        // 11, plus the terminating zero.
        char buf[64];
        snprintf(buf, sizeof buf, "fatal %08X line %d ", static_cast<unsigned>(hr), line);
        log += buf + std::string(m && *m ? "msg" : "") + "\n";
        return S_OK;
    }
    HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
    HRESULT startDTD(const WCHAR* n, int nn, const WCHAR*, int, const WCHAR*, int) override { Flush(); log += "dtd " + S(n, nn) + "\n"; return S_OK; }
    HRESULT endDTD() override { return S_OK; }
    HRESULT startEntity(const WCHAR*, int) override { return S_OK; }
    HRESULT endEntity(const WCHAR*, int) override { return S_OK; }
    // Flushing at both ends keeps the section's content between its two marks: text before it is
    // written ahead of cdata, and its own text ahead of /cdata.
    HRESULT startCDATA() override { Flush(); log += "cdata\n"; return S_OK; }
    HRESULT endCDATA() override { Flush(); log += "/cdata\n"; return S_OK; }
    HRESULT comment(const WCHAR* p, int n) override { Flush(); log += "comment " + S(p, n) + "\n"; return S_OK; }

private:
    // Private, so a test cannot put a recorder on the stack or delete it; it is made through Make
    // and held by reference.
    ~Recorder() override = default;
};

}  // namespace

class SaxTest : public XmlTest {
protected:
    void SetUp() override {
        XmlTest::SetUp();
        ASSERT_EQ(reader.CoCreateInstance(PROGID_SAXXMLReader40), S_OK);
        rec = Recorder::Make<ISAXContentHandler>();
        // Borrowed, not counted: r is good for as long as rec holds the object. The downcast is
        // valid because Make created a Recorder.
        r = static_cast<Recorder*>(rec.get());
        reader->putContentHandler(rec.get());
        reader->putErrorHandler(static_cast<ISAXErrorHandler*>(r));
        VARIANT lex;
        VariantInit(&lex);
        lex.vt = VT_UNKNOWN;
        // SAX2 sets the lexical handler as a property, not with a put method. The cast names one
        // base because Recorder reaches IUnknown through several interfaces. The variant takes no
        // reference of its own, so it is not cleared here.
        lex.punkVal = static_cast<ISAXLexicalHandler*>(r);
        ASSERT_EQ(reader->putProperty(u"http://xml.org/sax/properties/lexical-handler", lex), S_OK);
    }
    ComPtr<ISAXXMLReader> reader;
    ComPtr<ISAXContentHandler> rec;
    Recorder* r = nullptr;
};

TEST_F(SaxTest, EventsOfADocument) {
    Bstr text(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE c [<!ENTITY e \"ent\">]><!--hi-->"
              u"<c xmlns=\"urn:d\" xmlns:p=\"urn:p\" id=\"7\" p:x=\"&lt;&e;\"><p:i>t\u00e9&amp;&e;</p:i><![CDATA[<raw>]]><?go now?></c>");
    ASSERT_EQ(reader->parse(Var(static_cast<BSTR>(text))), S_OK);
    // The order matters as much as the lines: prefix mappings come before the start of the element
    // that declares them and end after it, and the xmlns declarations are not among its
    // attributes. The default prefix is empty, hence the blank after endprefix.
    EXPECT_EQ(r->log,
              "startDocument\n"
              "dtd c\n"
              "comment hi\n"
              "prefix =urn:d\n"
              "prefix p=urn:p\n"
              "start {urn:d}c c id=7 p:x=<ent [id 7]\n"
              "start {urn:p}i p:i\n"
              "chars 't\xC3\xA9&ent'\n"
              "end p:i\n"
              "cdata\nchars '<raw>'\n/cdata\n"
              "pi go now\n"
              "end c\n"
              "endprefix \nendprefix p\n"
              "endDocument\n");
    VARIANT_BOOL f;
    reader->getFeature(u"http://xml.org/sax/features/namespaces", &f);
    EXPECT_EQ(f, VARIANT_TRUE);
    EXPECT_EQ(reader->putFeature(u"http://xml.org/sax/features/external-general-entities", VARIANT_TRUE), S_OK);
    EXPECT_EQ(reader->putFeature(u"http://xml.org/sax/features/external-parameter-entities", VARIANT_TRUE), S_OK);
}

TEST_F(SaxTest, ErrorsAndStops) {
    // Malformed: the error handler hears of it and parse fails with the parser's code.
    HRESULT hr = reader->parse(Var(static_cast<BSTR>(Bstr(u"<a>\n<b></a>"))));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(r->log.find("fatal C00CE56D line 2 msg"), std::string::npos) << r->log;
    // A handler's failure stops the parse and comes back.
    r->log.clear();
    r->stopAt = E_ABORT;
    // The handler's own code has to come back unchanged, not just some failure. The element after
    // the stop must leave no trace in the log.
    EXPECT_EQ(reader->parse(Var(static_cast<BSTR>(Bstr(u"<a><stop/><after/></a>")))), E_ABORT);
    EXPECT_EQ(r->log.find("after"), std::string::npos);
    // Files: a path, and a missing one.
    r->stopAt = S_OK;
    r->log.clear();
    std::string path = root() + "/s.xml";
    // A byte order mark and no declaration: the file has to be read as UTF-8 and the mark must not
    // show up in the text.
    qv::test::WriteFile(path, "\xEF\xBB\xBF<f>caf\xC3\xA9</f>");
    ASSERT_EQ(reader->parseURL(qv::ToUtf16(path).c_str()), S_OK);
    EXPECT_NE(r->log.find("chars 'caf\xC3\xA9'"), std::string::npos);
    EXPECT_TRUE(FAILED(reader->parseURL(qv::ToUtf16(root() + "/none.xml").c_str())));
    EXPECT_TRUE(FAILED(reader->parseURL(u"http://127.0.0.1:9/x.xml")));
    // A stream and a document as input.
    r->log.clear();
    // Eight bytes are the markup without its terminating zero: 3 for the start tag, 1 for the
    // text, 4 for the end tag.
    IStream* s = SHCreateMemStream(reinterpret_cast<const BYTE*>("<s>x</s>"), 8);
    ASSERT_EQ(reader->parse(Var(static_cast<IUnknown*>(s))), S_OK);
    s->Release();
    EXPECT_NE(r->log.find("start {}s s"), std::string::npos) << r->log;
    auto d = Load(u"<fromdom/>");
    // Stream and document both arrive as a plain IUnknown, so the reader has to find out which one
    // it was given.
    ASSERT_EQ(reader->parse(Var(static_cast<IUnknown*>(d.get()))), S_OK);
    EXPECT_NE(r->log.find("start {}fromdom fromdom"), std::string::npos);
}
