/*
 * Resolves a workflow description for one device and one request: a private copy is narrowed to
 * what the request selects, its conditions are decided, values read through the data accessors
 * replace the elements that ask for them, and the rest is written as text. GetDeviceElements runs
 * these passes in a fixed order over document_ and selection_, and GetXMLString then clears out
 * marked elements and merges the selected nodes. Most steps first read the parsed libxml2 tree
 * inside parsed::ReadTree and make their changes through the DOM; where the tree is not handed
 * out, a DOM or XPath form has to give the same answer. tree_ and trim_ describe the current
 * document_, so NoteDocument has to follow any replacement of it.
 */
#include "WFDocument.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include "DataType.h"
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "ParsedNodes.h"
#include "ValueText.h"
#include "WSSXML.h"
#include "WorkflowContracts.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "xml/treeread.h"

namespace flowspec {
namespace {

using WFDescription::CPXMLDocument;
using WFDescription::DataType;

// FilterXMLDocument compares this with starts_with, so a longer path such as
// /WorkflowSynthesizer/xdm:Device also takes the whole-description branch, where loops stay
// unexpanded and the device branch is not cut out.
constexpr char16_t kWholeDescription[] = u"/WorkflowSynthesizer";
constexpr char16_t kXsi[] = u"http://www.w3.org/2001/XMLSchema-instance";

// A request that cannot be resolved answers the thrown code, or
// kCannotServe for anything but a CPException.
constexpr qv::FailureCase kUnknownError{.code = kCannotServe, .line = "%s - Unknown error"};
constexpr qv::Boundary kResolveBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = "%s - %s", .args = qv::LineArgs::NameWhatCode},
    .standard = kUnknownError,
    .unknown = kUnknownError,
};

// The prefixes a whole-description request may use.
std::u16string BuiltInNamespaces() {
    // Each literal closes the quote of one declaration and opens that of the next around host, so
    // a prefix added here has to keep the pairing of apostrophes and the single space between
    // declarations.
    const std::u16string host = WFDescription::kSchemaHost;
    return u"xmlns:xdm='" + host + u"/schemas/imaging/con/xdm/1.1/' xmlns:bsi='" + host +
           u"/schemas/imaging/con/bsi/2003/08/21' xmlns:dd='" + host + u"/schemas/imaging/con/dictionaries/1.0/' "
           u"xmlns:pwg='" + host + u"/schemas/imaging/con/pwg/sm/1.0/' xmlns:tt='" + host +
           u"/schemas/imaging/con/capabilities/1.1/' xmlns:xsi='" + kXsi + u"'";
}

}  // namespace

// Turns space-separated hex tokens into one byte each and adds a zero byte: "1A 2B" gives 0x1A,
// 0x2B, 0x00. A null text gives an empty vector without that zero, while an empty text gives the
// zero alone. Runs of spaces add nothing.
std::vector<uint8_t> HexTextToBytes(const char16_t* text) {
    std::vector<uint8_t> bytes;
    if (!text) return bytes;
    std::u16string_view s(text);
    for (size_t i = 0; i < s.size();) {
        if (s[i] == u' ') {
            ++i;
            continue;
        }
        // A token yields one byte whatever its length, so later bytes keep their positions. "1FF"
        // keeps its low eight bits, 0xFF. A character that is no hex digit ends the value but not
        // the token: "4G7" gives 4, and "zz" gives 0.
        unsigned value = 0;
        bool digits = true;
        for (; i < s.size() && s[i] != u' '; ++i) {
            int d = WFDescription::HexDigitValue(s[i]);
            if (d < 0) digits = false;
            if (digits) value = (value << 4) | unsigned(d);
        }
        bytes.push_back(uint8_t(value & 0xFF));
    }
    // The terminator counts in bytes.size(), which ReadInto passes on as the length of the raw
    // value.
    bytes.push_back(0);
    return bytes;
}

// Clones the description deeply, so the passes that remove and replace nodes leave description_ as
// it was. copied_ is set last: a throw on the way leaves it false, and the next call starts over
// with a new clone.
void WFDocument::Copy() {
    if (copied_) return;
    qv::ComPtr<IXMLDOMNode> copy;
    HRESULT hr = description_->cloneNode(VARIANT_TRUE, copy.put());
    CPXMLDocumentPtr doc = SUCCEEDED(hr) ? QueryDocument(copy.get()) : CPXMLDocumentPtr();
    // The clone can succeed and still not be a document; hr then holds a success code, which must
    // not travel in an exception, so E_NOINTERFACE stands in for it.
    if (!doc) throw CPException("Failed to create xml document", FAILED(hr) ? hr : E_NOINTERFACE);
    document_ = CPXMLDocument(std::move(doc));
    WFDescription::CollectNamespaces(document_, u"/WorkflowSynthesizer/*|/WorkflowSynthesizer");
    document_.SetSelectionNamespaces();
    // Kept apart from document_ because FilterXMLDocument later writes these declarations onto the
    // device element, when that element leaves the ancestors that declared them.
    prefixes_ = document_.Namespaces();
    NoteDocument();
    copied_ = true;
}

// tree_ is compared with a node's doc pointer to tell whether the node belongs to the request's
// document. It is cleared first, so when no tree is handed out it stays null and the callers that
// test it take their DOM path. trim_ has parsed texts trimmed as this document trims them.
void WFDocument::NoteDocument() {
    tree_ = nullptr;
    IXMLDOMNode* node = document_.Document().Get();
    parsed::ReadTree(node, [&](xmlNodePtr n) { tree_ = n->doc; });
    trim_ = !document_.Document().preserveWhiteSpace();
}

// The order of the passes matters. References come first because their targets may lie outside the
// device branch that the filter keeps. Conditions come before values, so the device is not read
// for branches that go. Operators need the texts ResolveElements has put into their operands, and
// attribute values need the texts the operators leave. Guard turns an exception from any pass into
// the returned code.
HRESULT WFDocument::GetDeviceElements(std::u16string_view xpath, std::u16string_view prefixMap) {
    return qv::Guard(kResolveBoundary, "WFDocument::GetDeviceElements", [&] {
        // The shared evaluation is tried only while no copy exists; when it returns true the
        // request is answered without cloning the description, and when it returns false the
        // passes below do the work.
        if (!copied_ && evaluation_ == Evaluation::Shared && EvaluateShared(xpath, prefixMap)) return;
        Copy();
        ResolveReferenceElements();
        FilterXMLDocument(xpath, prefixMap);
        ResolveConditionals();
        ResolveElements();
        ResolveValues();
        ResolveAttributeValues();
    });
}

namespace {

// A reference's xpath made only of "/name" steps: its GetValue is found in
// the index; any other form is selected from the document.
bool PlainPath(std::u16string_view xpath) {
    // Accepts "/a" and "/a/b-2". Refused are "/" and "/a/", which end where a step should begin,
    // "/a//b", whose second slash meets an empty step, and "/x:a" or "/a[1]", whose characters
    // fall outside the plain ASCII names tested here.
    if (xpath.empty() || xpath[0] != u'/') return false;
    bool start = true;  // a step's first character comes next
    for (char16_t c : xpath.substr(1)) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (c == u'/') {
            if (start) return false;
            start = true;
        } else if (start ? !letter : !(letter || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.')) {
            return false;
        } else {
            start = false;
        }
    }
    return !start;
}

// "/a/b/GetValue" for an element whose ancestors all are of no namespace;
// empty otherwise (no plain path selects it).
std::u16string PlainPathOf(xmlNodePtr n) {
    // Walks from the element upward and puts each name in front. The walk has to end at a document
    // node: in a detached branch it ends at null, and the empty result keeps that element out of
    // the index. One ancestor with a namespace also gives the empty text, because an unprefixed
    // XPath step would not match it.
    std::u16string path;
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        if (n->ns) return {};
        path = u"/" + qv::ToUtf16(reinterpret_cast<const char*>(n->name)) + path;
    }
    return n && n->type == XML_DOCUMENT_NODE ? path : std::u16string();
}

// node is the identity compared when a holder is replaced, and dom is the handle that gets cloned
// for a reference. After a replacement both have to name the new copy.
struct Indexed {
    xmlNodePtr node = nullptr;
    CPXMLNodePtr dom;
};

}  // namespace

// One walk indexes the first GetValue of each plain path, so a reference
// costs a look-up, not a selection over the whole document.
void WFDocument::ResolveReferenceElements() {
    constexpr char kMethod[] = "WFDocument::ResolveReferenceElements";
    // The same walk finds the holders, in document order: selecting them
    // ("//GetValue/Reference/..") costs time quadratic in their number.
    std::vector<CPXMLNodePtr> holders;
    // Keys are full paths that end in /GetValue. A reference to /a/b is therefore looked up as
    // /a/b/GetValue.
    std::unordered_map<std::u16string, Indexed> index;
    IXMLDOMNode* root = document_.Document().Get();
    bool indexed = parsed::ReadTree(root, [&](xmlNodePtr top) {
        // An explicit stack replaces recursion. Children are pushed in reverse, so a, b, c are
        // popped in that order and the walk visits nodes in document order, which both the holders
        // list and the first-of-a-path rule below depend on.
        std::vector<xmlNodePtr> values, stack{top};
        while (!stack.empty()) {
            xmlNodePtr n = stack.back();
            stack.pop_back();
            std::vector<xmlNodePtr> children;
            bool holds = false;
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                children.push_back(c);
                holds = holds || parsed::IsPlainElement(c, "Reference");
            }
            if (parsed::IsPlainElement(n, "GetValue")) {
                values.push_back(n);
                if (holds) holders.push_back(parsed::NodeFor(root, n));
            }
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        // Without a holder no look-up will follow, so no path is built for the values.
        if (holders.empty()) return;
        for (xmlNodePtr n : values) {
            std::u16string key = PlainPathOf(n);
            // The first element of a path wins, as it would with selectSingleNode; a later one
            // with the same path must not replace it.
            if (!key.empty() && !index.count(key)) index.emplace(std::move(key), Indexed{n, parsed::NodeFor(root, n)});
        }
    });
    if (!indexed) {
        try {
            holders = Nodes(document_.Root().selectNodes(u"//GetValue/Reference/.."));
        } catch (const CPException&) {
            // When the holders cannot even be selected, the pass ends with the document unchanged;
            // failures after this point end the request instead.
            return;
        }
    }
    if (holders.empty()) return;
    for (const CPXMLNodePtr& value : holders) {
        try {
            std::u16string target;
            // A missing xpath attribute is thrown here to be caught at the end of this loop body,
            // where it becomes the same failure as a missing target.
            if (!SelectText(value, u"Reference/@xpath", target)) throw CPException("no xpath", kCannotServe);
            // What a replacement moves: a GetValue inside the holder or the
            // target would change which one a path finds first.
            xmlNodePtr held = nullptr;
            // The holder's path and pointer are taken before replaceChild: once detached, the
            // holder has no way up to the document and its path could not be built.
            std::u16string key;
            if (indexed)
                parsed::ReadTree(value.Get(), [&](xmlNodePtr n) {
                    held = n;
                    key = PlainPathOf(n);
                    // Once cleared, the flag stays down for the rest of the pass, so this and the
                    // later references are selected from the live document instead of the index.
                    if (parsed::FirstDescendant(n, "GetValue")) indexed = false;
                });
            CPXMLNodePtr found;
            if (indexed && PlainPath(target)) {
                // A plain path that is not in the index has no target, and found stays null; no
                // selection is tried for it.
                auto it = index.find(target + u"/GetValue");
                if (it != index.end()) found = it->second.dom;
            } else {
                found = document_.Root().selectSingleNode(target + u"/GetValue");
            }
            CPXMLNodePtr parent = value.parentNode();
            if (!found || !parent) throw CPException("no target", kCannotServe);
            if (indexed)
                parsed::ReadTree(found.Get(), [&](xmlNodePtr n) {
                    if (parsed::FirstDescendant(n, "GetValue")) indexed = false;
                });
            // The target is copied rather than moved, because it keeps its own place and further
            // references may name it.
            CPXMLNodePtr copy = Clone(found);
            parent.replaceChild(copy.Get(), value.Get());
            // If the holder was the indexed first value of its own path, the entry has to follow
            // the replacement. Say /c refers to /a, and the value at /a was itself a reference
            // just replaced by a copy: /c must then get that copy, not the detached holder.
            // Comparing pointers leaves the entry alone when the holder was a later value with the
            // same path.
            if (auto it = index.find(key); indexed && held && it != index.end() && it->second.node == held) {
                it->second.dom = copy;
                it->second.node = nullptr;
                parsed::ReadTree(copy.Get(), [&](xmlNodePtr n) { it->second.node = n; });
            }
        } catch (const CPException&) {
            Fail(kMethod, "Malformed WF Description file", kCannotServe);
        }
    }
}

void WFDocument::SetSelectionNamespaces(const std::u16string& declarations) {
    // The text is kept beside the DOM property because SelectChildren and MarkedForRemoval look
    // prefixes up in it directly. Cached name tests hold URIs found under the former declarations,
    // so they go with them.
    selectionNamespaces_ = declarations;
    nameTests_.clear();
    try {
        document_.Document().setProperty(u"SelectionNamespaces", declarations);
    } catch (const CPException&) {
        Fail("WFDocument::FilterXMLDocument", "Could not set Selection Namespaces", E_FAIL);
    }
}

void WFDocument::FilterXMLDocument(std::u16string_view xpath, std::u16string_view prefixMap) {
    constexpr char kMethod[] = "WFDocument::FilterXMLDocument";
    const bool haveMap = !prefixMap.empty();
    // The map is read before the two kinds of request part, so a map that cannot be used ends a
    // whole-description request too, although that branch takes its prefixes from
    // BuiltInNamespaces.
    const std::u16string declarations = haveMap ? WFDocument::ExtractPrefixMappings(prefixMap) : std::u16string();
    if (xpath.starts_with(kWholeDescription)) {
        wholeDescription_ = true;
        try {
            // Emptied first and filled only after setProperty has succeeded, so the stored text
            // does not claim prefixes that the document did not accept. A refusal is tolerated,
            // and the request goes on.
            selectionNamespaces_.clear();
            nameTests_.clear();
            document_.Document().setProperty(u"SelectionNamespaces", BuiltInNamespaces());
            selectionNamespaces_ = BuiltInNamespaces();
        } catch (const CPException&) {
        }
    } else {
        // The query for the device branch uses the xdm prefix, and in this branch it is the
        // request's map that has to declare it.
        if (!haveMap) Fail(kMethod, "Invalid PrefixMapString", E_FAIL);
        SetSelectionNamespaces(declarations);
        CPXMLNodePtr device;
        try {
            // A prefix the map does not declare makes the selection throw; device then stays null
            // and is answered like a description without such a branch.
            device = document_.Root().selectSingleNode(u"/WorkflowSynthesizer/xdm:Device");
        } catch (const CPException&) {
        }
        if (!device) {
            QV_LOG(1, "%s - Wrong prefix mapping or WFDescription has no /xdm:Device branch.", kMethod);
            throw CPException("WFDescription has no /xdm:Device branch", kCannotServe);
        }
        // The branch moves into a document of its own, where it is the
        // document element: the rest of the copy goes, and nothing is parsed.
        try {
            HRESULT why = S_OK;
            CPXMLDocumentPtr branch(qv::dom::CreateDocument(&why).get());
            if (!branch) throw CPException("no document", why);
            // NoteDocument reads this setting back as trim_, so parsed texts of the narrowed
            // document are trimmed.
            branch.put_preserveWhiteSpace(false);
            // The description's declarations stand on the device element, so
            // the answer declares them once, at its top.
            for (const auto& [declaration, uri] : prefixes_)
                if (qv::dom::GetAttribute(device.Get(), declaration).empty())
                    qv::dom::SetAttribute(device.Get(), declaration, uri);
            branch.AsNode().appendChild(device.Get());
            CPXMLDocument narrowed(std::move(branch));
            // The collected namespaces belong to the wrapper, not to the nodes, and have to be
            // carried over before document_ is replaced.
            narrowed.Namespaces() = document_.Namespaces();
            document_ = std::move(narrowed);
            // tree_ still points to the former document's tree here; without this call, nodes of
            // the new document would not be recognized as the request's.
            NoteDocument();
        } catch (const CPException&) {
            Fail(kMethod, "Could not load the device branch", kCannotServe);
        }
        // The property belongs to one document, so the new one needs it set again. Loops are
        // expanded before the selection below, so the xpath also finds the elements the passes of
        // a loop add.
        SetSelectionNamespaces(declarations);
        ResolveLoops();
        wholeDescription_ = false;
    }
    // Kept because ResolveConditionals has to run the same selection again once branches have
    // gone.
    requestXPath_ = xpath;
    try {
        selection_ = document_.Root().selectNodes(requestXPath_);
    } catch (const CPException&) {
        Fail(kMethod, "Failed to filter XML Document", kCannotServe);
    }
}

void WFDocument::ResolveConditionals() {
    // Shared by the selected nodes: an ancestor found to need no decision for one node is not
    // examined again for the next.
    Unconditional decided;
    bool changed = false;
    // The call stands left of the || on purpose. With changed first, the first true result would
    // skip the conditions of the remaining nodes.
    for (const CPXMLNodePtr& node : Nodes(selection_)) changed = ResolveConditional(node, decided) || changed;
    // Without a condition the document is as it was selected.
    if (!changed) return;
    // The old list can still hold nodes from removed branches, so it is dropped before the new
    // selection; if that throws, selection_ stays null.
    selection_ = nullptr;
    try {
        selection_ = document_.Root().selectNodes(std::u16string(requestXPath_));
    } catch (const CPException&) {
    }
}

// Decides the conditions on a selected node and its ancestors from the top down, and returns
// whether at least one was evaluated. For Device, Group, Item, a false condition on Group removes
// Group and leaves Item's condition unread.
bool WFDocument::ResolveConditional(const CPXMLNodePtr& node, Unconditional& decided) {
    constexpr char kMethod[] = "WFDocument::ResolveConditional";
    // Where no element up to the document carries a condition there is
    // nothing to decide (an element without one only joins decided): one
    // read tells, and lists those that carry one, from the document down.
    // A condition that held lost its attribute, so it is not met again.
    bool undecided = true, listed = false;
    // chain runs from the outermost element to the selected node. When listed is true it holds
    // just the elements with a condition, and texts has an entry at the same index; the DOM walk
    // further down fills chain alone.
    std::vector<CPXMLNodePtr> chain;
    // A listed element's condition and evaluate texts, read with it: only
    // its own decision changes them.
    struct Texts {
        std::u16string condition, evaluate;
        bool evaluates = false;
    };
    std::vector<Texts> texts;
    parsed::ReadTree(node.Get(), [&](xmlNodePtr n) {
        std::vector<xmlNodePtr> carriers;
        for (xmlNodePtr at = n; parsed::Type(at) != NODE_DOCUMENT;) {
            xmlNodePtr up = parsed::Parent(at);
            if (!up) {
                // If such a branch does have carriers, undecided stays true and listed false. The
                // DOM walk below then meets the same missing parent and returns false as well.
                if (carriers.empty()) undecided = false;
                return;  // a branch an earlier decision removed
            }
            if (parsed::HasAttribute(at, "condition")) carriers.push_back(at);
            at = up;
        }
        if (carriers.empty()) {
            undecided = false;
            return;
        }
        // Carriers were gathered from the node upward; reading them backwards puts the outermost
        // first, so an ancestor's decision comes before those of the elements in it.
        for (auto it = carriers.rbegin(); it != carriers.rend(); ++it) {
            chain.push_back(parsed::NodeFor(node.Get(), *it));
            if (!chain.back()) return;
            Texts& t = texts.emplace_back();
            parsed::Attribute(*it, "condition", t.condition);
            t.evaluates = parsed::Attribute(*it, "evaluate", t.evaluate);
        }
        listed = true;
    });
    if (!undecided) return false;
    // A handle that could not be made leaves the list incomplete. The partial chain is thrown away
    // and built anew through the DOM.
    if (!listed) chain.clear();
    for (CPXMLNodePtr at = node; !listed && at.nodeType() != NODE_DOCUMENT;) {
        // A node whose branch an earlier decision removed never reaches the document.
        CPXMLNodePtr up = at.parentNode();
        if (!up) return false;
        chain.push_back(std::move(at));
        at = std::move(up);
    }
    if (!listed) std::reverse(chain.begin(), chain.end());
    bool changed = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        const CPXMLNodePtr& element = chain[i];
        // In the DOM walk the chain also holds elements without a condition and those already
        // settled for an earlier selected node.
        if (decided.Has(element) || element.nodeType() != NODE_ELEMENT) continue;
        Texts read;
        if (listed) {
            read = std::move(texts[i]);
        } else if (!AttributeText(element, u"condition", read.condition)) {
            decided.Add(element);
            continue;
        } else {
            read.evaluates = AttributeText(element, u"evaluate", read.evaluate);
        }
        changed = true;
        if (EvaluateCondition(read.condition, read.evaluates ? &read.evaluate : nullptr, element)) {
            // The attributes go so that the condition does not reach the answer and is not
            // evaluated again when another selected node has this element as an ancestor.
            qv::dom::RemoveAttribute(element.Get(), u"condition");
            qv::dom::RemoveAttribute(element.Get(), u"evaluate");
            decided.Add(element);
        } else {
            if (CPXMLNodePtr parent = element.parentNode()) {
                parent.removeChild(element.Get());
                QV_LOG(3, "%s - Conditional branch removed", kMethod);
            }
            // Nothing below a removed element reaches the answer, so the
            // device is not asked for the values of conditions there.
            break;
        }
    }
    return changed;
}

// Tests one condition with element as its context. An evaluate attribute names nodes whose values
// have to be read from the device first, because the condition looks at their texts. Apart from an
// offline device, a failure while reading them counts as a false condition, which makes the caller
// remove the element.
bool WFDocument::EvaluateCondition(const std::u16string& condition, const std::u16string* evaluateText,
                                   const CPXMLNodePtr& element) {
    constexpr char kMethod[] = "WFDocument::EvaluateCondition";
    if (evaluateText) {
        const std::u16string& evaluate = *evaluateText;
        try {
            std::vector<CPXMLNodePtr> nodes;
            // A simple name is matched against the children in the parsed tree; anything else, or
            // a tree that is not handed out, goes through XPath.
            if (!SelectChildren(element, evaluate, nodes)) nodes = Nodes(element.selectNodes(evaluate));
            ResolveListElements(nodes, 0);
        } catch (const CPException& e) {
            // An offline device has to end the request; taken as a false condition it would
            // quietly drop the branch from the answer.
            if (e.code() == kDeviceOffline) throw;
            QV_LOG(1, "%s - Could not resolve evaluate attribute: %S", kMethod, evaluate.c_str());
            return false;
        } catch (...) {
            QV_LOG(1, "%s - Could not resolve evaluate attribute: %S", kMethod, evaluate.c_str());
            return false;
        }
    }
    if (condition.empty()) {
        QV_LOG(1, "%s - Condition expression is empty", kMethod);
        return false;
    }
    // Conditions are compiled once per distinct text and kept in conditions_, since the copies a
    // loop makes carry the same expression.
    auto compiled = conditions_.find(condition);
    if (compiled == conditions_.end()) compiled = conditions_.emplace(condition, WSSXML::Condition(condition)).first;
    if (!compiled->second.Evaluate(element.Get())) {
        QV_LOG(3, "%s - Condition expression is false: %S", kMethod, condition.c_str());
        return false;
    }
    return true;
}

// Finds the children that evaluate names when it is a plain name with or without a prefix. False
// means this way cannot answer and the caller has to use XPath; true with an empty out means that
// no child matched.
bool WFDocument::SelectChildren(const CPXMLNodePtr& element, const std::u16string& evaluate,
                                std::vector<CPXMLNodePtr>& out) {
    auto test = nameTests_.find(evaluate);
    if (test == nameTests_.end()) {
        NameTest read;
        std::u16string prefix, local, uri;
        // A prefix has to resolve to a URI that is not empty, while a name without one is tested
        // with an empty URI. Refused texts are cached too, so the same expression is not parsed
        // again.
        read.valid = parsed::ReadNameTest(evaluate, prefix, local) &&
                     (prefix.empty() || (parsed::DeclaredNamespace(selectionNamespaces_, prefix, uri) && !uri.empty()));
        read.uri = qv::ToUtf8(uri);
        read.local = qv::ToUtf8(local);
        test = nameTests_.emplace(evaluate, std::move(read)).first;
    }
    if (!test->second.valid) return false;
    const std::string& u = test->second.uri;
    const std::string& l = test->second.local;
    bool ok = false;
    parsed::ReadTree(element.Get(), [&](xmlNodePtr n) {
        std::vector<CPXMLNodePtr> found;
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (parsed::PassesNameTest(c, u, l)) {
                found.push_back(parsed::NodeFor(element.Get(), c));
                // Leaving here keeps ok false and out untouched, so no partial list reaches the
                // caller.
                if (!found.back()) return;
            }
        out = std::move(found);
        ok = true;
    });
    return ok;
}

void WFDocument::ResolveElements() { ResolveListElements(Nodes(selection_), 0); }

// Processes the nodes in order with one index, which is 0 for values outside loops. The first
// exception is logged and passed on, and the remaining nodes are not processed.
void WFDocument::ResolveListElements(const std::vector<CPXMLNodePtr>& nodes, long index) {
    for (const CPXMLNodePtr& node : nodes) {
        try {
            ResolveNodeElements(node, index);
        } catch (...) {
            QV_LOG(1, "Error processing xdm elements");
            throw;
        }
    }
}

// Looks at direct children only. The namespace has to be empty, so an element called ObjectID in a
// device namespace does not make its parent a holder.
static bool HoldsObjectID(const CPXMLNodePtr& element) {
    for (CPXMLNodePtr c = element.firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != NODE_ELEMENT) continue;
        const std::u16string name = Name(c);
        if ((name == u"ObjectID" || name == u"DeviceID" || name == u"XMLID") && c.namespaceURI().str().empty())
            return true;
    }
    return false;
}

// The element and those below it that hold an object ID, in document order.
static void CollectHolders(const CPXMLNodePtr& element, std::vector<CPXMLNodePtr>& holders) {
    if (HoldsObjectID(element)) holders.push_back(element);
    for (CPXMLNodePtr c = element.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == NODE_ELEMENT) CollectHolders(c, holders);
}

// Lists the elements below node whose values come from the device. A GetValue counts only as a
// direct child, while an Operator is searched to its full depth, because its operands nest further
// operators and values. The list is complete before anything is processed, since processing takes
// holders out of the tree.
std::vector<CPXMLNodePtr> ValueHolders(const CPXMLNodePtr& node) {
    std::vector<CPXMLNodePtr> holders;
    for (CPXMLNodePtr c = node.firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != NODE_ELEMENT) continue;
        const std::u16string name = Name(c);
        if ((name != u"GetValue" && name != u"Operator") || !c.namespaceURI().str().empty()) continue;
        if (name == u"Operator")
            CollectHolders(c, holders);
        else if (HoldsObjectID(c))
            holders.push_back(c);
    }
    return holders;
}

namespace {

// These two are the parsed-tree forms of the DOM functions above. Either may answer for the same
// node, so a change to what counts as a holder has to be made in both.
bool HoldsObjectID(xmlNodePtr element) {
    for (xmlNodePtr c = parsed::FirstChild(element); c; c = parsed::NextSibling(c))
        if (parsed::IsPlainElement(c, "ObjectID") || parsed::IsPlainElement(c, "DeviceID") ||
            parsed::IsPlainElement(c, "XMLID"))
            return true;
    return false;
}

void CollectHolders(xmlNodePtr element, std::vector<xmlNodePtr>& holders) {
    if (HoldsObjectID(element)) holders.push_back(element);
    for (xmlNodePtr c = parsed::FirstChild(element); c; c = parsed::NextSibling(c))
        if (c->type == XML_ELEMENT_NODE) CollectHolders(c, holders);
}

}  // namespace

// The parts of GetObjectID; false where the DOM path answers (no oid).
bool ObjectIDOf(xmlNodePtr holder, long index, bool trim, std::u16string& objectID) {
    // Builds prefix, oid text, index and suffix into one ID. With prefix "1.3.", oid "6.1", index
    // 2, indexed set to "true" in any letter case and suffix ".0", the result is "1.3.6.1.2.0";
    // without the flag the ".2" is left out.
    bool indexed = false;
    std::u16string flag;
    if (parsed::Attribute(holder, "indexed", flag)) {
        for (auto& c : flag) c = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
        indexed = flag == u"true";
    }
    // first is the fallback for a holder without ObjectID/oid: its first child that is neither
    // text nor comment serves if it is itself called oid. With any other name the function returns
    // false, and GetObjectID decides what the ID is.
    xmlNodePtr id = nullptr, first = nullptr;
    bool havePrefix = false, haveSuffix = false;
    std::u16string prefix, suffix;
    for (xmlNodePtr c = parsed::FirstChild(holder); c; c = parsed::NextSibling(c)) {
        const DOMNodeType type = parsed::Type(c);
        if (!first && type != NODE_TEXT && type != NODE_COMMENT) first = c;
        if (!parsed::IsPlainElement(c, "ObjectID")) continue;
        if (!id)
            for (xmlNodePtr o = parsed::FirstChild(c); o && !id; o = parsed::NextSibling(o))
                if (parsed::IsPlainElement(o, "oid")) id = o;
        // Prefix and suffix are each taken from the first ObjectID child that has the attribute,
        // which need not be the child that supplied the oid.
        if (!havePrefix) havePrefix = parsed::Attribute(c, "prefix", prefix);
        if (!haveSuffix) haveSuffix = parsed::Attribute(c, "suffix", suffix);
    }
    if (!id) {
        if (!first || parsed::NodeName(first) != u"oid") return false;
        id = first;
    }
    objectID = prefix;
    objectID += parsed::Text(id, trim);
    if (indexed) objectID += u"." + qv::ToUtf16(std::to_string(index));
    objectID += suffix;
    return true;
}

// The parsed-tree form of ValueHolders. True with an empty list is a full answer, namely that node
// holds no values; false leaves holders unchanged and sends the caller to the DOM form.
bool ParsedValueHolders(const CPXMLNodePtr& node, std::vector<CPXMLNodePtr>& holders) {
    bool ok = false;
    parsed::ReadTree(node.Get(), [&](xmlNodePtr n) {
        std::vector<xmlNodePtr> found;
        for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c)) {
            if (parsed::IsPlainElement(c, "Operator"))
                CollectHolders(c, found);
            else if (parsed::IsPlainElement(c, "GetValue") && HoldsObjectID(c))
                found.push_back(c);
        }
        std::vector<CPXMLNodePtr> nodes;
        if (!parsed::NodesFor(node.Get(), found, nodes)) return;
        holders = std::move(nodes);
        ok = true;
    });
    return ok;
}

namespace {

// What MergeByNodeID makes, planned on the parsed tree: copies of source
// nodes (deep or shallow), each with the copies appended to it, in order.
struct MergePlan {
    // appended holds indices into copies rather than pointers, because the vector grows while the
    // plan is made. The source pointer serves the writer, and the node handle serves cloning.
    struct Copy {
        xmlNodePtr source;
        CPXMLNodePtr node;
        bool deep;
        std::vector<size_t> appended;
    };
    std::vector<Copy> copies;
    // Stays empty when no walk reaches the stop name; the merge then has no result.
    std::optional<size_t> root;
};

// False when a selected node does not hand its tree out.
bool PlanMerge(const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName, MergePlan& plan) {
    // Checked for the whole selection before planning starts, so a selection that mixes both kinds
    // of node goes to the fallback as a whole.
    for (const CPXMLNodePtr& node : selection) {
        CPComPtr<IXMLNodeTree> tree = CPComPtr<IXMLNodeTree>::QueryFrom(node.Get());
        if (!tree) return false;
    }
    // The numbering of MergeByNodeID, by parsed node: the source does not
    // change while the copies are planned, so no node moves or goes.
    int counter = 0;
    // numbers maps a source node to the number given to it here, and copies maps a number to its
    // place in the plan. Together they let a later node find the copy of an ancestor it shares
    // with an earlier one.
    std::map<int, size_t> copies;
    std::unordered_map<xmlNodePtr, int> numbers;
    // A number given during this plan comes first, then a nodeID attribute, then 0 for none.
    // carried tells a nodeID that reads as 0 from a node without one.
    auto numberOf = [&](xmlNodePtr n, bool& carried) {
        carried = false;
        if (auto it = numbers.find(n); it != numbers.end()) return it->second;
        std::u16string id;
        if (!parsed::Attribute(n, "nodeID", id)) return 0;
        carried = true;
        return int(WFDescription::LeadingDecimal(id));
    };
    // Gives an element its number and returns true on the first meeting; false means it is
    // numbered already or is no element. The climb below uses that to stop at an ancestor it
    // shares with an earlier node.
    auto assign = [&](xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE) return false;
        bool carried = false;
        if (numberOf(n, carried) || carried) return false;
        numbers.emplace(n, ++counter);
        return true;
    };
    auto hasElementChild = [](xmlNodePtr n) {
        for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c))
            if (c->type == XML_ELEMENT_NODE) return true;
        return false;
    };
    // One node's walk, read first and planned after: the nodes to copy (the
    // first is the selected node), then where the last copy goes.
    struct Step {
        xmlNodePtr source;
        CPXMLNodePtr node;
        bool deep;
        int number;
    };
    std::u16string name;  // one buffer for every name compared with the stop
    for (const CPXMLNodePtr& node : selection) {
        std::vector<Step> steps;
        bool reachedStop = false, known = false;
        int knownNumber = 0;
        parsed::ReadTree(node.Get(), [&](xmlNodePtr n) {
            // A node selected twice, or already copied as the ancestor of an earlier one, adds no
            // steps and is skipped below.
            if (!assign(n)) return;
            // An element without child elements is copied deeply, with its text. One that has them
            // is copied shallowly, so of its children only those that are selected, or that lead
            // to a selected node, come into the result.
            steps.push_back({n, node, !hasElementChild(n), counter});
            for (xmlNodePtr p = parsed::Parent(n); p; p = parsed::Parent(p)) {
                name.clear();
                qvxml::AppendNodeName(name, p);
                if (name == stopName) {
                    reachedStop = true;
                    break;
                }
                if (p->type != XML_ELEMENT_NODE) break;
                if (assign(p)) {
                    steps.push_back({p, parsed::NodeFor(node.Get(), p), !hasElementChild(p), counter});
                    continue;
                }
                bool carried = false;
                known = true;
                knownNumber = numberOf(p, carried);
                break;
            }
        });
        if (steps.empty()) continue;
        size_t current = 0;
        // Each copy takes the one before it as a child, from the node upward. Selecting D/A/x and
        // then D/A/y plans x as 0, A as 1 holding 0, and D as 2 holding 1, which becomes the root.
        // The second walk plans y as 3 and stops at A, so A gets 3 too and the result is D/A with
        // x and y.
        for (size_t i = 0; i < steps.size(); ++i) {
            plan.copies.push_back({steps[i].source, steps[i].node, steps[i].deep, {}});
            if (i) plan.copies.back().appended.push_back(current);
            current = plan.copies.size() - 1;
            copies[steps[i].number] = current;
        }
        if (known)
            if (auto at = copies.find(knownNumber); at != copies.end())
                plan.copies[at->second].appended.push_back(current);
        // The first walk to reach the stop supplies the root; a later one that gets there does not
        // replace it.
        if (reachedStop && !plan.root) plan.root = current;
    }
    return true;
}

// The xml text of a plan's root as the copies xmlDocCopyNode makes would be
// written: each copy declares on itself the namespaces it and, when deep,
// its content use. Only plain content is written so (elements, texts and
// attributes whose namespaces need no new prefix); anything else fails the
// write, and the DOM copies answer.
class CopyWriter {
public:
    CopyWriter(const MergePlan& plan, std::u16string& out) : plan_(plan), out_(out) {}

    // Works out the bindings before writing this copy's tag, then writes the content and the
    // appended copies. A false result can leave part of the text in out_, so the caller has to
    // discard it.
    bool Write(size_t copy) {
        const MergePlan::Copy& c = plan_.copies[copy];
        if (c.source->type != XML_ELEMENT_NODE) return false;
        // The bindings the copy gets, in the order the copying makes them;
        // the buffers serve each copy in turn, done with before the next.
        Binding own;
        declared_.clear();
        attributes_.clear();
        inside_.clear();
        for (xmlNsPtr ns = c.source->nsDef; ns; ns = ns->next) declared_.push_back({ns->prefix, ns->href});
        if (c.source->ns && !Bind(c.source, c.source->ns, false, declared_, own)) return false;
        if (!BindAttributes(c.source, declared_, attributes_)) return false;
        if (c.deep && !BindContent(c.source, declared_, inside_)) return false;
        const size_t mark = scope_.size();
        Open(c.source, own, attributes_, &declared_);
        // Decides between "/>" and a start tag with an end tag. A shallow copy counts as empty
        // even if its source has children, unless copies are appended to it.
        const bool empty = !(c.deep && c.source->children) && c.appended.empty();
        if (!empty) {
            out_.push_back(u'>');
            size_t next = 0;
            if (c.deep)
                for (xmlNodePtr k = c.source->children; k; k = k->next) Content(k, inside_, next);
            // The recursion refills declared_, attributes_ and inside_, so it may run only after
            // this copy's own content is written. own and mark are locals because the closing tag
            // and the scope still need them afterwards.
            for (size_t a : c.appended)
                if (!Write(a)) return false;
        }
        Close(c.source, own, empty);
        // Declarations written inside this element end with it; left on the stack, they would make
        // a following sibling omit one it needs.
        scope_.resize(mark);
        return true;
    }

private:
    struct Binding {
        const xmlChar* prefix = nullptr;
        const xmlChar* href = nullptr;
    };

    static bool IsXmlPrefix(xmlNsPtr ns) { return xmlStrEqual(ns->prefix, BAD_CAST "xml"); }

    // The binding a copied name gets: the copy's own declaration of its
    // prefix, or one added to the copy's top from the source's scope.
    static bool Bind(xmlNodePtr source, xmlNsPtr ns, bool attribute, std::vector<Binding>& declared, Binding& out) {
        // A name with the xml prefix is refused, which fails the write and leaves the merge to the
        // DOM copies.
        if (IsXmlPrefix(ns) || !ns->href) return false;
        for (const Binding& b : declared)
            if (xmlStrEqual(b.prefix, ns->prefix)) {
                // An attribute whose prefix means another URI here is given a new one.
                if (attribute && !xmlStrEqual(b.href, ns->href)) return false;
                out = b;
                return true;
            }
        // The copy's top does not declare the prefix, so it is looked up from the source element
        // outward. The binding found joins declared and is written once on the copy's top element,
        // where its content can use it.
        xmlNsPtr found = xmlSearchNs(source->doc, source, ns->prefix);
        if (!found || !xmlStrEqual(found->href, ns->href)) return false;
        out = {found->prefix, found->href};
        declared.push_back(out);
        return true;
    }
    static bool BindAttributes(xmlNodePtr n, std::vector<Binding>& declared, std::vector<Binding>& out) {
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            Binding b;
            if (a->ns && !Bind(n, a->ns, true, declared, b)) return false;
            // An attribute without a namespace still gets an empty binding: Open walks the
            // properties and this list by the same index, and a gap would shift the ones that
            // follow.
            out.push_back(b);
            for (xmlNodePtr v = a->children; v; v = v->next)
                if ((v->type != XML_TEXT_NODE || v->psvi) && v->type != XML_ENTITY_REF_NODE) return false;
        }
        return true;
    }
    // Per element of the content: its own binding, then its attributes'.
    static bool BindContent(xmlNodePtr n, std::vector<Binding>& declared, std::vector<Binding>& out) {
        for (xmlNodePtr k = n->children; k; k = k->next) {
            if (k->type == XML_TEXT_NODE && !k->psvi) continue;
            // Comments, CDATA sections and processing instructions fail the write here, and so
            // does a nested element with declarations of its own.
            if (k->type != XML_ELEMENT_NODE || k->nsDef) return false;
            Binding own;
            if (k->ns && !Bind(k, k->ns, false, declared, own)) return false;
            // The order is the element, its attributes, then its child elements. Content takes the
            // bindings back in exactly this order, so the two functions have to change together.
            out.push_back(own);
            if (!BindAttributes(k, declared, out) || !BindContent(k, declared, out)) return false;
        }
        return true;
    }

    // next is the cursor into inside, passed by reference so that it moves on through the whole
    // recursion. Texts have no binding and do not advance it.
    void Content(xmlNodePtr n, const std::vector<Binding>& inside, size_t& next) {
        if (n->type == XML_TEXT_NODE) {
            Escape(n->content, false);
            return;
        }
        const size_t mark = scope_.size();
        const Binding own = inside[next++];
        std::vector<Binding> attributes;
        for (xmlAttrPtr a = n->properties; a; a = a->next) attributes.push_back(inside[next++]);
        Open(n, own, attributes, nullptr);
        if (n->children) {
            out_.push_back(u'>');
            for (xmlNodePtr k = n->children; k; k = k->next) Content(k, inside, next);
        }
        Close(n, own, !n->children);
        scope_.resize(mark);
    }

    void Open(xmlNodePtr n, const Binding& own, const std::vector<Binding>& attributes,
              const std::vector<Binding>* declared) {
        out_.push_back(u'<');
        Name(own, n->name);
        // On a copy's top element the declarations are written even if an enclosing element
        // already made the same one; elements inside the content declare only what is not in
        // scope.
        if (declared)
            for (const Binding& b : *declared) Declare(b);
        if (n->ns) {
            Needed(own);
        } else {
            // An undeclared default namespace is reset only when a default is in scope.
            for (size_t i = scope_.size(); i-- > 0;)
                if (!scope_[i].prefix) {
                    // The innermost default declaration decides. Inside xmlns="u", an element
                    // without a namespace needs xmlns="" or it would be read as belonging to u.
                    // The empty binding pushed here spares its children the same reset.
                    if (scope_[i].href && *scope_[i].href) {
                        out_.append(u" xmlns=\"\"");
                        scope_.push_back({});
                    }
                    break;
                }
        }
        size_t i = 0;
        for (xmlAttrPtr a = n->properties; a; a = a->next, ++i)
            if (a->ns) Needed(attributes[i]);
        i = 0;
        for (xmlAttrPtr a = n->properties; a; a = a->next, ++i) {
            out_.push_back(u' ');
            Name(a->ns ? attributes[i] : Binding{}, a->name);
            out_.append(u"=\"");
            // An attribute value may be split into several nodes; texts are escaped, and an entity
            // reference is written back by name as &name; rather than expanded.
            for (xmlNodePtr v = a->children; v; v = v->next) {
                if (v->type == XML_TEXT_NODE) {
                    Escape(v->content, true);
                } else {
                    out_.push_back(u'&');
                    qvxml::AppendUtf16(out_, v->name);
                    out_.push_back(u';');
                }
            }
            out_.push_back(u'"');
        }
    }
    void Close(xmlNodePtr n, const Binding& own, bool empty) {
        if (empty) {
            out_.append(u"/>");
            return;
        }
        out_.append(u"</");
        Name(own, n->name);
        out_.push_back(u'>');
    }
    void Name(const Binding& b, const xmlChar* name) {
        if (b.prefix) {
            qvxml::AppendUtf16(out_, b.prefix);
            out_.push_back(u':');
        }
        qvxml::AppendUtf16(out_, name);
    }
    // The innermost declaration of the prefix decides, even when an outer one has the wanted URI.
    // With none found, the binding counts as in scope only if it has neither prefix nor URI, which
    // needs no declaration.
    bool InScope(const Binding& b) const {
        for (size_t i = scope_.size(); i-- > 0;)
            if (xmlStrEqual(scope_[i].prefix, b.prefix)) return xmlStrEqual(scope_[i].href, b.href);
        return !b.prefix && (!b.href || !*b.href);
    }
    void Needed(const Binding& b) {
        if (!InScope(b)) Declare(b);
    }
    void Declare(const Binding& b) {
        out_.append(u" xmlns");
        if (b.prefix) {
            out_.push_back(u':');
            qvxml::AppendUtf16(out_, b.prefix);
        }
        out_.append(u"=\"");
        Escape(b.href, true);
        out_.push_back(u'"');
        // Writing a declaration and recording it belong together, since InScope knows only what is
        // on this stack.
        scope_.push_back(b);
    }
    // As the DOM writes text, so that the copies read alike.
    void Escape(const xmlChar* s, bool attribute) { qvxml::AppendEscapedUtf16(out_, s, attribute); }

    const MergePlan& plan_;
    std::u16string& out_;
    // Declarations open at the current point of the output, innermost last. Write and Content note
    // its size before an element and cut it back after.
    std::vector<Binding> scope_;
    std::vector<Binding> declared_, attributes_, inside_;  // of the copy being opened; inside_: its content's
};

}  // namespace

// Builds the plan with DOM nodes: first the clones, then the appends in planned order. False means
// that no plan could be made; true with root left as it was means that no walk reached the stop.
bool ParsedMergeByNodeID(const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName,
                         CPXMLNodePtr& root) {
    MergePlan plan;
    if (!PlanMerge(selection, stopName, plan)) return false;
    std::vector<CPXMLNodePtr> made;
    made.reserve(plan.copies.size());
    for (const MergePlan::Copy& c : plan.copies) {
        CPXMLNodePtr copy;
        // A copy that cannot be made is kept as null so that the plan's indices still fit; the
        // joins that involve it are skipped below.
        if (!c.node || FAILED(c.node->cloneNode(c.deep ? VARIANT_TRUE : VARIANT_FALSE, &copy))) copy = nullptr;
        made.push_back(copy);
    }
    for (size_t i = 0; i < plan.copies.size(); ++i)
        for (size_t a : plan.copies[i].appended) {
            if (!made[i] || !made[a]) continue;
            CPXMLNodePtr added;
            made[i]->appendChild(made[a].Get(), &added);  // a failed append leaves the copy unattached
        }
    if (plan.root) root = made[*plan.root];
    return true;
}

// Writes the merged text straight from the plan, without making DOM copies. False sends the caller
// to a merge through the DOM; true with an empty text means that no selected node led up to the
// stop name.
bool ParsedMergedText(const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName,
                      std::u16string& text) {
    MergePlan plan;
    if (selection.empty() || !PlanMerge(selection, stopName, plan)) return false;
    if (!plan.root) {
        text.clear();
        return true;
    }
    bool ok = false;
    // The writer follows the plan's raw node pointers, so it runs inside a read of the tree; the
    // first selected node gives access, which is why an empty selection is turned away above.
    parsed::ReadTree(selection.front().Get(), [&](xmlNodePtr) {
        std::u16string out;
        out.reserve(256);
        if (!CopyWriter(plan, out).Write(*plan.root)) return;
        // text is set only after a complete write, so a failed one leaves nothing half-written
        // with the caller.
        text = std::move(out);
        ok = true;
    });
    return ok;
}

bool ParsedObjectID(const CPXMLNodePtr& holder, long index, bool trim, std::u16string& objectID) {
    bool ok = false;
    parsed::ReadTree(holder.Get(), [&](xmlNodePtr h) { ok = ObjectIDOf(h, index, trim, objectID); });
    return ok;
}

// Gathers in one read what ProcessElements needs to know about a holder. On false, facts may be
// partly filled, and the caller sets the fields again through the DOM.
bool WFDocument::ReadHolder(const CPXMLNodePtr& holder, long index, HolderFacts& facts) const {
    bool ok = false;
    parsed::ReadTree(holder.Get(), [&](xmlNodePtr h) {
        // Texts are trimmed as the request's document trims them.
        if (!tree_ || h->doc != tree_ || h->type != XML_ELEMENT_NODE) return;
        if (!ObjectIDOf(h, index, trim_, facts.objectID)) return;
        parsed::Attribute(h, "typename", facts.typeName);
        parsed::Attribute(h, "accessor", facts.accessorName);
        facts.name = parsed::NodeName(h);
        // A holder without a parent is still a successful read: parent stays null, and
        // ProcessElements then returns before asking the device.
        if (xmlNodePtr p = parsed::Parent(h)) {
            facts.parent = parsed::NodeFor(holder.Get(), p);
            if (!facts.parent) return;
            facts.parentName = parsed::NodeName(p);
        }
        ok = true;
    });
    return ok;
}

// Has three outcomes. False means that the DOM has to answer; true with a null oid means that the
// holder has no ObjectID/oid and needs no change; true with an oid also gives the complete object
// ID to write into it.
bool WFDocument::ParsedObjectIDOid(const CPXMLNodePtr& holder, long index, CPXMLNodePtr& oid,
                                   std::u16string& objectID) const {
    bool ok = false;
    parsed::ReadTree(holder.Get(), [&](xmlNodePtr h) {
        if (!tree_ || h->doc != tree_) return;
        xmlNodePtr found = nullptr;
        for (xmlNodePtr c = parsed::FirstChild(h); c && !found; c = parsed::NextSibling(c))
            if (parsed::IsPlainElement(c, "ObjectID"))
                for (xmlNodePtr o = parsed::FirstChild(c); o && !found; o = parsed::NextSibling(o))
                    if (parsed::IsPlainElement(o, "oid")) found = o;
        if (!found) {
            ok = true;
            return;
        }
        if (!ObjectIDOf(h, index, trim_, objectID)) return;
        oid = parsed::NodeFor(holder.Get(), found);
        ok = bool(oid);
    });
    return ok;
}

// A DOM error while looking for holders leaves the node as it is, but an exception from processing
// one passes on to the caller, so an offline device still ends the request.
void WFDocument::ResolveNodeElements(const CPXMLNodePtr& node, long index) {
    std::vector<CPXMLNodePtr> holders;
    try {
        if (!ParsedValueHolders(node, holders)) holders = ValueHolders(node);
    } catch (const CPException&) {
        return;
    }
    for (const CPXMLNodePtr& holder : holders) ProcessElements(holder, index);
}

// The DOM counterpart of ObjectIDOf, and the one that settles holders without an oid: the first
// child that is neither text nor comment is then returned as its XML text, and if there is none
// the description counts as malformed.
std::u16string WFDocument::GetObjectID(const CPXMLNodePtr& holder, long index) const {
    constexpr char kMethod[] = "WFDocument::GetObjectID";
    bool indexed = false;
    CPXMLNodePtr id;
    bool oid = false;
    // "ObjectID/oid", "ObjectID/@prefix" and "ObjectID/@suffix" in one walk
    // of the holder's children: each is the first match over all ObjectID
    // children, in document order.
    bool havePrefix = false, haveSuffix = false;
    std::u16string prefix, suffix;
    try {
        std::u16string flag;
        if (AttributeText(holder, u"indexed", flag)) {
            for (auto& c : flag) c = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
            indexed = flag == u"true";
        }
        CPXMLNodePtr first;
        for (CPXMLNodePtr c = holder.firstChild(); c; c = c.nextSibling()) {
            const DOMNodeType type = c.nodeType();
            if (!first && type != NODE_TEXT && type != NODE_COMMENT) first = c;
            if (!IsPlainElement(c, u"ObjectID")) continue;
            if (!id) id = FirstChildElement(c, u"oid");
            if (!havePrefix) havePrefix = AttributeText(c, u"prefix", prefix);
            if (!haveSuffix) haveSuffix = AttributeText(c, u"suffix", suffix);
        }
        oid = bool(id);
        if (!id) {
            id = first;
            oid = id && Name(id) == u"oid";
        }
    } catch (const CPException&) {
        id = nullptr;
    }
    if (!id) {
        QV_LOG(1, "%s - Could not find the object id: \n%s", kMethod, qv::ToUtf8(holder.xml().str()).c_str());
        throw CPException("Malformed WFDescription file", kCannotServe);
    }
    // Here the ID is a whole element, as with a DeviceID or XMLID child; prefix, index and suffix
    // are not applied to it.
    if (!oid) return id.xml().str();
    std::u16string objectID = prefix;
    objectID += id.text().str();
    if (indexed) objectID += u"." + qv::ToUtf16(std::to_string(index));
    return objectID + suffix;
}

// A name that is not registered throws E_FAIL, and an entry that is null or lacks the interface
// throws kCannotServe. ReadValue handles neither code by name, so both end in its default case, as
// an empty value.
qv::ComPtr<IDataAccess> WFDocument::FindAccessor(const std::u16string& name) const {
    auto it = accessors_.find(name);
    if (it == accessors_.end()) throw CPException("The required DataAccessor is not present", E_FAIL);
    qv::ComPtr<IDataAccess> access;
    if (!it->second || FAILED(it->second->QueryInterface(IID_IDataAccess, access.put_void()))) {
        QV_LOG(1, "%s - Data Accessor not defined: [%S]", "WFDocument::GetObjectValue", name.c_str());
        throw CPException("Accessor not defined", kCannotServe);
    }
    return access;
}

// Returns the type object itself rather than a copy. ReadInto loads the raw value into it and the
// caller converts it straight away, before another read can load a different value.
DataType& WFDocument::FindType(const std::u16string& accessor, const std::u16string& type) const {
    auto it = dataTypes_.find(accessor);
    DataType* found = it != dataTypes_.end() && it->second ? it->second->GetDataType(type) : nullptr;
    if (!found) {
        QV_LOG(1, "%s - Data type not defined: [%S]", "WFDocument::GetObjectValue", type.c_str());
        throw CPException("Data type not defined", kCannotServe);
    }
    return *found;
}

void WFDocument::ReadInto(const std::u16string& accessor, DataType& type, const std::u16string& objectID) const {
    qv::ComPtr<IDataAccess> access = FindAccessor(accessor);
    // Set before the raw value is handed over, so that the type already knows the form of the data
    // when it receives it.
    type.SetPrefixed(!WFDescription::IsStandardMibOid(objectID));
    qv::Bstr data;
    HRESULT hr = access->GetData(qv::MakeBstr(objectID), data.put());
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Failed to read value from device (Accessor [%S])", "WFDocument::GetObjectValue",
               accessor.c_str());
        // An offline device keeps its own code, because ReadValue passes that one on and ends the
        // request. Other read failures become kUnreadable, which costs only the element concerned.
        if (hr == kDeviceOffline) throw CPException("XDMAccess::GetData", kDeviceOffline);
        throw CPException("Failed to object value from device", kUnreadable);
    }
    try {
        std::vector<uint8_t> bytes = HexTextToBytes(data.get());
        if (FAILED(type.SetRawValue(bytes.data(), bytes.size()))) throw CPException("raw value refused", E_FAIL);
    } catch (...) {
        // Whatever the conversion throws leaves as kCannotConvert, so ReadValue meets one code for
        // a value that does not fit its type.
        throw CPException("Failed to parse the object's data type", WFDescription::kCannotConvert);
    }
}

std::u16string WFDocument::GetObjectValue(const std::u16string& accessor, const std::u16string& type,
                                          const std::u16string& objectID) const {
    DataType& t = FindType(accessor, type);
    ReadInto(accessor, t, objectID);
    std::u16string text;
    try {
        if (FAILED(t.GetString(text))) throw CPException("no text", E_FAIL);
    } catch (...) {
        throw CPException("Failed to parse the object's data type", WFDescription::kCannotConvert);
    }
    // The device's own text: one character XML cannot carry would spoil the whole answer.
    return qv::XmlSafe(text);
}

// Returns null for a type without an XML form or when the type yields no node; ReadValue counts
// null as a failure.
CPXMLNodePtr WFDocument::GetObjectValueXML(const std::u16string& accessor, const std::u16string& type,
                                           const std::u16string& objectID) const {
    DataType& t = FindType(accessor, type);
    ReadInto(accessor, t, objectID);
    return t.HasXmlForm() ? t.GetNode() : CPXMLNodePtr();
}

// True means that the value could not be read or converted and the element around it has to go.
// False with text or value set is a normal result, and false with both empty makes the holder
// vanish without a replacement.
bool WFDocument::ReadValue(const HolderFacts& facts, std::u16string& text, CPXMLNodePtr& value) const {
    constexpr char kMethod[] = "WFDocument::ProcessElements";
    const std::u16string& typeName = facts.typeName;
    const std::u16string& accessorName = facts.accessorName;
    const std::u16string& objectID = facts.objectID;
    bool failed = false;
    try {
        if (FindType(accessorName, typeName).HasXmlForm()) {
            value = GetObjectValueXML(accessorName, typeName, objectID);
            failed = !value;
        } else {
            text = GetObjectValue(accessorName, typeName, objectID);
        }
    } catch (const CPException& e) {
        switch (e.code()) {
        case kDeviceOffline:
            QV_LOG(1, "%s", kMethod);
            throw;
        case kUnreadable:
            QV_LOG(1, "%s - Couldn't read OID %S from device", kMethod, objectID.c_str());
            failed = true;
            break;
        case WFDescription::kCannotConvert:
            QV_LOG(1, "%s - The OID %S returned a value that cannot be mapped by the type %S", kMethod,
                   objectID.c_str(), typeName.c_str());
            failed = true;
            break;
        // Covers, among others, an unknown type or accessor: the value is empty but not failed, so
        // the surrounding element stays in the answer.
        default:
            text.clear();
            value = nullptr;
        }
    }
    return failed;
}

// Replaces one holder with the value read for it, or empties and marks the surrounding element
// when reading fails. Holders come from a list made beforehand, so an earlier one may already have
// taken this one out of the tree.
void WFDocument::ProcessElements(const CPXMLNodePtr& holder, long index) {
    HolderFacts facts;
    if (!ReadHolder(holder, index, facts)) {
        facts.parent = holder.parentNode();
        facts.typeName = qv::dom::GetAttribute(holder.Get(), u"typename");
        facts.accessorName = qv::dom::GetAttribute(holder.Get(), u"accessor");
        facts.objectID = GetObjectID(holder, index);
        facts.name = Name(holder);
        if (facts.parent) facts.parentName = Name(facts.parent);
    }
    const CPXMLNodePtr& parent = facts.parent;
    const std::u16string& objectID = facts.objectID;
    // A holder whose branch is already gone has nowhere to put a value, so
    // the device is not asked for one.
    if (!parent) {
        QV_LOG(1, "Error, parent node is null. OID: %S", objectID.c_str());
        return;
    }
    std::u16string text;
    CPXMLNodePtr value;
    const bool failed = ReadValue(facts, text, value);
    if (failed) {
        // The nearest element that is not part of an operator loses its content
        // and goes before output.
        CPXMLNodePtr at = parent;
        // An operator cannot be computed without one of its operands, so the climb passes through
        // it. For Value/Operator/Operand/GetValue it is Value that is emptied and marked.
        while (at && at.nodeType() == NODE_ELEMENT && (Name(at) == u"Operator" || Name(at) == u"Operand"))
            at = at.parentNode();
        if (!at || at.nodeType() != NODE_ELEMENT) return;
        // Other direct children of this element may still be in the caller's list; they have no
        // parent now and return early above.
        RemoveChildren(at);
        // The marked element keeps its place in the tree for now; GetXMLString takes it out
        // together with ancestors left empty.
        qv::dom::SetAttribute(at.Get(), u"needRemoval", u"true");
        return;
    }
    const std::u16string& name = facts.name;
    // These two stay as elements with the value as their text, because RecurseXMLValue later reads
    // them to build an attribute or a text. A value in XML form leaves them empty.
    if (name == u"XMLAttribute" || name == u"XMLText") {
        RemoveChildren(holder);
        holder.put_text(value ? std::u16string() : text);
        return;
    }
    if (facts.parentName == u"XMLValue") return;
    // The value takes the holder's place, so other values of the same parent keep theirs.
    if (value) {
        // The children are inserted one by one before the holder, which keeps their order. They
        // are cloned because moving c out of value would break the step to its next sibling.
        for (CPXMLNodePtr c = value.firstChild(); c; c = c.nextSibling()) parent.insertBefore(Clone(c).Get(), holder.Get());
    } else if (!text.empty()) {
        CPXMLDocumentPtr owner = parent.ownerDocument();
        CPComPtr<IXMLDOMText> node = owner.createTextNode(text);
        parent.insertBefore(node.Get(), holder.Get());
    }
    // Removed last, since the holder marks the place where the value is inserted.
    parent.removeChild(holder.Get());
}

// Computes operators, builds the XMLValue elements and detaches selected nodes that serve only the
// evaluation. Operators come first because their results are the texts that the new elements take
// over.
void WFDocument::ResolveValues() {
    for (const CPXMLNodePtr& node : Nodes(selection_)) {
        // Most nodes hold no operator and no XMLValue: one read tells, and
        // also whether the node itself goes.
        bool plain = false, remove = false;
        parsed::ReadTree(node.Get(), [&](xmlNodePtr n) {
            if (parsed::FirstDescendant(n, "Operator") || parsed::FirstDescendant(n, "XMLValue")) return;
            const std::u16string name = parsed::NodeName(n);
            // The same test as in RemoveEvaluationNode, which handles the nodes that are not
            // plain; the two have to stay alike.
            remove = name == u"GetValue" || name == u"Operator" || name == u"Loop" || name == u"XMLValue" ||
                     parsed::HasAttribute(n, "hidden");
            plain = true;
        });
        if (plain) {
            try {
                // Detached through the DOM only after the read has ended, so the tree does not
                // change while it is being read.
                if (remove) qv::dom::Detach(node.Get());
            } catch (const CPException&) {
            }
            continue;
        }
        ResolveOperators(node);
        ResolveXMLValues(node);
        RemoveEvaluationNode(node);
    }
}

void WFDocument::ResolveXMLValues(const CPXMLNodePtr& node) {
    while (CPXMLNodePtr x = FirstDescendant(node, u"XMLValue")) RecurseXMLValue(x);
}

// Replaces an XMLValue with the element it describes. Nested ones are built first, so by the time
// the outer one copies its children they are ordinary elements.
void WFDocument::RecurseXMLValue(const CPXMLNodePtr& x) {
    // The message is compared in the catch below to recognize an error already raised here; both
    // texts have to change together.
    auto fail = [] { Fail("WFDocument::RecurseXMLValue", "Could not create XML Element", kCannotServe); };
    try {
        while (CPXMLNodePtr inner = x.selectSingleNode(u"XMLValue")) RecurseXMLValue(inner);
        std::u16string name;
        if (!SelectText(x, u"@element", name)) fail();
        CPXMLElementPtr built = x.ownerDocument().createElement(name);
        if (!built) fail();
        for (const CPXMLNodePtr& c : Nodes(x.childNodes())) {
            const std::u16string kind = Name(c);
            if (kind == u"XMLAttribute") {
                std::u16string attribute;
                if (!SelectText(c, u"@name", attribute)) fail();
                const std::u16string content = c.text().str();
                if (FAILED(built.setAttribute(attribute, content.c_str()))) fail();
            } else if (kind == u"XMLText") {
                built.AsNode().put_text(c.text().str());
            } else {
                built.AsNode().appendChild(Clone(c).Get());
            }
        }
        CPXMLNodePtr parent = x.parentNode();
        if (!parent) fail();
        parent.removeChild(x.Get());
        // The new element becomes the last child instead of taking the place of x. With children
        // a, X1, X2, b the result is a, b, E1, E2.
        parent.appendChild(built.AsNode().Get());
    } catch (const CPException& e) {
        if (std::string_view(e.what()) == "Could not create XML Element") throw;
        fail();
    }
}

void WFDocument::RemoveEvaluationNode(const CPXMLNodePtr& node) {
    try {
        const std::u16string name = Name(node);
        std::u16string hidden;
        if (name == u"GetValue" || name == u"Operator" || name == u"Loop" || name == u"XMLValue" ||
            AttributeText(node, u"hidden", hidden))
            qv::dom::Detach(node.Get());
    } catch (const CPException&) {
    }
}

namespace {

// The elements of the document, in document order, that keep accepts, as
// "//" with a test selects them; false (nothing read) when the tree is not
// handed out or holds an entity reference, whose content XPath walks its own way.
template <class Keep> bool SelectElements(const CPXMLNodePtr& document, Keep&& keep, std::vector<CPXMLNodePtr>& out) {
    bool ok = false;
    parsed::ReadTree(document.Get(), [&](xmlNodePtr top) {
        std::vector<xmlNodePtr> found;
        // A walk in document order without recursion: down to the first child, else along to the
        // next sibling, else up until an ancestor has one. Reaching top again ends it. The
        // document node itself is not offered to keep.
        for (xmlNodePtr n = top->children; n && n != top;) {
            if (n->type == XML_ENTITY_REF_NODE) return;
            const bool element = n->type == XML_ELEMENT_NODE;
            if (element && keep(n)) found.push_back(n);
            if (element && n->children) {
                n = n->children;
                continue;
            }
            while (n != top && !n->next) n = n->parent;
            if (n != top) n = n->next;
        }
        std::vector<CPXMLNodePtr> nodes;
        // out is assigned only when each element found has a handle, so a false result leaves it
        // unchanged.
        if (!parsed::NodesFor(document.Get(), found, nodes)) return;
        out = std::move(nodes);
        ok = true;
    });
    return ok;
}

}  // namespace

std::vector<CPXMLNodePtr> WFDocument::MarkedForRemoval() const {
    const CPXMLNodePtr document = document_.Document().AsNode();
    std::u16string uri;
    std::vector<CPXMLNodePtr> marked;
    if (tree_ && parsed::DeclaredNamespace(selectionNamespaces_, u"xdm", uri) && !uri.empty()) {
        const std::string device = qv::ToUtf8(uri);
        std::u16string flag;
        bool below = false;  // the document element, met first, is the device
        auto keep = [&](xmlNodePtr n) {
            // The document element is visited before its descendants and settles whether they
            // count. It is not returned itself, since the query selects only what lies below it.
            if (n->parent && n->parent->type == XML_DOCUMENT_NODE) {
                below = parsed::PassesNameTest(n, device, "Device");
                return false;
            }
            return below && parsed::Attribute(n, "needRemoval", flag) && flag == u"true";
        };
        if (SelectElements(document, keep, marked)) return marked;
    }
    return Nodes(document_.Root().selectNodes(u"/xdm:Device//*[@needRemoval='true']"));
}

// Cleans the narrowed document and returns the selected nodes merged under their common ancestors.
// It changes document_, and the xpath is selected after the cleaning, so elements that failed are
// not part of the answer.
std::u16string WFDocument::GetXMLString(std::u16string_view xpath) {
    if (overlay_) return SharedAnswer(xpath);
    const CPXMLNodePtr root = document_.Root();
    if (wholeDescription_) {
        // A whole-description request gets just the first match, as it stands: marked elements and
        // SetValue elements are not taken out here.
        CPXMLNodePtr first = root.selectSingleNode(std::u16string(xpath));
        return first ? first.xml().str() : std::u16string();
    }
    for (const CPXMLNodePtr& marked : MarkedForRemoval()) {
        CPXMLNodePtr parent = marked.parentNode();
        if (!parent) continue;
        parent.removeChild(marked.Get());
        // Emptied ancestors go too, up to the document element at most: the
        // document node itself is never removed.
        for (CPXMLNodePtr at = parent; at.nodeType() == NODE_ELEMENT && !at.hasChildNodes();) {
            // If a marked x was the only child of Group, and Group the only child of Section, both
            // go as well. The climb ends at the first ancestor that still has a child, or at a
            // detached one.
            CPXMLNodePtr up = at.parentNode();
            if (!up) break;
            up.removeChild(at.Get());
            at = up;
        }
    }
    std::vector<CPXMLNodePtr> sets;
    if (!tree_ || !SelectElements(document_.Document().AsNode(), [](xmlNodePtr n) { return parsed::IsPlainElement(n, "SetValue"); }, sets))
        sets = Nodes(root.selectNodes(u"//SetValue"));
    // SetValue elements leave before the selection, so neither the xpath nor a deep copy brings
    // them into the answer.
    for (const CPXMLNodePtr& set : sets) qv::dom::Detach(set.Get());
    const CPXMLNodeListPtr selected = root.selectNodes(std::u16string(xpath));
    CPXMLNodePtr merged;
    std::vector<CPXMLNodePtr> nodes = Nodes(selected);
    // Three ways to the same answer, the cheapest first: text written straight from the parsed
    // tree, then DOM copies made from the same plan, then MergeByNodeID on the document. A change
    // to the merge rules has to reach each of them.
    if (std::u16string text; tree_ && ParsedMergedText(nodes, u"#document", text)) return text;
    if (!tree_ || !ParsedMergeByNodeID(nodes, u"#document", merged))
        merged = WFDescription::MergeByNodeID(document_, nodes, u"#document");
    return merged ? merged.xml().str() : std::u16string();
}

}  // namespace flowspec
