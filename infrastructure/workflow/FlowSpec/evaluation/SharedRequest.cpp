// A device request answered on the description's own parsed tree. What the
// copy would change is kept beside the tree instead: the values read, the
// elements removed or emptied, the conditions that held. The tree is read
// under its document's lock, never while a device is asked, and a change
// of the description between two reads sends the request to the copy.
//
// Only what the copy would write alike is taken: elements and texts, values
// named by an oid, conditions of the common form, one-step name tests in
// the request. Anything else (loops, references, operators, XML values,
// namespaces declared below the device, ...) is left to the copy before
// anything is read.
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "base/strconv.h"
#include "DataType.h"
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "LoopIterator.h"
#include "ParsedNodes.h"
#include "ValueText.h"
#include "WFDocument.h"
#include "WSSXML.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "xml/treeread.h"

namespace flowspec {
namespace {

std::string_view View(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// A name test of the request or of an evaluate text, its prefix resolved.
struct NameStep {
    std::string uri, local;
    bool Passes(xmlNodePtr n) const { return parsed::PassesNameTest(n, uri, local); }
};

bool ReadStep(std::u16string_view text, const std::u16string& declarations, NameStep& step) {
    std::u16string prefix, local, uri;
    if (!parsed::ReadNameTest(text, prefix, local)) return false;
    if (!prefix.empty() && (!parsed::DeclaredNamespace(declarations, prefix, uri) || uri.empty())) return false;
    step.uri = qv::ToUtf8(uri);
    step.local = qv::ToUtf8(local);
    return true;
}

// A request made of absolute paths of child steps joined by "|".
bool ReadPaths(std::u16string_view xpath, const std::u16string& declarations,
               std::vector<std::vector<NameStep>>& paths) {
    for (char16_t c : xpath)
        if (c == u'[' || c == u'(' || c == u'@' || c == u'\'' || c == u'"' || c == u'.') return false;
    size_t from = 0;
    while (from <= xpath.size()) {
        size_t bar = xpath.find(u'|', from);
        if (bar == std::u16string_view::npos) bar = xpath.size();
        std::u16string_view path = xpath.substr(from, bar - from);
        while (!path.empty() && qvxml::IsXmlBlank(path.front())) path.remove_prefix(1);
        while (!path.empty() && qvxml::IsXmlBlank(path.back())) path.remove_suffix(1);
        if (path.size() < 2 || path[0] != u'/') return false;
        std::vector<NameStep> steps;
        size_t at = 1;
        while (at <= path.size()) {
            size_t slash = path.find(u'/', at);
            if (slash == std::u16string_view::npos) slash = path.size();
            NameStep step;
            if (!ReadStep(path.substr(at, slash - at), declarations, step)) return false;
            steps.push_back(std::move(step));
            at = slash + 1;
        }
        paths.push_back(std::move(steps));
        from = bar + 1;
    }
    return !paths.empty();
}

}  // namespace

// A node of the request's tree: a node of the description, or of one pass
// of a loop (the same node of the structure in every pass).
struct Node {
    xmlNodePtr n = nullptr;
    int pass = -1;
    bool operator==(const Node& o) const { return n == o.n && pass == o.pass; }
    explicit operator bool() const { return n != nullptr; }
};

// What the request notes of nodes: a hash of the description's own nodes,
// and per pass a short list (a pass holds a structure's few nodes), so that
// thousands of passes cost no hashing of their own.
template <class T> class Marks {
public:
    bool empty() const { return count_ == 0; }
    const T* Find(Node n) const {
        if (!count_) return nullptr;
        if (n.pass == -1) {
            if (own_.empty()) return nullptr;
            auto it = own_.find(n.n);
            return it == own_.end() ? nullptr : &it->second;
        }
        if (n.pass < 0 || size_t(n.pass) >= passes_.size()) return nullptr;
        for (const auto& [node, value] : passes_[size_t(n.pass)])
            if (node == n.n) return &value;
        return nullptr;
    }
    bool count(Node n) const { return Find(n) != nullptr; }
    void Set(Node n, T value) {
        if (n.pass < -1) return;
        ++count_;
        if (n.pass == -1) {
            own_[n.n] = std::move(value);
            return;
        }
        if (passes_.size() <= size_t(n.pass)) passes_.resize(size_t(n.pass) + 1);
        for (auto& [node, v] : passes_[size_t(n.pass)])
            if (node == n.n) {
                v = std::move(value);
                return;
            }
        passes_[size_t(n.pass)].emplace_back(n.n, std::move(value));
    }
    void insert(Node n) { Set(n, T()); }
    void reserve(size_t n) { own_.reserve(n); }
    void clear() {
        own_.clear();
        passes_.clear();
        count_ = 0;
    }

private:
    std::unordered_map<xmlNodePtr, T> own_;
    std::vector<std::vector<std::pair<xmlNodePtr, T>>> passes_;
    size_t count_ = 0;
};
using NodeSet = Marks<char>;

struct WFDocument::Overlay {
    struct Changed {};
    struct Binding {
        std::string prefix, href;
        std::u16string written;  // ' xmlns:p="href"', as each copy declares it
    };
    struct Holder {
        Node node, parent;
        HolderFacts facts;
    };
    struct Pass {
        xmlNodePtr structure, parent;
        long index;
    };

    qv::ComPtr<IXMLChangeCount> count;
    qv::ComPtr<IXMLNodeTree> tree;
    uint64_t changes = 0;
    std::vector<CPXMLNodePtr> loopNodes;  // the loops as DOM nodes, for their iterators
    std::vector<Node> planned;            // what the request selects when no loop runs
    bool conditional = false;             // whether any element carries a condition

    // Reads the tree, checking it has not changed since the request began.
    template <class Body> void Read(Body&& body) const {
        const bool ran = parsed::ReadTree(tree.get(), [&](xmlNodePtr top) {
            if (count->ChangeCount() != changes) throw Changed{};
            body(top);
        });
        if (!ran) throw Changed{};
    }
    // The passes of the request, each deciding before anything is read
    // what the next reads (the plan: false when the copy must answer).
    bool Plan(xmlNodePtr top, const WFDocument& d);
    void RunLoops(WFDocument& d);
    // Whether any selected element carried a condition.
    bool Decide(const WFDocument& d, const std::vector<Node>& selected);
    // What ProcessElements does with each holder, on the overlay.
    void Process(const WFDocument& d, const std::vector<Holder>& holders);
    xmlNodePtr device = nullptr;
    std::vector<Binding> deviceScope;  // the device's declarations as the copy gives them
    std::u16string declarations, xpath, answer;
    std::vector<std::vector<NameStep>> paths;
    std::unordered_map<std::u16string, WSSXML::Condition> conditions;
    std::unordered_map<std::u16string, NameStep> evaluates;
    std::vector<xmlNodePtr> loops;                                   // in document order
    std::vector<std::pair<xmlNodePtr, std::string>> folded;          // an operator's parent -> its one text
    std::vector<Pass> passes;
    std::unordered_map<xmlNodePtr, std::vector<int>> appended;       // a loop's parent -> its passes

    Marks<std::string> values;   // holder -> its text (empty: none)
    Marks<std::string> content;  // element -> the one text it now holds
    NodeSet removed, emptied, held;

    bool Removed(Node n) const { return removed.count(n); }
    bool Emptied(Node n) const { return emptied.count(n); }
    const std::string* Value(Node n) const { return values.Find(n); }
    const std::string* Content(Node n) const {
        if (const std::string* text = content.Find(n)) return text;
        if (n.pass >= 0)
            for (const auto& [parent, text] : folded)
                if (parent == n.n) return &text;
        return nullptr;
    }
    Node Parent(Node n) const {
        if (n.pass >= 0 && n.n->parent == passes[size_t(n.pass)].structure) return {passes[size_t(n.pass)].parent, -1};
        return {n.n->parent, n.pass};
    }
    // The children as the copy would have them: text set for a holder
    // that became its value, and for the one text an element now holds.
    template <class Each> void Children(Node e, Each&& each) const {
        using Fn = std::remove_reference_t<Each>;
        EachChild(e, [](void* f, Node c, const std::string* text) { (*static_cast<Fn*>(f))(c, text); }, &each);
    }
    using Visit = void (*)(void*, Node, const std::string*);
    void EachChild(Node e, Visit visit, void* context) const {
        if (Emptied(e)) return;
        if (const std::string* text = Content(e)) {
            if (!text->empty()) visit(context, Node{}, text);
            return;
        }
        for (xmlNodePtr c = e.n->children; c; c = c->next) {
            const Node child{c, e.pass};
            if (Removed(child)) continue;
            const std::string* text = c->type == XML_ELEMENT_NODE ? Value(child) : nullptr;
            if (!text || !text->empty()) visit(context, child, text);
        }
        if (e.pass >= 0 || appended.empty()) return;
        auto it = appended.find(e.n);
        if (it == appended.end()) return;
        // A pass's elements move to the loop's parent, after what it holds.
        struct Moved {
            Visit visit;
            void* context;
        } moved{visit, context};
        for (int p : it->second)
            EachChild(Node{passes[size_t(p)].structure, p},
                      [](void* m, Node c, const std::string* text) {
                          auto* to = static_cast<Moved*>(m);
                          if (!text && c.n->type == XML_ELEMENT_NODE) to->visit(to->context, c, text);
                      },
                      &moved);
    }
    bool IsElement(Node c, const std::string* text) const { return !text && c.n->type == XML_ELEMENT_NODE; }
    bool HasChildren(Node e) const {
        bool any = false;
        Children(e, [&](Node, const std::string*) { any = true; });
        return any;
    }
    bool HasElementChild(Node e) const {
        bool any = false;
        Children(e, [&](Node c, const std::string* text) { any = any || IsElement(c, text); });
        return any;
    }
    // Whether the node is still in the device's tree.
    bool Attached(Node n) const {
        for (;; n = Parent(n)) {
            if (Removed(n) || !n.n) return false;
            if (n.n == device) return true;
        }
    }
    void StringValue(Node e, std::string& out) const {
        Children(e, [&](Node c, const std::string* text) {
            if (text)
                out += *text;
            else if (c.n->type == XML_TEXT_NODE)
                out += View(c.n->content);
            else if (c.n->type == XML_ELEMENT_NODE)
                StringValue(c, out);
        });
    }
    static std::u16string Trimmed(const std::u16string& t) {
        size_t b = 0, end = t.size();
        while (b < end && qvxml::IsXmlBlank(t[b])) ++b;
        while (end > b && qvxml::IsXmlBlank(t[end - 1])) --end;
        return t.substr(b, end - b);
    }
    // The DOM's text of the element, trimmed.
    std::u16string Text(Node e) const {
        std::string s;
        StringValue(e, s);
        return Trimmed(qv::ToUtf16(s));
    }
    // The elements the request selects, in document order.
    std::vector<Node> Select() const {
        const Node top{device, -1};
        std::vector<std::vector<Node>> found;
        for (const auto& steps : paths) {
            std::vector<Node> at;
            if (steps.front().Passes(device) && !Removed(top)) at.push_back(top);
            for (size_t i = 1; i < steps.size() && !at.empty(); ++i) {
                std::vector<Node> next;
                for (Node n : at)
                    Children(n, [&](Node c, const std::string* text) {
                        if (IsElement(c, text) && steps[i].Passes(c.n)) next.push_back(c);
                    });
                at = std::move(next);
            }
            found.push_back(std::move(at));
        }
        // One path gives its elements level by level, so in document order.
        if (found.size() == 1) return std::move(found.front());
        NodeSet chosen;
        bool any = false;
        for (const auto& at : found)
            for (Node n : at) {
                chosen.insert(n);
                any = true;
            }
        std::vector<Node> ordered;
        if (any)
            Walk(top, [&](Node n) {
                if (chosen.count(n)) ordered.push_back(n);
            });
        return ordered;
    }
    // The shown elements from n down, in document order.
    template <class Each> void Walk(Node n, Each&& each) const {
        each(n);
        Children(n, [&](Node c, const std::string* text) {
            if (IsElement(c, text)) Walk(c, each);
        });
    }
    long IndexOf(Node n) const { return n.pass >= 0 ? passes[size_t(n.pass)].index : 0; }
    // The value holders ResolveNodeElements reads below the element; fixed:
    // after the pass wrote its index into the oids of its indexed holders.
    void Holders(Node e, std::vector<Holder>& out, bool fixed = true) const {
        Children(e, [&](Node c, const std::string* text) {
            if (!IsElement(c, text) || !parsed::IsPlainElement(c.n, "GetValue")) return;
            bool holds = false;
            for (xmlNodePtr k = c.n->children; k && !holds; k = k->next) holds = parsed::IsPlainElement(k, "ObjectID");
            if (!holds) return;
            Holder& h = out.emplace_back(Holder{c, e, {}});
            // In a pass the index is the pass's; once written into the oid
            // the whole object ID is its text, and so trimmed.
            ObjectIDOf(c.n, IndexOf(c), true, h.facts.objectID);
            std::u16string flag;
            if (fixed && c.pass >= 0 && parsed::Attribute(c.n, "indexed", flag) && qv::EqualsNoCaseAscii(flag, u"true"))
                h.facts.objectID = Trimmed(h.facts.objectID);
            parsed::Attribute(c.n, "typename", h.facts.typeName);
            parsed::Attribute(c.n, "accessor", h.facts.accessorName);
        });
    }
    // What NamedValueHolder finds in a pass: the first element, from the
    // structure down, with a GetValue child of that name.
    Node NamedParent(Node n, const std::u16string& name) const {
        bool has = false;
        std::u16string text;
        Children(n, [&](Node c, const std::string* t) {
            has = has || (IsElement(c, t) && parsed::IsPlainElement(c.n, "GetValue") &&
                          parsed::Attribute(c.n, "name", text) && text == name);
        });
        if (has) return n;
        Node found;
        Children(n, [&](Node c, const std::string* t) {
            if (!found && IsElement(c, t)) found = NamedParent(c, name);
        });
        return found;
    }

    // The binding of a prefix below the device; null for none.
    const Binding* Lookup(std::string_view prefix) const {
        for (const Binding& b : deviceScope)
            if (b.prefix == prefix) return &b;
        return nullptr;
    }

    // What GetXMLString removes before it merges: the emptied elements
    // below the device with the ancestors they leave empty (the device at
    // most), then every SetValue element.
    void Finish() {
        std::vector<Node> marked, sets;
        const Node top{device, -1};
        Walk(top, [&](Node n) {
            if (!(n == top) && Emptied(n)) marked.push_back(n);
            if (parsed::IsPlainElement(n.n, "SetValue")) sets.push_back(n);
        });
        for (Node m : marked) {
            if (!Attached(m)) continue;
            removed.insert(m);
            for (Node at = Parent(m); !HasChildren(at); at = Parent(at)) {
                removed.insert(at);
                if (at == top) break;
            }
        }
        for (Node set : sets)
            if (Attached(set)) removed.insert(set);
    }

    // The selected elements merged with their ancestors, written as
    // ParsedMergedText writes the copy's merge.
    std::u16string Write(const std::vector<Node>& selected) const {
        std::u16string out;
        if (selected.empty()) return out;
        NodeSet chosen, inTree;
        for (Node n : selected) chosen.insert(n);
        for (Node n : selected)
            for (Node at = n; !inTree.count(at); at = Parent(at)) {
                inTree.insert(at);
                if (at.n == device) break;
            }
        out.reserve(256);
        Copy({device, -1}, chosen, inTree, out);
        return out;
    }
    void Copy(Node n, const NodeSet& chosen, const NodeSet& inTree, std::u16string& out) const {
        // A selected element without element children is copied whole;
        // any other only with the copies that lead to selected elements.
        const bool deep = chosen.count(n) && !HasElementChild(n);
        std::vector<const Binding*> declared;
        auto bind = [&](Node e) {
            if (!e.n->ns) return;
            for (const Binding* b : declared)
                if (b->prefix == View(e.n->ns->prefix)) return;
            declared.push_back(Lookup(View(e.n->ns->prefix)));
        };
        const bool top = n.n == device;
        if (top)
            for (const Binding& b : deviceScope) declared.push_back(&b);
        bind(n);
        if (deep) Walk(n, bind);
        out.push_back(u'<');
        Name(n.n, out);
        for (const Binding* b : declared) out.append(b->written);
        Attributes(n, out);
        bool any = false;
        if (deep) {
            Children(n, [&](Node c, const std::string* text) {
                if (!any) out.push_back(u'>');
                any = true;
                Content(c, text, out);
            });
        } else {
            Children(n, [&](Node c, const std::string* text) {
                if (!IsElement(c, text) || !inTree.count(c)) return;
                if (!any) out.push_back(u'>');
                any = true;
                Copy(c, chosen, inTree, out);
            });
        }
        Close(n.n, any, out);
    }
    void Content(Node c, const std::string* text, std::u16string& out) const {
        if (text) {
            qvxml::AppendEscapedUtf16(out, reinterpret_cast<const xmlChar*>(text->c_str()), false);
            return;
        }
        if (c.n->type == XML_TEXT_NODE) {
            qvxml::AppendEscapedUtf16(out, c.n->content, false);
            return;
        }
        out.push_back(u'<');
        Name(c.n, out);
        Attributes(c, out);
        bool any = false;
        Children(c, [&](Node k, const std::string* t) {
            if (!any) out.push_back(u'>');
            any = true;
            Content(k, t, out);
        });
        Close(c.n, any, out);
    }
    static void Name(xmlNodePtr n, std::u16string& out) {
        if (n->ns && n->ns->prefix) {
            qvxml::AppendUtf16(out, n->ns->prefix);
            out.push_back(u':');
        }
        qvxml::AppendUtf16(out, n->name);
    }
    void Attributes(Node n, std::u16string& out) const {
        const bool dropped = held.count(n);
        for (xmlAttrPtr a = n.n->properties; a; a = a->next) {
            const std::string_view name = View(a->name);
            if (dropped && (name == "condition" || name == "evaluate")) continue;
            out.push_back(u' ');
            qvxml::AppendUtf16(out, a->name);
            out.append(u"=\"");
            for (xmlNodePtr t = a->children; t; t = t->next) qvxml::AppendEscapedUtf16(out, t->content, true);
            out.push_back(u'"');
        }
        // The mark an emptied element gets; only the device keeps it to the answer.
        if (Emptied(n)) out.append(u" needRemoval=\"true\"");
    }
    static void Close(xmlNodePtr n, bool any, std::u16string& out) {
        if (!any) {
            out.append(u"/>");
            return;
        }
        out.append(u"</");
        Name(n, out);
        out.push_back(u'>');
    }
};

namespace {

// Elements whose evaluation only the copy does, outside a loop's structure.
bool CopyOnly(xmlNodePtr e) {
    if (e->ns && e->ns->prefix) return false;
    static constexpr std::string_view kNames[] = {"Operator", "Operand",  "XMLValue",  "XMLAttribute", "XMLText",
                                                  "Reference", "GetAttributeValue", "DeviceID", "XMLID", "Sequencer",
                                                  "Iterator", "Structure"};
    const std::string_view name = View(e->name);
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

bool HasChild(xmlNodePtr n, const char* name) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (parsed::IsPlainElement(c, name)) return true;
    return false;
}

}  // namespace

bool WFDocument::Overlay::Plan(xmlNodePtr top, const WFDocument& d) {
    Overlay& v = *this;
    if (!ReadPaths(v.xpath, v.declarations, v.paths)) return false;
    std::u16string uri;
    if (!parsed::DeclaredNamespace(v.declarations, u"xdm", uri) || uri.empty()) return false;
    xmlNodePtr root = nullptr;
    for (xmlNodePtr c = top->children; c && !root; c = c->next)
        if (c->type == XML_ELEMENT_NODE) root = c;
    if (!root || !parsed::IsPlainElement(root, "WorkflowSynthesizer")) return false;
    const NameStep deviceTest{qv::ToUtf8(uri), "Device"};
    for (xmlNodePtr c = root->children; c && !v.device; c = c->next)
        if (deviceTest.Passes(c)) v.device = c;
    if (!v.device) return false;
    // References anywhere are resolved on the copy.
    std::vector<xmlNodePtr> stack{root};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n->type == XML_ENTITY_REF_NODE) return false;
        if (n->type != XML_ELEMENT_NODE) continue;
        if (parsed::IsPlainElement(n, "Reference")) return false;
        for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
    }
    // The device's declarations: its own, then those of the
    // description it lacks, in map order, as the copy adds them.
    for (xmlNsPtr ns = v.device->nsDef; ns; ns = ns->next) {
        if (!ns->prefix || !ns->href || !*ns->href) return false;
        v.deviceScope.push_back({std::string(View(ns->prefix)), std::string(View(ns->href)), {}});
    }
    for (const auto& [declaration, url] : d.prefixes_) {
        const std::string prefix = qv::ToUtf8(declaration.substr(6));
        if (url.empty()) return false;
        if (!v.Lookup(prefix)) v.deviceScope.push_back({prefix, qv::ToUtf8(url), {}});
    }
    for (size_t i = 0; i < v.deviceScope.size(); ++i)
        for (size_t j = i + 1; j < v.deviceScope.size(); ++j)
            if (v.deviceScope[i].href == v.deviceScope[j].href) return false;
    for (Overlay::Binding& b : v.deviceScope) {
        b.written = u" xmlns:";
        qvxml::AppendUtf16(b.written, reinterpret_cast<const xmlChar*>(b.prefix.c_str()));
        b.written.append(u"=\"");
        qvxml::AppendEscapedUtf16(b.written, reinterpret_cast<const xmlChar*>(b.href.c_str()), true);
        b.written.push_back(u'"');
    }
    // The branch: plain elements and texts only; in a loop's
    // structure also values of the pass and operators folded once.
    struct At {
        xmlNodePtr n;
        xmlNodePtr structure;  // the loop structure it is in, if any
    };
    std::vector<At> todo{{v.device, nullptr}};
    size_t holders = 0;
    // The data type last found to have no XML form.
    std::u16string lastAccessor, lastType;
    bool typeChecked = false;
    while (!todo.empty()) {
        const At at = todo.back();
        todo.pop_back();
        xmlNodePtr n = at.n;
        if (n->type == XML_TEXT_NODE) {
            if (n->psvi) return false;
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) return false;
        xmlNodePtr structure = at.structure;
        if (parsed::QNameIs(n, "Loop")) {
            // One level of loops, with a structure of its own.
            if (structure || !parsed::IsPlainElement(n, "Loop") || n == v.device) return false;
            v.loops.push_back(n);
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (parsed::IsPlainElement(c, "Structure")) {
                    todo.push_back({c, c});
                    break;
                }
            continue;
        }
        if (structure && n != structure) {
            if (parsed::IsPlainElement(n, "Operator")) {
                std::u16string result;
                if (!ConstantOperatorText(n, true, result) || result.empty() || n->parent == structure)
                    return false;
                v.folded.emplace_back(n->parent, qv::ToUtf8(result));
                continue;
            }
            if (parsed::IsPlainElement(n, "GetValue") && HasChild(n, "Sequencer")) continue;
        }
        if (CopyOnly(n) && !(structure == n)) return false;
        if (n != v.device && n->nsDef) return false;
        if (n->ns) {
            const Overlay::Binding* b = n->ns->prefix ? v.Lookup(View(n->ns->prefix)) : nullptr;
            if (!b || b->href != View(n->ns->href)) return false;
        }
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (a->ns) return false;
            for (xmlNodePtr t = a->children; t; t = t->next)
                if (t->type != XML_TEXT_NODE || t->psvi) return false;
            const std::string_view name = View(a->name);
            if (name == "needRemoval" || name == "nodeID" || (name == "indexed" && !structure)) return false;
            if (name != "condition" && name != "evaluate") continue;
            std::u16string text;
            parsed::Attribute(n, std::string(name), text);
            if (name == "condition") {
                // A condition in a pass is left to the copy.
                if (structure) return false;
                v.conditional = true;
                if (text.empty()) continue;
                auto c = v.conditions.find(text);
                if (c == v.conditions.end()) c = v.conditions.emplace(text, WSSXML::Condition(text)).first;
                if (!c->second.native()) return false;
            } else if (name == "evaluate" && !v.evaluates.count(text)) {
                NameStep step;
                if (!ReadStep(text, v.declarations, step)) return false;
                v.evaluates.emplace(text, std::move(step));
            }
        }
        if (parsed::IsPlainElement(n, "GetValue")) {
            std::u16string id, accessor, type;
            if (HasChild(n, "ObjectID") && !ObjectIDOf(n, 0, true, id)) return false;
            ++holders;
            parsed::Attribute(n, "accessor", accessor);
            parsed::Attribute(n, "typename", type);
            if (!typeChecked || accessor != lastAccessor || type != lastType) {
                auto t = d.dataTypes_.find(accessor);
                WFDescription::DataType* found =
                    t != d.dataTypes_.end() && t->second ? t->second->GetDataType(type) : nullptr;
                if (found && found->HasXmlForm()) return false;
                lastAccessor = std::move(accessor);
                lastType = std::move(type);
                typeChecked = true;
            }
        }
        for (xmlNodePtr c = n->children; c; c = c->next) todo.push_back({c, structure});
    }
    v.values.reserve(holders);
    // The loops in document order, as the copy expands them.
    std::unordered_set<xmlNodePtr> isLoop(v.loops.begin(), v.loops.end());
    v.loops.clear();
    stack.assign(1, v.device);
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (isLoop.count(n)) {
            v.loops.push_back(n);
            continue;
        }
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    // What the request may select, each loop's structure standing
    // for its passes: a value holder, operator, loop or XML value
    // selected itself is left to the copy.
    for (xmlNodePtr loop : v.loops) {
        v.removed.insert(Node{loop, -1});
        for (xmlNodePtr c = loop->children; c; c = c->next)
            if (parsed::IsPlainElement(c, "Structure")) {
                v.appended[loop->parent].push_back(int(v.passes.size()));
                v.passes.push_back({c, loop->parent, 0});
                break;
            }
    }
    planned = v.Select();
    for (Node n : planned)
        for (const char* name : {"GetValue", "Operator", "Loop", "XMLValue"})
            if (parsed::QNameIs(n.n, name)) return false;
    v.removed.clear();
    v.appended.clear();
    v.passes.clear();
    for (xmlNodePtr loop : v.loops) {
        loopNodes.push_back(parsed::NodeFor(d.description_.get(), loop));
        if (!loopNodes.back()) return false;
    }
    return true;
}

void WFDocument::Overlay::Process(const WFDocument& d, const std::vector<Holder>& holders) {
    for (const Holder& h : holders) {
        if (Emptied(h.parent)) {
            QV_LOG(1, "Error, parent node is null. OID: %S", h.facts.objectID.c_str());
            continue;
        }
        std::u16string text;
        CPXMLNodePtr none;
        try {
            if (d.ReadValue(h.facts, text, none)) {
                emptied.insert(h.parent);
                continue;
            }
        } catch (...) {
            QV_LOG(1, "Error processing xdm elements");
            throw;
        }
        values.Set(h.node, qv::ToUtf8(text));
    }
}

void WFDocument::Overlay::RunLoops(WFDocument& d) {
    Overlay& v = *this;
    // Loop passes, each of the structure as the description holds it.
    for (size_t l = 0; l < v.loops.size(); ++l) {
        xmlNodePtr loop = v.loops[l];
        xmlNodePtr parent = nullptr, structure = nullptr;
        v.Read([&](xmlNodePtr) {
            parent = loop->parent;
            for (xmlNodePtr c = loop->children; c && !structure; c = c->next)
                if (parsed::IsPlainElement(c, "Structure")) structure = c;
        });
        v.removed.insert(Node{loop, -1});
        LoopIterator it(loopNodes[l]);
        // What every pass starts from: the elements its tests read and its
        // sequencers, found once in the structure.
        Node stopAt, displayAt;
        std::vector<xmlNodePtr> sequencers;
        if (structure)
            v.Read([&](xmlNodePtr) {
                const Node shape{structure, -2};
                stopAt = v.NamedParent(shape, it.stop.valueName);
                displayAt = v.NamedParent(shape, it.display.valueName);
                v.Walk(shape, [&](Node n) {
                    if (!(n == shape) && parsed::IsPlainElement(n.n, "GetValue") && HasChild(n.n, "Sequencer"))
                        sequencers.push_back(n.n);
                });
            });
        const bool stopTest = bool(stopAt), displayTest = bool(displayAt);
        for (; structure && it.current <= it.end; it.current += it.increment) {
            if (++d.loopPasses_ > kMaxLoopPasses)
                Fail("WFDocument::ExpandLoop", "Loops exceed their pass limit", kCannotServe);
            const int pass = int(v.passes.size());
            v.passes.push_back({structure, parent, long(it.current)});
            const Node copy{structure, pass};
            // A test's value is read with the pass's index before the test decides.
            // The first test of a pass finds what the structure shows; a
            // second looks again, after what the first read.
            auto test = [&](const LoopCondition& condition, bool present, Node at, bool fresh) {
                if (!present) return std::optional<bool>();
                Node e;
                std::vector<Overlay::Holder> holders;
                v.Read([&](xmlNodePtr) {
                    e = fresh ? Node{at.n, pass} : v.NamedParent(copy, condition.valueName);
                    if (e) v.Holders(e, holders, false);
                });
                if (!e) return std::optional<bool>();
                v.Process(d, holders);
                std::u16string text;
                v.Read([&](xmlNodePtr) { text = v.Text(e); });
                return std::optional<bool>(condition.Accepts(ConditionOperand::Text(text)));
            };
            if (std::optional<bool> stop = test(it.stop, stopTest, stopAt, true); stop && *stop) break;
            if (std::optional<bool> display = test(it.display, displayTest, displayAt, !stopTest);
                display && !*display)
                continue;
            v.Read([&](xmlNodePtr) {
                // The sequencers number the pass: each gives its parent one text.
                for (xmlNodePtr sequencer : sequencers) {
                    if (v.Emptied(copy) || v.Content(copy)) break;
                    const Node value{sequencer, pass};
                    bool shown = !v.Value(value);
                    // Within the pass, up to its structure.
                    for (Node at = value; shown && !(at == copy); at = Node{at.n->parent, pass})
                        shown = !v.Content(at) && !v.Emptied(at) && !v.Removed(at);
                    if (!shown) continue;
                    std::u16string start;
                    for (xmlNodePtr s = parsed::FirstChild(value.n); s; s = parsed::NextSibling(s))
                        if (parsed::IsPlainElement(s, "Sequencer")) {
                            start = parsed::Text(s, false);
                            break;
                        }
                    v.content.Set(Node{value.n->parent, pass},
                                  qv::ToUtf8(WFDescription::Decimal(
                                      int64_t(WFDescription::LeadingDecimal(start) + v.IndexOf(value)))));
                }
            });
            v.appended[parent].push_back(pass);
        }
        v.Read([&](xmlNodePtr) {
            if (!v.HasChildren({parent, -1})) v.emptied.insert({parent, -1});
        });
    }
}

bool WFDocument::Overlay::Decide(const WFDocument& d, const std::vector<Node>& selected) {
    constexpr char kConditional[] = "WFDocument::ResolveConditional";
    constexpr char kCondition[] = "WFDocument::EvaluateCondition";
    Overlay& v = *this;
    // Conditions, from the top down; nothing below a removed element is decided.
    bool changed = false;
    for (Node node : selected) {
        std::vector<Node> chain;
        bool attached = true;
        std::u16string condition, evaluate;
        std::vector<Overlay::Holder> holders;
        // What a carrier's decision reads first: its texts and the holders
        // its evaluate text names.
        auto texts = [&](Node element) {
            condition.clear();
            holders.clear();
            parsed::Attribute(element.n, "condition", condition);
            if (!parsed::Attribute(element.n, "evaluate", evaluate)) return;
            const NameStep& step = v.evaluates.at(evaluate);
            v.Children(element, [&](Node c, const std::string* text) {
                if (v.IsElement(c, text) && step.Passes(c.n)) v.Holders(c, holders);
            });
        };
        v.Read([&](xmlNodePtr) {
            attached = v.Attached(node);
            for (Node at = node; attached; at = v.Parent(at)) {
                if (parsed::HasAttribute(at.n, "condition") && !v.held.count(at)) chain.insert(chain.begin(), at);
                if (at.n == v.device) break;
            }
            if (attached && !chain.empty()) texts(chain.front());
        });
        if (!attached) continue;
        for (size_t i = 0; i < chain.size(); ++i) {
            const Node element = chain[i];
            changed = true;
            if (i) v.Read([&](xmlNodePtr) { texts(element); });
            v.Process(d, holders);
            bool holds = false;
            if (condition.empty()) {
                QV_LOG(1, "%s - Condition expression is empty", kCondition);
            } else {
                const WSSXML::Condition& test = v.conditions.at(condition);
                v.Read([&](xmlNodePtr) {
                    v.Children(element, [&](Node c, const std::string* text) {
                        if (holds || !v.IsElement(c, text) || !parsed::PassesNameTest(c.n, test.uri(), test.local()))
                            return;
                        std::string value;
                        v.StringValue(c, value);
                        holds = value == test.literal();
                    });
                });
                if (!holds) QV_LOG(3, "%s - Condition expression is false: %S", kCondition, condition.c_str());
            }
            if (holds) {
                v.held.insert(element);
                continue;
            }
            v.removed.insert(element);
            QV_LOG(3, "%s - Conditional branch removed", kConditional);
            break;
        }
    }
    return changed;
}

bool WFDocument::EvaluateShared(std::u16string_view xpath, std::u16string_view prefixMap) {
    if (xpath.starts_with(u"/WorkflowSynthesizer") || prefixMap.empty()) return false;
    auto o = std::make_unique<Overlay>();
    try {
        o->declarations = ExtractPrefixMappings(prefixMap);
    } catch (const CPException&) {
        return false;  // the copy fails it as it always has
    }
    if (FAILED(description_->QueryInterface(IID_IXMLChangeCount, o->count.put_void())) || !o->count) return false;
    o->changes = o->count->ChangeCount();
    o->xpath = xpath;
    if (FAILED(description_->QueryInterface(IID_IXMLNodeTree, o->tree.put_void())) || !o->tree) return false;
    // The plan: everything the copy would refuse or treat otherwise is
    // found before the device is asked anything.
    bool fits = false;
    try {
        o->Read([&](xmlNodePtr top) { fits = o->Plan(top, *this); });
    } catch (const Overlay::Changed&) {
        return false;
    }
    if (!fits) return false;
    overlay_ = std::move(o);
    Overlay& v = *overlay_;
    selectionNamespaces_ = v.declarations;
    wholeDescription_ = false;
    requestXPath_ = xpath;

    try {
        v.RunLoops(*this);
        std::vector<Node> selected;
        if (v.loops.empty())
            selected = std::move(v.planned);
        else
            v.Read([&](xmlNodePtr) { selected = v.Select(); });
        const bool changed = v.conditional && v.Decide(*this, selected);
        std::vector<Overlay::Holder> holders;
        v.Read([&](xmlNodePtr) {
            if (changed) selected = v.Select();
            for (Node node : selected) v.Holders(node, holders);
        });
        v.Process(*this, holders);
        v.Read([&](xmlNodePtr) {
            for (Node node : selected)
                if (parsed::HasAttribute(node.n, "hidden")) v.removed.insert(node);
        });
        v.Read([&](xmlNodePtr) {
            v.Finish();
            v.answer = v.Write(v.Select());
        });
    } catch (const Overlay::Changed&) {
        // The description changed under the request: the copy answers it as it now stands, counting its
        // own loop passes.
        overlay_.reset();
        loopPasses_ = 0;
        return false;
    }
    return true;
}

namespace {

// What CollectNamespaces reads from "/WorkflowSynthesizer/*|/WorkflowSynthesizer",
// read from the parsed tree: the prefixed declarations of the document
// element and its child elements, a prefix keeping the first URI met.
bool SharedNamespaces(IXMLDOMDocument2* description, WFDescription::NamespaceMap& map) {
    return parsed::ReadTree(description, [&](xmlNodePtr top) {
        WFDescription::NamespaceMap found;
        auto declare = [&](xmlNodePtr e) {
            for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
                if (ns->prefix) {
                    std::u16string uri;
                    if (ns->href) qvxml::AppendUtf16(uri, ns->href);
                    found.emplace(u"xmlns:" + qv::ToUtf16(reinterpret_cast<const char*>(ns->prefix)), std::move(uri));
                }
        };
        for (xmlNodePtr root = top->children; root; root = root->next) {
            if (root->type != XML_ELEMENT_NODE) continue;
            if (!parsed::IsPlainElement(root, "WorkflowSynthesizer")) break;
            declare(root);
            for (xmlNodePtr c = root->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) declare(c);
            break;
        }
        map = std::move(found);
    });
}

}  // namespace

WFDocument::WFDocument(IXMLDOMDocument2* description, const AccessorMap& accessors, const DataTypeMap& dataTypes,
                       Evaluation evaluation)
    : accessors_(accessors), dataTypes_(dataTypes), description_(description), evaluation_(evaluation) {
    if (!description) throw CPException("Failed to create xml document", E_POINTER);
    if (evaluation_ == Evaluation::Copied || !SharedNamespaces(description, prefixes_)) Copy();
}

WFDocument::~WFDocument() = default;

std::u16string WFDocument::SharedAnswer(std::u16string_view xpath) {
    Overlay& v = *overlay_;
    if (xpath == v.xpath) return v.answer;
    std::u16string answer;
    parsed::ReadTree(description_.get(), [&](xmlNodePtr) {
        if (v.count->ChangeCount() != v.changes) return;
        v.paths.clear();
        if (ReadPaths(xpath, v.declarations, v.paths)) answer = v.Write(v.Select());
    });
    return answer;
}

}  // namespace flowspec
