// The SAX2 reader over libxml2's SAX2 parser. Entities are replaced in the
// values handed out; external ones are read from local files only, and only
// when the external-entity features are on.
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <vector>

#include "base/strconv.h"
#include "xmlimpl.h"

namespace qvxml {

void EnsureThreadErrors();
// parseURL treats an empty result as a refusal and returns E_ACCESSDENIED without trying to open
// anything.
std::string LocalPath(const std::string& url);

namespace {

// Names are compared whole and case-sensitively in the feature and property methods; one that
// matches none of them gives E_INVALIDARG.
const char16_t kFeatNamespaces[] = u"http://xml.org/sax/features/namespaces";
const char16_t kFeatNsPrefixes[] = u"http://xml.org/sax/features/namespace-prefixes";
const char16_t kFeatExtGeneral[] = u"http://xml.org/sax/features/external-general-entities";
const char16_t kFeatExtParam[] = u"http://xml.org/sax/features/external-parameter-entities";
const char16_t kPropLexical[] = u"http://xml.org/sax/properties/lexical-handler";

// Converts libxml2's UTF-8 to UTF-16. A null pointer gives an empty string, so absent prefixes,
// URIs and PI data need no test in the callbacks. A negative len means the text ends at a NUL;
// attribute values and character data have no such end and must pass their byte length.
std::u16string U(const xmlChar* s, int len = -1) {
    std::u16string out;
    if (!s) return out;
    if (len < 0) AppendUtf16(out, s);
    else AppendUtf16(out, reinterpret_cast<const char*>(s), len);
    return out;
}

// One attribute as the handler sees it. Which fields are filled depends on the namespace features;
// see OnStartElement.
struct Attr {
    std::u16string uri, local, qname, value;
};

// The attribute list passed to startElement. It is a local of OnStartElement, so the object and
// the string pointers it hands out are good only until that handler call returns; a handler must
// copy what it wants to keep.
class Attributes final : public ISAXAttributes {
public:
    std::vector<Attr> list;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISAXAttributes) { *ppv = this; return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the enclosing stack frame, not the references, decides the
    // lifetime. Release must never delete this object.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT getLength(int* n) override { if (!n) return E_POINTER; *n = static_cast<int>(list.size()); return S_OK; }
    HRESULT getURI(int i, const WCHAR** p, int* n) override { return Out(i, &Attr::uri, p, n); }
    HRESULT getLocalName(int i, const WCHAR** p, int* n) override { return Out(i, &Attr::local, p, n); }
    HRESULT getQName(int i, const WCHAR** p, int* n) override { return Out(i, &Attr::qname, p, n); }
    // The same index is used three times, so a bad one fails at the first call and leaves all the
    // outputs untouched.
    HRESULT getName(int i, const WCHAR** u, int* un, const WCHAR** l, int* ln, const WCHAR** q, int* qn) override {
        HRESULT hr = Out(i, &Attr::uri, u, un);
        if (SUCCEEDED(hr)) hr = Out(i, &Attr::local, l, ln);
        if (SUCCEEDED(hr)) hr = Out(i, &Attr::qname, q, qn);
        return hr;
    }
    // Lengths come from the caller, so the names need no terminator. A null name counts as empty
    // whatever its length says, which is how a caller asks for an attribute in no namespace. With
    // namespaces off, uri is empty and local holds the qualified name, so p:x is found as an empty
    // URI plus "p:x".
    HRESULT getIndexFromName(const WCHAR* uri, int cu, const WCHAR* local, int cl, int* idx) override {
        if (!idx) return E_POINTER;
        std::u16string_view u(uri ? uri : u"", uri ? cu : 0), l(local ? local : u"", local ? cl : 0);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].uri == u && list[i].local == l) { *idx = static_cast<int>(i); return S_OK; }
        *idx = -1;
        return E_INVALIDARG;
    }
    HRESULT getIndexFromQName(const WCHAR* q, int cq, int* idx) override {
        if (!idx) return E_POINTER;
        std::u16string_view v(q ? q : u"", q ? cq : 0);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].qname == v) { *idx = static_cast<int>(i); return S_OK; }
        *idx = -1;
        return E_INVALIDARG;
    }
    // Every attribute is reported as CDATA, whatever a DTD declares; 5 is the length of that word.
    // The index is still checked, so a bad one fails just as it does in getValue.
    HRESULT getType(int i, const WCHAR** p, int* n) override {
        if (i < 0 || static_cast<size_t>(i) >= list.size()) return E_INVALIDARG;
        if (p) *p = u"CDATA";
        if (n) *n = 5;
        return S_OK;
    }
    HRESULT getTypeFromName(const WCHAR* u, int cu, const WCHAR* l, int cl, const WCHAR** p, int* n) override {
        return ByName(&Attributes::getType, u, cu, l, cl, p, n);
    }
    HRESULT getTypeFromQName(const WCHAR* q, int cq, const WCHAR** p, int* n) override {
        return ByQName(&Attributes::getType, q, cq, p, n);
    }
    HRESULT getValue(int i, const WCHAR** p, int* n) override { return Out(i, &Attr::value, p, n); }
    HRESULT getValueFromName(const WCHAR* u, int cu, const WCHAR* l, int cl, const WCHAR** p, int* n) override {
        return ByName(&Attributes::getValue, u, cu, l, cl, p, n);
    }
    HRESULT getValueFromQName(const WCHAR* q, int cq, const WCHAR** p, int* n) override {
        return ByQName(&Attributes::getValue, q, cq, p, n);
    }
private:
    using Getter = HRESULT (Attributes::*)(int, const WCHAR**, int*);
    // Finds the index, then runs the given getter on it, so type and value lookups share one
    // search. When the name isn't found, the lookup's error is returned and p and n stay
    // unwritten.
    HRESULT ByName(Getter get, const WCHAR* u, int cu, const WCHAR* l, int cl, const WCHAR** p, int* n) {
        int i;
        HRESULT hr = getIndexFromName(u, cu, l, cl, &i);
        return FAILED(hr) ? hr : (this->*get)(i, p, n);
    }
    HRESULT ByQName(Getter get, const WCHAR* q, int cq, const WCHAR** p, int* n) {
        int i;
        HRESULT hr = getIndexFromQName(q, cq, &i);
        return FAILED(hr) ? hr : (this->*get)(i, p, n);
    }
    // Shared by the string getters. The pointer goes straight into list, so list must not change
    // while a handler holds it. Either output may be null if the caller doesn't need it.
    HRESULT Out(int i, std::u16string Attr::*f, const WCHAR** p, int* n) {
        // The sign test has to come first: cast to size_t, -1 would be a huge number, while the
        // cast is exact for the values that remain.
        if (i < 0 || static_cast<size_t>(i) >= list.size()) return E_INVALIDARG;
        const std::u16string& s = list[i].*f;
        if (p) *p = s.c_str();
        if (n) *n = static_cast<int>(s.size());
        return S_OK;
    }
};

// Reports the parser's current position. With a context it asks libxml2 at each call, so the
// numbers move as parsing goes on; without one both are 0, as in parseURL when the file can't be
// opened. Like Attributes, it lives in a stack frame and ignores reference counts, so a handler
// may use it only while the parse is running.
class Locator final : public ISAXLocator {
public:
    xmlParserCtxtPtr ctxt = nullptr;
    std::u16string systemId;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISAXLocator) { *ppv = this; return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT getColumnNumber(int* p) override { if (!p) return E_POINTER; *p = ctxt ? xmlSAX2GetColumnNumber(ctxt) : 0; return S_OK; }
    HRESULT getLineNumber(int* p) override { if (!p) return E_POINTER; *p = ctxt ? xmlSAX2GetLineNumber(ctxt) : 0; return S_OK; }
    HRESULT getPublicId(const WCHAR** p) override { if (!p) return E_POINTER; *p = nullptr; return S_OK; }
    HRESULT getSystemId(const WCHAR** p) override { if (!p) return E_POINTER; *p = systemId.empty() ? nullptr : systemId.c_str(); return S_OK; }
};

// Declared ahead of the class because OnError calls it; the body follows the class.
LONG MapError(int code);

}  // namespace

// Holds the handlers and settings between parses. parse and parseURL both reduce their input to a
// byte string and pass it to Run, which drives libxml2; the static callbacks find their way back
// here through State and call the handlers on the same thread, before Run returns.
class SAXReader final : public qv::ComObject<SAXReader, ISAXXMLReader> {
public:
    HRESULT getFeature(const WCHAR* name, VARIANT_BOOL* v) override {
        if (!name || !v) return E_POINTER;
        std::u16string n(name);
        // The two external-entity names share one flag, so setting either changes both: after
        // putFeature turns on general entities, getFeature reports parameter entities as on too.
        if (n == kFeatNamespaces) *v = namespaces_ ? VARIANT_TRUE : VARIANT_FALSE;
        else if (n == kFeatNsPrefixes) *v = nsPrefixes_ ? VARIANT_TRUE : VARIANT_FALSE;
        else if (n == kFeatExtGeneral || n == kFeatExtParam) *v = external_ ? VARIANT_TRUE : VARIANT_FALSE;
        else return E_INVALIDARG;
        return S_OK;
    }
    HRESULT putFeature(const WCHAR* name, VARIANT_BOOL v) override {
        if (!name) return E_POINTER;
        std::u16string n(name);
        bool b = v != VARIANT_FALSE;
        if (n == kFeatNamespaces) namespaces_ = b;
        else if (n == kFeatNsPrefixes) nsPrefixes_ = b;
        else if (n == kFeatExtGeneral || n == kFeatExtParam) external_ = b;
        else return E_INVALIDARG;
        return S_OK;
    }
    HRESULT getProperty(const WCHAR* name, VARIANT* v) override {
        if (!name || !v) return E_POINTER;
        VariantInit(v);
        if (std::u16string(name) == kPropLexical) {
            // With no handler set, the result is still VT_UNKNOWN, holding a null pointer.
            // Otherwise the variant owns the reference added here, and the caller gives it back
            // with VariantClear.
            v->vt = VT_UNKNOWN;
            v->punkVal = lexical_.get();
            if (v->punkVal) v->punkVal->AddRef();
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT putProperty(const WCHAR* name, VARIANT v) override {
        if (!name) return E_POINTER;
        if (std::u16string(name) == kPropLexical) {
            // Cleared before the type is looked at, so putting an empty variant or a null pointer
            // removes the current handler.
            lexical_ = nullptr;
            if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal) v.punkVal->QueryInterface(IID_ISAXLexicalHandler, lexical_.put_void());
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT getEntityResolver(ISAXEntityResolver** p) override { return resolver_.CopyTo(p); }
    HRESULT putEntityResolver(ISAXEntityResolver* p) override { resolver_ = p; return S_OK; }
    HRESULT getContentHandler(ISAXContentHandler** p) override { return content_.CopyTo(p); }
    HRESULT putContentHandler(ISAXContentHandler* p) override { content_ = p; return S_OK; }
    HRESULT getDTDHandler(ISAXDTDHandler** p) override { return dtd_.CopyTo(p); }
    HRESULT putDTDHandler(ISAXDTDHandler* p) override { dtd_ = p; return S_OK; }
    HRESULT getErrorHandler(ISAXErrorHandler** p) override { return error_.CopyTo(p); }
    HRESULT putErrorHandler(ISAXErrorHandler* p) override { error_ = p; return S_OK; }
    // The pointer refers to the reader's own string and is good until the next put or the reader's
    // end. An empty base is returned as null, so putting null and putting an empty string look the
    // same afterwards.
    HRESULT getBaseURL(const WCHAR** p) override { if (!p) return E_POINTER; *p = base_.empty() ? nullptr : base_.c_str(); return S_OK; }
    HRESULT putBaseURL(const WCHAR* p) override { base_ = p ? p : u""; return S_OK; }
    HRESULT getSecureBaseURL(const WCHAR** p) override { if (!p) return E_POINTER; *p = secure_.empty() ? nullptr : secure_.c_str(); return S_OK; }
    HRESULT putSecureBaseURL(const WCHAR* p) override { secure_ = p ? p : u""; return S_OK; }

    // Accepts a string, a byte array, a DOM document or a stream. text records whether the input
    // was already UTF-16 and has been re-encoded here as UTF-8; in that case Run must ignore the
    // encoding named in the XML declaration. Arrays and streams keep their raw bytes, and libxml2
    // works out the encoding.
    HRESULT parse(VARIANT in) override {
        const VARIANT* v = &in;
        // Unwraps one level of reference, the form in which a caller may pass a variable rather
        // than a value.
        if (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
        std::string bytes;
        bool text = false;
        if (v->vt == VT_BSTR) {
            AppendUtf8(bytes, v->bstrVal ? v->bstrVal : u"", BLen(v->bstrVal));
            text = true;
        } else if (v->vt == (VT_ARRAY | VT_UI1) && v->parray) {
            void* data = nullptr;
            if (FAILED(SafeArrayAccessData(v->parray, &data))) return E_INVALIDARG;
            bytes.assign(static_cast<const char*>(data), v->parray->rgsabound[0].cElements);
            SafeArrayUnaccessData(v->parray);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            IXMLDOMDocument* d = nullptr;
            ISequentialStream* s = nullptr;
            // The DOM test comes before the stream tests, so an object offering both is read
            // through its xml text.
            if (SUCCEEDED(v->punkVal->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&d))) && d) {
                BSTR x = nullptr;
                d->get_xml(&x);
                d->Release();
                AppendUtf8(bytes, x ? x : u"", BLen(x));
                SysFreeString(x);
                // The document's text went through a BSTR, so it is treated like string input, not
                // raw bytes.
                text = true;
            } else if ((SUCCEEDED(v->punkVal->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&s))) && s) ||
                       (SUCCEEDED(v->punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))) && s)) {
                HRESULT hr = ReadAll(s, bytes);
                s->Release();
                if (FAILED(hr)) return hr;
            } else return E_INVALIDARG;
        } else return E_INVALIDARG;
        return Run(bytes, text, qv::ToUtf8(base_));
    }

    // Reads the whole file first, then parses it as raw bytes so that its byte order mark or
    // declaration sets the encoding. The base URL plays no part here: the local path itself
    // becomes the system id.
    HRESULT parseURL(const WCHAR* url) override {
        if (!url) return E_POINTER;
        std::string u = qv::ToUtf8(url);
        std::string path = LocalPath(u);
        if (path.empty()) return E_ACCESSDENIED;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) {
            if (error_) {
                Locator loc;
                error_->fatalError(&loc, u"The system cannot locate the object specified.", XML_E_OBJECT_NOT_FOUND);
            }
            return XML_E_OBJECT_NOT_FOUND;
        }
        std::string bytes;
        char buf[65536];
        size_t r;
        while ((r = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, r);
        fclose(f);
        return Run(bytes, false, path);
    }

    // ---- callbacks ----
    struct State {
        SAXReader* self;
        xmlParserCtxtPtr ctxt;
        Locator loc;
        HRESULT hr = S_OK;
        bool stopped = false;
        std::vector<std::vector<std::u16string>> prefixes;  // per open element, the prefixes it mapped
        // Each handler result in the callbacks goes through here. The first failure is kept and
        // becomes the result of the parse; later ones don't replace it. For example, if
        // startElement returns E_ABORT, parse returns E_ABORT and no endElement follows, because
        // stopped is set.
        void Check(HRESULT r) {
            if (FAILED(r) && SUCCEEDED(hr)) {
                hr = r;
                stopped = true;
                xmlStopParser(ctxt);
            }
        }
    };

    // Parses the whole input in one call and returns the first failure, from a handler or from
    // libxml2. url may be empty; otherwise it is the document's system id and what relative
    // references are resolved against.
    HRESULT Run(const std::string& bytes, bool text, const std::string& url) {
        EnsureThreadErrors();
        xmlSAXHandler sax;
        memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        // Entity resolution and DTD bookkeeping stay with libxml2's own callbacks.
        xmlSAXVersion(&sax, 2);
        // These must follow xmlSAXVersion, which fills the table with libxml2's defaults and would
        // overwrite them, and precede the creation of the context, which takes its own copy. The
        // element and text callbacks don't call the defaults, so no element tree is built while
        // the events are sent.
        sax.startDocument = OnStartDocument;
        sax.endDocument = OnEndDocument;
        sax.startElementNs = OnStartElement;
        sax.endElementNs = OnEndElement;
        sax.startElement = nullptr;
        sax.endElement = nullptr;
        sax.characters = OnCharacters;
        // Whitespace that a DTD makes ignorable is sent as ordinary characters; the content
        // handler's ignorableWhitespace is not called.
        sax.ignorableWhitespace = OnCharacters;
        sax.cdataBlock = OnCData;
        sax.processingInstruction = OnPI;
        sax.comment = OnComment;
        sax.internalSubset = OnInternalSubset;
        // The structured callback carries the error code and level that OnError needs, so the
        // printf-style ones are left empty.
        sax.serror = OnError;
        sax.error = nullptr;
        sax.warning = nullptr;
        sax.fatalError = nullptr;
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, url.empty() ? nullptr : url.c_str());
        if (!ctxt) return E_OUTOFMEMORY;
        State st;
        st.self = this;
        st.ctxt = ctxt;
        st.loc.ctxt = ctxt;
        st.loc.systemId = qv::ToUtf16(url);
        // State hangs on _private because libxml2's own SAX2 functions, still used for the
        // document and the DTD, expect their ctx argument to be the parser context. Both fields
        // must be set before the first chunk is parsed.
        ctxt->_private = &st;
        ctxt->userData = ctxt;
        int opts = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        if (external_) opts |= XML_PARSE_DTDLOAD;
        // A string may still declare encoding="UTF-16" although its bytes are now UTF-8. Ignoring
        // the declaration and setting UTF-8 explicitly keeps libxml2 from decoding it wrongly.
        if (text) opts |= XML_PARSE_IGNORE_ENC;
        xmlCtxtUseOptions(ctxt, opts);
        if (text) xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
        // Must stay in scope across xmlParseChunk, since external entities are loaded during that
        // call.
        LoaderPolicy policy(external_ ? kLoaderLocal : kLoaderRefuse);
        if (content_) content_->putDocumentLocator(&st.loc);
        // The final 1 marks this chunk as the last, so libxml2 also finishes the document here;
        // all the callbacks have run by the time it returns.
        xmlParseChunk(ctxt, bytes.data(), static_cast<int>(bytes.size()), 1);
        HRESULT hr = st.hr;
        // Catches input that libxml2 marked as malformed, or as breaking the namespace rules,
        // without OnError having stopped the parse. A recorded failure takes precedence over this
        // general code.
        if (SUCCEEDED(hr) && (!ctxt->wellFormed || !ctxt->nsWellFormed) && !st.stopped) hr = XML_E_PARSE_GENERIC;
        // xmlFreeParserCtxt doesn't free the document, so it is taken off the context and freed
        // separately. It exists even though no tree is wanted, because OnStartDocument creates it
        // to hold the DTD and entities.
        xmlDocPtr md = ctxt->myDoc;
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
        if (md) xmlFreeDoc(md);
        return hr;
    }

    static State* S(void* ctx) { return static_cast<State*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

    static void OnStartDocument(void* ctx) {
        xmlSAX2StartDocument(ctx);  // keeps libxml2's document bookkeeping (entities, DTD)
        State* s = S(ctx);
        if (s->self->content_) s->Check(s->self->content_->startDocument());
    }
    static void OnEndDocument(void* ctx) {
        State* s = S(ctx);
        if (!s->stopped && s->self->content_) s->Check(s->self->content_->endDocument());
    }
    // Sends the prefix mappings, then startElement. Take an element declaring xmlns:p="v" with
    // p:x="1". By default the handler gets the mapping p to v and one attribute: URI v, local x,
    // qualified name p:x. With namespace-prefixes on, an attribute xmlns:p with local name p comes
    // first. With namespaces off, there is no mapping, xmlns:p is listed as an attribute, URIs are
    // empty and local names equal qualified names.
    static void OnStartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nbNs, const xmlChar** nss,
                               int nbAttrs, int, const xmlChar** attrs) {
        State* s = S(ctx);
        if (s->stopped) return;
        SAXReader* r = s->self;
        // Pushed for each element, even one that declares nothing or when no content handler is
        // set, so that the pop in OnEndElement matches its own element.
        s->prefixes.emplace_back();
        Attributes at;
        for (int i = 0; i < nbNs; ++i) {
            // nss holds pairs of prefix and URI. The prefix is null for a default namespace, which
            // U turns into an empty string.
            std::u16string p = U(nss[2 * i]), u = U(nss[2 * i + 1]);
            if (r->namespaces_ && r->content_) s->Check(r->content_->startPrefixMapping(p.c_str(), static_cast<int>(p.size()), u.c_str(), static_cast<int>(u.size())));
            s->prefixes.back().push_back(p);
            if (r->nsPrefixes_ || !r->namespaces_) {
                Attr a;
                a.qname = p.empty() ? u"xmlns" : u"xmlns:" + p;
                a.local = r->namespaces_ ? (p.empty() ? u"" : p) : a.qname;
                a.value = u;
                at.list.push_back(std::move(a));
            }
        }
        for (int i = 0; i < nbAttrs; ++i) {
            // libxml2 gives five pointers per attribute: local name, prefix, URI, start of value
            // and end of value. The value isn't terminated, so its length is the difference of the
            // last two.
            const xmlChar** a = attrs + 5 * i;
            Attr x;
            x.local = U(a[0]);
            x.qname = a[1] ? U(a[1]) + u":" + x.local : x.local;
            if (r->namespaces_) x.uri = U(a[2]);
            else x.local = x.qname;
            x.value = U(a[3], static_cast<int>(a[4] - a[3]));
            at.list.push_back(std::move(x));
        }
        // A startPrefixMapping that failed above has already stopped the parse, so startElement
        // must not follow it.
        if (!r->content_ || s->stopped) return;
        std::u16string l = U(local), q = prefix ? U(prefix) + u":" + l : l, u = r->namespaces_ ? U(uri) : std::u16string();
        // Cleared after q was built from it. With namespaces off, an element has just its
        // qualified name, unlike an attribute, whose local name repeats it.
        if (!r->namespaces_) l.clear();
        s->Check(r->content_->startElement(u.c_str(), static_cast<int>(u.size()), l.c_str(), static_cast<int>(l.size()), q.c_str(),
                                            static_cast<int>(q.size()), &at));
    }
    // Mirrors OnStartElement: endElement first, then an endPrefixMapping for each prefix the
    // element declared, in the order of declaration. The names are built by the same rules, so the
    // start and end events agree.
    static void OnEndElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
        State* s = S(ctx);
        if (s->stopped) return;
        SAXReader* r = s->self;
        if (r->content_) {
            std::u16string l = U(local), q = prefix ? U(prefix) + u":" + l : l, u = r->namespaces_ ? U(uri) : std::u16string();
            if (!r->namespaces_) l.clear();
            s->Check(r->content_->endElement(u.c_str(), static_cast<int>(u.size()), l.c_str(), static_cast<int>(l.size()), q.c_str(), static_cast<int>(q.size())));
        }
        if (!s->prefixes.empty()) {
            if (r->namespaces_ && r->content_)
                for (auto& p : s->prefixes.back())
                    if (!s->stopped) s->Check(r->content_->endPrefixMapping(p.c_str(), static_cast<int>(p.size())));
            s->prefixes.pop_back();
        }
    }
    // libxml2 may deliver one run of text in several calls, and each is passed on as it comes; a
    // handler has to join them itself. The length passed on counts UTF-16 units, not the UTF-8
    // bytes in len.
    static void OnCharacters(void* ctx, const xmlChar* ch, int len) {
        State* s = S(ctx);
        if (s->stopped || !s->self->content_) return;
        std::u16string t = U(ch, len);
        s->Check(s->self->content_->characters(t.c_str(), static_cast<int>(t.size())));
    }
    static void OnCData(void* ctx, const xmlChar* ch, int len) {
        State* s = S(ctx);
        if (s->stopped) return;
        if (s->self->lexical_) s->Check(s->self->lexical_->startCDATA());
        // OnCharacters makes its own stopped check, so a failed startCDATA suppresses the text as
        // well. Without a lexical handler the content arrives as plain text.
        OnCharacters(ctx, ch, len);
        if (!s->stopped && s->self->lexical_) s->Check(s->self->lexical_->endCDATA());
    }
    static void OnPI(void* ctx, const xmlChar* target, const xmlChar* data) {
        State* s = S(ctx);
        if (s->stopped || !s->self->content_) return;
        std::u16string t = U(target), d = U(data);
        s->Check(s->self->content_->processingInstruction(t.c_str(), static_cast<int>(t.size()), d.c_str(), static_cast<int>(d.size())));
    }
    static void OnComment(void* ctx, const xmlChar* v) {
        State* s = S(ctx);
        if (s->stopped || !s->self->lexical_) return;
        std::u16string t = U(v);
        s->Check(s->self->lexical_->comment(t.c_str(), static_cast<int>(t.size())));
    }
    // libxml2's version runs first, and whatever the handler state, because it creates the DTD in
    // which entity declarations are then stored; without it, later references to them could not be
    // resolved. Missing external ids reach the handler as empty strings.
    static void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* ext, const xmlChar* sys) {
        xmlSAX2InternalSubset(ctx, name, ext, sys);
        State* s = S(ctx);
        if (s->stopped || !s->self->lexical_) return;
        std::u16string n = U(name), e = U(ext), y = U(sys);
        s->Check(s->self->lexical_->startDTD(n.c_str(), static_cast<int>(n.size()), e.c_str(), static_cast<int>(e.size()), y.c_str(), static_cast<int>(y.size())));
        if (!s->stopped) s->Check(s->self->lexical_->endDTD());
    }
    // Any error stops the parse, including those libxml2 could recover from, and each one is
    // reported through fatalError; warnings are dropped. As stopped is set, the handler hears of
    // the first error alone.
    static void OnError(void* ctx, xmlErrorPtr e) {
        if (!e || e->level < XML_ERR_ERROR) return;
        xmlParserCtxtPtr c = static_cast<xmlParserCtxtPtr>(ctx);
        // _private is null until Run fills it in, so an error raised while the context is being
        // created has no State to report to.
        if (!c || !c->_private) return;
        State* s = S(ctx);
        if (s->stopped) return;
        HRESULT code = MapError(e->code);
        // libxml2 ends its messages with a newline, which is trimmed off for the handler.
        std::u16string msg = qv::ToUtf16(e->message ? e->message : "XML parse error");
        while (!msg.empty() && (msg.back() == u'\n' || msg.back() == u' ')) msg.pop_back();
        if (s->self->error_) s->self->error_->fatalError(&s->loc, msg.c_str(), code);
        // Set directly rather than through Check, so the parse returns the mapped code whatever
        // the error handler returns.
        s->hr = code;
        s->stopped = true;
        xmlStopParser(c);
    }

    qv::ComPtr<ISAXContentHandler> content_;
    qv::ComPtr<ISAXErrorHandler> error_;
    qv::ComPtr<ISAXLexicalHandler> lexical_;
    qv::ComPtr<ISAXDTDHandler> dtd_;
    qv::ComPtr<ISAXEntityResolver> resolver_;
    bool namespaces_ = true, nsPrefixes_ = false, external_ = false;
    std::u16string base_, secure_;

private:
    // Private, so a reader can't be a local variable or be deleted directly; its life ends through
    // the COM base class.
    ~SAXReader() override = default;
};

namespace {
// Gives the code that is both passed to fatalError and returned from the parse. A mismatched end
// tag, such as a closed by b, gives XML_E_ENDTAGMISMATCH; codes with no case of their own, an
// undeclared namespace prefix among them, give XML_E_PARSE_GENERIC.
LONG MapError(int code) {
    switch (code) {
    case XML_ERR_DOCUMENT_EMPTY: return XML_E_MISSINGROOT;
    case XML_ERR_DOCUMENT_END: return XML_E_MULTIPLEROOTS;
    case XML_ERR_TAG_NAME_MISMATCH: return XML_E_ENDTAGMISMATCH;
    case XML_ERR_TAG_NOT_FINISHED: return XML_E_UNCLOSEDENDTAG;
    case XML_ERR_ATTRIBUTE_REDEFINED: return XML_E_DUPLICATEATTRIBUTE;
    case XML_ERR_UNDECLARED_ENTITY: return XML_E_ENTITY_UNDEFINED;
    case XML_ERR_NAME_REQUIRED: return XML_E_BADSTARTNAMECHAR;
    case XML_ERR_GT_REQUIRED: return XML_E_EXPECTINGTAGEND;
    case XML_ERR_INVALID_CHAR: return XML_E_BADCHARDATA;
    default: return XML_E_PARSE_GENERIC;
    }
}
}  // namespace

HRESULT CreateSAXReader(IUnknown* outer, REFIID riid, void** ppv) {
    // Comes before the object is created and runs for each new reader, so it has to tolerate
    // repeated calls.
    InitLibraries();
    return SAXReader::CreateInstance(outer, riid, ppv);
}

}  // namespace qvxml
