// "ZEZOD.TTMTaskTrayIcon": the root of the tray document: the
// notification-area icon, its hidden window "QVPU:<id>", the context menu
// from its own and its modules' menus, the session messages as events, and
// the channel through which other processes call the tray's script.
#include <deque>
#include <map>

#include "IconScriptlet.h"
#include "JITLMgr.h"
#include "ServiceRequestQueue.h"
#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"
#include "TrayPlugins.h"
#include "common/CallByName.h"
#include "desk/notifyicon.h"
#include "desk/sysevents.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "ui/dialogs.h"

// Broadcasts of the system that the platform defines no constant for.
#ifndef WM_INPUTLANGCHANGE
#define WM_INPUTLANGCHANGE 0x0051
#endif

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMTaskTrayIcon", &IID_ITTMTaskTrayIcon, 1, {}};

constexpr UINT kNotifyMessage = WM_USER + WM_OFFSET_TTMICON_NOTIFYICONMSG;
// Carries a ticket for a text held in pending_, not the text itself.
constexpr UINT kScriptletMessage = WM_USER + WM_OFFSET_TTMSCRIPTLET_EXECUTE;
// How often the menu a desktop draws itself is compared with the document.
constexpr UINT_PTR kMenuTimer = 102;
constexpr UINT kMenuCheckMs = 500;

// The class of the icon window made last in this process.
std::u16string& ProcessClassName() {
    // Set by DoActivate and read by Parse to look for a running tray. The address of this function
    // also serves DefaultModulePath to find the module it lives in.
    static std::u16string name;
    return name;
}

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Parse reads the document, and DoActivate makes the hidden window, adds the icon and loads the
// plugins. From then on WindowProc drives the object: it turns messages into script events, menu
// work and steps of the request queue, until DoDeactivate takes the icon away.
class CTTMTaskTrayIcon final
    : public TrayEventElementImpl<CTTMTaskTrayIcon, ITTMTaskTrayIcon, _ITTMTaskTrayIconEvents> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    static constexpr const char16_t* kClassName = u"TTMTaskTrayIcon";
    static const CLSID& Clsid() { return CLSID_TTMTaskTrayIcon; }
    CTTMTaskTrayIcon() : TrayEventElementImpl(u"TaskTrayIcon") {}


    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<TaskTrayIcon";
            auto attr = [&](const char16_t* name, std::u16string_view value) {
                if (!value.empty()) s += std::u16string(u" ") + name + u"='" + qv::EscapeXml(value) + u"'";
            };
            attr(u"id", id_.view());
            attr(u"modulepath", modulePath_);
            attr(u"deactivatetitle", deactivateTitle_);
            attr(u"deactivatemsg", deactivateMsg_);
            if (serviceLevel_) attr(u"servicelevel", qv::ToUtf16(std::to_string(serviceLevel_)));
            CloseElement(s, Options, u"TaskTrayIcon");
            return qv::ReturnText(s, XMLResult);
        });
    }
    // Only "lang" yields a value, and the result is S_FALSE even then, so a caller has to look at
    // the variant and not at the return code.
    HRESULT GetAttribute(BSTR Attribute, ULONG, VARIANT* Value) override {
        if (Value && qv::EqualsNoCaseAscii(qv::View(Attribute), u"lang")) {
            // Releases what the caller's variant held before it is overwritten.
            VariantClear(Value);
            Value->vt = VT_BSTR;
            Value->bstrVal = SysAllocString(CJITLMgr::GetUserLanguage().c_str());
        }
        return S_FALSE;
    }

    HRESULT get_Restart(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(restart_), S_OK) : E_INVALIDARG; }
    HRESULT put_Restart(VARIANT_BOOL newVal) override {
        // The variable starts from "false" on each call and becomes "true" only if a restart is
        // asked for and a window of the toolbox class exists at that moment.
        SetEnvironmentVariableW(u"TbxRestart", u"false");
        restart_ = newVal == VARIANT_TRUE;
        if (restart_ && FindWindowW(u"QVPU:toolbox", nullptr)) SetEnvironmentVariableW(u"TbxRestart", u"true");
        return S_OK;
    }
    HRESULT get_Active(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(active_), S_OK) : E_INVALIDARG; }
    HRESULT get_ModulePath(BSTR* pVal) override { return pVal ? qv::ReturnText(modulePath_, pVal) : E_INVALIDARG; }
    HRESULT put_ModulePath(BSTR newVal) override { return SetText(modulePath_, newVal); }
    HRESULT get_DeactivateTitle(BSTR* pVal) override { return pVal ? qv::ReturnText(deactivateTitle_, pVal) : E_INVALIDARG; }
    HRESULT put_DeactivateTitle(BSTR newVal) override { return SetText(deactivateTitle_, newVal); }
    HRESULT get_DeactivateMsg(BSTR* pVal) override { return pVal ? qv::ReturnText(deactivateMsg_, pVal) : E_INVALIDARG; }
    HRESULT put_DeactivateMsg(BSTR newVal) override { return SetText(deactivateMsg_, newVal); }
    HRESULT get_ServiceLevel(ULONG* pVal) override { return pVal ? (*pVal = serviceLevel_, S_OK) : E_INVALIDARG; }
    HRESULT put_ServiceLevel(ULONG newVal) override {
        // Stored first, because Side() carries the level to the queue.
        serviceLevel_ = newVal;
        return Run([&] { return requests_.ServiceLevelChanged(Side()); });
    }
    HRESULT LoadModule(VARIANT Module, VARIANT ModuleLoader) override {
        return Run([&] {
            // The result is handed on instead of ending the call here, and the loader may be null
            // then. The menu is exported whatever the outcome, so the desktop's copy follows the
            // document.
            HRESULT made = EnsureModuleLoader();
            HRESULT hr = LoadTrayModule(this, loader_.get(), made, Module, ModuleLoader, &waiting_);
            ExportMenu();
            return hr;
        });
    }
    HRESULT DeleteModule(VARIANT Module) override {
        return Run([&] {
            HRESULT hr = DeleteTrayModule(this, Module);
            ExportMenu();
            return hr;
        });
    }
    HRESULT QueueServiceRequest(VARIANT ServiceRequest) override {
        return Run([&] {
            // Side() passes the loader on as a plain pointer, so it has to be made before Side()
            // is called.
            EnsureModuleLoader();
            return requests_.Queue(Side(), ServiceRequest);
        });
    }
    HRESULT CancelServiceRequest(VARIANT ServiceRequest) override { return Run([&] { return requests_.Cancel(Side(), ServiceRequest); }); }

    HRESULT Activate() override { return Run([&] { return DoActivate(); }); }
    HRESULT Deactivate(VARIANT_BOOL UnloadModules, VARIANT_BOOL Force) override {
        return Run([&] { return DoDeactivate(UnloadModules, Force); });
    }
    HRESULT Update() override {
        return Run([&]() -> HRESULT {
            // An inactive icon has nothing to refresh and reports success, while an active one
            // without an image reports failure and keeps what it shows.
            if (!active_) return S_OK;
            auto image = FirstImage();
            if (!image) return E_FAIL;
            ULONGLONG h = 0;
            image->get_HANDLE(&h);
            nid_.hIcon = reinterpret_cast<HICON>(static_cast<uintptr_t>(h));
            SetTip(ResolvedTip(image.get()));
            nid_.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
            Shell_NotifyIconW(NIM_MODIFY, &nid_);
            return S_OK;
        });
    }

private:
    ~CTTMTaskTrayIcon() override {
        requests_.Clear();
        if (hwnd_) {
            // The record names the icon by window and id, so the icon is removed while that window
            // still exists.
            Shell_NotifyIconW(NIM_DELETE, &nid_);
            DestroyIconWindow();
        }
        lent_.clear();
        waiting_.clear();
        menu_ = nullptr;
    }

    HRESULT SetText(std::u16string& field, BSTR value) {
        return Run([&] {
            field = qv::View(value);
            return S_OK;
        });
    }

    HRESULT Parse(const VARIANT& xml, BSTR ns, const VARIANT& loader, const VARIANT& param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> node = ElementOf(xml, &doc);
        // The element name is compared without regard to case. A wrong or missing element fails
        // here, before a field has changed.
        if (!node || !qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), u"TaskTrayIcon")) return E_FAIL;
        Attributes a;
        dso::ReadXMLAttributes(node.get(), a);
        auto text = [&](const char16_t* name) {
            const std::u16string* v = Find(a, name);
            return v ? *v : std::u16string();
        };
        modulePath_ = text(u"modulepath");
        deactivateTitle_ = text(u"deactivatetitle");
        deactivateMsg_ = text(u"deactivatemsg");
        // Must come before id_ is replaced, while the old id is still known.
        UnregisterId();
        id_ = qv::Bstr(text(u"id"));
        if (modulePath_.empty()) modulePath_ = DefaultModulePath();
        put_Namespace(ns);
        // A loader given by the caller replaces the present one. If the object lacks the
        // interface, loader_ is null until EnsureModuleLoader runs.
        if (IUnknown* l = domfx::ObjectIn(loader)) {
            qv::ComPtr<IDOMFXModuleLoader> given;
            l->QueryInterface(IID_IDOMFXModuleLoader, given.put_void());
            loader_ = given;
        }
        EnsureModuleLoader();
        // A second tray of the same id does not load.
        const std::u16string cls = ProcessClassName().empty() ? u"QVPU:" + id_.str() : ProcessClassName();
        // The window class carries the id, so finding a window finds the tray: id "toolbox" is
        // looked up as "QVPU:toolbox". If this process has already made an icon window, the class
        // of that one is looked up. The test comes before handlers and children are loaded.
        if (FindWindowW(cls.c_str(), nullptr)) {
            QV_LOG(1, "CTTMTaskTrayIcon::ParseXML - error: a tray of class %S is running", cls.c_str());
            return E_FAIL;
        }
        qv::ComPtr<IScriptHost> host;
        // Gives script the icon under its id. It is done before the handlers are connected and the
        // children loaded, since their script may use that name.
        if (!id_.view().empty() && loader_ && SUCCEEDED(loader_->get_ScriptHost(host.put())) && host) {
            qv::Bstr name;
            host->AddNamedItem(id_.get(), qv::Variant::Unknown(static_cast<ITTMTaskTrayIcon*>(this)).v, VARIANT_FALSE, VARIANT_TRUE,
                               name.put());
        }
        serviceLevel_ = static_cast<ULONG>(NumberOf(text(u"servicelevel")));
        static const EventAttribute kEvents[] = {
            {u"onactivate", u"OnActivate"},         {u"ondeactivatequery", u"OnDeactivateQuery"},
            {u"ondeactivate", u"OnDeactivate"},     {u"onleftclick", u"OnLeftClick"},
            {u"onrightclick", u"OnRightClick"},     {u"ondoubleclick", u"OnDoubleClick"},
            {u"onsessionendquery", u"OnSessionEndQuery"}, {u"onsessionend", u"OnSessionEnd"},
            {u"onsessionconnect", u"OnSessionConnect"}, {u"onsessiondisconnect", u"OnSessionDisconnect"},
            {u"onpowerbroadcast", u"OnPowerBroadcast"}, {u"ondevicechange", u"OnDeviceChange"},
        };
        // Handlers are connected before the children load; an absent or empty attribute connects
        // nothing.
        for (const EventAttribute& ev : kEvents)
            if (const std::u16string* handler = Find(a, ev.attribute); handler && !handler->empty()) ConnectScriptEvent(ev.event, *handler);
        return LoadChildren(node.get(), param);
    }

    // The folder of the qvluTray module followed by "Plugins".
    static std::u16string DefaultModulePath() {
        char16_t path[4096] = {};
        // The module is found by an address inside it, which gives the path of the library and not
        // that of the program that loaded it.
        DWORD n = GetModuleFileNameW(qv::fs::ModuleFromAddress(reinterpret_cast<const void*>(&ProcessClassName)), path, 4096);
        // A length equal to the buffer means the path was cut, and a cut path is dropped.
        std::u16string p(path, n < 4096 ? n : 0);
        size_t cut = p.find_last_of(u"\\/");
        // The separator is kept: "C:\App\tray.dll" gives "C:\App\Plugins". Without a separator the
        // result is just "Plugins".
        return (cut == std::u16string::npos ? std::u16string() : p.substr(0, cut + 1)) + u"Plugins";
    }

    // ---- the icon ----
    qv::ComPtr<ITTMImage> FirstImage() {
        qv::ComPtr<IDOMFXObject> child;
        HRESULT hr = Item(qv::Variant::UI4(0).v, qv::Bstr(u"Image").get(), child.put());
        qv::ComPtr<ITTMImage> image;
        // The result is null when there is no image or the child lacks the interface, so callers
        // test it.
        if (hr == S_OK && child) child->QueryInterface(IID_ITTMImage, image.put_void());
        return image;
    }
    std::u16string ResolvedTip(ITTMImage* image) {
        qv::Bstr tip;
        image->get_Tip(tip.put());
        return tip.view().empty() ? std::u16string() : CJITLMgr::ResolveJITLRef(tip.view());
    }
    // Cut to the field, never in the middle of a surrogate pair.
    void SetTip(const std::u16string& tip) {
        // With a field of 128 units, a tip of 200 is cut to 127. If the last unit kept is the
        // first half of a surrogate pair, it goes too, leaving 126.
        size_t n = std::min(tip.size(), std::size(nid_.szTip) - 1);
        if (n && n < tip.size() && tip[n - 1] >= 0xD800 && tip[n - 1] < 0xDC00) --n;
        // Copying writes no terminator, and a shorter tip would leave the end of the old one
        // behind, so the whole field is cleared first.
        std::fill(std::begin(nid_.szTip), std::end(nid_.szTip), u'\0');
        tip.copy(nid_.szTip, n);
    }

    HRESULT DoActivate() {
        if (active_) return S_OK;
        // The window outlives a deactivation without force and is used again here, with its class
        // name and session registration.
        if (!hwnd_) {
            ProcessClassName() = id_.view().empty() ? std::u16string() : u"QVPU:" + id_.str();
            CreateIconWindow();
            if (hwnd_) WTSRegisterSessionNotification(hwnd_, NOTIFY_FOR_THIS_SESSION);
        }
        if (!hwnd_) return E_FAIL;
        // Starts from an empty record, so no flag, tip or image of an earlier activation remains.
        nid_ = NOTIFYICONDATAW{};
        nid_.cbSize = NOTIFYICONDATAW_V3_SIZE;
        nid_.hWnd = hwnd_;
        nid_.uID = 1;
        nid_.uCallbackMessage = kNotifyMessage;
        nid_.uVersion = NOTIFYICON_VERSION;
        nid_.uFlags = NIF_MESSAGE | NIF_INFO;
        if (auto image = FirstImage()) {
            ULONGLONG h = 0;
            // Without a handle the flag stays off, and the record does not claim an icon it lacks.
            if (SUCCEEDED(image->get_HANDLE(&h)) && h) {
                nid_.hIcon = reinterpret_cast<HICON>(static_cast<uintptr_t>(h));
                nid_.uFlags |= NIF_ICON;
            }
            if (std::u16string tip = ResolvedTip(image.get()); !tip.empty()) {
                SetTip(tip);
                nid_.uFlags |= NIF_TIP;
            }
        }
        // Puts the icon in place while active_ is still false. It has to come before
        // NIM_SETVERSION, which applies to an icon that exists. A failure ends the activation with
        // the window kept for another try.
        HRESULT hr = Schedule();
        if (FAILED(hr)) return hr;
        // The version decides how the shell reports input. WM_CONTEXTMENU and NIN_KEYSELECT,
        // handled in OnNotifyIcon, depend on it.
        Shell_NotifyIconW(NIM_SETVERSION, &nid_);
        if (SUCCEEDED(EnsureModuleLoader())) LoadTrayPlugins(this, loader_.get(), modulePath_);
        // Modules that were waiting are activated after the plugins are loaded and before
        // OnActivate, so its handlers find them in place.
        ActivateWaitingModules(this, waiting_);
        FireIcon(DISPID__ITTMTaskTrayIconEvents_OnActivate, u"OnActivate");
        // Set only after OnActivate: a handler still reads Active as false, and a Deactivate
        // called from it returns at once without effect.
        active_ = true;
        // The queue runs again, now told that the icon is active. ExportMenu also needs active_,
        // or it would return without doing anything.
        Schedule();
        ExportMenu();
        SetTimer(hwnd_, kMenuTimer, kMenuCheckMs, nullptr);
        return hr;
    }
    // The icon into the notification area, with the current request shown.
    HRESULT Schedule() { return requests_.Schedule(Side(), true); }
    // Built anew for each call to the queue, so that it works with the window, state, loader and
    // service level of that moment.
    IconSide Side() { return {hwnd_, nid_, active_, loader_.get(), serviceLevel_}; }

    HRESULT DoDeactivate(VARIANT_BOOL unloadModules, VARIANT_BOOL force) {
        if (!active_) return S_OK;
        // The user is asked only when there is a message and no force. A refusal returns S_FALSE
        // with nothing changed.
        if (!deactivateMsg_.empty() && force != VARIANT_TRUE && !Confirmed()) return S_FALSE;
        // Fired while the icon is still active and shown. The requests are ended next, before the
        // icon and the window they use go away.
        FireIcon(DISPID__ITTMTaskTrayIconEvents_OnDeactivate, u"OnDeactivate");
        requests_.Deactivate(Side());
        KillTimer(hwnd_, kMenuTimer);
        Shell_NotifyIconW(NIM_DELETE, &nid_);
        active_ = false;
        // Menus return to their modules before these are unloaded; otherwise a module would go
        // while its menu sits in the context menu.
        EmptyMenu();
        if (unloadModules == VARIANT_TRUE) UnloadModules();
        // With force false the window stays, and the next activation uses it again.
        if (force != VARIANT_FALSE && hwnd_) DestroyIconWindow();
        return S_OK;
    }
    // Modules leave the icon deactivated.
    void UnloadModules() {
        // Collected first, because Remove changes the list being walked. The references also keep
        // each module alive until it has been removed.
        std::vector<qv::ComPtr<IDOMFXObject>> modules;
        for (const auto& child : list_.items())
            if (child && domfx::TypeOf(child.get()) == u"TaskTrayModule") modules.push_back(child);
        for (const auto& m : modules) {
            qv::ComPtr<ITTMModule> module;
            m->QueryInterface(IID_ITTMModule, module.put_void());
            if (module) module->Deactivate();
            qv::ComPtr<IDOMFXObject> gone;
            Remove(qv::Variant::Unknown(m.get()).v, gone.put());
        }
    }

    // The confirmation query: handlers put reasons into the map or answer
    // false, and the user is asked with the reasons in the message.
    bool Confirmed() {
        qv::ComPtr<IDOMFXObjectMap> map;
        // If the map cannot be made, or the message resolves to nothing, there is no question to
        // ask and the deactivation goes ahead.
        if (FAILED(CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map.put_void())) || !map) return true;
        const std::u16string message = CJITLMgr::ResolveJITLRef(deactivateMsg_);
        if (message.empty()) return true;
        qv::Args args;
        args.Dispatch(static_cast<ITTMTaskTrayIcon*>(this)).Dispatch(map.get());
        qv::Variant result;
        Fire(DISPID__ITTMTaskTrayIconEvents_OnDeactivateQuery, u"OnDeactivateQuery", args, result.put());
        // Only a real boolean false counts as a refusal; no answer or another type does not.
        const bool refused = result.v.vt == VT_BOOL && result.v.boolVal == VARIANT_FALSE;
        LONG count = 0;
        map->get_Count(&count);
        // With no reason given and no refusal the user is not asked at all. A refusal does not
        // block by itself: it only brings up the question.
        if (count == 0 && !refused) return true;
        std::u16string list;
        for (LONG i = 0; i < count; ++i) {
            qv::Variant entry;
            // Entries that cannot be read, are not text or are empty are passed over, so they can
            // be counted and still add no line.
            if (FAILED(map->Item(qv::Variant::UI4(static_cast<ULONG>(i)).v, entry.put())) || entry.v.vt != VT_BSTR ||
                !SysStringLen(entry.v.bstrVal))
                continue;
            list += u"\t\u00B7   " + CJITLMgr::ResolveJITLRef(qv::View(entry.v.bstrVal)) + u"\n";
        }
        std::u16string box = message;
        if (!list.empty()) {
            list += u"\n";
            // The reasons take the place of the marker, whose five characters are skipped:
            // "Close?[!!!]Sure?" becomes "Close?", the list, then "Sure?". A message without the
            // marker is shown without the reasons.
            if (size_t at = message.find(u"[!!!]"); at != std::u16string::npos)
                box = message.substr(0, at) + u"\n\n" + list + message.substr(at + 5) + u"\n";
        }
        const std::u16string caption = CJITLMgr::ResolveJITLRef(deactivateTitle_);
        return MessageBoxW(nullptr, box.c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND) == IDYES;
    }

    // ---- events ----
    HRESULT Fire(DISPID dispid, const char16_t* name, qv::Args& args, VARIANT* result) {
        std::vector<qv::ComPtr<IDispatch>> sinks;
        for (auto& s : events_.Point()->Sinks()) sinks.push_back(s);
        // Keeps the icon alive if a handler drops the last outside reference.
        qv::ComPtr<ITTMTaskTrayIcon> keep(this);
        return events_.Handlers().FireEvent(dispid, args.Params(), result, name, sinks);
    }
    HRESULT FireIcon(DISPID dispid, const char16_t* name, VARIANT* result = nullptr) {
        qv::Args arg;
        arg.Dispatch(static_cast<ITTMTaskTrayIcon*>(this));
        qv::Variant ignored;
        return Fire(dispid, name, arg, result ? result : ignored.put());
    }
    void FireBroadcast(DISPID dispid, const char16_t* name, WPARAM wParam, LPARAM lParam) {
        // Delivered as the icon, lParam, wParam.
        qv::Args args;
        args.Dispatch(static_cast<ITTMTaskTrayIcon*>(this)).I4(static_cast<LONG>(lParam)).I4(static_cast<LONG>(wParam));
        qv::Variant ignored;
        Fire(dispid, name, args, ignored.put());
    }

    // ---- the context menu ----
    // A menu joins the context menu by becoming its child, which takes it
    // from its owner (the icon or a module); it goes back to its place there
    // when the context menu is built again or emptied.
    struct Lent {
        // References to both sides, so a menu can go back even if script has let go of it or its
        // module meanwhile. An index of -1 means the old place is not known.
        qv::ComPtr<IDOMFXObject> menu, owner;
        LONG index;
    };
    static LONG IndexIn(IDOMFXObject* owner, IDOMFXObject* child) {
        ULONG n = 0;
        owner->get_Count(&n);
        for (ULONG i = 0; i < n; ++i) {
            qv::ComPtr<IDOMFXObject> o;
            // Compared by pointer, so the child must be given through the same interface that the
            // list returns.
            if (owner->Item(qv::Variant::UI4(i).v, nullptr, o.put()) == S_OK && o.get() == child) return static_cast<LONG>(i);
        }
        return -1;
    }
    void Lend(IDOMFXObject* menu, IDOMFXObject* owner) {
        // Read before Add, which takes the menu out of its owner. The loan is noted only if Add
        // succeeds.
        const LONG index = IndexIn(owner, menu);
        qv::Variant none;
        qv::ComPtr<IDOMFXObject> replaced;
        HRESULT hr = menu_.As<IDOMFXObjectCollection>()->Add(qv::Variant::Unknown(menu).v, none.v, VARIANT_FALSE, replaced.put());
        if (SUCCEEDED(hr)) lent_.push_back({qv::ComPtr<IDOMFXObject>(menu), qv::ComPtr<IDOMFXObject>(owner), index});
    }
    void EmptyMenu() {
        // Returned in reverse, because each index was read after the earlier menus had left. Two
        // menus at 0 and 1 are both lent with index 0. The second goes back to 0, then the first
        // to 0, which moves the second to 1 again.
        for (auto it = lent_.rbegin(); it != lent_.rend(); ++it) {
            // Without a known place the position is left empty.
            qv::Variant before = it->index >= 0 ? qv::Variant::I4(it->index) : qv::Variant();
            qv::ComPtr<IDOMFXObject> replaced;
            it->owner->Add(qv::Variant::Unknown(it->menu.get()).v, before.v, VARIANT_FALSE, replaced.put());
        }
        lent_.clear();
    }
    // A null type takes all children. The result is a separate list, so BuildContextMenu can lend
    // menus away while walking it.
    static std::vector<qv::ComPtr<IDOMFXObject>> ChildrenOf(IDOMFXObject* owner, const char16_t* type) {
        std::vector<qv::ComPtr<IDOMFXObject>> out;
        ULONG n = 0;
        owner->get_Count(&n);
        for (ULONG i = 0; i < n; ++i) {
            qv::ComPtr<IDOMFXObject> o;
            if (owner->Item(qv::Variant::UI4(i).v, nullptr, o.put()) == S_OK && o && (!type || domfx::TypeOf(o.get()) == type))
                out.push_back(o);
        }
        return out;
    }

    // Leaves the menus lent on return. The caller gives them back with EmptyMenu, or they stay
    // until the next build, which begins with one.
    HRESULT BuildContextMenu() {
        // The context menu object is made once and kept; only its contents are built again.
        if (!menu_) {
            HRESULT hr = CoCreateInstance(CLSID_TTMMenu, nullptr, CLSCTX_ALL, IID_ITTMMenu, menu_.put_void());
            if (FAILED(hr)) return hr;
            menu_->put_MenuController(VARIANT_TRUE);
        }
        // Puts earlier loans back first, so the owners are complete when the new places are read.
        EmptyMenu();
        if (list_.items().empty()) return S_OK;
        IDOMFXObject* self = this;
        for (const auto& child : ChildrenOf(self, nullptr)) {
            const std::u16string type = domfx::TypeOf(child.get());
            if (type == u"TaskTrayModule") {
                for (const auto& menu : ChildrenOf(child.get(), u"Menu")) Lend(menu.get(), child.get());
            } else if (type == u"Menu") {
                Lend(child.get(), self);
            }
        }
        return S_OK;
    }

    // The menu a desktop draws itself (desk/notifyicon.h): the context
    // menu made again from the start and handed over, its menus back at
    // their places at once (they are lent again only to run what the desktop
    // reports), so the document keeps its shape.
    void ExportMenu() {
        // Before activation there is no icon to give a menu to. DoActivate exports once it has set
        // active_.
        if (!active_ || !hwnd_) return;
        // Stays 0 if the menu cannot be built or rendered, and the desktop is then handed a null
        // menu.
        ULONGLONG h = 0;
        if (SUCCEEDED(BuildContextMenu()) && menu_ && SUCCEEDED(menu_->get_HMENU(&h)) && h) {
            // A menu without entries gets every item again, in the document's order.
            HMENU menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(h));
            while (GetMenuItemCount(menu) >= 1) RemoveMenu(menu, 0, MF_BYPOSITION);
            if (FAILED(menu_->get_HMENU(&h))) h = 0;
        }
        EmptyMenu();
        qv::desk::SetNotifyIconMenu(hwnd_, nid_.uID, reinterpret_cast<HMENU>(static_cast<uintptr_t>(h)));
        // Taken after the menus are back, as the state that CheckMenu compares with.
        shape_ = MenuShape();
    }
    // The menus the context menu is made of, wherever they are now.
    std::vector<qv::ComPtr<IDOMFXObject>> ContextMenus() {
        std::vector<qv::ComPtr<IDOMFXObject>> menus;
        // Lending takes a menu from its owner, so it is found either here or in the document
        // below, not in both.
        for (const auto& l : lent_) menus.push_back(l.menu);
        IDOMFXObject* self = this;
        for (const auto& child : ChildrenOf(self, nullptr)) {
            const std::u16string type = domfx::TypeOf(child.get());
            if (type == u"TaskTrayModule")
                for (const auto& menu : ChildrenOf(child.get(), u"Menu")) menus.push_back(menu);
            else if (type == u"Menu")
                menus.push_back(child);
        }
        return menus;
    }
    // The sizes of those menus; empty when an item has changed since it was rendered.
    std::vector<ULONG> MenuShape() {
        // Menus with 3 and 5 items give {3, 5}. The item count alone would miss a changed text, so
        // one modified item empties the result, and CheckMenu then exports again.
        std::vector<ULONG> shape;
        for (const auto& menu : ContextMenus()) {
            std::vector<qv::ComPtr<IDOMFXObject>> items = ChildrenOf(menu.get(), u"MenuItem");
            for (const auto& item : items) {
                VARIANT_BOOL modified = VARIANT_FALSE;
                if (auto i = item.As<ITTMMenuItem>()) i->get_Modified(&modified);
                if (modified == VARIANT_TRUE) return {};
            }
            shape.push_back(static_cast<ULONG>(items.size()));
        }
        return shape;
    }
    void CheckMenu() {
        // The popup shows the same menu: it is not taken apart under the user.
        if (tracking_) return;
        // Runs on the 500 ms timer and exports when the number of menus, the size of one or an
        // item differs from the last export.
        std::vector<ULONG> now = MenuShape();
        if (now.empty() || now != shape_) ExportMenu();
    }
    // What the desktop reports on its menu, run on the context menu with its menus lent.
    void OnDesktopMenu(UINT msg, WPARAM wParam, LPARAM lParam) {
        if (FAILED(BuildContextMenu()) || !menu_) return;
        // The three messages keep their usual parameters: a command brings the item's position and
        // its menu handle, the other two bring the handle of the submenu in wParam.
        if (msg == WM_MENUCOMMAND) menu_->Select(static_cast<ULONG>(wParam), static_cast<ULONGLONG>(lParam), nullptr);
        else if (msg == WM_INITMENUPOPUP) menu_->Initialize(static_cast<ULONGLONG>(wParam));
        else menu_->Uninitialize(static_cast<ULONGLONG>(wParam));
        EmptyMenu();
        // What changed while the menu was opening is exported now instead of at the next timer
        // tick.
        if (msg == WM_INITMENUPOPUP) CheckMenu();
    }

    void OnNotifyIcon(LPARAM what) {
        switch (static_cast<UINT>(what)) {
            case WM_CONTEXTMENU:
                QV_LOG(4, "CTTMTaskTrayIcon::OnNotifyIcon - WM_CONTEXTMENU");
                if (SUCCEEDED(BuildContextMenu()) && menu_) {
                    // Timer messages can arrive while the popup is open, and this flag keeps
                    // CheckMenu from rebuilding the menu meanwhile.
                    tracking_ = true;
                    menu_->Display(0x6A, 0, 0, 0);
                    tracking_ = false;
                    // Gives the keyboard focus back to the notification area after the menu has
                    // closed.
                    Shell_NotifyIconW(NIM_SETFOCUS, &nid_);
                }
                FireIcon(DISPID__ITTMTaskTrayIconEvents_OnRightClick, u"OnRightClick");
                break;
            case WM_LBUTTONUP:
                QV_LOG(4, "CTTMTaskTrayIcon::OnNotifyIcon - WM_LBUTTONUP");
                // Script hears of the click first, and the queue moves on only afterwards.
                FireIcon(DISPID__ITTMTaskTrayIconEvents_OnLeftClick, u"OnLeftClick");
                // A click dismisses the request shown.
                requests_.Schedule(Side(), false);
                break;
            case WM_LBUTTONDBLCLK:
            case NIN_KEYSELECT: {
                QV_LOG(4, "CTTMTaskTrayIcon::OnNotifyIcon - %s", what == WM_LBUTTONDBLCLK ? "WM_LBUTTONDBLCLK" : "NIN_KEYSELECT");
                qv::Variant handled;
                HRESULT hr = FireIcon(DISPID__ITTMTaskTrayIconEvents_OnDoubleClick, u"OnDoubleClick", handled.put());
                // A handler that answers true has dealt with the double click; otherwise the
                // default entry of the context menu runs.
                const bool done = SUCCEEDED(hr) && handled.v.vt == VT_BOOL && handled.v.boolVal == VARIANT_TRUE;
                if (!done && SUCCEEDED(BuildContextMenu()) && menu_) {
                    menu_->SelectDefault();
                    EmptyMenu();
                }
                break;
            }
            default: break;
        }
    }

    // ---- the scriptlet channel ----
    // Text from another process: queued, or run at once for a non-zero
    // wParam. The queue is the icon's own: the posted message carries only
    // a ticket, so a message posted from outside runs nothing.
    void OnScriptletMessage(WPARAM sync, const COPYDATASTRUCT* cds) {
        QV_LOG(0x50, "CTTMTaskTrayIcon::OnScriptletMessage - Enter");
        if (cds && cds->cbData && cds->lpData) {
            // Copied at once, since the sender's memory is valid only during the message. The
            // length comes from the byte count, not from a terminator, and an odd byte is dropped:
            // 7 bytes give 3 units.
            std::u16string text(static_cast<const char16_t*>(cds->lpData), cds->cbData / sizeof(char16_t));
            if (sync) {
                OnScriptletExecute(cds->dwData, text);
            } else {
                // Tickets start at 1 and go up, so each queued text has a number of its own.
                const LPARAM ticket = ++lastTicket_;
                pending_[ticket] = {cds->dwData, std::move(text)};
                // The text is stored before the message is posted. If posting fails no message
                // will fetch it, so the entry is removed again.
                if (!PostMessageW(hwnd_, kScriptletMessage, 0, ticket)) pending_.erase(ticket);
            }
        }
        QV_LOG(0x50, "CTTMTaskTrayIcon::OnScriptletMessage - Exit");
    }
    void OnTicket(LPARAM ticket) {
        auto it = pending_.find(ticket);
        if (it == pending_.end()) {
            QV_LOG(1, "CTTMTaskTrayIcon::OnScriptletExecute - refused: no scriptlet queued under %ld", static_cast<long>(ticket));
            return;
        }
        // The entry is moved out and erased before it runs, so a ticket works once. It also keeps
        // the text valid when the scriptlet deactivates the icon, since destroying the window
        // clears pending_.
        auto [kind, text] = std::move(it->second);
        pending_.erase(it);
        OnScriptletExecute(kind, text);
    }
    void OnScriptletExecute(ULONG_PTR kind, const std::u16string& text) {
        QV_LOG(0x50, "CTTMTaskTrayIcon::OnScriptletExecute - Enter");
        qv::ComPtr<IScriptHost> host;
        if (loader_) loader_->get_ScriptHost(host.put());
        // Without text or a script host nothing runs. That includes a deactivation, although it
        // needs no script itself.
        if (!text.empty() && host) {
            QV_LOG(0x40, "CTTMTaskTrayIcon::OnScriptletExecute - scriptlet=%S", text.c_str());
            IconScriptlet call;
            // Other kinds are refused before the text is read. ReadIconScriptlet then has to
            // recognise the text as a call, and only the parts it fills in are used.
            if (kind != eInvoke) {
                QV_LOG(1, "CTTMTaskTrayIcon::OnScriptletExecute - refused: scriptlet kind %lu from another process",
                        static_cast<unsigned long>(kind));
            } else if (!ReadIconScriptlet(text, id_.view(), call)) {
                QV_LOG(1, "CTTMTaskTrayIcon::OnScriptletExecute - refused: not a call the tray accepts");
            } else if (call.deactivate) {
                // Handled by the icon itself, not through script. Without force the user may still
                // be asked, and the answer is not reported to the sender.
                DoDeactivate(Bool(call.unloadModules), Bool(call.force));
            } else {
                HRESULT hr = CallScriptFunction(host.get(), call.object, call.method, call.arguments);
                if (FAILED(hr))
                    QV_LOG(1, "CTTMTaskTrayIcon::OnScriptletExecute - error: %S.%S failed (%#08x)", call.object.c_str(), call.method.c_str(), hr);
            }
        }
        QV_LOG(0x50, "CTTMTaskTrayIcon::OnScriptletExecute - Exit");
    }

    // ---- the window ----
    void CreateIconWindow() {
        const std::u16string& cls = ProcessClassName();
        static std::vector<std::u16string> registered;
        // A class can be registered only once under a name, so the names done are remembered for
        // icons made later in this process.
        if (std::find(registered.begin(), registered.end(), cls) == registered.end()) {
            WNDCLASSW wc{};
            // The window is never shown: the platform has no class styles, cursors or brushes to give it.
            wc.lpfnWndProc = &CTTMTaskTrayIcon::WindowProc;
            wc.lpszClassName = cls.c_str();
            if (!RegisterClassW(&wc)) return;
            registered.push_back(cls);
        }
        hwnd_ = CreateWindowExW(0, cls.c_str(), nullptr, WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, nullptr, nullptr);
        // The pointer is set after creation, so messages sent while the window is being made find
        // none and get the default handling.
        if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    void DestroyIconWindow() {
        // Unregistering needs the window, so it comes first. The pointer is then cleared, and
        // messages sent during DestroyWindow no longer reach this object.
        WTSUnregisterSessionNotification(hwnd_);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        // The tickets posted to this window are void with it, so their texts are dropped as well.
        pending_.clear();
    }

    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<CTTMTaskTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
        // A handler may release the icon while a message is being worked on; this keeps it until
        // the procedure returns.
        qv::ComPtr<ITTMTaskTrayIcon> keep(static_cast<ITTMTaskTrayIcon*>(self));
        LRESULT answer = 1;
        // Wraps a body without a result for Run, which expects one. The answer to the message is
        // chosen apart from it, so a failing body does not change it.
        auto run = [&](auto&& body) { self->Run([&] { body(); return S_OK; }); };
        switch (msg) {
            case kNotifyMessage: run([&] { self->OnNotifyIcon(lParam); }); return 1;
            case WM_USER + WM_OFFSET_TTMICON_CURRENTSRQ_CLOSE:
                // Sent by a request whose rollup has closed. Only a wParam of 0 moves the queue
                // on.
                if (wParam == 0) run([&] { self->requests_.Schedule(self->Side(), false); });
                return 1;
            case WM_USER + WM_OFFSET_TTMICON_CURRENTSRQ_YIELD: run([&] { self->requests_.Yield(self->Side()); }); return 1;
            case kScriptletMessage: run([&] { self->OnTicket(lParam); }); return 1;
            case WM_INPUTLANGCHANGE:
                run([&] {
                    // Fetches the language before Update, which resolves the tip again and so
                    // needs the new one.
                    CJITLMgr::GetUserLanguage();
                    self->Update();
                });
                return 0;
            case WM_TIMER:
                // The shown request has run out of time, and the queue takes the same step as for
                // a click on the icon.
                if (wParam == ServiceRequestQueue::kTimeoutTimer) run([&] { self->requests_.Schedule(self->Side(), false); });
                if (wParam == kMenuTimer) run([&] { self->CheckMenu(); });
                return 1;
            // The desktop's own drawing of the menu (SetNotifyIconMenu), as a tracked popup's.
            case WM_INITMENUPOPUP:
            case WM_UNINITMENUPOPUP:
            case WM_MENUCOMMAND: run([&] { self->OnDesktopMenu(msg, wParam, lParam); }); return 0;
            // Handled before returning, because the sender waits and its data is valid only until
            // then. TRUE is the answer even if the text is refused.
            case WM_COPYDATA: run([&] { self->OnScriptletMessage(wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam)); }); return TRUE;
            case WM_QUERYENDSESSION:
                run([&] {
                    qv::Variant handled;
                    HRESULT hr = self->FireIcon(DISPID__ITTMTaskTrayIconEvents_OnSessionEndQuery, u"OnSessionEndQuery", handled.put());
                    // A handler that answers false or 0 makes the answer 0, which asks the system
                    // not to end the session. If the result cannot be converted, the answer stays
                    // 1.
                    if (hr != S_FALSE && SUCCEEDED(VariantChangeType(&handled.v, &handled.v, 0, VT_BOOL)))
                        answer = handled.v.boolVal != VARIANT_FALSE ? 1 : 0;
                });
                return answer;
            case WM_ENDSESSION:
                // A wParam of 0 means the session goes on after all, so no event is fired.
                if (wParam) run([&] { self->FireIcon(DISPID__ITTMTaskTrayIconEvents_OnSessionEnd, u"OnSessionEnd"); });
                return 1;
            case WM_WTSSESSION_CHANGE:
                // Only these two codes have events; others, such as locking and unlocking, are
                // answered without one.
                if (wParam == 1) run([&] { self->FireIcon(DISPID__ITTMTaskTrayIconEvents_OnSessionConnect, u"OnSessionConnect"); });
                if (wParam == 2) run([&] { self->FireIcon(DISPID__ITTMTaskTrayIconEvents_OnSessionDisconnect, u"OnSessionDisconnect"); });
                return 1;
            case WM_POWERBROADCAST:
                run([&] { self->FireBroadcast(DISPID__ITTMTaskTrayIconEvents_OnPowerBroadcast, u"OnPowerBroadcast", wParam, lParam); });
                return TRUE;
            case WM_DEVICECHANGE:
                run([&] { self->FireBroadcast(DISPID__ITTMTaskTrayIconEvents_OnDeviceChange, u"OnDeviceChange", wParam, lParam); });
                return TRUE;
            default: return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }

    HWND hwnd_ = nullptr;
    bool active_ = false, restart_ = false;
    NOTIFYICONDATAW nid_{};
    ULONG serviceLevel_ = 0;
    std::u16string modulePath_, deactivateTitle_, deactivateMsg_;
    qv::ComPtr<ITTMMenu> menu_;
    // Holds the menus now inside menu_, in the order they were lent. EmptyMenu relies on that
    // order.
    std::vector<Lent> lent_;
    // The sizes at the last export, the measure for CheckMenu.
    std::vector<ULONG> shape_;
    bool tracking_ = false;
    // Texts waiting for their posted message, by ticket. An entry leaves when it runs, when
    // posting fails or when the window is destroyed.
    std::map<LPARAM, std::pair<ULONG_PTR, std::u16string>> pending_;
    LPARAM lastTicket_ = 0;
    ServiceRequestQueue requests_;
    // Modules the document's script loaded before its handlers were bound.
    std::vector<qv::ComPtr<ITTMModule>> waiting_;
};


}  // namespace

HRESULT CreateTaskTrayIconClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMTaskTrayIcon::CreateInstance(outer, riid, ppv); }

}  // namespace tray
