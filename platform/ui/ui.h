// Windows, per-thread message queues, timers and window messages between
// processes, on GLib's main loop (qvui.so). A thread's queue is a GLib
// source on the thread's default main context (the process's UI thread: the
// global default context), so GetMessageW keeps every other source of that
// context running while it waits. Window handles are 32-bit values unique
// across the user's session: another process's handle works with
// FindWindowW, IsWindow, GetWindowThreadProcessId, SendMessageW and
// PostMessageW. Only WM_COPYDATA (its bytes copied) and messages whose
// parameters are plain integers cross processes. With a display, the UI
// thread's top-level windows are GTK windows, with menu bars and popups.
// docs/ui-platform.md.
#pragma once
#include <cstdint>
#include <string>
#include "base/types.h"
#include "res/res.h"

struct HWND__;
typedef HWND__* HWND;
struct HHOOK__;
typedef HHOOK__* HHOOK;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HBITMAP;
typedef ULONG_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef ULONG_PTR UINT_PTR;
typedef ULONG_PTR* PDWORD_PTR;
typedef WORD ATOM;
typedef void* PVOID;

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND hwnd, LPARAM lParam);

typedef struct tagPOINT { LONG x; LONG y; } POINT, *LPPOINT;
typedef struct tagRECT { LONG left; LONG top; LONG right; LONG bottom; } RECT, *LPRECT;
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;
typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW;

typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

// ---- messages ---------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_COPYDATA 0x004A
#define WM_CONTEXTMENU 0x007B
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_UNINITMENUPOPUP 0x0125
#define WM_MENUCOMMAND 0x0126
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_USER 0x0400
#define WM_APP 0x8000

#define MAKEWPARAM(lo, hi) ((WPARAM)(((DWORD)(lo) & 0xFFFFu) | (((DWORD)(hi) & 0xFFFFu) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)(((DWORD)(lo) & 0xFFFFu) | (((DWORD)(hi) & 0xFFFFu) << 16)))
#define LOWORD(v) ((WORD)((DWORD_PTR)(v) & 0xFFFFu))
#define HIWORD(v) ((WORD)(((DWORD_PTR)(v) >> 16) & 0xFFFFu))
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))

// WM_ACTIVATE's wParam, WM_SIZE's wParam, WM_SETICON's wParam.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define ICON_SMALL 0
#define ICON_BIG 1

#define ENDSESSION_CLOSEAPP 0x00000001u
#define ENDSESSION_LOGOFF 0x80000000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u
#define SMTO_ERRORONEXIT 0x0020u

// ---- windows ----------------------------------------------------------------
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_POPUPWINDOW 0x80880000L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_NOACTIVATE 0x08000000L
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOOWNERZORDER 0x0200u
#define HWND_TOP ((HWND)(intptr_t)0)
#define HWND_BOTTOM ((HWND)(intptr_t)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)
#define GW_OWNER 4

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_CMONITORS 80
#define SPI_GETWORKAREA 0x0030u

#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x0000u
#define LR_LOADFROMFILE 0x0010u
#define LR_LOADTRANSPARENT 0x0020u
#define LR_DEFAULTSIZE 0x0040u
#define LR_SHARED 0x8000u

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_NUMLOCK 0x90
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5

// ---- menus ------------------------------------------------------------------
#define MF_STRING 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_HILITE 0x0080u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define MF_DEFAULT 0x1000u
#define MFT_STRING 0x0000u
#define MFT_RADIOCHECK 0x0200u
#define MFT_SEPARATOR 0x0800u
#define MFS_ENABLED 0x0000u
#define MFS_UNCHECKED 0x0000u
#define MFS_GRAYED 0x0003u
#define MFS_DISABLED 0x0003u
#define MFS_CHECKED 0x0008u
#define MFS_HILITE 0x0080u
#define MFS_DEFAULT 0x1000u
#define MIIM_STATE 0x0001u
#define MIIM_ID 0x0002u
#define MIIM_SUBMENU 0x0004u
#define MIIM_CHECKMARKS 0x0008u
#define MIIM_TYPE 0x0010u
#define MIIM_DATA 0x0020u
#define MIIM_STRING 0x0040u
#define MIIM_BITMAP 0x0080u
#define MIIM_FTYPE 0x0100u
#define MIM_MAXHEIGHT 0x00000001u
#define MIM_BACKGROUND 0x00000002u
#define MIM_HELPID 0x00000004u
#define MIM_MENUDATA 0x00000008u
#define MIM_STYLE 0x00000010u
#define MIM_APPLYTOSUBMENUS 0x80000000u
#define MNS_NOCHECK 0x80000000u
#define MNS_MODELESS 0x40000000u
#define MNS_DRAGDROP 0x20000000u
#define MNS_AUTODISMISS 0x10000000u
#define MNS_NOTIFYBYPOS 0x08000000u
#define MNS_CHECKORBMP 0x04000000u
#define GMDI_USEDISABLED 0x0001u
#define GMDI_GOINTOPOPUPS 0x0002u
#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_HORIZONTAL 0x0000u
#define TPM_VERTICAL 0x0040u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

typedef struct tagMENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
} MENUITEMINFOW, *LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
typedef struct tagMENUINFO {
    DWORD cbSize;
    DWORD fMask;
    DWORD dwStyle;
    UINT cyMax;
    HBRUSH hbrBack;
    DWORD dwContextHelpID;
    ULONG_PTR dwMenuData;
} MENUINFO, *LPMENUINFO;
typedef const MENUINFO* LPCMENUINFO;
typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;

#define WH_GETMESSAGE 3
#define HC_ACTION 0

// ---- errors (GetLastError) ----------------------------------------------------
#define ERROR_INVALID_MESSAGE 1002L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_INVALID_ICON_HANDLE 1402L
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_TIMEOUT 1460L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

extern "C" {
// Classes belong to the process; names compare without case.
ATOM RegisterClassW(const WNDCLASSW* wc);
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE inst);

// Creates a window owned by the calling thread (WM_NCCREATE, WM_CREATE sent
// before it returns; a FALSE / -1 answer destroys it and gives null).
// parent HWND_MESSAGE makes a message-only window, which FindWindowW and
// EnumWindows skip. A top-level window made on the UI thread of a process
// with a display is a GTK window (parent: its owner, a transient parent);
// every other window is data only (docs/ui-platform.md, "Frames").
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
// Only the owning thread destroys a window (its children first); WM_DESTROY
// and WM_NCDESTROY go to it, its timers end.
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// In-process windows only.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
int GetWindowTextW(HWND hwnd, LPWSTR buf, int cch);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetWindow(HWND hwnd, UINT cmd);  // GW_OWNER only

// ---- frames: geometry, showing, activation (in-process windows) -------------------
// Rectangles are in screen pixels and are the GTK window's (a window
// manager's frame is outside them); the client area lies below the menu
// bar. A change sends WM_MOVE / WM_SIZE at once; one made by the user or the
// window manager sends them when GTK reports it. A GTK window is changed
// only on its own thread (ERROR_WINDOW_OF_OTHER_THREAD).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// A disabled window takes no input; WM_ENABLE tells of a change. The
// answer is whether the window was disabled.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// The process's active window: WM_ACTIVATE (WA_INACTIVE to the old one,
// WA_ACTIVE to the new, lParam the other) on a change, also when the user
// activates a window. GetForegroundWindow is null while another program's
// window is active.
BOOL SetForegroundWindow(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow(void);
HWND GetForegroundWindow(void);
int GetSystemMetrics(int index);
// SPI_GETWORKAREA only (param a RECT*): the primary monitor's work area.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID param, UINT winIni);
BOOL GetCursorPos(LPPOINT point);
// Keys and mouse buttons as GTK last reported them to this process's
// windows: the high bit down, the low bit toggled by each press
// (GetKeyState) or pressed since the last call (GetAsyncKeyState).
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// ---- icons --------------------------------------------------------------------------
// IMAGE_ICON from a file (LR_LOADFROMFILE; .ico, .png and what GdkPixbuf
// reads), at cx x cy or, with 0, the file's own size (LR_DEFAULTSIZE: the
// system's icon size). Without LR_LOADFROMFILE, name MAKEINTRESOURCEW(id)
// is an image resource of module inst (res/res.h), of any of the three
// kinds, made an icon (bitmaps and cursors at their own size by default);
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no image of that id. Handles are 32-bit values; an icon belongs to the
// process until DestroyIcon. WM_SETICON / WM_GETICON (DefWindowProcW) keep
// a window's icons, which stay the caller's.
HICON LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HICON CopyIcon(HICON icon);
// An icon from one image of an icon file (its bitmap header onward, or a
// PNG); version 0x00030000.
HICON CreateIconFromResourceEx(const BYTE* bits, DWORD size, BOOL icon, DWORD version, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);

// ---- menus --------------------------------------------------------------------------
// Menus are data of the process (handles are 32-bit values) until a window
// shows one: SetMenu puts a menu bar on a GTK window, TrackPopupMenuEx
// shows a GTK popup. Choosing an item posts WM_COMMAND (LOWORD(wParam) the
// id) to the window, or WM_MENUCOMMAND (wParam the position, lParam the
// menu) when the item's menu has MNS_NOTIFYBYPOS. Items are found by
// command (in submenus too) or by position.
HMENU CreateMenu(void);
HMENU CreatePopupMenu(void);
// A new popup with the entries of menu resource MAKEINTRESOURCEW(id) of
// module inst (res/res.h), popups as submenus; null with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no menu of that id.
HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name);
HMENU LoadMenuA(HINSTANCE inst, LPCSTR name);
// Destroys the menu and its submenus; a window's menu goes with the window.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
// RemoveMenu keeps a submenu, DeleteMenu destroys it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
// The previous state (MF_CHECKED / MF_GRAYED bits), or (DWORD)-1 for no item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
BOOL SetMenuInfo(HMENU menu, LPCMENUINFO info);
BOOL GetMenuInfo(HMENU menu, LPMENUINFO info);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
// Shows the popup at (x, y) and returns when it closes, serving the
// thread's messages meanwhile (WM_ENTERMENULOOP, WM_INITMENUPOPUP,
// WM_UNINITMENUPOPUP and WM_EXITMENULOOP go to hwnd). TPM_RETURNCMD
// returns the chosen id (0 for none) and posts nothing. Without a display
// (or off the UI thread) it fails with ERROR_NOT_SUPPORTED.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect);
BOOL EndMenu(void);

// Across the session: top-level windows of every process of the user.
// class or title null matches any; both compare without case.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// False for a window destroyed or whose process ended.
BOOL IsWindow(HWND hwnd);
// The owning thread's id (0 for no window); *pid its process.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid);
// True when the window's thread has not looked at its queue for the hung
// threshold (5 s; qv::ui::SetHungThreshold) while not waiting in it.
BOOL IsHungAppWindow(HWND hwnd);

// ---- the queue ------------------------------------------------------------------
// Waits for a message (running the thread's main context meanwhile); 0 for
// WM_QUIT, -1 on a bad window. Sent messages are served inside it.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Posts fail with ERROR_NOT_ENOUGH_QUOTA once 10,000 wait in the queue,
// ERROR_INVALID_WINDOW_HANDLE for no window, ERROR_MESSAGE_SYNC_ONLY for
// WM_COPYDATA and, to another process, a message that carries a pointer.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// A thread waiting for its send's answer serves the sends made to it.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// 0 with ERROR_TIMEOUT when the time passed or (SMTO_ABORTIFHUNG) the
// window's thread is hung; *result gets the answer.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result);
// Window timers (hwnd, id) and thread timers (hwnd null: the id is made);
// WM_TIMER comes only when no other message waits, wParam the id, lParam
// the TIMERPROC, which DispatchMessageW calls in place of the window's.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// WH_GETMESSAGE for the calling thread (threadId 0 or its own id): the hook
// sees each message GetMessageW / PeekMessageW hands out (lParam a MSG* it
// may change, wParam PM_REMOVE or PM_NOREMOVE).
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE mod, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
}

namespace qv::ui {
// How long a thread may leave its queue unlooked-at before its windows are
// hung (default 5000 ms, env QV_UI_HUNG_MS at start); the owning process's
// value counts.
void SetHungThreshold(unsigned ms);
// The number of posted messages a queue holds (10,000).
constexpr unsigned kQueueLimit = 10000;
// Ends the session for this process: WM_QUERYENDSESSION and then
// WM_ENDSESSION to each top-level window on its thread, then WM_QUIT to
// those threads. SIGTERM does the same once a process has a top-level
// window (unless it handles SIGTERM itself). True when every window agreed.
bool EndSession();
}  // namespace qv::ui

// GTK's side, for code that puts widgets into windows (a web view).
typedef struct _GtkWidget GtkWidget;
namespace qv::ui {
// The container filling a GTK window's client area (a GtkEventBox: add one
// child, which gets the whole area), or null for a window without GTK (no
// display, not top-level, not made on the UI thread). It lives as long as
// the window; use it on the window's thread only.
GtkWidget* FrameContainer(HWND hwnd);
// Whether windows made on this thread from now on are GTK windows (the UI
// thread of a process whose display GTK opened; GTK is initialised once,
// on the first call from the UI thread).
bool FramesHaveDisplay();
// The file an icon was loaded from; an icon made from memory is written
// once, as PNG, to a file of the process's own. Empty for no icon.
std::string IconFile(HICON icon);
}  // namespace qv::ui
