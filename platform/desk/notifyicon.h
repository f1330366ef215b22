// Shell_NotifyIconW over the notification-area icon (desk/tray.h): an icon
// per (window, id) whose user actions come to the window as its callback
// message. Version 0 and 3 (NOTIFYICON_VERSION): wParam the id, lParam the
// notification; version 4: wParam the cursor (x, y), lParam the
// notification and, in its high word, the id. A left click gives
// WM_LBUTTONDOWN, WM_LBUTTONUP (and NIN_SELECT from version 3), a second one
// within the double-click time (500 ms) WM_LBUTTONDBLCLK, WM_LBUTTONUP; opening the
// menu WM_RBUTTONDOWN, WM_RBUTTONUP (and WM_CONTEXTMENU from version 3);
// balloons NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT (timed
// out or closed by the user) and NIN_BALLOONHIDE (replaced).
//
// Texts are read from their fixed fields up to the terminator and at most
// one character short of the field (tip 127, balloon title 63, balloon text
// 255), never past it, and a surrogate pair is never cut in two. Calls come
// on the UI thread, as the icon's.
#pragma once
#include <cstddef>
#include <string>
#include "com/guid.h"
#include "ui/ui.h"

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u
#define NIM_SETFOCUS 0x00000003u
#define NIM_SETVERSION 0x00000004u

#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u
#define NIF_STATE 0x00000008u
#define NIF_INFO 0x00000010u
#define NIF_GUID 0x00000020u

#define NIIF_NONE 0x00000000u
#define NIIF_INFO 0x00000001u
#define NIIF_WARNING 0x00000002u
#define NIIF_ERROR 0x00000003u
#define NIIF_USER 0x00000004u
#define NIIF_ICON_MASK 0x0000000Fu
#define NIIF_NOSOUND 0x00000010u

#define NIN_SELECT (WM_USER + 0)
#define NIN_KEYSELECT (WM_USER + 1)
#define NIN_BALLOONSHOW (WM_USER + 2)
#define NIN_BALLOONHIDE (WM_USER + 3)
#define NIN_BALLOONTIMEOUT (WM_USER + 4)
#define NIN_BALLOONUSERCLICK (WM_USER + 5)

#define NOTIFYICON_VERSION 3
#define NOTIFYICON_VERSION_4 4

typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;
// The smallest cbSize taken: the record without its GUID and balloon icon.
#define NOTIFYICONDATAW_V3_SIZE offsetof(NOTIFYICONDATAW, guidItem)

extern "C" {
// NIM_ADD fails for an icon that exists, the others for one that does not;
// NIM_SETVERSION takes uVersion (0, 3 or 4). The icon shows hIcon's file
// (qv::ui::IconFile). A balloon (NIF_INFO with a text) replaces the one
// shown; a non-zero uTimeout is held between 10 and 30 s.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
}

namespace qv::desk {
// The id of the desktop icon behind (hwnd, id): FindRecordedTray finds it.
std::string NotifyIconId(HWND hwnd, UINT id);

// The menu a desktop that draws the icon's menu itself shows on it (a
// StatusNotifierItem host), read from `menu` now (captions without their
// "&" marks and shortcut texts; null: no menu); call again after a change.
// What the user does there comes to the icon's window as from a popup of
// that menu tracked there with MNS_NOTIFYBYPOS: WM_INITMENUPOPUP and
// WM_UNINITMENUPOPUP (wParam the menu or submenu) as the host opens and
// closes it, WM_MENUCOMMAND (wParam the position, lParam the menu) for a
// chosen item. False when the icon does not exist.
bool SetNotifyIconMenu(HWND hwnd, UINT id, HMENU menu);
}  // namespace qv::desk
