// The script host's construction, named items, engine site, trace routing
// and shutdown.
#include <sys/utsname.h>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include "CScriptHost.h"
#include "UiLog.h"
#include "common/Component.h"
#include "common/Utf8Streams.h"
#include "registry/registry.h"
#include "ui/dialogs.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXScriptHost", &IID_IScriptHost, 1, {}};
constexpr char16_t kWindowClass[] = u"DOMFXScriptHostWindow";
HWND gConsoleWindow = nullptr;

const qv::disp::ImplType kHostTypes[] = {{&qv::disp::table_of<IScriptHost>, IMPLTYPEFLAG_FDEFAULT}};
const qv::disp::ClassDesc kHostClass{u"ScriptHost", CLSID_ScriptHost, kHostTypes};

LRESULT HostWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* host = reinterpret_cast<CScriptHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!host) return DefWindowProcW(hwnd, msg, wParam, lParam);
    qv::ComPtr<IScriptHost> keep(host);  // a script may drop the host while its message runs
    return host->OnMessage(msg, wParam, lParam);
}

void RegisterWindowClass() {
    static bool done = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostWindowProc;
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)done;
}

// One line into the console's list, cut to 1024 characters.
void ConsoleLine(HWND console, const std::u16string& line) {
    std::u16string text = line.size() > 1024 ? line.substr(0, 1024) : line;
    LPARAM p = reinterpret_cast<LPARAM>(text.c_str());
    LRESULT at = SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_ADDSTRING, 0, p);
    if (at == LB_ERRSPACE) {
        SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_RESETCONTENT, 0, 0);
        at = SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_ADDSTRING, 0, p);
    }
    if (at >= 0) SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// The limits of every entry into the host's script: HKLM "...\DOMFX\Script"
// "TimeLimit" (milliseconds) and "MemoryLimit" (megabytes), REG_DWORD; a
// missing or zero value keeps the default.
constexpr char16_t kLimitsKey[] = u"Software\\Corvanne\\Tessaly\\DOMFX\\Script";
constexpr DWORD kDefaultTimeLimitMs = 10000;
constexpr DWORD kDefaultMemoryLimitMb = 256;

DWORD Limit(const char16_t* name, DWORD fallback) {
    HKEY key = nullptr;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLimitsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    const bool read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && value != 0;
    RegCloseKey(key);
    return read ? value : fallback;
}

void SetLimits(IActiveScript* engine) {
    qv::ComPtr<IScriptLimits> limits;
    if (FAILED(engine->QueryInterface(IID_IScriptLimits, limits.put_void())) || !limits) return;
    limits->SetTimeLimit(Limit(u"TimeLimit", kDefaultTimeLimitMs));
    const DWORD mb = std::min<DWORD>(Limit(u"MemoryLimit", kDefaultMemoryLimitMb), 4095);
    limits->SetMemoryLimit(mb << 20);
}

}  // namespace

HWND ConsoleWindow() { return gConsoleWindow && IsWindow(gConsoleWindow) ? gConsoleWindow : nullptr; }
void SetConsoleWindow(HWND console) { gConsoleWindow = console; }

void HostTrace(uint32_t cls, const char* format, ...) {
    if (cls != 0 && !qv::ui::LogAdmits(cls)) return;
    va_list args;
    va_start(args, format);
    if (HWND console = ConsoleWindow()) {
        char line[1025];
        vsnprintf(line, sizeof line, format, args);
        ConsoleLine(console, qv::ToUtf16(line));
    } else {
        LogMessageV(cls, format, args);
    }
    va_end(args);
}

HRESULT CreateScriptHost(IUnknown* outer, REFIID riid, void** ppv) { return CScriptHost::CreateInstance(outer, riid, ppv); }

CScriptHost::CScriptHost() {
    HostTrace(kTraceLife, "CScriptConnectionPointProxy::Constructor - Enter");
    // The engine holds its site: a failed start's Close must not free the half-made host.
    ++refs_;
    if (LogLevel() & 0x80) {
        std::u16string module = qv::ModulePathOf(reinterpret_cast<const void*>(&CreateScriptHost));
        std::filesystem::path folder = std::filesystem::path(qv::ToUtf8(module)).parent_path() / "DOMFXScriptHost_Cache";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        dumpFolder_ = folder.string();
        std::ofstream(folder / "global.js", std::ios::trunc);
    }
    HRESULT hr = S_OK;
    CLSID clsid{};
    hr = CLSIDFromProgID(u"JScript", &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IActiveScript, engine_.put_void());
    if (FAILED(hr) || !engine_) {
        HostTrace(kTraceError, "CScriptConnectionPointProxy::Constructor - error: unable to create JScript engine object!!!");
        if (SUCCEEDED(hr)) hr = E_FAIL;
    } else if (FAILED(hr = engine_->QueryInterface(IID_IActiveScriptParse, parser_.put_void())) || !parser_) {
        HostTrace(kTraceError, "CScriptConnectionPointProxy::Constructor - error: unable to get parser object from JScript engine!!!");
        if (SUCCEEDED(hr)) hr = E_FAIL;
    } else {
        SetLimits(engine_.get());
        hr = engine_->SetScriptSite(this) | parser_->InitNew() | engine_->SetScriptState(SCRIPTSTATE_STARTED);
        if (FAILED(hr)) {
            HostTrace(kTraceError, "CScriptConnectionPointProxy::Constructor - error: unable to create named item 'script'!!!");
        } else {
            VARIANT self;
            VariantInit(&self);
            self.vt = VT_UNKNOWN;
            self.punkVal = identity();
            std::u16string name = u"script";
            hr |= AddNamedItemEntry(name, self, false, true, false);
            if (SUCCEEDED(hr)) LoadScriptGlobals();
        }
    }
    if (SUCCEEDED(hr)) {
        RegisterWindowClass();
        window_ = CreateWindowExW(0, kWindowClass, u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (!window_) {
            HostTrace(kTraceError, "CScriptConnectionPointProxy::Constructor - error: CreateWindow failed!!!");
        } else {
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            qv::Variant none;
            ULONG id = 0;
            SetTimer(none.v, 180000, VARIANT_TRUE, kGcTimerId, nullptr, &id);
        }
    }
    HostTrace(kTraceLife, "CScriptConnectionPointProxy::Constructor - Exit | 0x%X", static_cast<unsigned>(hr));
    if (FAILED(hr)) {
        if (engine_) engine_->Close();
        parser_.reset();
        engine_.reset();
    }
    --refs_;
    if (FAILED(hr)) qv::Fail(hr, "CScriptHost: the script engine could not be started");
}

CScriptHost::~CScriptHost() {
    HostTrace(kTraceLife, "CScriptConnectionPointProxy::Destructor");
    Shutdown();
    if (console_ && IsWindow(console_)) DestroyWindow(console_);
    timers_.clear();
    items_.clear();
    namespaces_.clear();
}

const CScriptHost::Item* CScriptHost::FindItem(std::u16string_view name) const {
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : &it->second;
}

// ---- named items ----------------------------------------------------------------

HRESULT CScriptHost::AddNamedItemEntry(std::u16string& name, const VARIANT& value, bool proxy, bool visible, bool overwrite) {
    HostTrace(kTraceEntry, "CScriptHost::AddNamedItemEntry - Enter | name=%S | proxy=%s | overwrite=%s", name.c_str(),
              Bool(proxy), Bool(overwrite));
    HRESULT hr = E_FAIL;
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH && value.vt != VT_BSTR) return E_INVALIDARG;
    if (!engine_) HostTrace(kTraceError, "CScriptHost::LoadScriptEntry - error: script engine is null!!!");
    qv::ComPtr<IUnknown> object;
    if (value.vt == VT_BSTR) {
        std::u16string id(qv::View(value.bstrVal));
        CLSID clsid{};
        hr = !id.empty() && id[0] == u'{' ? CLSIDFromString(id.c_str(), &clsid) : CLSIDFromProgID(id.c_str(), &clsid);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    } else if (value.vt == VT_DISPATCH) {
        if (value.pdispVal) hr = value.pdispVal->QueryInterface(IID_IUnknown, object.put_void());
    } else {
        object = value.punkVal;
    }
    if (!object) {
        HostTrace(kTraceError, "CScriptHost::LoadScriptEntry - error: unable to get pointer to object!!!");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (proxy) {
        qv::ComPtr<IScriptConnectionPointProxy> p;
        if (SUCCEEDED(GetProxy(object.get(), p.put())) && p) {
            HostTrace(kTraceInfo, "CScriptHost::LoadScriptEntry - setting proxy for object: 0x%" PRIXPTR,
                      reinterpret_cast<uintptr_t>(object.get()));
            object.reset();
            p->QueryInterface(IID_IUnknown, object.put_void());
        }
    }
    if (name.empty()) {
        char id[32];
        snprintf(id, sizeof id, "ObjId%" PRIxPTR, reinterpret_cast<uintptr_t>(object.get()));
        name = qv::ToUtf16(id);
    }
    bool self = object.get() == identity();
    auto store = [&] {
        Item item;
        item.object = object.get();
        if (!self) item.held = object;
        items_[name] = std::move(item);
    };
    if (FindItem(name)) {
        HostTrace(kTraceInfo, "CScriptHost::LoadScriptEntry - object already visible: %S", name.c_str());
        hr = S_FALSE;
        if (overwrite) store();
    } else {
        hr = S_OK;
        if (visible) hr = engine_ ? engine_->AddNamedItem(name.c_str(), SCRIPTITEM_ISVISIBLE) : E_FAIL;
        if (hr == S_OK || (hr == S_FALSE && overwrite)) store();
    }
    HostTrace(kTraceEntry, "CScriptHost::LoadScriptEntry - Exit | name=%S | hr=0x%X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CScriptHost::AddNamedItem(BSTR ObjectName, VARIANT Object, VARIANT_BOOL CPProxy, VARIANT_BOOL EngineVisible,
                                  BSTR* ResultName) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string name(qv::View(ObjectName));
        HRESULT hr = AddNamedItemEntry(name, Object, CPProxy != VARIANT_FALSE, EngineVisible != VARIANT_FALSE, false);
        if (ResultName) {
            *ResultName = nullptr;
            if (!name.empty()) *ResultName = qv::MakeBstr(name).detach();
        }
        return hr;
    });
}

HRESULT CScriptHost::GetNamedItem(BSTR ItemName, IUnknown** pItem) {
    if (!pItem) return E_POINTER;
    *pItem = nullptr;
    const Item* item = FindItem(qv::View(ItemName));
    if (!item) return S_FALSE;
    *pItem = item->object;
    (*pItem)->AddRef();
    return S_OK;
}

HRESULT CScriptHost::GetObjectNameEntry(IUnknown* object, bool add, bool eventSource, std::u16string& name) {
    HostTrace(kTraceEntry, "CScriptHost::GetObjectNameEntry - Enter");
    name.clear();
    HRESULT hr = S_FALSE;
    qv::ComPtr<IUnknown> key;
    object->QueryInterface(IID_IUnknown, key.put_void());
    if (!key) key = object;
    if (!items_.empty()) {
        // A proxy stands for itself: a proxy of a proxy would only hold the first.
        if (eventSource && !IsProxy(key.get())) {
            qv::ComPtr<IScriptConnectionPointProxy> p;
            if (SUCCEEDED(GetProxy(key.get(), p.put())) && p) {
                key.reset();
                p->QueryInterface(IID_IUnknown, key.put_void());
            }
        }
        for (const auto& [n, item] : items_)
            if (item.object == key.get()) {
                name = n;
                add = false;
                hr = S_OK;
                break;
            }
    }
    if (add) {
        hr = AddNamedItemEntry(name, qv::Variant::Unknown(key.get()).v, false, true, false);
    }
    if (FAILED(hr)) name.clear();
    HostTrace(kTraceEntry, "CScriptHost::GetObjectNameEntry - Exit | name=%S | hr=0x%X", name.empty() ? u"(NULL)" : name.c_str(),
              static_cast<unsigned>(hr));
    return hr;
}

HRESULT CScriptHost::GetObjectName(IUnknown* ObjectPtr, VARIANT_BOOL Add, VARIANT_BOOL EventSource, BSTR* ObjectName) {
    if (!ObjectPtr || !ObjectName) return E_INVALIDARG;
    *ObjectName = nullptr;
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string name;
        HRESULT hr = GetObjectNameEntry(ObjectPtr, Add != VARIANT_FALSE, EventSource != VARIANT_FALSE, name);
        if (SUCCEEDED(hr) && !name.empty()) *ObjectName = qv::MakeBstr(name).detach();
        return hr;
    });
}

HRESULT CScriptHost::ReleaseNamedItem(VARIANT Object) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string name;
        if (Object.vt == VT_UNKNOWN || Object.vt == VT_DISPATCH) {
            IUnknown* obj = Object.vt == VT_UNKNOWN ? Object.punkVal : Object.pdispVal;
            if (obj) GetObjectNameEntry(obj, false, false, name);
        } else if (Object.vt == VT_BSTR) {
            name = qv::View(Object.bstrVal);
            if (name == u"script") return S_FALSE;
        } else {
            return S_FALSE;
        }
        auto it = name.empty() ? items_.end() : items_.find(name);
        if (it == items_.end() || it->second.object == identity()) {
            HostTrace(kTraceWarning, "CScriptHost::ReleaseNamedItem - warning: unable to get object name!!!");
            return S_FALSE;
        }
        Item gone = std::move(it->second);
        items_.erase(it);
        if (IsProxy(gone.object)) {
            qv::ComPtr<IScriptConnectionPointProxy> p;
            if (SUCCEEDED(gone.object->QueryInterface(IID_IScriptConnectionPointProxy, p.put_void())) && p) {
                p->put_Object(qv::Variant().v);
            }
        }
        gone.held.reset();
        CoFreeUnusedLibraries();
        HostTrace(kTraceInfo, "CScriptHost::ReleaseNamedItem - object removed: %S", name.c_str());
        return S_OK;
    });
}

HRESULT CScriptHost::DumpNamedItems() {
    for (const auto& entry : items_) HostTrace(0, "Named Object - %S", entry.first.c_str());
    return S_OK;
}

// ---- the engine's site ------------------------------------------------------------

HRESULT CScriptHost::GetLCID(LCID*) { return E_NOTIMPL; }
HRESULT CScriptHost::GetDocVersionString(BSTR*) { return E_NOTIMPL; }
HRESULT CScriptHost::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
HRESULT CScriptHost::OnStateChange(SCRIPTSTATE) { return S_OK; }
HRESULT CScriptHost::OnEnterScript() { return S_OK; }
HRESULT CScriptHost::OnLeaveScript() { return S_OK; }

HRESULT CScriptHost::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** ti) {
    if (!engine_) {
        HostTrace(kTraceError, "CScriptHost::GetItemInfo - error: script engine is null!!!");
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (((mask & SCRIPTINFO_IUNKNOWN) && !item) || ((mask & SCRIPTINFO_ITYPEINFO) && !ti)) return E_INVALIDARG;
    if (item) *item = nullptr;
    if (ti) *ti = nullptr;
    std::u16string key = name ? name : u"";
    const Item* found = FindItem(key);
    if (!found) {
        HostTrace(kTraceWarning, "CScriptHost::GetItemInfo - warning: unable to find item: %S", key.c_str());
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (mask & SCRIPTINFO_IUNKNOWN) {
        *item = found->object;
        (*item)->AddRef();
        return S_OK;
    }
    if (mask & SCRIPTINFO_ITYPEINFO) {
        qv::ComPtr<IProvideClassInfo> info;
        if (FAILED(found->object->QueryInterface(IID_IProvideClassInfo, info.put_void())) || !info) {
            HostTrace(kTraceWarning, "CScriptHost::GetItemInfo - warning: unable to get provider class info: %S", key.c_str());
            return TYPE_E_ELEMENTNOTFOUND;
        }
        return info->GetClassInfo(ti);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT CScriptHost::OnScriptError(IActiveScriptError* error) {
    if (!error) return S_OK;
    EXCEPINFO ei{};
    error->GetExceptionInfo(&ei);
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    error->GetSourcePosition(&context, &line, &column);
    qv::Bstr text;
    error->GetSourceLineText(text.put());
    std::u16string description(qv::View(ei.bstrDescription)), lineText(text.view());
    HostTrace(1, "CScriptHost::OnScriptError - error: %S | line: %S | line number: %d | line position: %d",
              description.c_str(), lineText.c_str(), static_cast<int>(line), static_cast<int>(column));
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    return S_OK;
}

HRESULT CScriptHost::GetClassInfo(ITypeInfo** ti) { return qv::disp::GetClassTypeInfo(kHostClass, ti); }

HRESULT CScriptHost::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) return E_POINTER;
    *guid = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? IID_IScriptHost : GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : E_FAIL;
}

// ---- state, engine calls, console lines ------------------------------------------------

HRESULT CScriptHost::get_ScriptState(ULONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (!engine_) return E_FAIL;
    SCRIPTSTATE s = SCRIPTSTATE_UNINITIALIZED;
    HRESULT hr = engine_->GetScriptState(&s);
    *pVal = static_cast<ULONG>(s);
    return hr;
}

HRESULT CScriptHost::ConnectEvents(VARIANT_BOOL Reset) {
    if (!engine_) {
        HostTrace(kTraceError, "CScriptHost::ConnectEvents - error: script engine is null!!!");
        return E_FAIL;
    }
    SCRIPTSTATE s = SCRIPTSTATE_UNINITIALIZED;
    HRESULT hr = engine_->GetScriptState(&s);
    if (FAILED(hr)) return hr;
    if (Reset == VARIANT_FALSE) return engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
    if (s != SCRIPTSTATE_CONNECTED) return S_OK;
    HostTrace(kTraceInfo, "CScriptHost::ConnectEvents - reconnection script events");
    return engine_->SetScriptState(SCRIPTSTATE_STARTED) | engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
}

HRESULT CScriptHost::Alert(BSTR Msg, BSTR Caption, ULONG Type, LONG* pResult) {
    if (qv::View(Msg).empty()) return E_INVALIDARG;
    std::u16string caption(qv::View(Caption));
    if (caption.empty()) caption = u"DOMFX::ScriptHost";
    std::u16string msg(qv::View(Msg));
    int r = MessageBoxW(nullptr, msg.c_str(), caption.c_str(), Type | MB_SETFOREGROUND);
    if (pResult) *pResult = r;
    return S_OK;
}

HRESULT CScriptHost::RunGarbageCollector(VARIANT_BOOL Exhaustive) {
    if (!engine_) return S_FALSE;
    qv::ComPtr<IActiveScriptGarbageCollector> gc;
    if (FAILED(engine_->QueryInterface(IID_IActiveScriptGarbageCollector, gc.put_void())) || !gc) return S_FALSE;
    return gc->CollectGarbage(Exhaustive != VARIANT_FALSE ? SCRIPTGCTYPE_EXHAUSTIVE : SCRIPTGCTYPE_NORMAL);
}

HRESULT CScriptHost::WriteConsole(ULONG Verbosity, BSTR Msg) {
    if (Verbosity != 0 && !LogAdmits(Verbosity)) return S_OK;
    std::u16string msg(qv::View(Msg));
    if (HWND console = ConsoleWindow()) ConsoleLine(console, msg);
    else LogMessage(Verbosity, "%S", msg.c_str());
    return S_OK;
}

HRESULT CScriptHost::get_WindowHandle(ULONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(window_));
    return S_OK;
}

HRESULT CScriptHost::Shutdown() {
    HostTrace(kTraceEntry, "CScriptHost::Shutdown - Enter");
    if (console_ && IsWindow(console_)) DestroyWindow(console_);
    if (window_) {
        KillTimer(kGcTimerId);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    parser_.reset();
    if (engine_) {
        qv::ComPtr<IActiveScript> engine = std::move(engine_);
        engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
        engine->Close();
    }
    // A proxy this host made for a named item holds its object from the
    // module's table; once no other host uses it, nothing would free either.
    for (auto it = items_.begin(); it != items_.end();) {
        Item& item = it->second;
        if (!item.held || !IsProxy(item.object)) {
            ++it;
            continue;
        }
        qv::ComPtr<IScriptConnectionPointProxy> p;
        item.object->QueryInterface(IID_IScriptConnectionPointProxy, p.put_void());
        it = items_.erase(it);
        if (!p) continue;
        p->AddRef();
        if (p->Release() == 2) {  // ours and the table's
            p->put_Object(qv::Variant().v);
        }
    }
    HostTrace(kTraceEntry, "CScriptHost::Shutdown - Exit");
    return S_OK;
}

// ---- the hidden window ------------------------------------------------------------------

LRESULT CScriptHost::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_TIMER:
        OnTimer(static_cast<ULONG>(wParam));
        return 1;
    case WM_USER:
        if (lParam) HostTrace(static_cast<uint32_t>(wParam & 0xFF), "%s", reinterpret_cast<const char*>(lParam));
        return 1;
    case WM_USER + 1:
        if (lParam && parser_) {
            try {
                LoadText(qv::ToUtf16(reinterpret_cast<const char*>(lParam)), u"", u"", true, nullptr);
            } catch (...) {
            }
        }
        return 1;
    case WM_USER + 203:
        RunConsoleScriptlet();
        return 0;
    case WM_APP + 0x406:
        LoadConsoleFile();
        return 0;
    default:
        return DefWindowProcW(window_, msg, wParam, lParam);
    }
}

// ---- the global script and its environment ------------------------------------------------

HRESULT CScriptHost::LoadScriptGlobals() {
    HostTrace(kTraceEntry, "CScriptHost::LoadScriptGlobals - Enter");
    std::string text(GlobalScript());
    text += "\n\n_Environment_.loglevel=" + std::to_string(LogLevel());
    // The system's version: the kernel release's numbers; the platform id
    // stays that of the original's NT line, which scripts compare with.
    unsigned major = 0, minor = 0, build = 0;
    struct utsname u {};
    if (uname(&u) == 0) sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    text += ";\n_Environment_.version=new Array();\n_Environment_.version['major']=" + std::to_string(major);
    text += ";\n_Environment_.version['minor']=" + std::to_string(minor);
    text += ";\n_Environment_.version['build']=" + std::to_string(build);
    text += ";\n_Environment_.version['platform']=2";
    text += ";\n";
    UTF8ToWideDecoderStream decoder;
    decoder.Write(text.data(), text.size());
    decoder.DecodeUTF8();
    HRESULT hr = LoadText(decoder.Decoded(), u"", u"", true, nullptr);
    HostTrace(kTraceEntry, "CScriptHost::LoadScriptGlobals - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace domfx
