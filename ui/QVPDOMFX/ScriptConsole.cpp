// The script console: the platform's console window, shown by the host,
// receiving the trace lines while it exists and running scriptlets.
#include <fstream>
#include <iterator>
#include "CScriptHost.h"
#include "common/Component.h"
#include "common/Utf8Streams.h"
#include "ui/dialogs.h"

namespace domfx {
namespace {

constexpr WORD kLoadModule = 32774;
constexpr WORD kHideConsole = 32772;
constexpr WORD kClearConsole = 32775;

LONG_PTR ConsoleProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_CONSOLE_EXECUTE:
        if (HIWORD(wParam) == BN_CLICKED) PostMessageW(GetParent(dlg), WM_USER + 203, 0, 0);
        return TRUE;
    case kLoadModule:
        PostMessageW(GetParent(dlg), WM_APP + 0x406, 0, 0);
        return TRUE;
    case kHideConsole:
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
    case kClearConsole:
        SendDlgItemMessageW(dlg, IDC_CONSOLE_LIST, LB_RESETCONTENT, 0, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

std::u16string FieldText(HWND dlg, int id) {
    std::u16string text(4096, u'\0');
    UINT n = GetDlgItemTextW(dlg, id, text.data(), static_cast<int>(text.size()));
    text.resize(n);
    return text;
}

}  // namespace

HRESULT CScriptHost::ShowConsole(VARIANT_BOOL newVal, VARIANT* ScriptConsoleWnd) {
    if (newVal == VARIANT_FALSE) {
        if (console_ && IsWindow(console_)) ShowWindow(console_, SW_HIDE);
    } else {
        if (!console_ || !IsWindow(console_)) console_ = CreateScriptConsoleW(window_, ConsoleProc, 0);
        if (console_) {
            ShowWindow(console_, SW_SHOW);
            SetConsoleWindow(console_);
        }
    }
    if (ScriptConsoleWnd && !(ScriptConsoleWnd->vt == VT_ERROR && ScriptConsoleWnd->scode == DISP_E_PARAMNOTFOUND)) {
        VariantClear(ScriptConsoleWnd);
        ScriptConsoleWnd->vt = VT_BYREF;
        ScriptConsoleWnd->byref = console_ && IsWindow(console_) ? static_cast<void*>(console_) : nullptr;
    }
    return S_OK;
}

void CScriptHost::RunConsoleScriptlet() {
    if (!parser_ || !console_ || !IsWindow(console_)) return;
    std::u16string scriptlet = FieldText(console_, IDC_CONSOLE_SCRIPTLET);
    std::u16string target = FieldText(console_, IDC_CONSOLE_TARGET);
    if (scriptlet.empty()) return;
    if (target.empty()) {
        LoadText(scriptlet, u"", u"", false, nullptr);
        return;
    }
    HWND to = FindWindowW(target.c_str(), nullptr);
    if (!to) {
        MessageBoxW(console_, u"The scriptlet window target is invalid!!!", u"Script Console", MB_ICONHAND);
        return;
    }
    COPYDATASTRUCT cds{0, static_cast<DWORD>(scriptlet.size() * sizeof(char16_t)), scriptlet.data()};
    SendMessageW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

void CScriptHost::LoadConsoleFile() {
    if (!parser_) return;
    char16_t file[520] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = console_;
    ofn.lpstrFilter = u"JScript Files\0*.js\0Module File\0*.xml\0Module Archive\0*.zip\0All Files\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 520;
    ofn.lpstrTitle = u"Select Script File";
    ofn.Flags = OFN_FILEMUSTEXIST;
    ofn.FlagsEx = OFN_EX_NOPLACESBAR;
    if (!GetOpenFileNameW(&ofn)) return;
    std::ifstream in(qv::ToUtf8(file), std::ios::binary);
    if (!in) return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string ns;
    size_t start = 0;
    if (bytes.compare(0, 3, "//#") == 0) {
        size_t end = bytes.find_first_of("\r\n");
        if (end == std::string::npos) end = bytes.size();
        ns = qv::ToUtf16(std::string_view(bytes).substr(3, end - 3));
        start = end;
    }
    UTF8ToWideDecoderStream decoder;
    decoder.Write(bytes.data() + start, bytes.size() - start);
    decoder.DecodeUTF8();
    LoadText(decoder.Decoded(), u"", ns, true, nullptr);
}

}  // namespace domfx
