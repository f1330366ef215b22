// The description paths the non-intent print handler reads.
#pragma once
#include <string>
#include <string_view>

namespace plainprint {

// The capabilities ticket of the service whose id is workflowId, the id
// quoted as an XPath literal.
std::u16string CapabilitiesPath(std::u16string_view workflowId);

}  // namespace plainprint
