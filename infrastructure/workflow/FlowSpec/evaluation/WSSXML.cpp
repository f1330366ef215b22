#include "WSSXML.h"

#include <libxml/xpath.h>

#include <string>
#include "ParsedNodes.h"
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/NonCopyable.h"

namespace WSSXML {
namespace {

constexpr char kMethod[] = "WSSXML::EvaluateExpression";

[[noreturn]] void Fail(const char* text) {
    QV_LOG(1, "%s - %s", kMethod, text);
    throw CPException(text, flowspec::kCannotServe);
}

std::u16string MakeFixedNamespaces() {
    const std::u16string host = WFDescription::kSchemaHost;
    const std::u16string dictionaries = host + u"/schemas/imaging/con/dictionaries/1.0/";
    return u"xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:pwg='" + host +
           u"/schemas/imaging/con/pwg/sm/0.95/' xmlns:Features='" + dictionaries + u"' xmlns:xdm='" + host +
           u"/schemas/imaging/con/xdm/1.1/' xmlns:bsi='" + host + u"/schemas/imaging/con/bsi/2003/08/21' xmlns:dd='" +
           dictionaries + u"' xmlns:tt='" + host + u"/schemas/imaging/con/capabilities/1.1/'";
}

const std::u16string& FixedNamespaces() {
    static const std::u16string declarations = MakeFixedNamespaces();
    return declarations;
}

// The document's own selection namespaces come back whatever the
// expression does, so later selections see the prefixes they were given.
class FixedPrefixes : qv::NonCopyable {
public:
    explicit FixedPrefixes(IXMLDOMDocument2* doc) : doc_(doc) {
        qv::Bstr name(u"SelectionNamespaces");
        if (FAILED(doc_->getProperty(name.get(), saved_.put())) ||
            FAILED(doc_->setProperty(name.get(), qv::Variant(FixedNamespaces()).v)))
            Fail("Could not create MSXML 4.0 instance");
    }
    ~FixedPrefixes() { doc_->setProperty(qv::Bstr(u"SelectionNamespaces").get(), saved_.v); }

private:
    IXMLDOMDocument2* doc_;
    qv::Variant saved_;
};

}  // namespace

bool EvaluateExpression(IXMLDOMNode* node, std::u16string_view expression) {
    qv::ComPtr<IXPathText> evaluator;
    qv::ComPtr<IXMLDOMDocument> owner;
    qv::ComPtr<IXMLDOMDocument2> doc;
    if (!node || FAILED(node->QueryInterface(IID_IXPathText, evaluator.put_void())) ||
        FAILED(node->get_ownerDocument(owner.put())) || !owner ||
        FAILED(owner->QueryInterface(IID_IXMLDOMDocument2, doc.put_void())))
        Fail("Could not create MSXML 4.0 instance");
    qv::Bstr value;
    {
        FixedPrefixes prefixes(doc.get());
        if (FAILED(evaluator->evaluateText(qv::Bstr(expression).get(), value.put()))) Fail("Invalid condition expression");
    }
    return qv::View(value.get()) == u"true";
}

Condition::Condition(std::u16string_view expression) : expression_(expression) {
    const size_t equals = expression.find(u'=');
    if (equals == std::u16string_view::npos) return;
    std::u16string prefix, local, uri;
    if (!flowspec::parsed::ReadNameTest(expression.substr(0, equals), prefix, local) || local == u"*") return;
    if (!prefix.empty() && (!flowspec::parsed::DeclaredNamespace(FixedNamespaces(), prefix, uri) || uri.empty())) return;
    std::u16string_view rest = expression.substr(equals + 1);
    auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
    if (rest.size() < 2 || (rest.front() != u'\'' && rest.front() != u'"') || rest.back() != rest.front()) return;
    const std::u16string_view literal = rest.substr(1, rest.size() - 2);
    if (literal.find(rest.front()) != std::u16string_view::npos) return;
    uri_ = qv::ToUtf8(uri);
    local_ = qv::ToUtf8(local);
    literal_ = qv::ToUtf8(std::u16string(literal));
    native_ = true;
}

bool Condition::Evaluate(IXMLDOMNode* node) const {
    bool holds = false;
    if (native_ && flowspec::parsed::ReadTree(node, [&](xmlNodePtr n) {
            for (xmlNodePtr c = n->children; c && !holds; c = c->next) {
                if (!flowspec::parsed::PassesNameTest(c, uri_, local_)) continue;
                xmlChar* text = xmlXPathCastNodeToString(c);
                holds = text && literal_ == reinterpret_cast<const char*>(text);
                xmlFree(text);
            }
        }))
        return holds;
    return EvaluateExpression(node, expression_);
}

}  // namespace WSSXML
