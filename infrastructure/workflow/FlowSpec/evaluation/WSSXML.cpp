#include "WSSXML.h"

#include <string>
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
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

std::u16string FixedNamespaces() {
    const std::u16string host = WFDescription::kSchemaHost;
    const std::u16string dictionaries = host + u"/schemas/imaging/con/dictionaries/1.0/";
    return u"xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:pwg='" + host +
           u"/schemas/imaging/con/pwg/sm/0.95/' xmlns:Features='" + dictionaries + u"' xmlns:xdm='" + host +
           u"/schemas/imaging/con/xdm/1.1/' xmlns:bsi='" + host + u"/schemas/imaging/con/bsi/2003/08/21' xmlns:dd='" +
           dictionaries + u"' xmlns:tt='" + host + u"/schemas/imaging/con/capabilities/1.1/'";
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

}  // namespace WSSXML
