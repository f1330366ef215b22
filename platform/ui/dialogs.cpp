// Message boxes, file dialogs and the script console, answered by the
// dialog provider.
#include "ui/dialogs.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "base/strconv.h"
#include "ui/dialogs-private.h"
#include "ui/ui-private.h"

namespace qv::ui {
namespace {

// Answers without a desktop, and says so in the log.
class Headless final : public DialogProvider {
public:
    int MessageBox(const MessageBoxQuery& q) override {
        int b = DefaultButton(q.type);
        g_message("qvui: message box \"%s\": \"%s\" answered %d (no desktop)", qv::ToUtf8(q.caption).c_str(),
                  qv::ToUtf8(q.text).c_str(), b);
        return b;
    }
    bool FileName(const FileQuery& q, std::u16string*) override {
        g_message("qvui: file dialog \"%s\" cancelled (no desktop)", qv::ToUtf8(q.title).c_str());
        return false;
    }
    void Console(HWND, bool) override {}
};

Headless gHeadless;
std::atomic<DialogProvider*> gProvider{nullptr};
// A provider set, else the display's (unless QV_DIALOGS=headless), else the
// headless one. Read at each dialog, as a test may switch in between.
DialogProvider& Provider() {
    if (DialogProvider* p = gProvider.load()) return *p;
    const char* v = getenv("QV_DIALOGS");
    if (v && !strcmp(v, "headless")) return gHeadless;
    DialogProvider* shown = detail::DisplayDialogs();
    return shown ? *shown : gHeadless;
}

BOOL AskFileName(LPOPENFILENAMEW ofn, bool save) {
    if (!ofn || ofn->lStructSize != sizeof *ofn || !ofn->lpstrFile || !ofn->nMaxFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileQuery q{save, ofn->hwndOwner, ofn->lpstrTitle ? ofn->lpstrTitle : u"", {}, ofn->nFilterIndex,
                ofn->lpstrFile, ofn->lpstrInitialDir ? ofn->lpstrInitialDir : u"",
                ofn->lpstrDefExt ? ofn->lpstrDefExt : u"", ofn->Flags, ofn->FlagsEx};
    for (const char16_t* p = ofn->lpstrFilter; p && *p;) {
        std::u16string name = p;
        p += name.size() + 1;
        std::u16string pattern = p;
        p += pattern.size() + (*p ? 1 : 0);
        q.filters.emplace_back(name, pattern);
    }
    std::u16string chosen;
    if (!Provider().FileName(q, &chosen)) return FALSE;
    size_t slash = chosen.find_last_of(u"/\\");
    size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = chosen.find(u'.', nameAt);
    if (dot == std::u16string::npos && !q.defExt.empty()) {
        dot = chosen.size();
        chosen += u"." + q.defExt;
    }
    if (chosen.size() + 1 > ofn->nMaxFile) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    chosen.copy(ofn->lpstrFile, chosen.size());
    ofn->lpstrFile[chosen.size()] = 0;
    ofn->nFileOffset = static_cast<WORD>(nameAt);
    ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos ? 0 : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
        std::u16string title = chosen.substr(nameAt).substr(0, ofn->nMaxFileTitle - 1);
        title.copy(ofn->lpstrFileTitle, title.size());
        ofn->lpstrFileTitle[title.size()] = 0;
    }
    return TRUE;
}

// ---- the console's window and controls ----------------------------------------
struct ListState {
    std::vector<std::u16string> lines;
    int selected = -1;
    int extent = 0;
};

LRESULT ListAnswer(ListState* s, HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ListState));
        return TRUE;
    case WM_NCDESTROY:
        delete s;
        return 0;
    case LB_ADDSTRING:
        s->lines.push_back(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        return static_cast<LRESULT>(s->lines.size() - 1);
    case LB_RESETCONTENT:
        s->lines.clear();
        s->selected = -1;
        return 0;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(s->lines.size());
    case LB_SETCURSEL:
        if (static_cast<int>(wParam) >= static_cast<int>(s->lines.size())) return LB_ERR;
        s->selected = static_cast<int>(wParam);
        return s->selected;
    case LB_SETHORIZONTALEXTENT:
        s->extent = static_cast<int>(wParam);
        return 0;
    case LB_GETTEXT: {
        if (wParam >= s->lines.size()) return LB_ERR;
        const auto& t = s->lines[wParam];
        if (auto* buf = reinterpret_cast<LPWSTR>(lParam)) {
            t.copy(buf, t.size());
            buf[t.size()] = 0;
        }
        return static_cast<LRESULT>(t.size());
    }
    default:
        return DefWindowProcW(h, msg, wParam, lParam);
    }
}

LRESULT ListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<ListState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    LRESULT r = ListAnswer(s, h, msg, wParam, lParam);
    if (msg == LB_ADDSTRING || msg == LB_RESETCONTENT || (msg == LB_SETCURSEL && r != LB_ERR))
        detail::ConsoleListChanged(h, s->lines, s->selected);
    return r;
}

LRESULT ControlProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
    if (msg == WM_SETTEXT) detail::ConsoleTextChanged(h);
    return r;
}

LRESULT ConsoleProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_SHOWWINDOW) Provider().Console(h, wParam != 0);
    if (proc && msg != WM_NCCREATE && msg != WM_CREATE && proc(h, msg, wParam, lParam)) return TRUE;
    if (msg == WM_CLOSE) return 0;  // no close box: hidden through its menu
    return DefWindowProcW(h, msg, wParam, lParam);
}

void RegisterConsoleClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ConsoleProc;
        wc.lpszClassName = u"QVScriptConsole";
        RegisterClassW(&wc);
        wc.lpfnWndProc = ListProc;
        wc.lpszClassName = u"QVConsoleList";
        RegisterClassW(&wc);
        wc.lpfnWndProc = ControlProc;
        wc.lpszClassName = u"QVConsoleControl";
        RegisterClassW(&wc);
    });
}

}  // namespace

DialogProvider* SetDialogProvider(DialogProvider* p) { return gProvider.exchange(p); }

void EndMessageBoxes() { detail::EndShownBoxes(); }

int DefaultButton(UINT type) {
    static const int kButtons[][3] = {{IDOK, 0, 0},          {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
                                      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},    {IDRETRY, IDCANCEL, 0}};
    unsigned set = type & 0xF;
    unsigned def = (type >> 8) & 0xF;
    if (set >= 6) set = 0;
    if (def > 2 || !kButtons[set][def]) def = 0;
    return kButtons[set][def];
}

}  // namespace qv::ui

using namespace qv::ui;

extern "C" {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return Provider().MessageBox({owner, text ? text : u"", caption ? caption : u"Error", type});
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return AskFileName(ofn, true); }
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return AskFileName(ofn, false); }

HWND CreateScriptConsoleW(HWND parent, DLGPROC proc, LPARAM param) {
    RegisterConsoleClasses();
    HWND dlg = CreateWindowExW(WS_EX_TOOLWINDOW, u"QVScriptConsole", u"Script Console", WS_POPUP | WS_CAPTION, 0, 0,
                               295, 296, parent, nullptr, nullptr, nullptr);
    if (!dlg) return nullptr;
    struct Control {
        const char16_t* cls;
        int id;
        const char16_t* text;
    };
    static const Control kControls[] = {{u"QVConsoleList", IDC_CONSOLE_LIST, u""},
                                        {u"QVConsoleControl", IDC_CONSOLE_TARGET, u""},
                                        {u"QVConsoleControl", IDC_CONSOLE_SCRIPTLET, u""},
                                        {u"QVConsoleControl", IDC_CONSOLE_EXECUTE, u"execute scriptlet"}};
    for (const Control& c : kControls) {
        if (!CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dlg,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr)) {
            DestroyWindow(dlg);
            return nullptr;
        }
    }
    SetWindowLongPtrW(dlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(proc));
    if (proc) proc(dlg, WM_INITDIALOG, 0, param);
    return dlg;
}

HWND GetDlgItem(HWND dlg, int id) {
    for (auto& w : qv::ui::detail::LocalWindows())
        if (w->parent == dlg && w->id == id) return w->handle();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int cch) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        if (buf && cch > 0) buf[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buf, cch));
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

}  // extern "C"
