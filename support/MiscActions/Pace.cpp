// Pacing a fix for the user: a message of the solution shown by the client
// application that asked for the fix, and a wait that a stop ends within a
// second.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "ActionHandler.h"
#include "AutomatedSupportManagerLib.h"
#include "MiscActions.h"
#include "RegisteredApplications.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

// Well inside the second a stop may take, also on a loaded machine.
constexpr auto kSlice = std::chrono::milliseconds(250);

HRESULT Prompt(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    const auto found = qv::support::RegisteredApplications::Find(call.App());
    if (!found) return kNotRegistered;
    // The client shows the message where its user is (the utility: its tray's
    // own thread) and its answer is the action's.
    qv::ComPtr<IAutomatedSupportClientApplication> client;
    if (FAILED(hr = qv::CreateByProgId(found->progId.c_str(), IID_IAutomatedSupportClientApplication, client.put_void()))) return hr;
    if (!client) return E_NOINTERFACE;
    std::optional<std::u16string> name;
    if (FAILED(hr = h::FirstValue(call.action, u"PromptMessage", name))) return hr;
    if (!name) return S_OK;
    if (name->empty()) return kBadParameter;
    std::u16string text;
    if (FAILED(hr = h::Message(call.solution, *name, text))) return hr;
    return client->prompt(qv::Bstr(text).get());
}

HRESULT Wait(const Call& call) {
    if (call.applicationName && !SysStringLen(call.applicationName)) return E_INVALIDARG;
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    std::optional<std::u16string> value;
    if (FAILED(hr = h::FirstValue(call.action, u"WaitLength", value))) return hr;
    const std::string text = value ? qv::ToUtf8(*value) : std::string();
    errno = 0;
    char* end = nullptr;
    long length = std::strtol(text.c_str(), &end, 10);
    if (errno == ERANGE || length > INT_MAX || length < INT_MIN) length = length < 0 ? INT_MIN : INT_MAX;
    if ((length == 0 && text != "0") || length < 0) return kBadParameter;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(length);
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));
        if (h::CheckAndClearStop(call.App()) == kStopSeen) return kCancelled;
    }
    return S_OK;
}

}  // namespace qv::support::misc
