// The services script's text, served under "QVPBrowserControlServices.js"
// and ".htc" with the environment lines the handler adds.
#pragma once

namespace browser {
extern const char kServicesScript[];
}  // namespace browser
