// XSLT 1.0 over libxslt: transformNode, transformNodeToObject and the
// template/processor pair.
//
// A node that is not a document is transformed as a document of its own: the
// stylesheet runs on a new document whose top-level content is a deep copy of
// the node (with the namespace declarations its names need). The root rule "/"
// matches that new document, and a template for the node itself (match="*",
// or its name) applies to it next, so the node is the context of the first
// template that matches it. Absolute paths address the copy, not the node's
// original document.
//
// Sources with entity references are transformed as a copy in which each
// reference is replaced by the text of its entity; so are sources when the
// stylesheet strips white space (libxslt would strip the caller's tree).
//
// Text results that begin with an XML declaration carry
// `<?xml version="1.0" encoding="UTF-16"?>`, as the result is UTF-16 text.
#include <libexslt/exslt.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/imports.h>
#include <libxslt/functions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstring>

#include "base/strconv.h"
#include "xmlimpl.h"

namespace qvxml {

void EnsureThreadErrors();

static const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// ---- errors and security ------------------------------------------------------------------
thread_local std::string t_xsltErrors;

// Takes error text from libxslt in pieces and gathers it per thread. One call adds at most 1023
// characters, since vsnprintf cuts the rest. The size test comes before the append, so the text
// may pass 4096: from 4095 characters a full piece brings it to 5118, and later pieces are
// dropped.
static void CollectXsltError(void*, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (t_xsltErrors.size() < 4096) t_xsltErrors += buf;
}

// Filled by InitXslt and given to the context of each transformation in Run, so InitXslt has to
// come first.
static xsltSecurityPrefsPtr g_sec = nullptr;

void InitXslt() {
    exsltRegisterAll();
    // msxsl:node-set, which stylesheets written for the original use.
    xsltRegisterExtModuleFunction(X("node-set"), X("urn:schemas-microsoft-com:xslt"), xsltFunctionNodeSet);
    // Errors raised while a stylesheet is compiled have no transform context to report through, so
    // they reach the collector by this generic handler. Run sets the same collector on its own
    // context.
    xsltSetGenericErrorFunc(nullptr, CollectXsltError);
    g_sec = xsltNewSecurityPrefs();
    // Writing files, creating directories and network access are forbidden. Reading local files is
    // left out of the list because xsl:import, xsl:include and document() need it.
    xsltSetSecurityPrefs(g_sec, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_sec, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_sec, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_sec, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    // The default preferences cover compiling, where xsl:import and xsl:include are loaded before
    // a transform context exists.
    xsltSetDefaultSecurityPrefs(g_sec);
}

// Hands over the collected text and empties the store, so the next failure on this thread does not
// report it again. The fallback serves when libxslt failed without a message. Trailing newlines
// and spaces are cut, as libxslt ends its messages with a newline.
static std::string TakeErrors(const char* fallback) {
    std::string s = t_xsltErrors.empty() ? std::string(fallback) : t_xsltErrors;
    t_xsltErrors.clear();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// ---- copies ---------------------------------------------------------------------------------
static void ExpandRefs(xmlNodePtr n) {
    // Works in place on the children of a document, element or attribute, so it must be given a
    // copy. Other node types, such as the DTD, are passed over.
    for (xmlNodePtr c = n->children; c;) {
        // Read before the node can be replaced and freed below.
        xmlNodePtr next = c->next;
        if (c->type == XML_ENTITY_REF_NODE) {
            // The content of a reference is looked up through the entity declarations of its
            // document, so the copy needs the internal subset. Markup inside the entity is reduced
            // to its text.
            xmlChar* t = xmlNodeGetContent(c);
            xmlNodePtr tn = xmlNewDocText(c->doc, t ? t : X(""));
            xmlFree(t);
            xmlReplaceNode(c, tn);
            // xmlReplaceNode only unlinks the old node, so it has to be freed here. The new text
            // stays a node of its own: a&x;b with x declared as 1 becomes the three text nodes a,
            // 1 and b.
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            // An attribute keeps its value as child nodes, which can hold references too. The cast
            // works because libxml2 gives attributes and nodes the same leading fields.
            for (xmlAttrPtr a = c->properties; a; a = a->next) ExpandRefs(reinterpret_cast<xmlNodePtr>(a));
            ExpandRefs(c);
        }
        c = next;
    }
}

// A document holding a deep copy of node (the node's own document when it is one).
static xmlDocPtr CopyAsDocument(xmlNodePtr node) {
    // The caller owns the returned document and frees it with xmlFreeDoc, unless it passes it on.
    // Null means that a copy could not be made.
    xmlDocPtr src = node->doc;
    xmlDocPtr d;
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
        d = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(node), 1);
    } else {
        d = xmlNewDoc(X("1.0"));
        if (!d) return nullptr;
        // The URL is the base for relative addresses, so relative xsl:import, xsl:include and
        // document() references still resolve from the copy.
        if (src && src->URL) d->URL = xmlStrdup(src->URL);
        if (src && src->intSubset) {
            // The DTD goes in before the node is copied, because entity references in the copy are
            // resolved against the new document's declarations. It is linked by hand as the first
            // child, and the node then follows it.
            xmlDtdPtr dtd = xmlCopyDtd(src->intSubset);
            if (dtd) {
                d->intSubset = dtd;
                dtd->doc = d;
                dtd->parent = d;
                d->children = d->last = reinterpret_cast<xmlNodePtr>(dtd);
            }
        }
        xmlNodePtr copy = xmlDocCopyNode(node, d, 1);
        if (!copy) { xmlFreeDoc(d); return nullptr; }
        if (copy->type == XML_ELEMENT_NODE) xmlDocSetRootElement(d, copy);
        else xmlAddChild(reinterpret_cast<xmlNodePtr>(d), copy);
    }
    if (d) ExpandRefs(reinterpret_cast<xmlNodePtr>(d));
    return d;
}

static bool StripsSpace(xsltStylesheetPtr s) {
    // Imported stylesheets count as well: xsl:strip-space in one of them is enough to make Run
    // work on a copy.
    for (xsltStylesheetPtr st = s; st; st = xsltNextImport(st))
        if (st->stripSpaces || st->stripAll) return true;
    return false;
}

// Compiles a stylesheet from a document or element node (copied: libxslt owns and changes its tree).
static HRESULT Compile(xmlNodePtr ss, xsltStylesheetPtr* out) {
    *out = nullptr;
    if (ss->type != XML_DOCUMENT_NODE && ss->type != XML_ELEMENT_NODE)
        return Fail(E_INVALIDARG, u"The stylesheet must be a document or an element.");
    if (ss->type == XML_DOCUMENT_NODE && !xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(ss)))
        return Fail(E_FAIL, u"The stylesheet document is empty.");
    xmlNodePtr from = ss;
    // For a root element the whole document is compiled, including what stands beside the root. An
    // element further down, such as a stylesheet embedded in other XML, is compiled alone.
    if (ss->type == XML_ELEMENT_NODE && ss->parent && ss->parent->type == XML_DOCUMENT_NODE) from = ss->parent;
    xmlDocPtr copy = CopyAsDocument(from);
    if (!copy) return E_OUTOFMEMORY;
    // Drops messages left on this thread by earlier work, so a failure reports this stylesheet
    // only.
    t_xsltErrors.clear();
    LoaderPolicy policy(kLoaderLocal);  // xsl:import and xsl:include: local files only
    xsltStylesheetPtr st = xsltParseStylesheetDoc(copy);
    if (!st || st->errors) {
        // Once a stylesheet exists it owns the copy, and freeing it frees the tree too. When
        // parsing returns null the copy still belongs to this function. Freeing both in the first
        // case would free the tree twice.
        if (st) xsltFreeStylesheet(st);
        else xmlFreeDoc(copy);
        return Fail(E_FAIL, TakeErrors("The stylesheet is not valid."));
    }
    *out = st;
    return S_OK;
}

// ---- parameters ----------------------------------------------------------------------------------
struct XsltParam {
    // Both are UTF-8. An empty ns means that the parameter is in no namespace, and the pair of
    // name and ns identifies a parameter.
    std::string name, ns;
    // Tells which of the value fields below counts; the others keep their defaults.
    enum Kind { Text, Number, Boolean, Nodes } kind = Text;
    std::string text;
    double number = 0;
    bool boolean = false;
    // Filled together with holds in addParameter. The pointers are used later, at each transform,
    // so they rely on those references.
    std::vector<xmlNodePtr> nodes;
    std::vector<qv::ComPtr<IXMLDOMNode>> holds;  // keeps the node-set's nodes alive
};

// Puts a ready value among the context's global variables before the run, where it takes
// precedence over the default in the stylesheet's xsl:param. This function takes over value: it
// ends up in the context, which frees it, or is freed here on failure.
static void AddNodeParam(xsltTransformContextPtr ctxt, const XsltParam& p, xmlXPathObjectPtr value) {
    if (!ctxt->globalVars) ctxt->globalVars = xmlHashCreate(20);
    auto* elem = static_cast<xsltStackElemPtr>(xmlMalloc(sizeof(xsltStackElem)));
    if (!elem) { xmlXPathFreeObject(value); return; }
    memset(elem, 0, sizeof(*elem));
    // The names are interned in the context's dictionary, since the stack element does not own its
    // name strings and p need not outlive the context.
    elem->name = xmlDictLookup(ctxt->dict, X(p.name.c_str()), -1);
    elem->nameURI = p.ns.empty() ? nullptr : xmlDictLookup(ctxt->dict, X(p.ns.c_str()), -1);
    // Marks the value as final, so libxslt uses it as it is and does not try to evaluate a select
    // expression.
    elem->computed = 1;
    elem->value = value;
    // The add fails when the name and namespace are already present. The element then was not
    // stored and must be freed with its value.
    if (xmlHashAddEntry2(ctxt->globalVars, elem->name, elem->nameURI, elem) != 0) {
        xmlXPathFreeObject(value);
        xmlFree(elem);
    }
}

static void ApplyParams(xsltTransformContextPtr ctxt, const std::vector<XsltParam>& params) {
    for (const XsltParam& p : params) {
        switch (p.kind) {
        case XsltParam::Text:
            // Quoting passes the text as a literal string and not as an XPath expression: 1+1
            // arrives as those three characters, not as the number 2. This call takes no separate
            // namespace URI, so a parameter with a namespace is stored directly.
            if (p.ns.empty()) xsltQuoteOneUserParam(ctxt, X(p.name.c_str()), X(p.text.c_str()));
            else AddNodeParam(ctxt, p, xmlXPathNewString(X(p.text.c_str())));
            break;
        case XsltParam::Number: AddNodeParam(ctxt, p, xmlXPathNewFloat(p.number)); break;
        case XsltParam::Boolean: AddNodeParam(ctxt, p, xmlXPathNewBoolean(p.boolean)); break;
        case XsltParam::Nodes: {
            // Starts as an empty set, so a parameter made from an empty node list is still a
            // node-set. Freeing the set with the context leaves the nodes alone; they belong to
            // their documents.
            xmlXPathObjectPtr v = xmlXPathNewNodeSet(nullptr);
            for (xmlNodePtr n : p.nodes) xmlXPathNodeSetAdd(v->nodesetval, n);
            AddNodeParam(ctxt, p, v);
            break;
        }
        }
    }
}

// Runs the stylesheet on src; the caller holds the locks of src's document.
static HRESULT Run(xsltStylesheetPtr st, Document* srcDoc, xmlNodePtr src, const std::vector<XsltParam>& params, xmlDocPtr* result) {
    *result = nullptr;
    EnsureThreadErrors();
    xmlDocPtr input;
    xmlDocPtr owned = nullptr;
    bool isDoc = src->type == XML_DOCUMENT_NODE;
    // The caller's own tree is used only when it is a whole document, has no entity references and
    // the stylesheet strips no white space. In the other cases a private copy is made and freed
    // below.
    if (isDoc && !srcDoc->hasEntityRefs_ && !StripsSpace(st)) input = reinterpret_cast<xmlDocPtr>(src);
    else {
        owned = CopyAsDocument(src);
        if (!owned) return E_OUTOFMEMORY;
        input = owned;
    }
    HideDeclaration hide(input);
    t_xsltErrors.clear();
    xsltTransformContextPtr ctxt = xsltNewTransformContext(st, input);
    if (!ctxt) {
        if (owned) xmlFreeDoc(owned);
        return E_OUTOFMEMORY;
    }
    xsltSetCtxtSecurityPrefs(g_sec, ctxt);
    xsltSetTransformErrorFunc(ctxt, nullptr, CollectXsltError);
    ctxt->xinclude = 0;
    // The parameters must be in the context before the stylesheet is applied, because its global
    // variables and parameters are evaluated at the start of the run.
    ApplyParams(ctxt, params);
    LoaderPolicy policy(kLoaderLocal);  // document(): local files only
    xmlDocPtr res = xsltApplyStylesheetUser(st, input, nullptr, nullptr, nullptr, ctxt);
    // A result tree alone does not mean success. With xsl:message terminate="yes", for example,
    // the state is XSLT_STATE_STOPPED although a partial tree may exist; that tree is discarded
    // below.
    bool failed = !res || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    // The context refers to the input document, so it goes before the copy does.
    xsltFreeTransformContext(ctxt);
    if (owned) xmlFreeDoc(owned);
    if (failed) {
        if (res) xmlFreeDoc(res);
        return Fail(E_FAIL, TakeErrors("The transformation failed."));
    }
    // Messages from a run that succeeded, such as xsl:message output, are dropped.
    t_xsltErrors.clear();
    *result = res;
    return S_OK;
}

// The result as UTF-16 text, in the form of the stylesheet's xsl:output.
static HRESULT ResultText(xsltStylesheetPtr st, xmlDocPtr res, BSTR* out) {
    // Without an encoder the buffer stays in UTF-8, whatever encoding xsl:output names. That is
    // why AppendUtf16 can read it directly and why the declaration has to be rewritten.
    xmlOutputBufferPtr ob = xmlAllocOutputBuffer(nullptr);
    if (!ob) return E_OUTOFMEMORY;
    xsltSaveResultTo(ob, res, st);
    const char* data = reinterpret_cast<const char*>(xmlOutputBufferGetContent(ob));
    size_t len = xmlOutputBufferGetSize(ob);
    std::u16string text;
    text.reserve(len + 16);
    if (len >= 6 && memcmp(data, "<?xml ", 6) == 0) {
        const char* end = static_cast<const char*>(memmem(data, len, "?>", 2));
        if (end) {
            std::string decl(data, end - data);
            text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"";
            // Version and encoding are written anew, so standalone is the part carried over. In
            // <?xml version="1.0" standalone="yes"?> the word starts at 20, the quote is at 31,
            // the value starts at 32 and the closing quote is at 35, which gives a length of 35 -
            // 20 - 12 = 3. Reading the quote character from the text allows either kind.
            size_t sa = decl.find("standalone=");
            if (sa != std::string::npos && sa + 11 < decl.size()) {
                char q = decl[sa + 11];
                size_t e = decl.find(q, sa + 12);
                if (e != std::string::npos) {
                    text += u" standalone=\"";
                    AppendUtf16(text, decl.data() + sa + 12, e - sa - 12);
                    text += u"\"";
                }
            }
            text += u"?>";
            // Skips the old declaration up to and including its ?>. What follows it, such as a
            // line break, is kept.
            size_t skip = end + 2 - data;
            data += skip;
            len -= skip;
        }
    }
    AppendUtf16(text, data, len);
    // The buffer owns the bytes behind data, so it may be closed only after they have been
    // converted.
    xmlOutputBufferClose(ob);
    *out = AllocBstr(text);
    return S_OK;
}

// Compiles the stylesheet anew for this one call and runs it without parameters. The stylesheet is
// freed last, since ResultText still reads its xsl:output settings.
HRESULT TransformToText(Document* srcDoc, xmlNodePtr src, Document*, xmlNodePtr ss, BSTR* out) {
    xsltStylesheetPtr st = nullptr;
    HRESULT hr = Compile(ss, &st);
    if (FAILED(hr)) return hr;
    xmlDocPtr res = nullptr;
    hr = Run(st, srcDoc, src, {}, &res);
    if (SUCCEEDED(hr)) {
        hr = ResultText(st, res, out);
        xmlFreeDoc(res);
    }
    xsltFreeStylesheet(st);
    return hr;
}

// Ownership of res passes to target here; callers must not free or use it afterwards.
static void AdoptResult(Document* target, xmlDocPtr res) {
    std::lock_guard<DocLock> g(target->lock_);
    target->ReplaceTree(res);
    target->SetParseError(new ParseError());
}

HRESULT TransformToDoc(Document* srcDoc, xmlNodePtr src, Document*, xmlNodePtr ss, Document* target) {
    xsltStylesheetPtr st = nullptr;
    HRESULT hr = Compile(ss, &st);
    if (FAILED(hr)) return hr;
    xmlDocPtr res = nullptr;
    hr = Run(st, srcDoc, src, {}, &res);
    // The result is kept as a tree and not serialized, so the stylesheet's output settings are no
    // longer needed.
    xsltFreeStylesheet(st);
    if (FAILED(hr)) return hr;
    // The caller holds the source and stylesheet locks; the target's is taken here.
    AdoptResult(target, res);
    return S_OK;
}

// ---- template and processor -------------------------------------------------------------------------
class XSLProcessor;

// Keeps a compiled stylesheet that several processors can share. The compiled form is made from a
// copy, so later edits to the node take effect only when it is set again; the node itself is kept
// for get_stylesheet.
class XSLTemplate final : public SimpleObject<XSLTemplate, IXSLTemplate> {
public:
    HRESULT putref_stylesheet(IXMLDOMNode* ss) override {
        NodeCore* c = CoreOf(ss);
        if (!c) return E_INVALIDARG;
        xsltStylesheetPtr st = nullptr;
        HRESULT hr;
        {
            // Compiling is done under the node's guard alone, and m_ is taken after it ends.
            // XSLProcessor::transform takes m_ first and then a node guard, so holding both here
            // in the opposite order could deadlock.
            NodeGuard g(c);
            hr = Compile(c->node_, &st);
        }
        // A stylesheet that fails to compile leaves the former one in use.
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> g(m_);
        if (style_) xsltFreeStylesheet(style_);
        style_ = st;
        // The new reference is taken before the old one is dropped, so setting the same node again
        // cannot destroy it in between.
        ss->AddRef();
        if (node_) node_->Release();
        node_ = ss;
        return S_OK;
    }
    HRESULT get_stylesheet(IXMLDOMNode** p) override {
        if (!p) return E_POINTER;
        std::lock_guard<std::mutex> g(m_);
        *p = node_;
        if (node_) node_->AddRef();
        return node_ ? S_OK : S_FALSE;
    }
    HRESULT createProcessor(IXSLProcessor** p) override;

    // Guards style_ and node_. A processor holds it for its whole transform, so the stylesheet
    // cannot be freed under a run; in turn, processors of one template run one after another.
    std::mutex m_;
    xsltStylesheetPtr style_ = nullptr;
    IXMLDOMNode* node_ = nullptr;

private:
    ~XSLTemplate() override {
        if (style_) xsltFreeStylesheet(style_);
        if (node_) node_->Release();
    }
};

// Holds the input, output and parameters for repeated runs of a template's stylesheet. The
// stylesheet is looked up in the template at each transform, so a new one set there also applies
// to existing processors.
class XSLProcessor final : public SimpleObject<XSLProcessor, IXSLProcessor> {
public:
    explicit XSLProcessor(XSLTemplate* t) : tmpl_(t) {
        tmpl_->AddRef();
        // Must come before the first put_output, which clears the variant and would otherwise read
        // an undefined type.
        VariantInit(&output_);
    }
    HRESULT put_input(VARIANT v) override {
        const VARIANT* pv = &v;
        // Script callers may pass a variable by reference; one such level is followed.
        if (pv->vt == (VT_VARIANT | VT_BYREF)) pv = pv->pvarVal;
        IXMLDOMNode* n = nullptr;
        if ((pv->vt == VT_DISPATCH || pv->vt == VT_UNKNOWN) && pv->punkVal) {
            if (FAILED(pv->punkVal->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&n))) || !CoreOf(n)) {
                if (n) n->Release();
                return E_INVALIDARG;
            }
        } else if (pv->vt == VT_BSTR) {
            // Text is parsed at once into a document of its own, so errors in it show up here and
            // not in transform. get_input later returns that document, not the text.
            IXMLDOMDocument2* d = nullptr;
            HRESULT hr = Document::Create(true, nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&d));
            if (FAILED(hr)) return hr;
            VARIANT_BOOL ok = VARIANT_FALSE;
            d->loadXML(pv->bstrVal, &ok);
            if (!ok) {
                d->Release();
                return Fail(E_FAIL, u"The input text is not well-formed XML.");
            }
            n = d;
        } else return E_INVALIDARG;
        // The new input already carries a reference, from QueryInterface or from Create, which
        // input_ takes over. The old input is released only now, so a rejected value leaves it in
        // place.
        if (input_) input_->Release();
        input_ = n;
        readyState_ = 1;
        return S_OK;
    }
    HRESULT get_input(VARIANT* p) override {
        if (!p) return E_POINTER;
        VariantInit(p);
        if (input_) {
            p->vt = VT_DISPATCH;
            p->pdispVal = input_;
            input_->AddRef();
        }
        return S_OK;
    }
    HRESULT get_ownerTemplate(IXSLTemplate** p) override {
        if (!p) return E_POINTER;
        *p = tmpl_;
        tmpl_->AddRef();
        return S_OK;
    }
    HRESULT setStartMode(BSTR mode, BSTR) override {
        // An empty mode means the default one, which is how transform runs, so it is accepted.
        if (BLen(mode) == 0) return S_OK;
        return Fail(E_NOTIMPL, u"A start mode is not supported.");
    }
    HRESULT get_startMode(BSTR* p) override { if (!p) return E_POINTER; *p = SysAllocString(u""); return S_OK; }
    HRESULT get_startModeURI(BSTR* p) override { if (!p) return E_POINTER; *p = SysAllocString(u""); return S_OK; }
    HRESULT put_output(VARIANT v) override {
        const VARIANT* pv = &v;
        if (pv->vt == (VT_VARIANT | VT_BYREF)) pv = pv->pvarVal;
        // The old output is dropped before the new value is checked. A rejected value therefore
        // leaves the processor collecting text, as VT_EMPTY and VT_NULL do.
        VariantClear(&output_);
        if (pv->vt == VT_EMPTY || pv->vt == VT_NULL) return S_OK;
        // Whether the object can take a result is not checked until transform, which accepts a
        // document or an IStream.
        if ((pv->vt == VT_DISPATCH || pv->vt == VT_UNKNOWN) && pv->punkVal) return VariantCopy(&output_, pv);
        return E_INVALIDARG;
    }
    HRESULT get_output(VARIANT* p) override {
        if (!p) return E_POINTER;
        VariantInit(p);
        // With an output object set, that object is returned; otherwise the text of the last
        // successful text run, which is empty before the first one.
        if (output_.vt != VT_EMPTY) return VariantCopy(p, &output_);
        p->vt = VT_BSTR;
        p->bstrVal = AllocBstr(text_);
        return S_OK;
    }
    HRESULT transform(VARIANT_BOOL* done) override {
        if (done) *done = VARIANT_FALSE;
        if (!input_) return Fail(E_FAIL, u"The processor has no input.");
        std::lock_guard<std::mutex> tg(tmpl_->m_);
        if (!tmpl_->style_) return Fail(E_FAIL, u"The template has no stylesheet.");
        NodeCore* c = CoreOf(input_);
        xmlDocPtr res = nullptr;
        HRESULT hr;
        {
            // The guard covers only the run. It ends before AdoptResult locks the target, so the
            // locks of the input and output documents are not taken one inside the other here.
            NodeGuard g(c);
            hr = Run(tmpl_->style_, g.doc(), c->node_, params_, &res);
        }
        if (FAILED(hr)) return hr;
        readyState_ = 4;
        // From here res has one owner on each path: the text and stream branches free it, and
        // AdoptResult hands it to the target document.
        if (output_.vt == VT_EMPTY) {
            BSTR t = nullptr;
            hr = ResultText(tmpl_->style_, res, &t);
            xmlFreeDoc(res);
            if (FAILED(hr)) return hr;
            text_.assign(t, BLen(t));
            SysFreeString(t);
        } else {
            NodeCore* oc = CoreOf(output_.punkVal);
            // Only a whole document can take the result tree. Other objects, including other kinds
            // of node, are tried as a stream.
            Document* target = oc ? dynamic_cast<Document*>(oc) : nullptr;
            if (target) AdoptResult(target, res);
            else {
                IStream* s = nullptr;
                if (FAILED(output_.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))) || !s) {
                    xmlFreeDoc(res);
                    return E_INVALIDARG;
                }
                // A stream gets the bytes in the stylesheet's output encoding.
                xmlChar* buf = nullptr;
                int len = 0;
                xsltSaveResultToString(&buf, &len, res, tmpl_->style_);
                xmlFreeDoc(res);
                ULONG w = 0;
                hr = s->Write(buf, static_cast<ULONG>(len), &w);
                xmlFree(buf);
                s->Release();
                if (FAILED(hr)) return hr;
            }
        }
        if (done) *done = VARIANT_TRUE;
        return S_OK;
    }
    // Clears the collected text and the state; input, output object and parameters stay for the
    // next run.
    HRESULT reset() override {
        text_.clear();
        readyState_ = input_ ? 1 : 0;
        return S_OK;
    }
    HRESULT get_readyState(LONG* p) override { if (!p) return E_POINTER; *p = readyState_; return S_OK; }
    HRESULT addParameter(BSTR baseName, VARIANT v, BSTR namespaceURI) override {
        XsltParam p;
        p.name = Utf8(baseName);
        p.ns = Utf8(namespaceURI);
        // The name must be without a prefix: a:b is refused, and the namespace comes in
        // namespaceURI instead.
        if (p.name.empty() || xmlValidateNCName(X(p.name.c_str()), 0) != 0) return Fail(E_INVALIDARG, u"The parameter name is not valid.");
        const VARIANT* pv = &v;
        if (pv->vt == (VT_VARIANT | VT_BYREF)) pv = pv->pvarVal;
        switch (pv->vt) {
        case VT_BSTR: p.kind = XsltParam::Text; p.text = Utf8(pv->bstrVal); break;
        case VT_BOOL: p.kind = XsltParam::Boolean; p.boolean = pv->boolVal != VARIANT_FALSE; break;
        case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: {
            VARIANT d;
            VariantInit(&d);
            // XPath 1.0 has a single number type, a double, so all numeric variants are converted
            // to it: a VT_I4 of 7 becomes 7.0.
            if (FAILED(VariantChangeType(&d, pv, 0, VT_R8))) return E_INVALIDARG;
            p.kind = XsltParam::Number;
            p.number = d.dblVal;
            break;
        }
        case VT_DISPATCH: case VT_UNKNOWN: {
            if (!pv->punkVal) return E_INVALIDARG;
            p.kind = XsltParam::Nodes;
            IXMLDOMNodeList* list = nullptr;
            IXMLDOMNode* node = nullptr;
            if (SUCCEEDED(pv->punkVal->QueryInterface(IID_IXMLDOMNodeList, reinterpret_cast<void**>(&list))) && list) {
                LONG n = 0;
                list->get_length(&n);
                for (LONG i = 0; i < n; ++i) {
                    IXMLDOMNode* it = nullptr;
                    if (list->get_item(i, &it) == S_OK && it) {
                        NodeCore* c = CoreOf(it);
                        // Entries that are namespace declarations or have no core are left out of
                        // the set, while a single node of that kind is refused below.
                        if (c && !c->nsdecl_) { p.nodes.push_back(c->node_); p.holds.emplace_back(it); }
                        it->Release();
                    }
                }
                list->Release();
            } else if (SUCCEEDED(pv->punkVal->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node))) && node) {
                NodeCore* c = CoreOf(node);
                if (!c || c->nsdecl_) { node->Release(); return E_INVALIDARG; }
                p.nodes.push_back(c->node_);
                p.holds.emplace_back(node);
                node->Release();
            } else return E_INVALIDARG;
            break;
        }
        default: return E_INVALIDARG;
        }
        // A second value for the same name and namespace replaces the first. This keeps the pairs
        // unique, which AddNodeParam needs because it drops a duplicate. At most one entry can
        // match, and the loop ends there as erase invalidates the iterator.
        for (auto it = params_.begin(); it != params_.end(); ++it)
            if (it->name == p.name && it->ns == p.ns) { params_.erase(it); break; }
        params_.push_back(p);
        return S_OK;
    }
    HRESULT addObject(IDispatch*, BSTR) override { return Fail(E_NOTIMPL, u"Extension objects are not supported."); }
    HRESULT get_stylesheet(IXMLDOMNode** p) override { return tmpl_->get_stylesheet(p); }

private:
    XSLTemplate* tmpl_;
    IXMLDOMNode* input_ = nullptr;
    VARIANT output_;
    std::u16string text_;
    LONG readyState_ = 0;
    std::vector<XsltParam> params_;

    ~XSLProcessor() override {
        if (input_) input_->Release();
        VariantClear(&output_);
        // The processor's reference keeps the template alive, so the template may be destroyed
        // here if its other users are gone.
        tmpl_->Release();
    }
};

HRESULT XSLTemplate::createProcessor(IXSLProcessor** p) {
    if (!p) return E_POINTER;
    {
        std::lock_guard<std::mutex> g(m_);
        // Only the presence of a stylesheet is checked; the processor reaches it through the
        // template and takes no copy.
        if (!style_) { *p = nullptr; return Fail(E_FAIL, u"The template has no stylesheet."); }
    }
    auto* proc = new XSLProcessor(this);
    proc->AddRef();
    *p = proc;
    return S_OK;
}

HRESULT CreateXSLTemplate(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    InitLibraries();
    auto* t = new (std::nothrow) XSLTemplate();
    if (!t) return E_OUTOFMEMORY;
    // This temporary reference keeps the object alive during QueryInterface. If the interface is
    // not supported, the Release below drops the last reference and destroys the object.
    t->AddRef();
    HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
}

}  // namespace qvxml
