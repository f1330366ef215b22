// Running a solution's fix without COM around it: the conditions its action
// attributes set, one handler per action under the engine mutex, the stop
// event, and the code that tells the caller what to do next. Elevation is
// not carried: a list that needs administrator rights runs only in a
// process that has them.
#pragma once
#include <functional>
#include <string>

#include "Expansion.h"
#include "IDevice.h"
#include "SolutionsEngine.h"
#include "SolutionsManagerLib.h"

namespace engine {

// The events of one run, and the engine object's own re-evaluation.
struct ActionRun {
    std::function<void()> started;
    std::function<void(VARIANT_BOOL)> ended;
    std::function<void(IAction*, const std::u16string& status)> actionStarted;
    std::function<void(IAction*, VARIANT_BOOL)> actionEnded;
    std::function<HRESULT(VARIANT_BOOL*)> reevaluate;
};

HRESULT ExecuteActions(SolutionsEngine& engine, BSTR applicationName, IDevice* device, ISolution* solution,
                       VARIANT_BOOL* result, const ActionRun& run);

// The handler name of an action type ("DIZORAZU.AH" + it), null outside the table.
const char16_t* HandlerName(LONG type);
// OnComplete's words as a code: S_OK, 1 (this solution re-evaluated here),
// kDisable, kReevaluateAll, kReevaluateAllDisable, or a failure.
HRESULT OnCompleteCode(IValues* values);
// A failing handler's code as the engine reports it.
HRESULT MapHandlerResult(HRESULT hr);

// The setting that names the address the Internet check asks the network
// about (nothing is sent to it), and its default.
inline constexpr char16_t kProbeSetting[] = u"InternetProbeUrl";
inline constexpr char16_t kDefaultProbe[] = u"https://www.corvanne.com/";
// Whether the probe address is reachable from here, as the system's
// network monitor knows it.
bool InternetReachable();

}  // namespace engine
