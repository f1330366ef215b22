// The passes of WFDocument that compute rather than read: loops expanded
// into copies of their structure, sequencer numbers, operators and the
// attribute values computed from element texts; and the request's Prefixes
// document turned into the selection namespaces of its device branch.
#include <cmath>
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "LoopIterator.h"
#include "ParsedNodes.h"
#include "ValueText.h"
#include "WFDocument.h"
#include "common/ComText.h"

namespace flowspec {
namespace {

// A text as an XPath string literal. XPath 1.0 has no escapes: a text with
// both quote characters is joined from pieces with concat().
std::u16string XPathLiteral(const std::u16string& s) {
    if (s.find(u'\'') == std::u16string::npos) return u"'" + s + u"'";
    if (s.find(u'"') == std::u16string::npos) return u"\"" + s + u"\"";
    std::u16string out = u"concat(";
    size_t from = 0;
    for (size_t at; (at = s.find(u'\'', from)) != std::u16string::npos; from = at + 1)
        out += u"'" + s.substr(from, at - from) + u"', \"'\", ";
    return out + u"'" + s.substr(from) + u"')";
}

// The parent of the first GetValue below copy whose name attribute is name.
CPXMLNodePtr NamedValueHolderByXPath(const CPXMLNodePtr& copy, const std::u16string& name) {
    return copy.selectSingleNode(u".//GetValue[@name=" + XPathLiteral(name) + u"]/..");
}

// Whether an element has a GetValue child whose name attribute is name.
bool HasNamedValue(xmlNodePtr element, const std::u16string& name) {
    std::u16string text;
    for (xmlNodePtr c = parsed::FirstChild(element); c; c = parsed::NextSibling(c))
        if (parsed::IsPlainElement(c, "GetValue") && parsed::Attribute(c, "name", text) && text == name) return true;
    return false;
}

// The first of copy and the elements below it, in document order, that is
// such a parent: the first node "/.." gives.
xmlNodePtr FirstNamedValueParent(xmlNodePtr n, const std::u16string& name) {
    if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE && n->type != XML_DOCUMENT_FRAG_NODE)
        return nullptr;
    if (HasNamedValue(n, name)) return n;
    for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c))
        if (xmlNodePtr found = FirstNamedValueParent(c, name)) return found;
    return nullptr;
}

}  // namespace

CPXMLNodePtr NamedValueHolder(const CPXMLNodePtr& copy, const std::u16string& name) {
    CPXMLNodePtr found;
    bool read = parsed::ReadTree(copy.Get(), [&](xmlNodePtr n) {
        if (xmlNodePtr p = FirstNamedValueParent(n, name)) found = parsed::NodeFor(copy.Get(), p);
    });
    return read ? found : NamedValueHolderByXPath(copy, name);
}

namespace {

// The elements below element, in document order, whose indexed attribute
// reads "true" in any letter case.
void CollectIndexed(xmlNodePtr element, std::vector<xmlNodePtr>& out) {
    std::u16string flag;
    for (xmlNodePtr c = parsed::FirstChild(element); c; c = parsed::NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (parsed::Attribute(c, "indexed", flag)) {
            for (auto& ch : flag) ch = (ch >= u'A' && ch <= u'Z') ? char16_t(ch - u'A' + u'a') : ch;
            if (flag == u"true") out.push_back(c);
        }
        CollectIndexed(c, out);
    }
}

void CollectIndexedByDom(const CPXMLNodePtr& element, std::vector<CPXMLNodePtr>& out);

void CollectIndexed(const CPXMLNodePtr& element, std::vector<CPXMLNodePtr>& out) {
    bool ok = false;
    parsed::ReadTree(element.Get(), [&](xmlNodePtr n) {
        std::vector<xmlNodePtr> found;
        CollectIndexed(n, found);
        ok = parsed::NodesFor(element.Get(), found, out);
    });
    if (!ok) CollectIndexedByDom(element, out);
}

void CollectIndexedByDom(const CPXMLNodePtr& element, std::vector<CPXMLNodePtr>& out) {
    for (CPXMLNodePtr c = element.firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != NODE_ELEMENT) continue;
        std::u16string flag;
        if (AttributeText(c, u"indexed", flag)) {
            for (auto& ch : flag) ch = (ch >= u'A' && ch <= u'Z') ? char16_t(ch - u'A' + u'a') : ch;
            if (flag == u"true") out.push_back(c);
        }
        CollectIndexedByDom(c, out);
    }
}

std::u16string OperandText(const CPXMLNodePtr& operand) {
    CPXMLNodePtr value = FirstChildElement(operand, u"Value");
    return (value ? value : operand).text().str();
}

// The result of an arithmetic operator: a result that is no finite number
// (a division by zero, an overflow) reads as "0".
std::u16string Arithmetic(char16_t op, const std::u16string& a, const std::u16string& b) {
    const ConditionOperand x = ConditionOperand::Number(ConditionOperand::Text(a).GetNumber());
    const ConditionOperand y = ConditionOperand::Text(b);
    const ConditionOperand r = op == u'+' ? x.Add(y) : op == u'-' ? x.Subtract(y) : op == u'*' ? x.Multiply(y)
                                                                                               : x.Divide(y);
    return std::isfinite(r.number) ? r.GetString() : u"0";
}

bool IsNCName(std::u16string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c > 0x7F;
        bool later = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!letter && !(i && later)) return false;
    }
    return true;
}

constexpr char kExtract[] = "WFDocument::ExtractPrefixMappings";

// The text of a PrefixMap's child; throws the first text when the selection
// fails, the second when there is no such child.
std::u16string MapPart(IXMLDOMNode* map, const char16_t* name, const char* unselectable, const char* undefined) {
    qv::ComPtr<IXMLDOMNode> part;
    if (FAILED(map->selectSingleNode(qv::Bstr(name).get(), part.put()))) Fail(kExtract, unselectable, kCannotServe);
    qv::Bstr text;
    if (!part || FAILED(part->get_text(text.put()))) Fail(kExtract, undefined, kCannotServe);
    return std::u16string(text.view());
}

std::u16string PrefixDeclarations(std::u16string_view prefixes) {
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&why);
    if (!doc) Fail(kExtract, "Could not create MSXML document", kCannotServe);
    if (!qv::dom::LoadXml(doc.get(), prefixes)) Fail(kExtract, "Could not load Prefix Mapping XML Document", kCannotServe);
    qv::ComPtr<IXMLDOMNodeList> maps;
    if (FAILED(doc->selectNodes(qv::Bstr(u"//PrefixMap").get(), maps.put())) || !maps) return {};
    const long n = qv::dom::Length(maps.get());
    if (n == 0) Fail(kExtract, "No prefix map entries", E_FAIL);
    std::u16string out;
    for (long i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> map = qv::dom::Item(maps.get(), i);
        if (!map) continue;
        const std::u16string prefix = MapPart(map.get(), u"Prefix", "Could not get prefix node", "The prefix is not defined");
        const std::u16string url = MapPart(map.get(), u"URL", "Could not get the prefix URL", "The prefix URL is not defined");
        // The caller's texts must not add declarations of their own: the
        // prefix is a name, and the URL is quoted with a quote it does not hold.
        const bool apostrophe = url.find(u'\'') != std::u16string::npos;
        if (!IsNCName(prefix) || (apostrophe && url.find(u'"') != std::u16string::npos))
            Fail(kExtract, "Invalid PrefixMapString", E_FAIL);
        const char16_t q = apostrophe ? u'"' : u'\'';
        out += u"xmlns:" + prefix + u'=' + q + url + q + u' ';
    }
    return out;
}

}  // namespace

std::u16string WFDocument::ExtractPrefixMappings(std::u16string_view prefixes) {
    QV_LOG(5, "%s - Entering", kExtract);
    try {
        std::u16string out = PrefixDeclarations(prefixes);
        QV_LOG(5, "%s - Exiting (res: %#x)", kExtract, 0u);
        return out;
    } catch (const CPException& e) {
        QV_LOG(5, "%s - Exiting (res: %#x)", kExtract, static_cast<unsigned>(e.code()));
        throw;
    }
}

void WFDocument::ResolveLoops() {
    // Taken one at a time, so that the copies of a loop nested in another's
    // structure expand too.
    while (CPXMLNodePtr loop = document_.Root().selectSingleNode(u"//Loop")) ProcessLoop(loop);
}

void WFDocument::ProcessLoop(const CPXMLNodePtr& loop) {
    if (Name(loop) != u"Loop") return;
    CPXMLNodePtr parent = loop.parentNode();
    if (!parent) return;
    try {
        ExpandLoop(loop, loop.selectSingleNode(u"Structure"));
    } catch (...) {
        // The request ends, and the loop is not met again.
        parent.removeChild(loop.Get());
        throw;
    }
    parent.removeChild(loop.Get());
    if (!parent.hasChildNodes()) qv::dom::SetAttribute(parent.Get(), u"needRemoval", u"true");
}

void WFDocument::ExpandLoop(const CPXMLNodePtr& loop, const CPXMLNodePtr& structure) {
    CPXMLNodePtr parent = loop.parentNode();
    if (!parent) return;
    LoopIterator it(loop);
    if (!structure) return;
    FoldConstantOperators(structure);
    // Every pass starts from a copy of the same structure, so a test whose
    // value the structure does not hold finds none in any pass.
    const bool stopTest = bool(NamedValueHolder(structure, it.stop.valueName));
    const bool displayTest = bool(NamedValueHolder(structure, it.display.valueName));
    for (; it.current <= it.end; it.current += it.increment) {
        if (++loopPasses_ > kMaxLoopPasses)
            Fail("WFDocument::ExpandLoop", "Loops exceed their pass limit", kCannotServe);
        const long index = long(it.current);
        CPXMLNodePtr copy = Clone(structure);
        if (CPXMLNodePtr e = stopTest ? NamedValueHolder(copy, it.stop.valueName) : CPXMLNodePtr()) {
            ResolveNodeElements(e, index);
            if (it.stop.Accepts(ConditionOperand::Text(e.text().str()))) break;
        }
        if (CPXMLNodePtr e = displayTest ? NamedValueHolder(copy, it.display.valueName) : CPXMLNodePtr()) {
            ResolveNodeElements(e, index);
            if (!it.display.Accepts(ConditionOperand::Text(e.text().str()))) continue;
        }
        ResolveSequencers(copy, index);
        // The flag is read without regard to case, as the object ID reads it.
        std::vector<CPXMLNodePtr> indexed;
        CollectIndexed(copy, indexed);
        FixObjectIDs(indexed, index);
        AppendElementChildren(copy, parent);
    }
}

namespace {

bool HasElementChild(xmlNodePtr n) {
    for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c))
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

bool OnlyAttribute(xmlNodePtr n, const char* name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (!name || !parsed::QNameIs(reinterpret_cast<xmlNodePtr>(a), name)) return false;
    return true;
}

// An Operator that gives every pass the same text and leaves nothing else
// to do: operands of text only, an operation that cannot fail or log, and
// a parent whose only element it is (its text replaces all it holds).
bool ConstantOperator(xmlNodePtr op, bool trim) {
    xmlNodePtr parent = parsed::Parent(op);
    if (!parent || parent->type != XML_ELEMENT_NODE || parsed::IsPlainElement(parent, "Operand")) return false;
    for (xmlNodePtr c = parsed::FirstChild(parent); c; c = parsed::NextSibling(c))
        if (c->type == XML_ELEMENT_NODE && c != op) return false;
    if (!OnlyAttribute(op, "name")) return false;
    std::vector<std::u16string> operands;
    for (xmlNodePtr c = parsed::FirstChild(op); c; c = parsed::NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (!parsed::IsPlainElement(c, "Operand") || !OnlyAttribute(c, nullptr) || HasElementChild(c)) return false;
        operands.push_back(parsed::Text(c, trim));
    }
    std::u16string name;
    if (operands.size() < 2 || !parsed::Attribute(op, "name", name)) return false;
    if (name == u"concatenate") return true;
    if (name == u"substring-after") return operands[0].find(operands[1]) != std::u16string::npos;
    return name.size() == 1 && std::u16string_view(u"+-*/").find(name[0]) != std::u16string_view::npos;
}

// Below the structure only: one of its own children moves out whole.
void CollectConstantOperators(xmlNodePtr n, bool top, bool trim, std::vector<xmlNodePtr>& out, bool& conditional) {
    for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // A condition may read an operator's element before it is evaluated.
        if (parsed::HasAttribute(c, "condition")) conditional = true;
        if (parsed::IsPlainElement(c, "Operator")) {
            if (!top && ConstantOperator(c, trim)) out.push_back(c);
            continue;
        }
        CollectConstantOperators(c, false, trim, out, conditional);
    }
}

}  // namespace

void WFDocument::FoldConstantOperators(const CPXMLNodePtr& structure) const {
    std::vector<CPXMLNodePtr> constant;
    parsed::ReadTree(structure.Get(), [&](xmlNodePtr n) {
        if (!tree_ || n->doc != tree_) return;
        std::vector<xmlNodePtr> found;
        bool conditional = false;
        CollectConstantOperators(n, true, trim_, found, conditional);
        if (conditional) return;
        for (xmlNodePtr op : found) {
            constant.push_back(parsed::NodeFor(structure.Get(), op));
            if (!constant.back()) {
                constant.clear();
                return;
            }
        }
    });
    for (const CPXMLNodePtr& op : constant) EvaluateOperator(op);
}

namespace {

// The GetValue elements below n, in document order, with a Sequencer child.
void CollectSequenced(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
    for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c)) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (parsed::IsPlainElement(c, "GetValue"))
            for (xmlNodePtr s = parsed::FirstChild(c); s; s = parsed::NextSibling(s))
                if (parsed::IsPlainElement(s, "Sequencer")) {
                    out.push_back(c);
                    break;
                }
        CollectSequenced(c, out);
    }
}

// What ".//GetValue/Sequencer/.." selects; false when the tree is not handed out.
bool SequencedValues(const CPXMLNodePtr& element, std::vector<CPXMLNodePtr>& values) {
    bool ok = false;
    parsed::ReadTree(element.Get(), [&](xmlNodePtr n) {
        std::vector<xmlNodePtr> found;
        CollectSequenced(n, found);
        for (xmlNodePtr v : found) {
            values.push_back(parsed::NodeFor(element.Get(), v));
            if (!values.back()) return;
        }
        ok = true;
    });
    return ok;
}

// The text of a value's first Sequencer child, read from the parsed tree
// and not trimmed: only its leading number counts, and that skips the
// white space a trim would take.
bool SequencerText(const CPXMLNodePtr& value, std::u16string& start) {
    return parsed::ReadTree(value.Get(), [&](xmlNodePtr n) {
        for (xmlNodePtr s = parsed::FirstChild(n); s; s = parsed::NextSibling(s))
            if (parsed::IsPlainElement(s, "Sequencer")) {
                start = parsed::Text(s, false);
                return;
            }
    });
}

}  // namespace

void WFDocument::ResolveSequencers(const CPXMLNodePtr& element, long index) {
    std::vector<CPXMLNodePtr> values;
    try {
        if (!SequencedValues(element, values)) values = Nodes(element.selectNodes(u".//GetValue/Sequencer/.."));
    } catch (const CPException&) {
        return;
    }
    for (const CPXMLNodePtr& value : values) {
        CPXMLNodePtr parent = value.parentNode();
        if (!parent) continue;
        std::u16string start;
        if (!SequencerText(value, start)) SelectText(value, u"Sequencer", start);
        parent.removeChild(value.Get());
        parent.put_text(WFDescription::Decimal(int64_t(WFDescription::LeadingDecimal(start) + index)));
    }
}

void WFDocument::FixObjectIDs(const std::vector<CPXMLNodePtr>& nodes, long index) const {
    for (const CPXMLNodePtr& node : nodes) {
        CPXMLNodePtr oid;
        std::u16string objectID;
        if (!ParsedObjectIDOid(node, index, oid, objectID)) {
            oid = ObjectIDOid(node);
            if (!oid) continue;
            objectID = GetObjectID(node, index);
        } else if (!oid) {
            continue;
        }
        oid.put_text(objectID);
        qv::dom::RemoveAttribute(node.Get(), u"indexed");
        CPXMLNodePtr id = oid.parentNode();
        qv::dom::RemoveAttribute(id.Get(), u"prefix");
        qv::dom::RemoveAttribute(id.Get(), u"suffix");
    }
}

void WFDocument::AppendElementChildren(const CPXMLNodePtr& source, const CPXMLNodePtr& target) {
    std::vector<CPXMLNodePtr> children;
    bool ok = false;
    parsed::ReadTree(source.Get(), [&](xmlNodePtr n) {
        for (xmlNodePtr c = parsed::FirstChild(n); c; c = parsed::NextSibling(c))
            if (c->type != XML_TEXT_NODE && c->type != XML_COMMENT_NODE) {
                children.push_back(parsed::NodeFor(source.Get(), c));
                if (!children.back()) return;
            }
        ok = true;
    });
    if (!ok) {
        children.clear();
        try {
            for (const CPXMLNodePtr& c : Nodes(source.childNodes())) {
                const std::u16string name = Name(c);
                if (name != u"#text" && name != u"#comment") children.push_back(c);
            }
        } catch (const CPException&) {
            return;
        }
    }
    // The source is a private copy, so its children move rather than copy.
    for (const CPXMLNodePtr& c : children) target.appendChild(c.Get());
}

void WFDocument::ResolveOperators(const CPXMLNodePtr& element) {
    while (CPXMLNodePtr op = FirstDescendant(element, u"Operator")) EvaluateOperator(op);
}

void WFDocument::EvaluateOperator(const CPXMLNodePtr& op) {
    constexpr char kMethod[] = "WFDocument::EvaluateOperator";
    std::vector<CPXMLNodePtr> operands, inner;
    for (CPXMLNodePtr c = op.firstChild(); c; c = c.nextSibling()) {
        if (!IsPlainElement(c, u"Operand")) continue;
        operands.push_back(c);
        for (CPXMLNodePtr o = c.firstChild(); o; o = o.nextSibling())
            if (IsPlainElement(o, u"Operator")) inner.push_back(o);
    }
    for (const CPXMLNodePtr& o : inner) EvaluateOperator(o);
    CPXMLNodePtr parent = op.parentNode();
    if (operands.size() < 2 || !parent) {
        // Left in place it would be met again and again.
        if (parent) parent.removeChild(op.Get());
        Fail(kMethod, "Operator without two operands", kCannotServe);
    }
    const std::u16string a = OperandText(operands[0]);
    const std::u16string b = OperandText(operands[1]);
    op.removeChild(operands[0].Get());
    op.removeChild(operands[1].Get());
    const std::u16string result = OperatorResult(qv::dom::GetAttribute(op.Get(), u"name"), a, b);
    parent.removeChild(op.Get());
    parent.put_text(result);
}

std::u16string OperatorResult(const std::u16string& name, const std::u16string& a, const std::u16string& b) {
    if (name == u"concatenate") return a + b;
    if (name == u"substring-after") {
        const size_t at = a.find(b);
        if (at != std::u16string::npos) return a.substr(at + b.size());
        QV_LOG(1, "%s - Substring-after operator failed", "WFDocument::EvaluateOperator");
        return {};
    }
    if (name.size() == 1 && std::u16string_view(u"+-*/").find(name[0]) != std::u16string_view::npos)
        return Arithmetic(name[0], a, b);
    return {};
}

bool ConstantOperatorText(xmlNodePtr op, bool trim, std::u16string& result) {
    if (!ConstantOperator(op, trim)) return false;
    std::vector<std::u16string> operands;
    for (xmlNodePtr c = parsed::FirstChild(op); c; c = parsed::NextSibling(c))
        if (c->type == XML_ELEMENT_NODE) operands.push_back(parsed::Text(c, trim));
    std::u16string name;
    parsed::Attribute(op, "name", name);
    result = OperatorResult(name, operands[0], operands[1]);
    return true;
}

void WFDocument::ResolveAttributeValues() {
    constexpr char kMethod[] = "WFDocument::ResolveAttributeValues";
    for (const CPXMLNodePtr& value : Nodes(document_.Root().selectNodes(u"//GetAttributeValue"))) {
        CPXMLNodePtr parent = value.parentNode();
        if (!parent) continue;
        // One without a usable name sets nothing; it goes all the same, so
        // that no evaluation element reaches the answer.
        std::u16string name;
        try {
            if (!SelectText(value, u"@name", name) || name.empty()) throw CPException("no name", kCannotServe);
            qv::dom::SetAttribute(parent.Get(), name, value.text().str());
        } catch (const CPException&) {
            QV_LOG(1, "%s - Could not set the attribute [%S]", kMethod, name.c_str());
        }
        parent.removeChild(value.Get());
    }
}

}  // namespace flowspec
