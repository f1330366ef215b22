// What every action handler shares: Execute's argument checks, the reading
// of an action's parameters and of the solution's messages, and the two
// tests of the stop event that the session manager sets to cancel a run.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IActionTypeHandler.h"

namespace qv::support::handler {

// A null application name, action or solution is E_POINTER; an empty
// application name E_INVALIDARG.
HRESULT CheckArguments(BSTR applicationName, IAction* action, ISolution* solution);

// A parameter's first value: S_OK with it (empty text included); S_FALSE
// with none when the parameter has no value; kMissingParameter when the
// action has no parameter of that name; another failure as it came.
HRESULT FirstValue(IAction* action, std::u16string_view name, std::optional<std::u16string>& value);
// Every value of the parameter, in order; kMissingParameter as above.
HRESULT AllValues(IAction* action, std::u16string_view name, std::vector<std::u16string>& values);
// A required parameter: kMissingParameter when absent or without a value,
// kBadParameter when its value is empty.
HRESULT Required(IAction* action, std::u16string_view name, std::u16string& value);

// The text of the solution's message of that name: kNoMessage when the
// solution has none, kEmptyMessage when its text is empty.
HRESULT Message(ISolution* solution, std::u16string_view name, std::u16string& text);

// "ZephraInfrastructure_StopAction_" + the application's name.
std::u16string StopEventName(std::u16string_view applicationName);
// Opens the event (a missing one is no stop): set, it is reset and the
// answer is kStopSeen; else S_OK.
HRESULT CheckAndClearStop(std::u16string_view applicationName);
// The same without resetting: E_ABORT when set.
HRESULT PeekStop(std::u16string_view applicationName);

}  // namespace qv::support::handler
