// The icon's modules by script and from plug-in archives: the modules
// become the icon's children of type "TaskTrayModule", ordered by priority
// ahead of "rootmenubase".
#pragma once
#include <string>
#include <string_view>

#include "QVPDOMFX.h"

namespace tray {

// Plug-in archives larger than this are refused unread.
constexpr unsigned long long kMaxPluginArchiveBytes = 16ull << 20;

// The icon's LoadModule: module is a path, an item id or a module object;
// loader an optional loader. own is the icon's own loader, ownResult the
// result of making it (what a string that yields no module answers when
// no loader was given).
HRESULT LoadTrayModule(IDOMFXObject* icon, IDOMFXModuleLoader* own, HRESULT ownResult, const VARIANT& module, const VARIANT& loader);
// The icon's DeleteModule: always S_OK.
HRESULT DeleteTrayModule(IDOMFXObject* icon, const VARIANT& module);
// The archives named under the plug-in key and the signed ones in folder,
// their modules loaded into the icon.
void LoadTrayPlugins(IDOMFXObject* icon, IDOMFXModuleLoader* own, const std::u16string& folder);
// Whether text holds a "TaskTrayModule" start tag with an id attribute.
bool IsTrayModuleText(std::u16string_view text);

}  // namespace tray
