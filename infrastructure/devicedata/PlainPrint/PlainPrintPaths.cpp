#include "PlainPrintPaths.h"

#include "common/XmlText.h"

namespace plainprint {

std::u16string CapabilitiesPath(std::u16string_view workflowId) {
    return u"/WorkflowSynthesizer//Service[@id=" + qv::XPathLiteral(workflowId) +
           u"]/Handlers/Handler/Tickets/Capabilities";
}

}  // namespace plainprint
