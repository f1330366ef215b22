#include "Shell.h"

#include <vector>

#include "Product.h"
#include "base/strconv.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "ui/ui.h"

namespace utils::shell {
namespace {

struct Root {
    const char16_t* name;
    HKEY key;
};
const Root kRoots[] = {{u"HKEY_CURRENT_USER", HKEY_CURRENT_USER}, {u"HKCU", HKEY_CURRENT_USER},
                       {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
                       {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {u"HKCR", HKEY_CLASSES_ROOT},
                       {u"HKEY_USERS", HKEY_USERS}, {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};

// The root (compared with case, as a prefix) and the rest after the first
// backslash; false without either.
bool SplitRoot(std::u16string_view path, HKEY* root, std::u16string* rest) {
    for (const Root& r : kRoots) {
        std::u16string_view name(r.name);
        if (path.substr(0, name.size()) != name) continue;
        size_t slash = path.find(u'\\');
        if (slash == std::u16string_view::npos) return false;
        *root = r.key;
        *rest = std::u16string(path.substr(slash + 1));
        return true;
    }
    return false;
}

// Key path and last part; false when the rest holds no backslash after its first character.
bool SplitLast(const std::u16string& rest, std::u16string* key, std::u16string* last) {
    size_t slash = rest.rfind(u'\\');
    if (slash == std::u16string::npos || slash == 0) return false;
    *key = rest.substr(0, slash);
    *last = rest.substr(slash + 1);
    return true;
}

std::u16string_view Text(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

ULONG Low32(const VARIANT& v) {
    switch (v.vt) {
    case VT_BSTR: return 0;
    case VT_I1: return static_cast<ULONG>(static_cast<LONG>(v.cVal));
    case VT_I2: return static_cast<ULONG>(static_cast<LONG>(v.iVal));
    case VT_BOOL: return static_cast<ULONG>(static_cast<LONG>(v.boolVal));
    case VT_R8: return static_cast<ULONG>(static_cast<LONG>(v.dblVal));
    case VT_R4: return static_cast<ULONG>(static_cast<LONG>(v.fltVal));
    default: return v.ulVal;
    }
}

HRESULT Start(const std::string& program, const std::vector<std::u16string>& args, std::u16string_view dir) {
    std::u16string line = qv::proc::QuoteArgument(qv::ToUtf16(program));
    for (const auto& a : args) line += u" " + qv::proc::QuoteArgument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::u16string app = qv::ToUtf16(program), wdir(dir);
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        wdir.empty() ? nullptr : wdir.c_str(), &si, &pi))
        return E_FAIL;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return S_OK;
}

// The window's process is this one or one of the product's own.
bool OwnWindow(HWND w) {
    DWORD pid = 0;
    return w && GetWindowThreadProcessId(w, &pid) != 0 && IsProductProcess(static_cast<int>(pid));
}

}  // namespace

HRESULT Run(std::u16string_view commandLine) {
    std::vector<std::u16string> words = qv::proc::SplitCommandLine(std::u16string(commandLine));
    if (words.empty()) return E_FAIL;
    std::string program = AllowedProgram(words[0]);
    if (program.empty()) return E_FAIL;
    return Start(program, std::vector<std::u16string>(words.begin() + 1, words.end()), u"");
}

HRESULT Execute(std::u16string_view action, std::u16string_view target, std::u16string_view params, std::u16string_view dir) {
    if (!action.empty() && !qv::EqualsNoCaseAscii(action, u"open")) return E_FAIL;
    std::string program = AllowedProgram(target);
    if (program.empty()) return E_FAIL;
    std::vector<std::u16string> args;
    if (!params.empty()) args = qv::proc::SplitCommandLine(u"x " + std::u16string(params));
    if (!args.empty()) args.erase(args.begin());
    return Start(program, args, dir);
}

HRESULT RegRead(std::u16string_view path, VARIANT* result) {
    VariantInit(result);
    HKEY root;
    std::u16string rest, key, name;
    if (!SplitRoot(path, &root, &rest) || !SplitLast(rest, &key, &name)) return E_FAIL;
    Key k;
    DWORD type = 0, size = 0;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS ||
        RegQueryValueExW(k.h, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return E_FAIL;
    if (type == REG_DWORD) {
        DWORD v = 0, n = sizeof v;
        if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &n) != ERROR_SUCCESS) return E_FAIL;
        result->vt = VT_UI4;
        result->ulVal = v;
        return S_OK;
    }
    std::vector<BYTE> data(size + 4, 0);
    DWORD n = size;
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, data.data(), &n) != ERROR_SUCCESS) return E_FAIL;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const char16_t* text = reinterpret_cast<const char16_t*>(data.data());
        size_t len = 0;
        while (len < n / 2 && text[len]) ++len;
        result->bstrVal = SysAllocStringLen(text, static_cast<UINT>(len));
    } else {
        result->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(data.data()), n);
    }
    if (!result->bstrVal) return E_FAIL;
    result->vt = VT_BSTR;
    return S_OK;
}

HRESULT RegWrite(std::u16string_view path, const VARIANT& value, std::u16string_view type) {
    HKEY root;
    std::u16string rest, key, name;
    if (!SplitRoot(path, &root, &rest) || rest.empty()) return E_FAIL;
    bool keys = rest.back() == u'\\';
    if (keys) {
        rest.pop_back();
        key = rest;
    } else if (!SplitLast(rest, &key, &name)) {
        key = rest;
    }
    if (key.empty() || !InProductKeys(root, key)) return E_FAIL;
    const std::u16string_view valueName(name);
    if (GuardedSetting(key, keys ? nullptr : &valueName, false)) return E_ACCESSDENIED;
    Key k;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k.h, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    if (keys) {
        if (value.vt != VT_BSTR) return E_FAIL;
        std::u16string sub(Text(value.bstrVal));
        if (!InProductKeys(root, key + u"\\" + sub)) return E_FAIL;
        if (GuardedSetting(key + u"\\" + sub, nullptr, false)) return E_ACCESSDENIED;
        Key s;
        return RegCreateKeyExW(k.h, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &s.h, nullptr) == ERROR_SUCCESS
                   ? S_OK
                   : E_FAIL;
    }
    if (name.empty()) return E_FAIL;
    LONG rc;
    if (value.vt == VT_BSTR) {
        DWORD t = type == u"REG_EXPAND_SZ" ? REG_EXPAND_SZ : type == u"REG_BINARY" ? REG_BINARY : REG_SZ;
        DWORD bytes = SysStringByteLen(value.bstrVal) + (t == REG_BINARY ? 0 : 2);
        static const char16_t kEmpty[1] = {0};
        const BYTE* data = reinterpret_cast<const BYTE*>(value.bstrVal ? value.bstrVal : kEmpty);
        rc = RegSetValueExW(k.h, name == u"@" ? u"" : name.c_str(), 0, t, data, bytes);
    } else {
        DWORD t = type == u"REG_BINARY" ? REG_BINARY : REG_DWORD;
        ULONG v = Low32(value);
        rc = RegSetValueExW(k.h, name.c_str(), 0, t, reinterpret_cast<const BYTE*>(&v), 4);
    }
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT RegDelete(std::u16string_view path) {
    HKEY root;
    std::u16string rest, key, name;
    if (!SplitRoot(path, &root, &rest) || !SplitLast(rest, &key, &name)) return E_FAIL;
    if (name.empty()) {
        std::u16string parent, sub;
        if (!SplitLast(key, &parent, &sub) || !InProductKeys(root, parent) || !InProductKeys(root, key) || key.size() <= 0) return E_FAIL;
        // The product's key itself stays.
        if (qv::EqualsNoCaseAscii(key, kProductKey)) return E_FAIL;
        if (GuardedSetting(key, nullptr, true)) return E_ACCESSDENIED;
        Key k;
        if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_WRITE | KEY_READ, &k.h) != ERROR_SUCCESS) return E_FAIL;
        return RegDeleteKeyW(k.h, sub.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
    }
    if (!InProductKeys(root, key)) return E_FAIL;
    const std::u16string_view valueName(name);
    if (GuardedSetting(key, &valueName, false)) return E_ACCESSDENIED;
    Key k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_WRITE, &k.h) != ERROR_SUCCESS) return E_FAIL;
    return RegDeleteValueW(k.h, name == u"@" ? u"" : name.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT FindWindow(std::u16string_view cls, std::u16string_view name, ULONG* hwnd) {
    std::u16string c(cls), n(name);
    HWND w = FindWindowW(c.empty() ? nullptr : c.c_str(), n.empty() ? nullptr : n.c_str());
    *hwnd = static_cast<ULONG>(reinterpret_cast<uintptr_t>(w));
    return w ? S_OK : S_FALSE;
}

HRESULT PostMessage(const VARIANT& window, ULONG msg, const VARIANT& wParam, const VARIANT& lParam) {
    std::vector<HWND> targets;
    if (window.vt == VT_BSTR) {
        std::u16string cls(Text(window.bstrVal));
        // The platform finds one window by class (without case): the first.
        if (HWND w = cls.empty() ? nullptr : FindWindowW(cls.c_str(), nullptr)) targets.push_back(w);
    } else {
        targets.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(Low32(window))));
    }
    for (HWND w : targets) {
        if (!OwnWindow(w)) continue;
        if (msg == WM_COPYDATA && lParam.vt == VT_BSTR) {
            COPYDATASTRUCT cds{0, SysStringByteLen(lParam.bstrVal), lParam.bstrVal};
            SendMessageW(w, WM_COPYDATA, Low32(wParam), reinterpret_cast<LPARAM>(&cds));
        } else {
            PostMessageW(w, msg, Low32(wParam), static_cast<LPARAM>(static_cast<LONG>(Low32(lParam))));
        }
    }
    return S_OK;
}

}  // namespace utils::shell
