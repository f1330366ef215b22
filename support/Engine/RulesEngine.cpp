/*
 * Decides whether a solution applies to a device and whether its rule tree holds there.
 * CheckApplicability compares the solution's metadata lists with the system and device and answers
 * with a code, while EvaluateRule sends a Walk through the tree and reports failure by throwing
 * EvaluateException. The walk picks each element's kind by the interface it answers to, and joins
 * the results of child elements until the outcome is settled. Atoms turn their variables into XML
 * node lists, node texts into typed values, and look for one match. A list element passes each of
 * its nodes down as the context for inner variables. The variable table must be built first, by
 * PrinterVariables and CallVariables; the adapter cache is shared between calls and filled as
 * sources are met.
 */
#include "RulesEngine.h"

#include <cstdlib>

#include "DeviceAddress.h"
#include "EngineText.h"
#include "SolutionData.h"
#include "SolutionsEngineLib.h"
#include "SupportHelpers.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "xml/msxml.h"

namespace engine {
namespace {

using qv::Bstr;
using qv::ComPtr;
using Text = std::u16string;

// Marked noreturn so that a method with a result, such as Element or BinaryAtom, can end in a call
// to it without a return statement.
[[noreturn]] void Throw(const char16_t* m) { throw EvaluateException{m}; }


Text TextOf(BSTR b) { return Text(qv::View(b)); }

// The atom type is the index into the table, so the bound 7 has to change together with the names.
// A type outside the table gives an empty name. Resolve passes the name on to the adapter's
// GetData.
const char16_t* AtomTypeName(LONG type) {
    static const char16_t* const kNames[] = {u"number", u"string", u"binary", u"date", u"version", u"serial", u"any"};
    return type >= 0 && type < 7 ? kNames[type] : u"";
}

// The texts of a list; nothing when it cannot be read.
std::optional<std::vector<Text>> Items(IValues* v, bool stopAtUnreadable = false) {
    // A missing or uncountable list gives nothing, which differs from an empty list: in
    // CheckApplicability nothing fails the check, while empty passes it for languages, systems,
    // products and targets.
    if (!v) return std::nullopt;
    LONG n = 0;
    if (FAILED(v->get_Count(&n))) return std::nullopt;
    std::vector<Text> out;
    // The collection counts from 1, so the loop runs up to and including n.
    for (LONG i = 1; i <= n; ++i) {
        Bstr b;
        // An unreadable item is skipped, or ends the reading when stopAtUnreadable is set; the
        // texts gathered before it are kept either way.
        if (FAILED(v->get_Item(i, b.put()))) {
            if (stopAtUnreadable) break;
            continue;
        }
        if (b.get()) out.push_back(TextOf(b.get()));
    }
    return out;
}

bool IsNone(const Text& t) { return SameIgnoringCase(t, u"NONE"); }

// Reads a node's value: a text or CDATA node's text, else its first such child's.
std::optional<Text> NodeValue(IXMLDOMNode* node) {
    // Looks at direct children and not deeper: an element holding a child element and then the
    // text "y" gives "y". Nothing means that there is no text node to read, and the callers then
    // build no typed value for the node.
    DOMNodeType type{};
    if (FAILED(node->get_nodeType(&type))) return std::nullopt;
    if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
        Bstr t;
        if (FAILED(node->get_text(t.put()))) return std::nullopt;
        return TextOf(t.get());
    }
    ComPtr<IXMLDOMNode> child;
    node->get_firstChild(child.put());
    while (child) {
        if (SUCCEEDED(child->get_nodeType(&type)) && (type == NODE_TEXT || type == NODE_CDATA_SECTION)) {
            Bstr t;
            if (FAILED(child->get_text(t.put()))) return std::nullopt;
            return TextOf(t.get());
        }
        ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = next;
    }
    return std::nullopt;
}

// A node counts as filled by its text or by having any child node, so an element without text that
// holds an empty child element is filled too.
bool Filled(IXMLDOMNode* node) {
    Bstr t;
    if (SUCCEEDED(node->get_text(t.put())) && SysStringLen(t.get())) return true;
    VARIANT_BOOL has = VARIANT_FALSE;
    return SUCCEEDED(node->hasChildNodes(&has)) && has;
}

// How a variable's text is to be read: its format and the part to cut out. A start of -1 means
// from the beginning and a length of -1 means to the end, as SolutionData::Extract takes them.
struct Var {
    LONG format = 0, start = -1, length = -1;
};
Var VarShape(IVariable* v) {
    Var s;
    DataFormat f{};
    if (FAILED(v->get_Format(&f)) || FAILED(v->get_StartIndex(&s.start)) || FAILED(v->get_Length(&s.length)))
        Throw(u"COM Exception.");
    s.format = f;
    return s;
}

// Carries what each step of one evaluation needs. The table and the cache are held by reference
// and the device as a plain pointer, so all three must outlive the walk; EvaluateRule keeps it for
// a single expression.
class Walk {
public:
    Walk(IDevice* device, const Variables& table, AdapterCache& adapters) : device_(device), table_(table), adapters_(adapters) {}

    // Asks for each interface in turn, and the first one answered decides the kind. Null is
    // refused here, which also covers a Not or List element whose inner element is missing. The
    // root has depth 0, so depth 256 is still evaluated and 257 throws; the limit bounds the
    // recursion and with it the stack.
    bool Element(IRuleElement* e, IXMLDOMNode* context, int depth) {
        if (!e) Throw(u"Rule element is empty.");
        if (depth > kMaxRuleDepth) Throw(u"Rule tree is too deep.");
        if (ComPtr<IAndElement> a; SUCCEEDED(e->QueryInterface(IID_IAndElement, a.put_void())) && a) {
            ComPtr<IRuleElements> items;
            if (FAILED(a->get_Elements(items.put())) || !items) Throw(u"COM Exception");
            return Junction(items.get(), true, context, depth);
        }
        if (ComPtr<IOrElement> o; SUCCEEDED(e->QueryInterface(IID_IOrElement, o.put_void())) && o) {
            ComPtr<IRuleElements> items;
            if (FAILED(o->get_Elements(items.put())) || !items) Throw(u"COM Exception");
            return Junction(items.get(), false, context, depth);
        }
        if (ComPtr<INotElement> n; SUCCEEDED(e->QueryInterface(IID_INotElement, n.put_void())) && n) {
            ComPtr<IRuleElement> inner;
            if (FAILED(n->get_Element(inner.put()))) Throw(u"COM Exception");
            // Inverts outcomes and not failures: an exception from the inner element passes
            // through, so an unreadable value does not turn into true.
            return !Element(inner.get(), context, depth + 1);
        }
        if (ComPtr<IListElement> l; SUCCEEDED(e->QueryInterface(IID_IListElement, l.put_void())) && l)
            return List(l.get(), context, depth);
        if (ComPtr<IAtomUnaryElement> u; SUCCEEDED(e->QueryInterface(IID_IAtomUnaryElement, u.put_void())) && u)
            return Unary(u.get(), context);
        if (ComPtr<IAtomBinaryElement> b; SUCCEEDED(e->QueryInterface(IID_IAtomBinaryElement, b.put_void())) && b)
            return BinaryAtom(b.get(), context);
        Throw(u"Unkown rule element type.");
    }

private:
    // Serves And (all is true) and Or (all is false). Either stops at the first outcome that
    // differs from all: And over true, false, true returns false after the second item, and Or
    // over false, true returns true. Items after that point are not evaluated and so cannot throw.
    // Without items the outcome is false for both.
    bool Junction(IRuleElements* items, bool all, IXMLDOMNode* context, int depth) {
        LONG n = 0;
        if (FAILED(items->get_Count(&n))) Throw(u"COM Exception");
        bool outcome = false;
        for (LONG i = 1; i <= n; ++i) {
            ComPtr<IRuleElement> item;
            if (FAILED(items->get_Item(i, item.put()))) Throw(u"COM Exception");
            outcome = Element(item.get(), context, depth + 1);
            if (outcome != all) return outcome;
        }
        return outcome;
    }

    // Turns a failed resolution into an exception. The list may still be null after success, when
    // a context's XML does not parse or has no root, so callers test it or go through Length.
    ComPtr<IXMLDOMNodeList> Resolve(IVariable* v, IXMLDOMNode* context, const char16_t* typeName) {
        ComPtr<IXMLDOMNodeList> list;
        if (FAILED(ResolveVariable(context, v, typeName, list))) Throw(u"Failed to get the data.");
        return list;
    }

    // The variable's node list, its Location and XPath expanded from the
    // call's table into copies of their own.
    HRESULT ResolveVariable(IXMLDOMNode* context, IVariable* v, const char16_t* typeName, ComPtr<IXMLDOMNodeList>& out) {
        // Two combinations resolve: a source other than LIST without a context goes to its
        // adapter, and LIST with a context runs the XPath on that node. The rest, such as LIST
        // outside a list element or another source inside one, ends in E_FAIL.
        if (!v) return E_INVALIDARG;
        Bstr source, location, xpath;
        if (FAILED(v->get_Source(source.put())) || FAILED(v->get_Location(location.put())) || FAILED(v->get_XPath(xpath.put())))
            return E_FAIL;
        if (!xpath.get()) return E_FAIL;
        const Bstr path(ExpandText(qv::View(xpath.get()), table_));
        const bool isList = source.get() && qv::View(source.get()) == u"LIST";
        if (source.get() && !context && !isList) {
            const Text name = TextOf(source.get());
            auto it = adapters_.bySource.find(name);
            // An adapter is created on the first use of its source and reused from then on. A
            // failed creation is not stored, so the next variable of that source tries again.
            if (it == adapters_.bySource.end()) {
                ComPtr<IDataAdaptor> a;
                HRESULT hr = qv::CreateByProgId((u"DIZORAZU.DA" + name).c_str(), a);
                if (FAILED(hr)) return hr;
                it = adapters_.bySource.emplace(name, a).first;
            }
            IDataAdaptor* a = it->second.get();
            // Remembered for the LIST branch, which refuses to work before any adapter has been
            // used.
            adapters_.last = it->second;
            if (location.get() && SysStringLen(location.get())) {
                HRESULT hr = a->put_Location(Bstr(ExpandText(qv::View(location.get()), table_)).get());
                if (FAILED(hr)) return hr;
            }
            return a->GetData(path.get(), Bstr(typeName).get(), device_, out.put());
        }
        if (isList && context) {
            // The context node is copied into a document of its own, so that the XPath sees this
            // node as the root: an absolute path starts here and cannot reach the node's siblings
            // in the document it came from.
            Bstr xml;
            HRESULT hr = context->get_xml(xml.put());
            if (FAILED(hr)) return hr;
            ComPtr<IXMLDOMDocument> doc;
            if (FAILED(hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, doc.put_void())))
                return hr;
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (FAILED(hr = doc->loadXML(xml.get(), &ok))) return hr;
            // loadXML reports malformed text through this flag and a success code, so FAILED alone
            // would miss it. The result is a null list, which counts as no nodes.
            if (!ok) return S_OK;
            ComPtr<IXMLDOMElement> root;
            if (FAILED(hr = doc->get_documentElement(root.put()))) return hr;
            if (!adapters_.last) Throw(u"Unable to get the adaptor.");
            if (!root) return S_OK;
            return root->selectNodes(path.get(), out.put());
        }
        return E_FAIL;
    }

    // A null list has length 0, which lets Unary and WithConstants treat it like an empty one.
    static LONG Length(IXMLDOMNodeList* l) {
        LONG n = 0;
        if (l && FAILED(l->get_length(&n))) Throw(u"COM Exception.");
        return n;
    }
    // Node lists count from 0, unlike the rule collections. A null node throws, so callers may use
    // the result without a test.
    static ComPtr<IXMLDOMNode> Node(IXMLDOMNodeList* l, LONG i) {
        ComPtr<IXMLDOMNode> n;
        if (FAILED(l->get_item(i, n.put())) || !n) Throw(u"COM Exception.");
        return n;
    }

    // True as soon as the inner element holds for one node; no nodes means false. A missing inner
    // element is noticed by Element, and so only when there is a node to test.
    bool List(IListElement* l, IXMLDOMNode* context, int depth) {
        ComPtr<IVariable> v;
        if (FAILED(l->get_Var(v.put()))) Throw(u"COM Exception.");
        if (!v) Throw(u"Var in list element is emepty.");
        auto nodes = Resolve(v.get(), context, u"");
        if (!nodes) return false;
        ComPtr<IRuleElement> inner;
        if (FAILED(l->get_Element(inner.put()))) Throw(u"COM Exception.");
        const LONG n = Length(nodes.get());
        // The temporary from Node lives until the whole call of Element has returned, which keeps
        // the raw context pointer valid during the recursion.
        for (LONG i = 0; i < n; ++i)
            if (Element(inner.get(), Node(nodes.get(), i).get(), depth + 1)) return true;
        return false;
    }

    bool Unary(IAtomUnaryElement* a, IXMLDOMNode* context) {
        AtomDataType atomType{};
        UnaryOperator unary{};
        ComPtr<IVariable> v;
        if (FAILED(a->get_Type(&atomType)) || FAILED(a->get_Var(v.put()))) Throw(u"COM Exception.");
        const LONG type = atomType;
        if (!v) Throw(u"Var in atom unary element is emepty.");
        auto nodes = Resolve(v.get(), context, AtomTypeName(type));
        const LONG n = Length(nodes.get());
        if (FAILED(a->get_Rel(&unary))) Throw(u"COM Exception.");
        const LONG rel = unary;
        using namespace SolutionDataNS;
        // For the type any, the operators ask about the nodes themselves and no typed value is
        // made.
        if (type == typeAny) {
            switch (rel) {
                case exists:
                case isNotNULL: return n > 0;
                case isNULL: return n == 0;
                case isNotEmpty:
                    for (LONG i = 0; i < n; ++i)
                        if (Filled(Node(nodes.get(), i).get())) return true;
                    return false;
                // Not the opposite of isNotEmpty: with no nodes both are false, and with one
                // filled and one empty node isNotEmpty is true and isEmpty false.
                case isEmpty:
                    if (n == 0) return false;
                    for (LONG i = 0; i < n; ++i)
                        if (Filled(Node(nodes.get(), i).get())) return false;
                    return true;
                default: return false;
            }
        }
        // The range test relies on the date operators being numbered without foreign values
        // between previousMonth and nextWeek.
        if (type == typeDate && rel >= previousMonth && rel <= nextWeek) {
            const Var shape = VarShape(v.get());
            for (LONG i = 0; i < n; ++i) {
                Bstr t;
                // get_text gives the text of the node with all its descendants, while NodeValue in
                // the binary atoms stops at the first direct text child. A text that is no date
                // makes a null value, which CheckDateOperator answers with false.
                if (FAILED(Node(nodes.get(), i)->get_text(t.put()))) Throw(u"COM Exception.");
                auto value = CreateSolutionData(type, shape.format, shape.start, shape.length, TextOf(t.get()));
                if (CheckDateOperator(value.get(), rel)) return true;
            }
        }
        return false;
    }

    bool BinaryAtom(IAtomBinaryElement* a, IXMLDOMNode* context) {
        BinaryOperator rel{};
        AtomDataType type{};
        ComPtr<IVariable> left, right;
        ComPtr<IIndConstant> ind;
        if (FAILED(a->get_Rel(&rel)) || FAILED(a->get_LeftVar(left.put())) || FAILED(a->get_RightVar(right.put())) ||
            FAILED(a->get_RightInd(ind.put())) || FAILED(a->get_Type(&type)))
            Throw(u"COM Exception.");
        // The right side is a variable if it names a source; a right variable without one counts
        // as absent and the constants are used. With neither, the atom throws.
        Bstr rightSource;
        if (right && SUCCEEDED(right->get_Source(rightSource.put())) && rightSource.get())
            return TwoVars(left.get(), right.get(), rel, type, context);
        ComPtr<IValues> values;
        LONG count = 0;
        if (ind && SUCCEEDED(ind->get_Values(values.put())) && values && SUCCEEDED(values->get_Count(&count)) && count > 0)
            return WithConstants(left.get(), ind.get(), rel, type, context);
        Throw(u"Binary atom element don't have the right format.");
    }

    // True when one node matches one constant. Without nodes the result is false before the
    // constants are looked at, so a wrong constant count throws only when there is data.
    bool WithConstants(IVariable* left, IIndConstant* ind, LONG rel, LONG type, IXMLDOMNode* context) {
        using namespace SolutionDataNS;
        if (!left || !ind) Throw(u"Var or Ind is empty.");
        auto nodes = Resolve(left, context, AtomTypeName(type));
        const LONG n = Length(nodes.get());
        if (n == 0) return false;
        const Var shape = VarShape(left);
        DataFormat indFormat{};
        ind->get_Format(&indFormat);
        for (LONG i = 0; i < n; ++i) {
            auto node = Node(nodes.get(), i);
            std::unique_ptr<SolutionData> l;
            // Stays null when the node has no text or the text does not parse. The constants are
            // still read and checked below, but the node cannot match.
            if (auto value = NodeValue(node.get())) l = CreateSolutionData(type, shape.format, shape.start, shape.length, *value);
            ComPtr<IValues> values;
            if (FAILED(ind->get_Values(values.put())) || !values) Throw(u"No values in ind.");
            LONG count = 0;
            values->get_Count(&count);
            // Several constants are meaningful for inList alone, which is then tested as equals
            // against one after the other.
            if (count < 1 || (count > 1 && rel != inList)) Throw(u"Wrong value count in ind.");
            for (LONG j = 1; j <= count; ++j) {
                Bstr c;
                if (FAILED(values->get_Item(j, c.put())) || !c.get()) Throw(u"Failed to get value.");
                // For lastDays and nextDays the left side is a date and the constant a number of
                // days, so the right value needs another type than the atom's.
                const LONG rightType = rel == lastDays || rel == nextDays ? typeNumber : type;
                auto r = CreateSolutionData(rightType, indFormat, -1, -1, TextOf(c.get()));
                if (l && CompareSolutionData(*l, r.get(), rel == inList ? equals : rel)) return true;
            }
        }
        return false;
    }

    // True when any pair of left and right nodes satisfies the operator. With left values 1 and 2
    // and the right value 1, equals holds through the first pair and different through the second.
    // The right value is parsed anew for each left node.
    bool TwoVars(IVariable* left, IVariable* right, LONG rel, LONG type, IXMLDOMNode* context) {
        using namespace SolutionDataNS;
        if (!left || !right) Throw(u"One of the Vars is empty.");
        if (rel == lastDays || rel == nextDays) Throw(u"Operator in two var doesn't include lastDays or nextDays.");
        auto ln = Resolve(left, context, AtomTypeName(type));
        auto rn = Resolve(right, context, AtomTypeName(type));
        if (!ln || !rn) return false;
        const Var ls = VarShape(left), rs = VarShape(right);
        const LONG n = Length(ln.get()), m = Length(rn.get());
        for (LONG i = 0; i < n; ++i) {
            std::unique_ptr<SolutionData> l;
            if (auto value = NodeValue(Node(ln.get(), i).get())) l = CreateSolutionData(type, ls.format, ls.start, ls.length, *value);
            for (LONG j = 0; j < m; ++j) {
                std::unique_ptr<SolutionData> r;
                if (auto value = NodeValue(Node(rn.get(), j).get())) r = CreateSolutionData(type, rs.format, rs.start, rs.length, *value);
                if (l && CompareSolutionData(*l, r.get(), rel)) return true;
            }
        }
        return false;
    }

    IDevice* device_;
    const Variables& table_;
    AdapterCache& adapters_;
};

}  // namespace

// Takes the first variable that names a real language and cuts it at the territory, encoding or
// modifier: "de_DE.UTF-8" gives "de". The second test for "C" is needed after the cut, since
// "C.UTF-8" passes the first one.
std::u16string SystemLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        if (!v || !*v || !strcmp(v, "C") || !strcmp(v, "POSIX")) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of("_.@"));
        if (!s.empty() && s != "C" && s != "POSIX") return qv::ToUtf16(s);
    }
    return u"en";
}

// Needs a device. A value that cannot be read leaves its key out of the table instead of storing
// an empty text.
Variables PrinterVariables(IDevice* device) {
    Variables t;
    Bstr name, address, port;
    if (SUCCEEDED(device->get_FriendlyName(name.put())) && SysStringLen(name.get())) t[u"THISPRINTER"] = TextOf(name.get());
    if (SUCCEEDED(GetDeviceIPAddress(device, address.put())) && address.get()) t[u"THISPRINTERIP"] = TextOf(address.get());
    if (SUCCEEDED(GetDevicePrinterPort(device, port.put())) && port.get()) t[u"THISPRINTERPORT"] = TextOf(port.get());
    return t;
}

// Works on a copy, so the caller's folder table stays unchanged. Later entries replace earlier
// ones of the same name: printer over folder, then the identifiers and NOW over both. The solution
// must not be null, while printer may be.
Variables CallVariables(const Variables& folders, const Variables* printer, ISolution* solution) {
    Variables t = folders;
    if (printer)
        for (const auto& [k, v] : *printer) t[k] = v;
    Bstr id, collection;
    if (SUCCEEDED(solution->get_ID(id.put())) && id.get()) t[u"SOLUTIONID"] = TextOf(id.get());
    if (SUCCEEDED(solution->get_CollectionID(collection.put())) && collection.get()) t[u"COLLECTIONID"] = TextOf(collection.get());
    t[u"NOW"] = TodayText();
    return t;
}

// The first failing check decides the code, so the order of the blocks is part of the result.
// Missing metadata is reported as a language failure, the first check that would need it.
HRESULT CheckApplicability(ISolution* solution, IDevice* device, const std::u16string& application) {
    ComPtr<IMetaData> meta;
    if (FAILED(solution->get_MetaData(meta.put())) || !meta) return engine::kLanguage;
    auto list = [&](HRESULT (IMetaData::*get)(IValues**), bool stop = false) -> std::optional<std::vector<Text>> {
        ComPtr<IValues> v;
        if (FAILED((meta.get()->*get)(v.put()))) return std::nullopt;
        return Items(v.get(), stop);
    };
    // An unreadable list fails, an empty one sets no restriction, and an entry NONE passes
    // whatever the system is.
    auto passes = [](const std::optional<std::vector<Text>>& items, auto match) {
        if (!items) return false;
        if (items->empty()) return true;
        for (const Text& t : *items)
            if (IsNone(t) || match(t)) return true;
        return false;
    };
    const Text language = SystemLanguage();
    if (!passes(list(&IMetaData::get_Languages), [&](const Text& t) { return SameIgnoringCase(t, language); }))
        return engine::kLanguage;
    static const Text os = qv::support::OperatingSystemName();  // the system does not change under a running engine
    if (!passes(list(&IMetaData::get_OperatingSystems), [&](const Text& t) { return SameIgnoringCase(t, os); }))
        return engine::kOperatingSystem;

    // Stands for a missing device and for a model that is unreadable or blank; such a case passes
    // if the solution lists NONE as a model.
    Text model = u"NONE";
    if (device) {
        Bstr m;
        if (SUCCEEDED(device->get_DeviceModel(m.put())) && m.get()) {
            Text trimmed = qv::support::TrimmedCopy(qv::View(m.get()));
            if (!trimmed.empty()) model = trimmed;
        }
    }
    auto models = list(&IMetaData::get_Models);
    // Stricter than the other lists: an empty model list fails. The entry ALL covers models whose
    // name begins with "qv" in any case, and other entries must equal the trimmed model.
    bool modelOk = false;
    if (models)
        for (const Text& t : *models)
            if ((SameIgnoringCase(t, u"ALL") && SameIgnoringCase(model.substr(0, 2), u"qv")) ||
                SameIgnoringCase(qv::support::TrimmedCopy(t), model))
                modelOk = true;
    if (!modelOk) return engine::kModel;

    // The product number is asked from the device at most once, and only when an entry other than
    // NONE has to be compared; productRead also remembers a failed attempt. Without a device, an
    // empty list or an entry NONE is needed to pass.
    std::optional<Text> product;
    bool productRead = false;
    auto products = list(&IMetaData::get_Products, true);
    bool productOk = products && products->empty();
    if (products)
        for (const Text& t : *products) {
            if (productOk) break;
            if (IsNone(t)) productOk = true;
            else if (device) {
                if (!productRead) {
                    productRead = true;
                    Bstr number;
                    if (SUCCEEDED(GetDeviceProductNumber(device, number.put())) && number.get()) product = TextOf(number.get());
                }
                productOk = SameIgnoringCase(t, product.value_or(u"NONE"));
            }
        }
    if (!productOk) return engine::kProduct;

    Bstr schema;
    if (FAILED(solution->get_SchemaVersion(schema.put())) || !schema.get() ||
        (qv::View(schema.get()) != u"1.0" && qv::View(schema.get()) != u"1.1"))
        return engine::kSchemaVersion;
    if (!passes(list(&IMetaData::get_Targets), [&](const Text& t) { return SameIgnoringCase(t, application); }))
        return engine::kTarget;
    return S_OK;
}

// Starts at depth 0 without a context node, so the outermost variables have to come from an
// adapter.
bool EvaluateRule(IRuleElement* rule, IDevice* device, const Variables& table, AdapterCache& adapters) {
    return Walk(device, table, adapters).Element(rule, nullptr, 0);
}

}  // namespace engine
