// "ZEZOD.TaskTrayApplication": the tray process's application. Run loads
// the tray document, hands it the command line as a script string, shows
// the icon and runs the thread's message loop until the icon is inactive;
// "/u <class>" instead asks the running tray of that class to deactivate.
// The permission check needs no write access to machine-wide locations:
// the installation is only read, the write check is in the user's own
// folder. Apartment-threaded; every tray object lives on the Run thread.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "QVPTray.h"
#include "ScriptHost.h"
#include "SupportStart.h"
#include "TrayApp.h"
#include "TrayClasses.h"
#include "UiLog.h"
#include "UploadSource.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/ScriptletText.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "ui/ui.h"

namespace tray {

namespace {

const char16_t kProductKey[] = u"Software\\Corvanne\\Tessaly";
constexpr DWORD kPathChars = 260;
constexpr UINT kDeviceListChanged = WM_USER + 2;
constexpr UINT kPollMs = 256;
// Quiet polls after a burst of work (the start, its support check, an alert) before the heap is trimmed.
constexpr unsigned kQuietPolls = 8;
constexpr size_t kTrimBytes = 256 * 1024;

// The tray classes by element name; the document's own map follows the loader's built-in one.
const char16_t kTrayModuleMap[] =
    u"<Modules>"
    u"<Module id='TaskTrayIcon' progid='ZEZOD.TTMTaskTrayIcon'/>"
    u"<Module id='TaskTrayModule' progid='ZEZOD.TTMModule'/>"
    u"<Module id='Menu' progid='ZEZOD.TTMMenu'/>"
    u"<Module id='MenuItem' progid='ZEZOD.TTMMenuItem'/>"
    u"<Module id='Image' progid='ZEZOD.TTMImage'/>"
    u"<Module id='Rollup' progid='ZEZOD.TTMRollup'/>"
    u"<Module id='ServiceRequest' progid='ZEZOD.TTMServiceRequest'/>"
    u"</Modules>";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f' || c == u'\r' || c == u'\n' || c == u'\v'; }

std::u16string Trimmed(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

std::unique_ptr<CTTMZunder>& UploaderSlot() {
    static std::unique_ptr<CTTMZunder> slot;
    return slot;
}
std::mutex& UploaderMutex() {
    static std::mutex mu;
    return mu;
}

// The launcher's folder: "RunPU" up to its last separator, as a native path.
bool LauncherFolder(std::string& folder) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    char16_t buf[kPathChars + 1] = {};
    DWORD size = kPathChars * sizeof(char16_t), type = 0;
    LONG rc = RegQueryValueExW(k, u"RunPU", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    std::string path = qv::fs::NativePath(std::u16string(buf));
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return false;
    folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    return true;
}

// The user's own state folder takes a file of ours.
bool UserFolderWritable() {
    char16_t path[kPathChars * 4] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path))) return false;
    std::string file = qv::fs::NativePath(std::u16string(path)) + "/ruxXXXXXX";
    int fd = mkstemp(file.data());
    if (fd < 0) return false;
    unlink(file.c_str());
    const bool written = write(fd, "write-check", 6) == 6;
    close(fd);
    return written;
}

// The script name of a "/u" class: its second ':'-separated part when a
// ':' follows the first character ("QVPU:ttmicon" gives "ttmicon").
std::u16string ScriptNameOf(std::u16string_view cls) {
    size_t colon = cls.find(u':', 1);
    if (colon == std::u16string_view::npos) return std::u16string(cls);
    std::u16string_view rest = cls.substr(colon + 1);
    return std::u16string(rest.substr(0, rest.find(u':')));
}

// The document path: the first token, between double quotes when the raw
// command line begins with one.
std::u16string DocumentPathOf(std::u16string_view raw, std::u16string_view trimmed) {
    const bool quoted = !raw.empty() && raw[0] == u'"';
    auto delimiter = [&](char16_t c) { return quoted ? c == u'"' : (c == u' ' || c == u'\t' || c == u'\f'); };
    size_t b = 0;
    while (b < trimmed.size() && delimiter(trimmed[b])) ++b;
    size_t e = b;
    while (e < trimmed.size() && !delimiter(trimmed[e])) ++e;
    std::u16string path(trimmed.substr(b, e - b));
    // A native absolute path names no scheme; the loader's root paths need one.
    if (path.starts_with(u"/") && path.find(u':') == std::u16string::npos) path = u"file:///" + path;
    return path;
}

class CTaskTrayApplication final
    : public qv::ComObject<CTaskTrayApplication, qv::DispatchImpl<CTaskTrayApplication, ITaskTrayApplication>> {
public:
    QV_DECL_ITaskTrayApplication

private:
    ~CTaskTrayApplication() override = default;
    HRESULT RunTray(std::u16string_view raw);
    HRESULT Deactivate(std::u16string_view cls);
    HRESULT Loop(ITTMTaskTrayIcon* icon, CTTMZunder& uploader);
};

HRESULT CTaskTrayApplication::Run(BSTR CommandLine) {
    LogInit("ZEZOD.TaskTrayMgr");
    QV_LOG(8, "CTaskTrayApplication::Run Entry | Commandline: %S", std::u16string(qv::View(CommandLine)).c_str());
    HRESULT hr = E_FAIL;
    try {
        hr = RunTray(qv::View(CommandLine));
    } catch (...) {
        QV_LOG(0x501, "CTaskTrayApplication::Run - error: uncaught exception!!!");
        // Never E_OUTOFMEMORY, which asks the entry for a restart.
        hr = E_UNEXPECTED;
    }
    QV_LOG(8, "CTaskTrayApplication::Run Exit");
    LogEnd();
    return hr;
}

HRESULT CTaskTrayApplication::RunTray(std::u16string_view raw) {
    if (raw.empty() || !RunPermissionsCheck()) return E_FAIL;
    const std::u16string line = Trimmed(raw);
    if (line.starts_with(u"/u ")) return Deactivate(Trimmed(std::u16string_view(line).substr(3)));

    qv::ComPtr<IDOMFXDocument> doc;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void());
    if (FAILED(hr)) return hr;
    const std::u16string path = DocumentPathOf(raw, line);
    qv::ComPtr<IDOMFXModuleLoader> loader;
    if (SUCCEEDED(CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void())) && loader) {
        // Only the secured-archive handler takes a token; the folder and zip handlers refuse every root path after one.
        if (qv::StartsWithNoCaseAscii(path, u"qvpusam:")) {
            char16_t appId[40] = {};
            StringFromGUID2(APPID_QVTaskTrayManager, appId, 40);
            loader->put_AccessToken(qv::Bstr(appId), VARIANT_TRUE);
        }
        doc->put_ModuleLoader(loader.get());
    }
    if (FAILED(hr = doc->put_ModuleMappings(qv::Bstr(kTrayModuleMap)))) return hr;
    if (FAILED(hr = doc->Load(qv::Bstr(path)))) {
        QV_LOG(1, "CTaskTrayApplication::Run - error: the tray document did not load | path=%S | hr=0x%X", path.c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    qv::ComPtr<IDOMFXObject> top;
    if (FAILED(hr = doc->get_DocumentObject(top.put()))) return hr;
    if (!top) return E_FAIL;
    qv::ComPtr<ITTMTaskTrayIcon> icon;
    top->QueryInterface(IID_ITTMTaskTrayIcon, icon.put_void());

    // The command line reaches the script as one string literal, never as script.
    qv::ComPtr<IDOMFXModuleLoader> rootLoader;
    qv::ComPtr<IScriptHost> host;
    if (SUCCEEDED(top->get_ModuleLoader(rootLoader.put())) && rootLoader && SUCCEEDED(rootLoader->get_ScriptHost(host.put())) && host) {
        std::u16string value(raw);
        char16_t flag[8] = {};
        if (GetEnvironmentVariableW(u"TbxRestart", flag, 8) == 4 && std::u16string_view(flag) == u"true") value += u" \"tbxrestart=true\"";
        host->LoadScript(qv::Bstr(u"_Environment_.cmdline=" + qv::ScriptStringLiteral(value) + u";"), qv::Bstr(u""), qv::Bstr(u""));
    }
    if (!icon) return S_OK;
    if (FAILED(hr = icon->Activate())) {
        QV_LOG(1, "CTaskTrayApplication::Run - error: the icon did not activate | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    StartSupport();
    hr = Loop(icon.get(), ProcessUploader());
    return hr;
}

HRESULT CTaskTrayApplication::Deactivate(std::u16string_view cls) {
    HWND running = cls.empty() ? nullptr : FindWindowW(std::u16string(cls).c_str(), nullptr);
    if (!running) return E_FAIL;
    const std::u16string name = ScriptNameOf(cls);
    if (!qv::IsScriptIdentifier(name)) {
        QV_LOG(1, "CTaskTrayApplication::Run - error: no script name in the class %S", std::u16string(cls).c_str());
        return E_FAIL;
    }
    std::u16string text = name + u".Deactivate(true,true);";
    COPYDATASTRUCT data{eInvoke, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
    return static_cast<HRESULT>(SendMessageW(running, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data)));
}

HRESULT CTaskTrayApplication::Loop(ITTMTaskTrayIcon* icon, CTTMZunder& uploader) {
    HRESULT result = S_OK;
    const UINT_PTR timer = SetTimer(nullptr, 0, kPollMs, nullptr);
    MSG m;
    // The start's and a check's bursts (some on other threads) free much more than the idle tray
    // keeps: once quiet, free space the heap holds is given back, again only once a later burst freed that much more.
    unsigned quiet = 0;
    size_t kept = 0;
    for (;;) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
        const bool poll = m.message == WM_TIMER && !m.hwnd;
        quiet = poll ? quiet + 1 : 0;
        if (quiet == kQuietPolls) {
            quiet = 0;
            const size_t held = mallinfo2().fordblks;
            if (held >= kept + kTrimBytes) {
                malloc_trim(0);
                kept = mallinfo2().fordblks;
            }
        }
        if (poll) {
            VARIANT_BOOL active = VARIANT_TRUE;
            if (SUCCEEDED(icon->get_Active(&active)) && active == VARIANT_FALSE) {
                VARIANT_BOOL restart = VARIANT_FALSE;
                if (SUCCEEDED(icon->get_Restart(&restart)) && restart == VARIANT_TRUE) result = E_OUTOFMEMORY;
                break;
            }
        }
        if (m.message == kDeviceListChanged || uploader.RefreshPending()) uploader.Refresh();
    }
    if (timer) KillTimer(nullptr, timer);
    return result;
}

}  // namespace

bool RunPermissionsCheck() {
    std::string folder;
    const bool canRun = LauncherFolder(folder) && access(folder.c_str(), R_OK | X_OK) == 0 && UserFolderWritable();
    QV_LOG(4, "CTaskTrayApplication::RunPermissionsCheck - can run:%s", canRun ? "true" : "false");
    return canRun;
}

CTTMZunder& ProcessUploader() {
    std::lock_guard<std::mutex> lk(UploaderMutex());
    auto& slot = UploaderSlot();
    if (!slot) {
        auto made = std::make_unique<CTTMZunder>(std::make_shared<DataManagerSource>(), CTTMZunder::Options{});
        made->Start();
        slot = std::move(made);
    }
    return *slot;
}

void ReleaseProcessUploader() {
    std::unique_ptr<CTTMZunder> gone;
    {
        std::lock_guard<std::mutex> lk(UploaderMutex());
        gone = std::move(UploaderSlot());
    }
}

HRESULT CreateTaskTrayApplicationClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CTaskTrayApplication::CreateInstance(outer, riid, ppv);
}

}  // namespace tray
