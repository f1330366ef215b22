// The named event that stops a client application's running fix: the
// engine sets it, and the handlers and the client's own waits look at it.
#pragma once

#include <string>
#include <string_view>

namespace qv::support {

inline std::u16string StopActionEventName(std::u16string_view applicationName) {
    return u"ZephraInfrastructure_StopAction_" + std::u16string(applicationName);
}

}  // namespace qv::support
