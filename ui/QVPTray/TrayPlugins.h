// The icon's modules by script and from plug-in archives: the modules
// become the icon's children of type "TaskTrayModule", ordered by priority
// ahead of "rootmenubase".
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "QVPDOMFX.h"
#include "QVPTray.h"
#include "com/object.h"

namespace tray {

// Plug-in archives larger than this are refused unread.
constexpr unsigned long long kMaxPluginArchiveBytes = 16ull << 20;

// The icon's LoadModule: module is a path, an item id or a module object;
// loader an optional loader. own is the icon's own loader, ownResult the
// result of making it (what a string that yields no module answers when
// no loader was given). The module is activated at once, unless waiting
// is given and the script host has not bound its handlers yet (the
// document still loads): then it joins waiting, for the icon's activation.
HRESULT LoadTrayModule(IDOMFXObject* icon, IDOMFXModuleLoader* own, HRESULT ownResult, const VARIANT& module, const VARIANT& loader,
                       std::vector<qv::ComPtr<ITTMModule>>* waiting = nullptr);
// The waiting modules that are still the icon's children, activated; waiting emptied.
void ActivateWaitingModules(IDOMFXObject* icon, std::vector<qv::ComPtr<ITTMModule>>& waiting);
// The icon's DeleteModule: always S_OK.
HRESULT DeleteTrayModule(IDOMFXObject* icon, const VARIANT& module);
// The archives named under the plug-in key and the signed ones in folder,
// their modules loaded into the icon.
void LoadTrayPlugins(IDOMFXObject* icon, IDOMFXModuleLoader* own, const std::u16string& folder);
// Whether text holds a "TaskTrayModule" start tag with an id attribute.
bool IsTrayModuleText(std::u16string_view text);

}  // namespace tray
