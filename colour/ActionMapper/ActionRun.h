// One action run: its calls of the ticket object in order, each with the
// context as its only argument, inputs copied in before and outputs taken
// from the result after.
#pragma once
#include "ActionMap.h"
#include "ICCParameters.h"

namespace actionmapper {

// Runs action's calls; the code ExecuteAction answers before it hands out
// the context: S_OK when every call ran (a call that failed ends the run
// with "outcome" "ERROR" in the context and S_OK), the container's or the
// dispatch's failure otherwise, E_FAIL for an action without calls or a
// result that is not XML where outputs are declared. Never throws.
HRESULT RunAction(const Action& action, IDispatch* ticket, IICCParametersContainer* context);

}  // namespace actionmapper
