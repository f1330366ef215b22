/*
 * Runs DOM and stylesheet work for the alert client inside a boundary, where a failing COM call is
 * thrown and comes out as a logged HRESULT. The ApplyXSLTransform overloads differ in how they
 * take input and deliver output, but lead to TransformParsed, which compiles the stylesheet unless
 * the given StylesheetCache already holds it for the same text. XML that does not parse is
 * returned as a code and not thrown, after LogParseError has written the details. The cache
 * belongs to the caller and is the only state kept between calls. The dump helpers at the end pass
 * their work on to the common diagnostic dump functions.
 */
#include "CommonUse.h"

#include "UiLog.h"
#include "XmlInterfaces.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/DiagnosticDump.h"

namespace alert {
namespace {

constexpr char kSource[] = ".\\CommonUse";

// Throws the call's failure; S_FALSE and other successes pass.
#define ALERT_CALL(expr) QV_UI_CALL(kSource, expr)

// A text read's lines are class 0x10000, its exit without the result.
constexpr qv::Boundary kNodeTextBoundary = [] {
    qv::Boundary b = qv::ui::kBoundary;
    b.traceLevel = 0x10000;
    b.exit = "%s - Exiting";
    return b;
}();

std::u16string TextOf(IXMLDOMNode* node) {
    qv::Bstr t;
    ALERT_CALL(node->get_text(t.put()));
    return t.str();
}

// The node's own text: its text and CDATA children, not the text of
// elements below it (so a PayloadNode copy added earlier is not read back
// as part of the path).
std::u16string OwnText(IXMLDOMNode* node) {
    // Only direct children count, joined in document order. Comments are passed over: "//a", a
    // comment and "/b" give the path "//a/b".
    std::u16string out;
    qv::ComPtr<IXMLDOMNode> child;
    ALERT_CALL(node->get_firstChild(child.put()));
    while (child) {
        DOMNodeType t = NODE_INVALID;
        ALERT_CALL(child->get_nodeType(&t));
        if (t == NODE_TEXT || t == NODE_CDATA_SECTION) out += TextOf(child.get());
        // Fetched into its own pointer while child is still held. After the last sibling the call
        // succeeds with null, which ends the loop.
        qv::ComPtr<IXMLDOMNode> next;
        ALERT_CALL(child->get_nextSibling(next.put()));
        child = std::move(next);
    }
    return out;
}

qv::ComPtr<IXMLDOMDocument2> NewDocument() {
    qv::ComPtr<IXMLDOMDocument2> doc;
    ALERT_CALL(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, doc.put_void()));
    // A success without an object is thrown as well, so callers use the returned document without
    // a null check.
    if (!doc) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
    return doc;
}

}  // namespace

BSTR GetNodeText(IXMLDOMNode* node, std::u16string_view xpath) {
    // Declared outside the boundary so that it outlives a failure: whatever goes wrong inside, it
    // is still empty and the function goes on to return an empty string.
    std::u16string text;
    qv::ui::RunIn(kNodeTextBoundary, "GetNodeText", [&] {
        if (!node) throw CPException("no node", E_POINTER);
        qv::ComPtr<IXMLDOMNode> found;
        // Not wrapped in ALERT_CALL: a query that fails, such as a malformed XPath, is treated
        // like one that selects nothing.
        if (node->selectSingleNode(qv::Bstr(xpath), found.put()) == S_OK && found) text = TextOf(found.get());
    });
    // A null here means the allocation failed; the line below then tries for an empty string,
    // which needs less memory.
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return out ? out : SysAllocString(u"");
}

void LogParseError(IXMLDOMDocument* doc) {
    static const char kName[] = "LogParseError";
    // The result is dropped, because callers are already reporting a failure of their own. The
    // four values are read before the first is logged, so the log gets the whole group or none of
    // it.
    qv::ui::Run(kName, [&] {
        if (!doc) throw CPException("no document", E_POINTER);
        qv::ComPtr<IXMLDOMParseError> e;
        ALERT_CALL(doc->get_parseError(e.put()));
        if (!e) throw CPException("no parse error", E_POINTER);
        LONG code = 0, line = 0;
        qv::Bstr reason, src;
        ALERT_CALL(e->get_errorCode(&code));
        ALERT_CALL(e->get_line(&line));
        ALERT_CALL(e->get_reason(reason.put()));
        ALERT_CALL(e->get_srcText(src.put()));
        QV_LOG(0x2000, "%s - error code %#x", kName, static_cast<unsigned>(code));
        QV_LOG(0x2000, "%s - on line %d", kName, static_cast<int>(line));
        QV_LOG(0x2000, "%s - because '%s'", kName, reason.utf8().c_str());
        QV_LOG(0x2000, "%s - line text '%s'", kName, src.utf8().c_str());
        return S_OK;
    });
}

HRESULT DereferenceChild(IXMLDOMDocument* doc, std::u16string_view xpath) {
    static const char kName[] = "DereferenceChild";
    return qv::ui::Run(kName, [&]() -> HRESULT {
        if (!doc) throw CPException("no document", E_POINTER);
        qv::ComPtr<IXMLDOMNodeList> list;
        // The code is kept, since with nothing selected it is what the caller gets back.
        // ALERT_CALL throws only failures, so S_FALSE gets past it.
        HRESULT hr = doc->selectNodes(qv::Bstr(xpath), list.put());
        ALERT_CALL(hr);
        LONG n = 0;
        if (list) ALERT_CALL(list->get_length(&n));
        if (n == 0) return hr;
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> item;
            ALERT_CALL(list->get_item(i, item.put()));
            if (!item) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
            // For an item <r>/d/a</r> in a document whose /d/a is <a>5</a>, the item becomes
            // <r>/d/a<PayloadNode><a>5</a></PayloadNode></r>. An item without text of its own is
            // skipped and gets no PayloadNode.
            const std::u16string path = OwnText(item.get());
            if (path.empty()) continue;
            qv::ComPtr<IXMLDOMElement> payload;
            ALERT_CALL(doc->createElement(qv::Bstr(u"PayloadNode"), payload.put()));
            qv::ComPtr<IXMLDOMNode> target;
            if (doc->selectSingleNode(qv::Bstr(path), target.put()) == S_OK && target) {
                qv::ComPtr<IXMLDOMNode> copy, added;
                // A deep copy, because appendChild on the target itself would move it out of its
                // place in the document.
                ALERT_CALL(target->cloneNode(VARIANT_TRUE, copy.put()));
                ALERT_CALL(payload->appendChild(copy.get(), added.put()));
            } else {
                // A path that selects nothing, or that can't be evaluated, is no failure: the item
                // still gets a PayloadNode, an empty one, and the loop goes on.
                QV_LOG(1, "%s: S_FALSE returned for XPath = %s", kName, qv::ToUtf8(path).c_str());
            }
            qv::ComPtr<IXMLDOMNode> added;
            // Attached only after the copy is made, so a path that selects an ancestor of the item
            // does not copy this payload into itself.
            ALERT_CALL(item->appendChild(payload.get(), added.put()));
        }
        return S_OK;
    });
}

HRESULT AppendChild(IXMLDOMDocument* target, IXMLDOMDocument* source) {
    return qv::ui::Run("AppendChild", [&] {
        if (!target || !source) throw CPException("no document", E_POINTER);
        qv::ComPtr<IXMLDOMElement> to, from;
        ALERT_CALL(target->get_documentElement(to.put()));
        ALERT_CALL(source->get_documentElement(from.put()));
        if (!to || !from) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
        qv::ComPtr<IXMLDOMNode> copy, added;
        // Appending the root itself would take it away from source; the copy leaves source
        // unchanged.
        ALERT_CALL(from->cloneNode(VARIANT_TRUE, copy.put()));
        ALERT_CALL(to->appendChild(copy.get(), added.put()));
        return S_OK;
    });
}

// The whole text is compared, so a changed stylesheet under the same name counts as not found. The
// pointer is the cache's own: a later Keep under that name can release the sheet behind it.
IXSLTemplate* StylesheetCache::Find(const std::u16string& name, const std::u16string& text) const {
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.sheet && it->second.text == text ? it->second.sheet.get() : nullptr;
}

void StylesheetCache::Keep(const std::u16string& name, std::u16string text, qv::ComPtr<IXSLTemplate> sheet) {
    // One sheet per name; the former one is replaced. Two texts used in turn under one name would
    // be compiled each time.
    entries_[name] = Entry{std::move(text), std::move(sheet)};
}

namespace {

// The line is the caller's, so the log tells a bad stylesheet from a bad input. The code is
// returned and not thrown, which lets S_FALSE reach the caller of ApplyXSLTransform.
HRESULT LoadForTransform(IXMLDOMDocument2* doc, const qv::Bstr& text, int line) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(text.get(), &ok);
    // S_OK with a false flag would pass for a loaded document, so it becomes S_FALSE.
    if (hr == S_OK && ok != VARIANT_TRUE) hr = S_FALSE;
    if (hr != S_OK) {
        LogParseError(doc);
        LogError("ApplyXSLTransform", hr, kSource, line);
    }
    return hr;
}

// Inside the boundary: the input transformed with the sheet compiled for its text.
// The result goes to the document target when one is given, else as text to result.
HRESULT TransformParsed(StylesheetCache& cache, const std::u16string& name, const qv::Bstr& stylesheet, IXMLDOMDocument2* in,
                        BSTR* result, IXMLDOMDocument2* target = nullptr) {
    if (!result && !target) throw CPException("no result", E_POINTER);
    const std::u16string text(stylesheet.view());
    qv::ComPtr<IXSLTemplate> compiled(cache.Find(name, text));
    if (!compiled) {
        qv::ComPtr<IXMLDOMDocument2> sheet = NewDocument();
        if (HRESULT hr = LoadForTransform(sheet.get(), stylesheet, __LINE__); hr != S_OK) return hr;
        qv::ComPtr<IXMLDOMElement> root;
        ALERT_CALL(sheet->get_documentElement(root.put()));
        if (!root) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
        ALERT_CALL(CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_ALL, IID_IXSLTemplate, compiled.put_void()));
        if (!compiled) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
        ALERT_CALL(compiled->putref_stylesheet(root.get()));
        // Stored only once the template has accepted the stylesheet; a text that fails to parse or
        // compile is tried again at the next call.
        cache.Keep(name, text, compiled);
    }
    // A processor carries the input and output of one run, so each call makes its own, while the
    // compiled template is reused.
    qv::ComPtr<IXSLProcessor> processor;
    ALERT_CALL(compiled->createProcessor(processor.put()));
    if (!processor) throw qv::ui::CallFailure{E_POINTER, kSource, __LINE__};
    ALERT_CALL(processor->put_input(qv::Variant::Unknown(in).v));
    // The output must be set before transform runs, which then builds the result in target. There
    // is no text to fetch in that case, hence the early return below.
    if (target) ALERT_CALL(processor->put_output(qv::Variant::Unknown(target).v));
    VARIANT_BOOL done = VARIANT_FALSE;
    ALERT_CALL(processor->transform(&done));
    if (target) return S_OK;
    qv::Variant out;
    ALERT_CALL(processor->get_output(out.put()));
    if (out.v.vt != VT_BSTR) throw qv::ui::CallFailure{E_UNEXPECTED, kSource, __LINE__};
    *result = out.v.bstrVal;
    // The string now belongs to the caller. Marking the variant empty keeps its destructor from
    // freeing it a second time.
    out.v.vt = VT_EMPTY;
    return S_OK;
}

}  // namespace

HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, IXMLDOMDocument2* in, BSTR* result) {
    return qv::ui::Run("ApplyXSLTransform", [&]() -> HRESULT {
        if (!in) throw CPException("no input", E_POINTER);
        return TransformParsed(cache, name, stylesheet, in, result);
    });
}

HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, IXMLDOMDocument2* in,
                          IXMLDOMDocument2* out) {
    return qv::ui::Run("ApplyXSLTransform", [&]() -> HRESULT {
        if (!in || !out) throw CPException("no input or output", E_POINTER);
        // The null stands for the text result; TransformParsed needs at least one of the two
        // destinations.
        return TransformParsed(cache, name, stylesheet, in, nullptr, out);
    });
}

HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, qv::Bstr xml, BSTR* result) {
    return qv::ui::Run("ApplyXSLTransform", [&]() -> HRESULT {
        // Checked here already, so a missing result is reported before the input is parsed.
        if (!result) throw CPException("no result", E_POINTER);
        qv::ComPtr<IXMLDOMDocument2> in = NewDocument();
        if (HRESULT hr = LoadForTransform(in.get(), xml, __LINE__); hr != S_OK) return hr;
        return TransformParsed(cache, name, stylesheet, in.get(), result);
    });
}

HRESULT ApplyXSLTransform(qv::Bstr stylesheet, qv::Bstr xml, BSTR* result) {
    // Lives for this one call, so the stylesheet is compiled every time and the empty name can't
    // clash with another.
    StylesheetCache once;
    return ApplyXSLTransform(once, std::u16string(), std::move(stylesheet), std::move(xml), result);
}

// Tests one bit, whatever else is set: a level of 0x2080 gives true, 0x2000 gives false.
bool DebugDumpsWanted() { return (LogEffectiveLevel() & 0x80) != 0; }

std::string DebugDumpFolder() { return qv::DiagnosticDumpFolder(); }

std::string DebugDumpName(std::u16string_view name, std::string_view tag, std::string_view extension) {
    return qv::DiagnosticDumpName(name, qv::ToUtf16(tag), qv::ToUtf16(extension));
}

void WriteDebugDump(std::u16string_view name, const char* tag, const char* extension, BSTR text) {
    // A null tag or extension becomes an empty string, as a null text does below, so callers such
    // as CReceiver can dump an event before checking it.
    qv::AppendDiagnosticDump(name, qv::ToUtf16(tag ? tag : ""), qv::ToUtf16(extension ? extension : ""),
                             text ? qv::View(text) : std::u16string_view());
}

}  // namespace alert
