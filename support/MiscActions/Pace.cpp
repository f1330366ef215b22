// Pacing a fix for the user: a message of the solution shown in the
// platform's dialog, and a wait that a stop ends within a second.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "ActionHandler.h"
#include "MiscActions.h"
#include "RegisteredApplications.h"
#include "base/strconv.h"
#include "ui/dialogs.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

// Well inside the second a stop may take, also on a loaded machine.
constexpr auto kSlice = std::chrono::milliseconds(250);

HRESULT Prompt(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    if (!qv::support::RegisteredApplications::Find(call.App())) return kNotRegistered;
    std::optional<std::u16string> name;
    if (FAILED(hr = h::FirstValue(call.action, u"PromptMessage", name))) return hr;
    if (!name) return S_OK;
    if (name->empty()) return kBadParameter;
    std::u16string text;
    if (FAILED(hr = h::Message(call.solution, *name, text))) return hr;
    const std::u16string caption = call.App();
    const int answer = MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                                   reinterpret_cast<LPCWSTR>(caption.c_str()), MB_OKCANCEL | MB_ICONINFORMATION);
    // The user declining the step ends the fix as a cancellation would.
    return answer == IDOK ? S_OK : kCancelled;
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
