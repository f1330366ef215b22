// The services script's text (ServicesScript.js: the window functions of
// the pages the browser control hosts, routed to the control's page
// services, window.external), served under "QVPBrowserControlServices.js"
// and ".htc" with the environment lines the handler adds.
#pragma once
#include <string_view>

namespace browser {
std::string_view ServicesScript();
}  // namespace browser
