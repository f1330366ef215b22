// CScriptHost ("ZEZOD.DOMFXScriptHost"): one JScript engine beside a DOMFX
// tree, its named items, namespace contexts, event handlers, timers and
// console. Lives on the thread that made it (no threading model): every
// call, timer and control message comes on that thread, so no locks.
// Members are defined by concern: ScriptHost.cpp (construction, named
// items, the site, trace routing, shutdown), ScriptLoading.cpp,
// ScriptEvents.cpp, ScriptTimers.cpp, ScriptConsole.cpp.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "ScriptHost.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/Logging.h"
#include "script/script.h"
#include "ui/ui.h"

namespace domfx {

// Trace classes of the host and its proxies.
enum : uint32_t {
    kTraceEntry = 0x8010,
    kTraceError = 0x8001,
    kTraceWarning = 0x8002,
    kTraceInfo = 0x8000,
    kTraceLife = 0x8004,
    kTraceIdle = 0x8400,
};
constexpr ULONG kGcTimerId = 0xFFFFFFFFu;

// Filters a line by its class and writes it to the console shown last
// while that window exists, else to the log.
void HostTrace(uint32_t cls, const char* format, ...);
// The console window that receives trace lines (null: the log).
HWND ConsoleWindow();
void SetConsoleWindow(HWND console);

// The object's connection-point proxy, made on first use (ScriptEvents.cpp).
HRESULT GetProxy(IUnknown* object, IScriptConnectionPointProxy** proxy);
// Whether obj is one of the module's proxies.
bool IsProxy(IUnknown* obj);

// The global script loaded into every host's engine before anything else
// (ScriptGlobals.js: the state numbers, the log call and the event
// subscription functions), without the environment block.
std::string_view GlobalScript();

HRESULT CreateScriptHost(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateScriptProxy(IUnknown* outer, REFIID riid, void** ppv);

class CScriptHost final
    : public qv::ComObject<CScriptHost, qv::DispatchImpl<CScriptHost, IScriptHost>, IActiveScriptSite, IProvideClassInfo2> {
public:
    CScriptHost();
    QV_DECL_IScriptHost

    // IActiveScriptSite
    HRESULT GetLCID(LCID* plcid) override;
    HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** ti) override;
    HRESULT GetDocVersionString(BSTR* version) override;
    HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* ei) override;
    HRESULT OnStateChange(SCRIPTSTATE state) override;
    HRESULT OnScriptError(IActiveScriptError* error) override;
    HRESULT OnEnterScript() override;
    HRESULT OnLeaveScript() override;
    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** ti) override;
    HRESULT GetGUID(DWORD kind, GUID* guid) override;

    // The hidden window's messages.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // The loading operation: text in a namespace context (empty: global).
    HRESULT LoadText(std::u16string_view text, std::u16string_view objectContext, std::u16string_view ns, bool dump,
                     VARIANT* result);

private:
    ~CScriptHost() override;

    struct Item {
        qv::ComPtr<IUnknown> held;
        IUnknown* object = nullptr;  // the host's own entry holds no reference: it would keep the host alive
    };
    struct Timer {
        bool recurring = false;
        std::unique_ptr<qv::Variant> callback;
    };

    HRESULT AddNamedItemEntry(std::u16string& name, const VARIANT& object, bool proxy, bool visible, bool overwrite);
    HRESULT GetObjectNameEntry(IUnknown* object, bool add, bool eventSource, std::u16string& name);
    HRESULT LoadScriptGlobals();
    void OnTimer(ULONG id);
    void RunConsoleScriptlet();
    void LoadConsoleFile();
    void DumpText(std::u16string_view ns, bool created, const std::u16string& text);
    const Item* FindItem(std::u16string_view name) const;

    HWND window_ = nullptr;
    qv::ComPtr<IActiveScript> engine_;
    qv::ComPtr<IActiveScriptParse> parser_;
    std::vector<std::u16string> namespaces_;
    std::map<std::u16string, Item, std::less<>> items_;
    std::map<ULONG, Timer> timers_;
    ULONG nextTimerId_ = 1;
    std::string dumpFolder_;
    HWND console_ = nullptr;
    qv::ObjectLog log_{"ZEZOD.DOMFXScriptHost"};
};

}  // namespace domfx
