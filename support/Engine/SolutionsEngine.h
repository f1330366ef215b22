// The solutions engine's evaluation without COM around it: argument checks,
// the call's variables, the applicability checks, the rule walk under the
// engine mutex, and the inbox and the "prescription" metric. One object
// per engine object; apartment-bound.
#pragma once
#include <functional>
#include <string>

#include "IDevice.h"
#include "RulesEngine.h"
#include "SolutionsManagerLib.h"

namespace engine {

class SolutionsEngine {
public:
    SolutionsEngine();
    ~SolutionsEngine();
    SolutionsEngine(const SolutionsEngine&) = delete;
    SolutionsEngine& operator=(const SolutionsEngine&) = delete;

    // started/ended: the events around the walk (ended on every path once started).
    HRESULT EvaluateSolution(BSTR applicationName, IDevice* device, ISolution* solution, VARIANT_BOOL* result,
                             const std::function<void()>& started = {},
                             const std::function<void(VARIANT_BOOL)>& ended = {});
    // The metric writer both jobs share; S_OK once the manager was asked.
    HRESULT LogSupportMetric(IDevice* device, BSTR applicationName, ISolution* solution, BSTR type, BSTR errorCode,
                             BSTR stepFailure);

    const Variables& folders() const { return folders_; }
    // The engine mutex (null: no locking) and a call's variable table, the
    // device's printer variables computed once for a run of calls on it.
    HANDLE mutex() const { return mutex_; }
    Variables CallTable(IDevice* device, ISolution* solution);

private:
    HANDLE mutex_ = nullptr;
    Variables folders_;
    // The printer variables of the last device, by its ID: computed once
    // for a run of calls on one device.
    std::u16string lastDevice_;
    Variables printer_;
    AdapterCache adapters_;
};

// Checks a device as both jobs do: E_INVALIDARG for an empty ID, model or
// name, or an unknown kind.
HRESULT CheckDevice(IDevice* device);

}  // namespace engine
