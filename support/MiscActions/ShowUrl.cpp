// Opening a web page for the user: only http and https addresses reach the
// desktop's handler, so a solution cannot open a local file, a script or a
// program registered for a scheme of its own.
#include "ActionHandler.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "desk/shell.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

HRESULT ShowUrl(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    std::optional<std::u16string> url;
    if (FAILED(hr = h::FirstValue(call.action, u"URL", url))) return hr;
    if (!url) return kMissingParameter;
    WebAddress address;
    if (!SplitWebAddress(*url, address)) return kBadParameter;
    if (!qv::desk::NetworkAvailable()) return kNoInternet;
    std::optional<std::u16string> target;
    if (FAILED(hr = h::FirstValue(call.action, u"Target", target)) && hr != kMissingParameter) return hr;
    // A named window is the page's own business: the address opens in the
    // user's browser either way, and what the browser does is not ours to see.
    qv::desk::OpenUri(qv::ToUtf8(*url));
    return S_OK;
}

}  // namespace qv::support::misc
