// What the icon window accepts as script from other processes: only the
// calls the system's components send, read as data and run as calls.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ScriptHost.h"

namespace tray {

struct IconScriptlet {
    // "<icon id>.Deactivate(<bool>,<bool>)" (a second tray start with "/u").
    bool deactivate = false;
    bool unloadModules = false, force = false;
    // "TTMAlertClient.Deliver(<string>)" (the alert and task receivers),
    // "TTMAlertClient.DeliverXDM(<string>,<string>)" and "...DeliverInternal(...)"
    // (the local alert queue).
    std::u16string object, method;
    std::vector<std::u16string> arguments;
};

// False for every other text.
bool ReadIconScriptlet(std::u16string_view text, std::u16string_view iconId, IconScriptlet& out);

// Calls object.method(arguments...) on the script global object through its
// IDispatch, each argument a string value.
HRESULT CallScriptFunction(IScriptHost* host, const std::u16string& object, const std::u16string& method,
                           const std::vector<std::u16string>& arguments);

}  // namespace tray
