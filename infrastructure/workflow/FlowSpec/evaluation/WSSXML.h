// Conditions of a workflow description: an XPath 1.0 expression whose value,
// as text, is "true".
#pragma once
#include <string_view>
#include "xml/msxml.h"

namespace WSSXML {

// The expression is evaluated as XPath with the node as context and a fixed
// set of the system's prefixes; it is never pasted into a stylesheet, so it
// reaches XPath's own functions only. True only when its text value is
// exactly "true". CPException with 0xC4020003 for an invalid expression or
// when the evaluator cannot be reached.
bool EvaluateExpression(IXMLDOMNode* node, std::u16string_view expression);

}  // namespace WSSXML
