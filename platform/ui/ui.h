// Windows, per-thread message queues, timers and window messages between
// processes, on GLib's main loop (qvui.so). A thread's queue is a GLib
// source on the thread's default main context (the process's UI thread: the
// global default context), so GetMessageW keeps every other source of that
// context running while it waits. Window handles are 32-bit values unique
// across the user's session: another process's handle works with
// FindWindowW, IsWindow, GetWindowThreadProcessId, SendMessageW and
// PostMessageW. Only WM_COPYDATA (its bytes copied) and messages whose
// parameters are plain integers cross processes. docs/ui-platform.md.
#pragma once
#include <cstdint>
#include "base/types.h"

struct HWND__;
typedef HWND__* HWND;
struct HHOOK__;
typedef HHOOK__* HHOOK;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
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

typedef struct tagPOINT { LONG x; LONG y; } POINT;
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
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_COPYDATA 0x004A
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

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
#define WS_VISIBLE 0x10000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_EX_TOOLWINDOW 0x00000080L
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define WH_GETMESSAGE 3
#define HC_ACTION 0

// ---- errors (GetLastError) ----------------------------------------------------
#define ERROR_INVALID_MESSAGE 1002L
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
// EnumWindows skip; no window is ever shown on a screen here.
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
