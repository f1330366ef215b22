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
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "DataType.h"
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "ParsedNodes.h"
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

struct WFDocument::Overlay {
    struct Changed {};
    struct Binding {
        std::string prefix, href;
    };
    struct Holder {
        xmlNodePtr node, parent;
        HolderFacts facts;
    };

    qv::ComPtr<IXMLChangeCount> count;
    uint64_t changes = 0;
    xmlNodePtr device = nullptr;
    std::vector<Binding> deviceScope;  // the device's declarations as the copy gives them
    std::u16string declarations, xpath, answer;
    std::vector<std::vector<NameStep>> paths;
    std::unordered_map<std::u16string, WSSXML::Condition> conditions;
    std::unordered_map<std::u16string, NameStep> evaluates;

    std::unordered_map<xmlNodePtr, std::string> values;  // holder -> its text (empty: none)
    std::unordered_set<xmlNodePtr> removed, emptied, held;

    bool Removed(xmlNodePtr n) const { return !removed.empty() && removed.count(n); }
    bool Emptied(xmlNodePtr n) const { return !emptied.empty() && emptied.count(n); }
    const std::string* Value(xmlNodePtr n) const {
        if (values.empty()) return nullptr;
        auto it = values.find(n);
        return it == values.end() ? nullptr : &it->second;
    }
    // A child as the copy would show it: false when gone; text set for a
    // holder that became its value.
    bool Shown(xmlNodePtr c, const std::string*& text) const {
        if (Removed(c)) return false;
        text = c->type == XML_ELEMENT_NODE ? Value(c) : nullptr;
        return !text || !text->empty();
    }
    template <class Each> void Children(xmlNodePtr e, Each&& each) const {
        if (Emptied(e)) return;
        for (xmlNodePtr c = e->children; c; c = c->next) {
            const std::string* text = nullptr;
            if (Shown(c, text)) each(c, text);
        }
    }
    bool IsElement(xmlNodePtr c, const std::string* text) const { return !text && c->type == XML_ELEMENT_NODE; }
    bool HasChildren(xmlNodePtr e) const {
        bool any = false;
        Children(e, [&](xmlNodePtr, const std::string*) { any = true; });
        return any;
    }
    bool HasElementChild(xmlNodePtr e) const {
        bool any = false;
        Children(e, [&](xmlNodePtr c, const std::string* text) { any = any || IsElement(c, text); });
        return any;
    }
    // Whether the node is still in the device's tree.
    bool Attached(xmlNodePtr n) const {
        for (;; n = n->parent) {
            if (Removed(n)) return false;
            if (n == device) return true;
        }
    }
    void StringValue(xmlNodePtr e, std::string& out) const {
        Children(e, [&](xmlNodePtr c, const std::string* text) {
            if (text)
                out += *text;
            else if (c->type == XML_TEXT_NODE)
                out += View(c->content);
            else if (c->type == XML_ELEMENT_NODE)
                StringValue(c, out);
        });
    }
    // The elements the request selects, in document order.
    std::vector<xmlNodePtr> Select() const {
        std::unordered_set<xmlNodePtr> chosen;
        for (const auto& steps : paths) {
            if (!steps.front().Passes(device) || Removed(device)) continue;
            std::vector<xmlNodePtr> at{device};
            for (size_t i = 1; i < steps.size() && !at.empty(); ++i) {
                std::vector<xmlNodePtr> next;
                for (xmlNodePtr n : at)
                    Children(n, [&](xmlNodePtr c, const std::string* text) {
                        if (IsElement(c, text) && steps[i].Passes(c)) next.push_back(c);
                    });
                at = std::move(next);
            }
            chosen.insert(at.begin(), at.end());
        }
        std::vector<xmlNodePtr> ordered;
        if (!chosen.empty()) Order(device, chosen, ordered);
        return ordered;
    }
    void Order(xmlNodePtr n, const std::unordered_set<xmlNodePtr>& chosen, std::vector<xmlNodePtr>& out) const {
        if (chosen.count(n)) out.push_back(n);
        Children(n, [&](xmlNodePtr c, const std::string* text) {
            if (IsElement(c, text)) Order(c, chosen, out);
        });
    }
    // The value holders ResolveNodeElements reads below the element.
    void Holders(xmlNodePtr e, std::vector<Holder>& out) const {
        Children(e, [&](xmlNodePtr c, const std::string* text) {
            if (!IsElement(c, text) || !parsed::IsPlainElement(c, "GetValue")) return;
            bool holds = false;
            for (xmlNodePtr k = c->children; k && !holds; k = k->next) holds = parsed::IsPlainElement(k, "ObjectID");
            if (!holds) return;
            Holder& h = out.emplace_back(Holder{c, e, {}});
            ObjectIDOf(c, 0, true, h.facts.objectID);
            parsed::Attribute(c, "typename", h.facts.typeName);
            parsed::Attribute(c, "accessor", h.facts.accessorName);
        });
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
        std::vector<xmlNodePtr> marked, sets;
        Walk(device, [&](xmlNodePtr n) {
            if (n != device && Emptied(n)) marked.push_back(n);
            if (parsed::IsPlainElement(n, "SetValue")) sets.push_back(n);
        });
        for (xmlNodePtr m : marked) {
            if (!Attached(m)) continue;
            removed.insert(m);
            for (xmlNodePtr at = m->parent; !HasChildren(at); at = at->parent) {
                removed.insert(at);
                if (at == device) break;
            }
        }
        for (xmlNodePtr set : sets)
            if (Attached(set)) removed.insert(set);
    }
    // The shown elements from n down, in document order.
    template <class Each> void Walk(xmlNodePtr n, Each&& each) const {
        each(n);
        Children(n, [&](xmlNodePtr c, const std::string* text) {
            if (IsElement(c, text)) Walk(c, each);
        });
    }

    // The selected elements merged with their ancestors, written as
    // ParsedMergedText writes the copy's merge.
    std::u16string Write(const std::vector<xmlNodePtr>& selected) const {
        std::u16string out;
        if (selected.empty()) return out;
        std::unordered_set<xmlNodePtr> chosen(selected.begin(), selected.end()), inTree;
        for (xmlNodePtr n : selected)
            for (xmlNodePtr at = n; inTree.insert(at).second && at != device;) at = at->parent;
        out.reserve(256);
        Copy(device, chosen, inTree, out);
        return out;
    }
    void Copy(xmlNodePtr n, const std::unordered_set<xmlNodePtr>& chosen, const std::unordered_set<xmlNodePtr>& inTree,
              std::u16string& out) const {
        // A selected element without element children is copied whole;
        // any other only with the copies that lead to selected elements.
        const bool deep = chosen.count(n) && !HasElementChild(n);
        std::vector<const Binding*> declared;
        auto bind = [&](xmlNodePtr e) {
            if (!e->ns) return;
            for (const Binding* b : declared)
                if (b->prefix == View(e->ns->prefix)) return;
            declared.push_back(Lookup(View(e->ns->prefix)));
        };
        if (n == device)
            for (const Binding& b : deviceScope) declared.push_back(&b);
        bind(n);
        if (deep) Walk(n, bind);
        out.push_back(u'<');
        Name(n, out);
        for (const Binding* b : declared) {
            out.append(u" xmlns:");
            qvxml::AppendUtf16(out, reinterpret_cast<const xmlChar*>(b->prefix.c_str()));
            out.append(u"=\"");
            qvxml::AppendEscapedUtf16(out, reinterpret_cast<const xmlChar*>(b->href.c_str()), true);
            out.push_back(u'"');
        }
        Attributes(n, out);
        if (n == device && Emptied(n)) out.append(u" needRemoval=\"true\"");
        bool any = false;
        auto open = [&] {
            if (!any) out.push_back(u'>');
            any = true;
        };
        if (deep) {
            Children(n, [&](xmlNodePtr c, const std::string* text) {
                open();
                Content(c, text, out);
            });
        } else {
            Children(n, [&](xmlNodePtr c, const std::string* text) {
                if (!IsElement(c, text) || !inTree.count(c)) return;
                open();
                Copy(c, chosen, inTree, out);
            });
        }
        Close(n, any, out);
    }
    void Content(xmlNodePtr c, const std::string* text, std::u16string& out) const {
        if (text) {
            qvxml::AppendEscapedUtf16(out, reinterpret_cast<const xmlChar*>(text->c_str()), false);
            return;
        }
        if (c->type == XML_TEXT_NODE) {
            qvxml::AppendEscapedUtf16(out, c->content, false);
            return;
        }
        out.push_back(u'<');
        Name(c, out);
        Attributes(c, out);
        bool any = false;
        Children(c, [&](xmlNodePtr k, const std::string* t) {
            if (!any) out.push_back(u'>');
            any = true;
            Content(k, t, out);
        });
        Close(c, any, out);
    }
    static void Name(xmlNodePtr n, std::u16string& out) {
        if (n->ns && n->ns->prefix) {
            qvxml::AppendUtf16(out, n->ns->prefix);
            out.push_back(u':');
        }
        qvxml::AppendUtf16(out, n->name);
    }
    void Attributes(xmlNodePtr n, std::u16string& out) const {
        const bool dropped = !held.empty() && held.count(n);
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            const std::string_view name = View(a->name);
            if (dropped && (name == "condition" || name == "evaluate")) continue;
            out.push_back(u' ');
            qvxml::AppendUtf16(out, a->name);
            out.append(u"=\"");
            for (xmlNodePtr t = a->children; t; t = t->next) qvxml::AppendEscapedUtf16(out, t->content, true);
            out.push_back(u'"');
        }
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

// Elements whose evaluation only the copy does.
bool CopyOnly(xmlNodePtr e) {
    static constexpr const char* kNames[] = {"Loop",     "Operator", "Operand",           "XMLValue", "XMLAttribute",
                                             "XMLText",  "Reference", "GetAttributeValue", "DeviceID", "XMLID",
                                             "Sequencer", "Iterator", "Structure"};
    for (const char* name : kNames)
        if (parsed::QNameIs(e, name)) return true;
    return false;
}

}  // namespace

bool WFDocument::EvaluateShared(std::u16string_view xpath, std::u16string_view prefixMap) {
    constexpr char kConditional[] = "WFDocument::ResolveConditional";
    constexpr char kCondition[] = "WFDocument::EvaluateCondition";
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
    Overlay& v = *o;
    // Every read of the tree after the first checks it has not changed.
    auto read = [&](auto&& body) {
        const bool ran = parsed::ReadTree(description_.get(), [&](xmlNodePtr top) {
            if (v.count->ChangeCount() != v.changes) throw Overlay::Changed{};
            body(top);
        });
        if (!ran) throw Overlay::Changed{};
    };

    // The plan: everything the copy would refuse or treat otherwise is
    // found before the device is asked anything.
    bool fits = false;
    std::vector<xmlNodePtr> selected;
    try {
        read([&](xmlNodePtr top) {
            if (!ReadPaths(xpath, v.declarations, v.paths)) return;
            std::u16string uri;
            if (!parsed::DeclaredNamespace(v.declarations, u"xdm", uri) || uri.empty()) return;
            xmlNodePtr root = nullptr;
            for (xmlNodePtr c = top->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) {
                    root = c;
                    break;
                }
            if (!root || !parsed::IsPlainElement(root, "WorkflowSynthesizer")) return;
            const NameStep deviceTest{qv::ToUtf8(uri), "Device"};
            for (xmlNodePtr c = root->children; c && !v.device; c = c->next)
                if (deviceTest.Passes(c)) v.device = c;
            if (!v.device) return;
            // References anywhere are resolved on the copy.
            std::vector<xmlNodePtr> stack{root};
            while (!stack.empty()) {
                xmlNodePtr n = stack.back();
                stack.pop_back();
                if (n->type == XML_ENTITY_REF_NODE) return;
                if (n->type != XML_ELEMENT_NODE) continue;
                if (parsed::IsPlainElement(n, "Reference")) return;
                for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
            }
            // The device's declarations: its own, then those of the
            // description it lacks, in map order, as the copy adds them.
            for (xmlNsPtr ns = v.device->nsDef; ns; ns = ns->next) {
                if (!ns->prefix || !ns->href || !*ns->href) return;
                v.deviceScope.push_back({std::string(View(ns->prefix)), std::string(View(ns->href))});
            }
            for (const auto& [declaration, url] : prefixes_) {
                const std::string prefix = qv::ToUtf8(declaration.substr(6));
                if (url.empty()) return;
                if (!v.Lookup(prefix)) v.deviceScope.push_back({prefix, qv::ToUtf8(url)});
            }
            for (size_t i = 0; i < v.deviceScope.size(); ++i)
                for (size_t j = i + 1; j < v.deviceScope.size(); ++j)
                    if (v.deviceScope[i].href == v.deviceScope[j].href) return;
            // The branch: plain elements and texts only.
            stack.assign(1, v.device);
            while (!stack.empty()) {
                xmlNodePtr n = stack.back();
                stack.pop_back();
                if (n->type == XML_TEXT_NODE) {
                    if (n->psvi) return;
                    continue;
                }
                if (n->type != XML_ELEMENT_NODE || CopyOnly(n)) return;
                if (n != v.device && n->nsDef) return;
                if (n->ns) {
                    const Overlay::Binding* b = n->ns->prefix ? v.Lookup(View(n->ns->prefix)) : nullptr;
                    if (!b || b->href != View(n->ns->href)) return;
                }
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    if (a->ns) return;
                    for (xmlNodePtr t = a->children; t; t = t->next)
                        if (t->type != XML_TEXT_NODE || t->psvi) return;
                    const std::string_view name = View(a->name);
                    if (name == "needRemoval" || name == "nodeID" || name == "indexed") return;
                    std::u16string text;
                    parsed::Attribute(n, std::string(name), text);
                    if (name == "condition" && !text.empty()) {
                        auto c = v.conditions.find(text);
                        if (c == v.conditions.end()) c = v.conditions.emplace(text, WSSXML::Condition(text)).first;
                        if (!c->second.native()) return;
                    } else if (name == "evaluate" && !v.evaluates.count(text)) {
                        NameStep step;
                        if (!ReadStep(text, v.declarations, step)) return;
                        v.evaluates.emplace(text, std::move(step));
                    }
                }
                if (parsed::IsPlainElement(n, "GetValue")) {
                    std::u16string id, accessor, type;
                    bool holds = false;
                    for (xmlNodePtr k = n->children; k; k = k->next) holds = holds || parsed::IsPlainElement(k, "ObjectID");
                    if (holds && !ObjectIDOf(n, 0, true, id)) return;
                    parsed::Attribute(n, "accessor", accessor);
                    parsed::Attribute(n, "typename", type);
                    auto t = dataTypes_.find(accessor);
                    WFDescription::DataType* found = t != dataTypes_.end() && t->second ? t->second->GetDataType(type) : nullptr;
                    if (found && found->HasXmlForm()) return;
                }
                for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
            }
            selected = v.Select();
            for (xmlNodePtr n : selected)
                for (const char* name : {"GetValue", "Operator", "Loop", "XMLValue"})
                    if (parsed::QNameIs(n, name)) return;
            fits = true;
        });
    } catch (const Overlay::Changed&) {
        return false;
    }
    if (!fits) return false;
    overlay_ = std::move(o);
    selectionNamespaces_ = v.declarations;
    wholeDescription_ = false;
    requestXPath_ = xpath;

    // What ProcessElements does with each holder, on the overlay.
    auto process = [&](const std::vector<Overlay::Holder>& holders) {
        for (const Overlay::Holder& h : holders) {
            if (v.Emptied(h.parent)) {
                QV_LOG(1, "Error, parent node is null. OID: %S", h.facts.objectID.c_str());
                continue;
            }
            std::u16string text;
            CPXMLNodePtr none;
            try {
                if (ReadValue(h.facts, text, none)) {
                    v.emptied.insert(h.parent);
                    continue;
                }
            } catch (...) {
                QV_LOG(1, "Error processing xdm elements");
                throw;
            }
            v.values[h.node] = qv::ToUtf8(text);
        }
    };
    try {
        // Conditions, from the top down; nothing below a removed element is decided.
        bool changed = false;
        for (xmlNodePtr node : selected) {
            std::vector<xmlNodePtr> chain;
            bool attached = true;
            read([&](xmlNodePtr) {
                attached = v.Attached(node);
                for (xmlNodePtr at = node; attached; at = at->parent) {
                    if (parsed::HasAttribute(at, "condition") && !v.held.count(at)) chain.insert(chain.begin(), at);
                    if (at == v.device) break;
                }
            });
            if (!attached) continue;
            for (xmlNodePtr element : chain) {
                changed = true;
                std::u16string condition, evaluate;
                bool evaluates = false;
                std::vector<Overlay::Holder> holders;
                read([&](xmlNodePtr) {
                    parsed::Attribute(element, "condition", condition);
                    evaluates = parsed::Attribute(element, "evaluate", evaluate);
                    if (!evaluates) return;
                    const NameStep& step = v.evaluates.at(evaluate);
                    for (xmlNodePtr c = element->children; c; c = c->next)
                        if (!v.Removed(c) && !v.Value(c) && step.Passes(c)) v.Holders(c, holders);
                });
                process(holders);
                bool holds = false;
                if (condition.empty()) {
                    QV_LOG(1, "%s - Condition expression is empty", kCondition);
                } else {
                    const WSSXML::Condition& test = v.conditions.at(condition);
                    read([&](xmlNodePtr) {
                        v.Children(element, [&](xmlNodePtr c, const std::string* text) {
                            if (holds || !v.IsElement(c, text) || !parsed::PassesNameTest(c, test.uri(), test.local()))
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
        std::vector<Overlay::Holder> holders;
        read([&](xmlNodePtr) {
            if (changed) selected = v.Select();
            for (xmlNodePtr node : selected) v.Holders(node, holders);
        });
        process(holders);
        read([&](xmlNodePtr) {
            for (xmlNodePtr node : selected)
                if (parsed::HasAttribute(node, "hidden")) v.removed.insert(node);
        });
        read([&](xmlNodePtr) {
            v.Finish();
            v.answer = v.Write(v.Select());
        });
    } catch (const Overlay::Changed&) {
        // The description changed under the request: the copy answers it as it now stands.
        overlay_.reset();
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
            if (!parsed::QNameIs(root, "WorkflowSynthesizer")) break;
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
