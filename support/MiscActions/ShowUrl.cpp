// Opening a web page for the user: only http and https addresses reach the
// desktop's handler, so a solution cannot open a local file, a script or a
// program registered for a scheme of its own. A named window is one of the
// utility's own browser windows, started through its launcher: no page is
// written for it.
#include <cctype>
#include "ActionHandler.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "desk/shell.h"
#include "proc/child.h"
#include "registry/registry.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {

// The utility's launcher, as the installation registers it; empty without one.
std::string UtilityLauncher() {
    char16_t path[1024] = {};
    DWORD size = sizeof path;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", u"RunPU", RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
        return {};
    return qv::ToUtf8(std::u16string_view(path));
}

}  // namespace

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
    if (target && !SameNoCase(*target, u"defaultBrowser")) {
        // The name becomes the window's id in the launcher's features: a
        // separator in it would set other features.
        for (char16_t c : *target)
            if (!(std::isalnum(c < 0x80 ? static_cast<int>(c) : 0) || c == u'_' || c == u'-' || c == u'.')) return kBadParameter;
        if (target->empty()) return kBadParameter;
        const std::string launcher = UtilityLauncher();
        if (!launcher.empty() &&
            qv::proc::StartDetached({launcher, "--dllname=qvluBrowser", "--entry=QVPBrowserRunDllEntry",
                                     "--params=" + qv::ToUtf8(*url) + " id=" + qv::ToUtf8(*target)}))
            return S_OK;
        // Without the utility's launcher the user's browser opens it.
    }
    qv::desk::OpenUri(qv::ToUtf8(*url));
    return S_OK;
}

}  // namespace qv::support::misc
