// The rule walk of one evaluation: the solution's applicability checks, its
// rule tree over typed values, each variable expanded from the call's own
// table and read through the data adapter of its source ("DIZORAZU.DA" +
// the source), which the engine object keeps for its life.
#pragma once
#include <map>
#include <string>

#include "Expansion.h"
#include "IDataAdaptor.h"
#include "IDevice.h"
#include "SolutionsManagerLib.h"
#include "com/owners.h"

namespace engine {

// The adapters of one engine object, by source (compared exactly), and the
// last one used. Apartment-bound, like the engine object.
struct AdapterCache {
    std::map<std::u16string, qv::ComPtr<IDataAdaptor>> bySource;
    qv::ComPtr<IDataAdaptor> last;
};

// How deep a rule tree may nest before the walk refuses it.
inline constexpr int kMaxRuleDepth = 256;

// The walk's failure: the rule tree could not be evaluated.
struct EvaluateException {
    std::u16string message;
};

// A device's printer variables: THISPRINTER, THISPRINTERIP and
// THISPRINTERPORT, each where it can be found.
Variables PrinterVariables(IDevice* device);
// The table of one call: the folder variables, the device's printer
// variables (none without a device), the solution's identifiers and NOW.
Variables CallVariables(const Variables& folders, const Variables* printer, ISolution* solution);

// The applicability checks in order: S_OK or the first failing check's code.
HRESULT CheckApplicability(ISolution* solution, IDevice* device, const std::u16string& application);

// The rule's outcome; throws EvaluateException.
bool EvaluateRule(IRuleElement* rule, IDevice* device, const Variables& table, AdapterCache& adapters);

// The system's language as solutions name it ("en"), from the environment.
std::u16string SystemLanguage();

}  // namespace engine
