// A browser window's menu bar from a menu document of the task tray's menu
// objects (ZEZOD.TTMMenu): loading or taking the document, publishing the
// window to the menu's scripts as "window", and setting the menu's handle
// as the window's bar.
#pragma once
#include <string>
#include "QVPCtrls.h"
#include "com/com.h"
#include "com/owners.h"
#include "ui/ui.h"

namespace browser {

struct AttachedMenu {
    bool attached = false;
    // Set only when the bar was newly set: the menu object and its window.
    qv::ComPtr<IDispatch> menuObject;
    HWND menuWindow = nullptr;
    // The document loaded from a path, which the window keeps in place of it.
    qv::ComPtr<IDispatch> loaded;
};

// menu: a path (already joined to the base) or a document object; any
// other value attaches nothing.
AttachedMenu AttachMenuBar(HWND hwnd, IBrowserWindow* window, const VARIANT& menu, const std::u16string& path);

}  // namespace browser
