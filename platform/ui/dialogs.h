// Dialogs behind one answer provider: MessageBoxW, the open and save-as file
// dialogs and the script console's window. Without a provider set, the UI
// thread of a process with a display shows them with GTK (unless
// QV_DIALOGS=headless); elsewhere they are answered without a desktop (a
// message box its default button, a file dialog cancelled) and logged.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "ui/ui.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_EX_NOPLACESBAR 0x00000001u

typedef struct tagOFNW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;  // pairs of texts, each ended by a null, the list by another
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// The script console's controls.
#define IDC_CONSOLE_LIST 201
#define IDC_CONSOLE_SCRIPTLET 202
#define IDC_CONSOLE_EXECUTE 203
#define IDC_CONSOLE_TARGET 205
#define LB_ADDSTRING 0x0180
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETTEXT 0x0189
#define LB_GETCOUNT 0x018B
#define LB_SETHORIZONTALEXTENT 0x0194
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define BN_CLICKED 0

typedef LONG_PTR (*DLGPROC)(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

extern "C" {
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
// The script console's window ("Script Console", owned by parent) with its
// list (201), target (205) and scriptlet (202) fields and execute button
// (203); proc gets WM_INITDIALOG (lParam param) and the controls'
// WM_COMMAND. Shown and hidden with ShowWindow.
HWND CreateScriptConsoleW(HWND parent, DLGPROC proc, LPARAM param);
HWND GetDlgItem(HWND dlg, int id);
BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int cch);
LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
}

namespace qv::ui {

struct MessageBoxQuery {
    HWND owner;
    std::u16string text, caption;
    UINT type;
};
struct FileQuery {
    bool save;
    HWND owner;
    std::u16string title;
    std::vector<std::pair<std::u16string, std::u16string>> filters;  // (name, pattern)
    DWORD filterIndex;
    std::u16string file, initialDir, defExt;
    DWORD flags, flagsEx;
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // IDOK, IDCANCEL, ... as the user's answer.
    virtual int MessageBox(const MessageBoxQuery& q) = 0;
    // True with the chosen path, false for cancelled.
    virtual bool FileName(const FileQuery& q, std::u16string* chosen) = 0;
    // The console was shown or hidden: a test reads and fills its controls
    // (GetDlgItemTextW, SetDlgItemTextW) and presses its button
    // (SendMessageW WM_COMMAND with IDC_CONSOLE_EXECUTE).
    virtual void Console(HWND console, bool shown) = 0;
};

// The provider every dialog asks from now on (null: GTK or headless); the
// previous one is returned. Not owned.
DialogProvider* SetDialogProvider(DialogProvider* p);
// The answer the default provider gives: the box's default button.
int DefaultButton(UINT type);
// Ends the message boxes the calling thread shows on the display now, as
// Esc would (each answers its close answer; a box without one stays).
void EndMessageBoxes();

}  // namespace qv::ui
