// Creation by ProgID with the self-registration retry and the out-of-process
// switch, and registration of a module.
#include "common/PlatformServices.h"

#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/stamp.h"

namespace {

const char kForceKey[] = "SOFTWARE\\Corvanne\\Tessaly\\ForceToOutOfProc";

DWORD DefaultContext() {
    if (qvCommonBuild == QV_BUILD_COLOUR)
        return CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    return CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
}

// A string value named after the ProgID under the forcing key (a value of
// another type does not count).
bool ListedAsForced(HKEY key, const char* progId) {
    BYTE buf[260];
    DWORD type = 0, cb = sizeof buf;
    if (RegQueryValueExA(key, progId, nullptr, &type, buf, &cb) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    return cb >= 1 && cb <= sizeof buf && buf[cb - 1] == 0;
}

struct Forcing {
    bool keyFound = false;
    bool listed = false;
};

Forcing ReadForcing(const char* progId) {
    Forcing f;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kForceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return f;
    f.keyFound = true;
    f.listed = ListedAsForced(key, progId);
    RegCloseKey(key);
    return f;
}

// What the registry said of a ProgID (its class, the forcing decision),
// kept per thread while the registry's stamp stays the same.
struct Resolved {
    CLSID clsid;
    Forcing forcing;
};

thread_local qv::reg::StampedAnswers<Resolved> t_resolved;

std::u16string Lower(std::u16string s) {
    for (auto& c : s) if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool EndsWith(const std::u16string& s, const char16_t* tail) {
    std::u16string t(tail);
    return s.size() >= t.size() && Lower(s.substr(s.size() - t.size())) == t;
}

// An executable file whose name has no ending.
bool IsBareProgram(const std::u16string& path) {
    size_t slash = path.find_last_of(u"/\\");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (name.find(u'.') != std::u16string::npos) return false;
    std::string native = qv::fs::NativePath(path);
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

}  // namespace

namespace PlatformServices {

HRESULT CreateInstance(LPCOLESTR progId, LPCOLESTR modulePath, REFIID iid, void** ppv) {
    QV_LOG(8, "PlatformServices::CreateInstance() Entering");
    QV_LOG(9, "CI 1");
    QV_LOG(9, "CI 2");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    QV_LOG(9, "CI 3");
    if (!progId) {
        QV_LOG(1, "PlatformServices::CreateInstance() unable to resolve CLSID");
        QV_LOG(1, "PlatformServices::CreateInstance() returning FAIL.");
        return E_INVALIDARG;
    }
    qv::reg::StampedAnswers<Resolved>::Lookup lookup;
    Resolved resolved{};
    const Resolved* kept = t_resolved.Find(progId, &lookup);
    if (kept) resolved = *kept;
    const bool known = kept != nullptr;
    CLSID clsid = resolved.clsid;
    HRESULT hr = known ? S_OK : CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr) && modulePath) {
        QV_LOG(2, "PlatformServices::CreateInstance() CLSIDFromProgID failed, retrying...");
        RegisterComponent(modulePath, true);
        hr = CLSIDFromProgID(progId, &clsid);
        QV_LOG(9, "CI 4 ret: -- %08lx\n", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    }
    if (FAILED(hr)) {
        QV_LOG(1, "PlatformServices::CreateInstance() unable to resolve CLSID");
        QV_LOG(1, "PlatformServices::CreateInstance() returning FAIL.");
        return hr;
    }
    QV_LOG(8, "PlatformServices::CreateInstance() CLSIDFromProgID succeeded");
    hr = E_FAIL;
    try {
        Forcing forcing = resolved.forcing;
        if (!known) {
            CPWStringBuffer temp(progId);
            forcing = ReadForcing(temp.GetMultiByteString(""));
            t_resolved.Keep(progId, lookup, {clsid, forcing});
        }
        QV_LOG(8, "PlatformServices::CreateInstance() just created temp");
        DWORD ctx = DefaultContext();
        if (forcing.keyFound) {
            QV_LOG(8, "PlatformServices::CreateInstance() found forcekey");
            if (forcing.listed) {
                QV_LOG(8, "PlatformServices::CreateInstance() found string value in forcekey");
                ctx = CLSCTX_LOCAL_SERVER;
            } else {
                QV_LOG(8, "PlatformServices::CreateInstance() string value in forcekey not found");
            }
        } else {
            QV_LOG(8, "PlatformServices::CreateInstance() could not find forcekey");
        }
        hr = CoCreateInstance(clsid, nullptr, ctx, iid, ppv);
    } catch (...) {
        QV_LOG(9, "CI 5");
        *ppv = nullptr;
        if (SUCCEEDED(hr)) hr = E_FAIL;
        QV_LOG(1, "PlatformServices::CreateInstance() caught exception.");
    }
    if (FAILED(hr)) {
        *ppv = nullptr;
        QV_LOG(1, "PlatformServices::CreateInstance() returning FAIL.");
    } else {
        QV_LOG(8, "PlatformServices::CreateInstance() returning SUCCESS.");
    }
    return hr;
}

HRESULT RegisterComponent(LPCOLESTR modulePath, bool doRegister) {
    QV_LOG(3, "CPComPtr<>::RegisterComponent | %S | %s", modulePath ? modulePath : u"", doRegister ? "Register" : "UnRegister");
    HRESULT hr = E_FAIL;
    if (!modulePath || !*modulePath) return E_FAIL;
    CPHeapWStringBuffer path(modulePath);
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(path.GetMultiByteString(""), &fd);
        if (!h || h == INVALID_HANDLE_VALUE) return E_FAIL;
        FindClose(h);
    }
    // The path keeps its case: the file system here does not ignore it.
    std::u16string p = path.str();
    if (EndsWith(p, u".dll") || EndsWith(p, u".so")) {
        HMODULE lib = LoadLibraryExW(p.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!lib) {
            QV_LOG(1, "CPComPtr<>::RegisterComponent | LoadLibrary Failed!!!");
            return E_FAIL;
        }
        FARPROC fn = GetProcAddress(lib, doRegister ? "DllRegisterServer" : "DllUnregisterServer");
        if (!fn) {
            QV_LOG(1, "CPComPtr<>::RegisterComponent | GetProcAddress Failed!!!");
        } else {
            try {
                hr = reinterpret_cast<PFN_DllRegisterServer>(fn)();
                if (FAILED(hr)) QV_LOG(2, "CPComPtr<>::RegisterComponent | COM Registration Failed!!! | module=%S", p.c_str());
            } catch (...) {
                QV_LOG(1, "CPComPtr<>::RegisterComponent | DLL COM Registration Threw an Exception!!! | module=%S", p.c_str());
                hr = E_FAIL;
            }
        }
        FreeLibrary(lib);
        return hr;
    }
    if (EndsWith(p, u".exe") || IsBareProgram(p)) {
        std::u16string cmd = u"\"" + p + u"\" " + (doRegister ? u"/regserver" : u"/unregserver");
        STARTUPINFOW si;
        std::memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION pi;
        std::memset(&pi, 0, sizeof pi);
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
            return E_FAIL;
        if (pi.hThread) CloseHandle(pi.hThread);
        DWORD elapsed = 0;
        bool hung = false;
        for (;;) {
            DWORD r = WaitForSingleObject(pi.hProcess, 500);
            if (r != WAIT_TIMEOUT) break;
            elapsed += 500;
            if (elapsed > 3000) { hung = true; break; }
        }
        if (hung) {
            QV_LOG(2, "CPComPtr<>::RegisterComponent | COM Registration Hung!!! | module=%S", p.c_str());
            hr = E_FAIL;
        } else {
            DWORD code = 1;
            if (!GetExitCodeProcess(pi.hProcess, &code)) code = 1;
            if (code == 0) hr = S_OK;
            else {
                QV_LOG(2, "CPComPtr<>::RegisterComponent | COM Registration - exited with a failure code!!! | module=%S | %d", p.c_str(), static_cast<int>(code));
                hr = E_FAIL;
            }
        }
        CloseHandle(pi.hProcess);
        return hr;
    }
    return S_OK;
}

}  // namespace PlatformServices

std::u16string PlatformServices::OutOfProcClassScript(REFGUID appId, std::u16string_view libraryFile,
                                                      std::u16string_view progId) {
    OLECHAR buf[40];
    StringFromGUID2(appId, buf, 40);
    const std::u16string app = buf, lib(libraryFile), prog(progId);
    return u"HKCR\n{\n"
           u"  NoRemove AppID\n  {\n"
           u"    ForceRemove '" + lib + u"'\n    {\n      val AppID = s '" + app + u"'\n    }\n  }\n"
           u"  NoRemove CLSID\n  {\n"
           u"    '%CLSID:" + prog + u"%'\n    {\n      val AppID = s '" + app + u"'\n    }\n  }\n"
           u"}\n"
           u"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove Corvanne\n    {\n      NoRemove Tessaly\n      {\n"
           u"        NoRemove ForceToOutOfProc\n        {\n"
           u"          val '" + prog + u"' = s ''\n"
           u"          val '" + prog + u".1' = s ''\n"
           u"        }\n      }\n    }\n  }\n}\n";
}
