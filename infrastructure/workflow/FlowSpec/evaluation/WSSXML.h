// Conditions of a workflow description: an XPath 1.0 expression whose value,
// as text, is "true".
#pragma once
#include <string>
#include <string_view>
#include "xml/msxml.h"

namespace WSSXML {

// The expression is evaluated as XPath with the node as context and a fixed
// set of the system's prefixes; it is never pasted into a stylesheet, so it
// reaches XPath's own functions only. True only when its text value is
// exactly "true". CPException with 0xC4020003 for an invalid expression or
// when the evaluator cannot be reached.
bool EvaluateExpression(IXMLDOMNode* node, std::u16string_view expression);

// An expression read once for the many elements that carry it. The common
// "name = 'text'" (a child element's name, with one of the fixed prefixes
// or none) is decided on the parsed tree as XPath decides it: true when
// any such child's text is the literal. Any other form, and a node that
// does not hand its tree out, go to EvaluateExpression.
class Condition {
public:
    explicit Condition(std::u16string_view expression);
    bool Evaluate(IXMLDOMNode* node) const;
    // Whether the expression is of the common form, and its parts: the
    // child's namespace URI (empty: none) and local name, and the literal.
    bool native() const { return native_; }
    const std::string& uri() const { return uri_; }
    const std::string& local() const { return local_; }
    const std::string& literal() const { return literal_; }

private:
    std::u16string expression_;
    bool native_ = false;
    std::string uri_, local_, literal_;
};

}  // namespace WSSXML
