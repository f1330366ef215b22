// "ZEZOD.TTMMenu": a "Menu" element: the system menu (popup or bar) built
// from its items or from a menu resource of a module, shown as a context
// menu with a hidden window of its own that turns the menu messages into
// selections; in controller mode it shows the items of its child menus
// instead of its own.
#include <algorithm>

#include "EventSource.h"
#include "MenuRecord.h"
#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"
#include "TrayResources.h"
#include "common/CallByName.h"

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMMenu", &IID_ITTMMenu, 1, {}};
extern const qv::disp::ClassDesc kClass;
constexpr char16_t kWindowClass[] = u"QVPU:ttmmenu";
constexpr DWORD kMenuStyle = MNS_AUTODISMISS | MNS_NOTIFYBYPOS | MNS_CHECKORBMP;

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
HMENU MenuOf(ULONGLONG h) { return reinterpret_cast<HMENU>(static_cast<uintptr_t>(h)); }
ULONGLONG ValueOf(const void* h) { return reinterpret_cast<uintptr_t>(h); }

void SetStyle(HMENU menu) {
    MENUINFO mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_APPLYTOSUBMENUS | MIM_STYLE;
    mi.dwStyle = kMenuStyle;
    SetMenuInfo(menu, &mi);
}

class CTTMMenu final : public TrayElementImpl<CTTMMenu, ITTMMenu, IProvideClassInfo2, qv::ConnectionPointContainerImpl<CTTMMenu>> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    CTTMMenu() : TrayElementImpl(u"Menu"), events_(static_cast<IConnectionPointContainer*>(this), IID__ITTMMenuEvents) {
        AddConnectionPoint(events_.Point());
    }

    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kClass, out); }
    HRESULT GetGUID(DWORD kind, GUID* out) override { return events_.SourceGuid(kind, out); }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] {
            return ReadElement(XML, NamespaceContext, XMLModuleLoader, Param,
                               {u"Menu", [&] { Reset(true); }, [&](const Attributes& a) { Read(a); },
                                {{u"onselect", u"OnSelect"}, {u"oninitialize", u"OnInitialize"}, {u"onuninitialize", u"OnUninitialize"}},
                                false});
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<Menu";
            if (!id_.view().empty()) s += u" id='" + qv::EscapeXml(id_.view()) + u"'";
            if (menuBar_) s += u" menubar='true'";
            if (!resource_.empty()) s += u" resource='" + qv::EscapeXml(resource_) + u"'";
            if (menuId_) s += u" menuid='" + qv::ToUtf16(std::to_string(menuId_)) + u"'";
            CloseElement(s, Options, u"Menu");
            return qv::ReturnText(s, XMLResult);
        });
    }

    // ---- the child list, kept in step with the system menu ----
    HRESULT Add(VARIANT Item, VARIANT Before, VARIANT_BOOL Replace, IDOMFXObject** pObject) override {
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObject> replaced;
            HRESULT hr = TrayElementImpl::Add(Item, Before, Replace, replaced.put());
            if (FAILED(hr)) return hr;
            qv::ComPtr<IDOMFXObject> added = AddedChild(Item);
            if (controller_) {
                qv::ComPtr<ITTMMenu> menu;
                if (added) added->QueryInterface(IID_ITTMMenu, menu.put_void());
                if (menu) modified_ = true;
            } else if (qv::ComPtr<ITTMMenuItem> item = added ? added.As<ITTMMenuItem>() : nullptr) {
                const UINT pos = ItemPosition(added.get());
                VARIANT_BOOL isDefault = VARIANT_FALSE;
                item->get_Default(&isDefault);
                if (hmenu_) {
                    Insert(item.get(), pos, true);
                    if (isDefault == VARIANT_TRUE) SetMenuDefaultItem(hmenu_, pos, TRUE);
                }
                if (isDefault == VARIANT_TRUE)
                    for (const auto& other : Items())
                        if (other.get() != item.get()) other->put_Default(VARIANT_FALSE);
                if (Replace == VARIANT_TRUE && replaced && hmenu_) RemoveFromMenu(replaced.get(), pos + 1);
            }
            if (pObject) *pObject = replaced.detach();
            return hr;
        });
    }
    HRESULT Remove(VARIANT ItemId, IDOMFXObject** pObject) override {
        if (pObject) *pObject = nullptr;
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObject> child = domfx::DomfxIn(ItemId);
            if (!child) list_.Item(ItemId, nullptr, child.put());
            if (!child) return S_FALSE;
            const bool isItem = !controller_ && domfx::TypeOf(child.get()) == u"MenuItem";
            const UINT pos = isItem ? ItemPosition(child.get()) : 0;
            const bool isMenu = domfx::TypeOf(child.get()) == u"Menu";
            qv::ComPtr<IDOMFXObject> gone;
            HRESULT hr = TrayElementImpl::Remove(qv::Variant::Unknown(child.get()).v, gone.put());
            if (hr != S_OK) return S_FALSE;
            if (isItem && hmenu_) RemoveFromMenu(child.get(), pos);
            if (controller_ && isMenu) modified_ = true;
            if (pObject) *pObject = gone.detach();
            return S_OK;
        });
    }
    HRESULT RemoveAll() override {
        if (hmenu_ && !list_.items().empty())
            while (GetMenuItemCount(hmenu_) >= 1) RemoveMenu(hmenu_, 0, MF_BYPOSITION);
        return TrayElementImpl::RemoveAll();
    }

    // ---- properties ----
    HRESULT get_hWnd(ULONGLONG* pVal) override { return pVal ? (*pVal = ValueOf(hwnd_), S_OK) : E_INVALIDARG; }
    HRESULT get_HMENU(ULONGLONG* pVal) override {
        if (!pVal) return E_INVALIDARG;
        return Run([&] {
            HMENU h = nullptr;
            HRESULT hr = Build(&h);
            if (SUCCEEDED(hr)) *pVal = ValueOf(h);
            return hr;
        });
    }
    HRESULT get_MenuController(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(controller_), S_OK) : E_INVALIDARG; }
    HRESULT put_MenuController(VARIANT_BOOL newVal) override {
        controller_ = newVal == VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_MenuBar(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(menuBar_), S_OK) : E_INVALIDARG; }
    HRESULT put_MenuBar(VARIANT_BOOL newVal) override {
        const bool b = newVal == VARIANT_TRUE;
        if (hmenu_ && b != menuBar_) return E_UNEXPECTED;
        menuBar_ = b;
        return S_OK;
    }
    HRESULT get_ResourcePath(BSTR* pVal) override { return pVal ? qv::ReturnText(resource_, pVal) : E_INVALIDARG; }
    HRESULT put_ResourcePath(BSTR newVal) override {
        return Run([&] {
            std::u16string_view v = qv::View(newVal);
            if (v.empty()) {
                if (!resource_.empty()) modified_ = true;
                resource_.clear();
            } else if (v != resource_) {
                resource_ = v;
                if (menuId_) modified_ = true;
            }
            return S_OK;
        });
    }
    HRESULT get_MenuId(ULONG* pVal) override { return pVal ? (*pVal = menuId_, S_OK) : E_INVALIDARG; }
    HRESULT put_MenuId(ULONG newVal) override {
        menuId_ = newVal;
        modified_ = true;
        return S_OK;
    }
    HRESULT get_Default(ITTMMenuItem** pVal) override {
        if (!pVal) return E_INVALIDARG;
        *pVal = nullptr;
        return Run([&] {
            for (const auto& item : Items()) {
                VARIANT_BOOL d = VARIANT_FALSE;
                item->get_Default(&d);
                if (d == VARIANT_TRUE) {
                    *pVal = qv::ComPtr<ITTMMenuItem>(item).detach();
                    return S_OK;
                }
            }
            return S_FALSE;
        });
    }
    HRESULT put_Default(VARIANT newVal) override {
        if (controller_) return E_UNEXPECTED;
        return Run([&] {
            LONG pos = -1;
            if (newVal.vt != VT_BSTR && !domfx::PositionIn(newVal, &pos)) pos = -1;
            auto items = Items();
            for (size_t i = 0; i < items.size(); ++i) items[i]->put_Default(Bool(pos >= 0 && static_cast<size_t>(pos) == i));
            if (hmenu_) SetMenuDefaultItem(hmenu_, pos >= 0 && static_cast<size_t>(pos) < items.size() ? static_cast<UINT>(pos) : static_cast<UINT>(-1), TRUE);
            return S_OK;
        });
    }
    HRESULT get_Modified(VARIANT_BOOL* pVal) override {
        if (!pVal) return E_INVALIDARG;
        return Run([&] {
            if (!modified_)
                for (const auto& item : Items()) {
                    VARIANT_BOOL m = VARIANT_FALSE;
                    item->get_Modified(&m);
                    if (m == VARIANT_TRUE) {
                        modified_ = true;
                        break;
                    }
                }
            *pVal = Bool(modified_);
            return S_OK;
        });
    }

    HRESULT attachEvent(BSTR Event, IDispatch* HandlerFunction, VARIANT_BOOL Recurse) override {
        return Run([&] {
            if (HandlerFunction && Recurse == VARIANT_TRUE &&
                std::none_of(recursive_.begin(), recursive_.end(), [&](const auto& h) { return h.get() == HandlerFunction; }))
                recursive_.emplace_back(HandlerFunction);
            return events_.Handlers().AttachEvent(std::u16string(qv::View(Event)), HandlerFunction);
        });
    }
    HRESULT detachEvent(BSTR Event, IDispatch* HandlerFunction) override {
        return Run([&] {
            recursive_.erase(std::remove_if(recursive_.begin(), recursive_.end(), [&](const auto& h) { return h.get() == HandlerFunction; }),
                             recursive_.end());
            return events_.Handlers().DetachEvent(std::u16string(qv::View(Event)), HandlerFunction);
        });
    }

    HRESULT Update() override {
        return Run([&] {
            HMENU h = nullptr;
            return hmenu_ ? Build(&h) : S_OK;
        });
    }
    HRESULT CopyMenu(ULONGLONG MenuHandle) override {
        return Run([&] { return Copy(MenuOf(MenuHandle), true); });
    }
    HRESULT Display(ULONG Flags, LONG x, LONG y, LONGLONG ParentWnd) override {
        return Run([&]() -> HRESULT {
            POINT pt{x, y};
            if (x == 0 && y == 0) GetCursorPos(&pt);
            if (Flags == 0) Flags = TPM_RIGHTBUTTON | TPM_VERTICAL;
            HMENU h = nullptr;
            HRESULT hr = Build(&h);
            if (FAILED(hr)) return hr;
            SetStyle(h);
            if (!hwnd_) {
                HWND parent = reinterpret_cast<HWND>(static_cast<intptr_t>(ParentWnd));
                // The platform finds no window at a point: a parent that is no window makes none.
                if (parent && !IsWindow(parent)) parent = nullptr;
                CreateMessageWindow(parent, parent ? WS_CHILD | WS_CAPTION : WS_CAPTION);
            }
            if (!hwnd_) return E_FAIL;
            SetForegroundWindow(hwnd_);
            return TrackPopupMenuEx(h, Flags, pt.x, pt.y, hwnd_, nullptr) ? hr : E_FAIL;
        });
    }
    HRESULT Hilite(ULONG MenuItemIndex, ULONGLONG TargetMenu) override {
        return Run([&] { return SelectEntry(MenuItemIndex, MenuOf(TargetMenu), false, nullptr); });
    }
    HRESULT SelectDefault() override {
        return Run([&]() -> HRESULT {
            for (const auto& item : Items()) {
                VARIANT_BOOL d = VARIANT_FALSE;
                item->get_Default(&d);
                if (d != VARIANT_TRUE) continue;
                HRESULT hr = item->Select(0, 0, nullptr);
                if (hr != S_OK) hr = FireSelect(item.get());
                return hr;
            }
            return S_FALSE;
        });
    }
    HRESULT Select(ULONG MenuItemIndex, ULONGLONG TargetMenu, IDispatch** SelectedMenuItem) override {
        return Run([&] { return SelectEntry(MenuItemIndex, MenuOf(TargetMenu), true, SelectedMenuItem); });
    }
    HRESULT Initialize(ULONGLONG TargetMenu) override {
        return Run([&] { return Initialization(MenuOf(TargetMenu), true); });
    }
    HRESULT Uninitialize(ULONGLONG TargetMenu) override {
        return Run([&] { return Initialization(MenuOf(TargetMenu), false); });
    }

private:
    // The template releases the children; what the system holds goes here.
    ~CTTMMenu() override { DestroyHandles(); }

    void Read(const Attributes& a) {
        if (const std::u16string* v = Find(a, u"resource")) resource_ = *v;
        if (const std::u16string* v = Find(a, u"menuid")) menuId_ = static_cast<ULONG>(NumberOf(*v));
        menuBar_ = IsTrue(a, u"menubar");
    }

    void Reset(bool modified) {
        list_.RemoveAll();
        controller_ = false;
        menuBar_ = false;
        namespace_ = qv::Bstr();
        UnregisterId();
        id_ = qv::Bstr();
        resource_.clear();
        menuId_ = 0;
        modified_ = modified;
        DestroyHandles();
    }
    void DestroyHandles() {
        if (hmenu_) DestroyMenu(hmenu_);
        hmenu_ = nullptr;
        if (hwnd_ && IsWindow(hwnd_)) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        hwnd_ = nullptr;
    }

    // The items: the "MenuItem" children, or in controller mode those of the "Menu" children.
    std::vector<qv::ComPtr<ITTMMenuItem>> Items() {
        std::vector<qv::ComPtr<ITTMMenuItem>> items;
        auto take = [&](IDOMFXObject* o) {
            qv::ComPtr<ITTMMenuItem> item;
            if (o && domfx::TypeOf(o) == u"MenuItem" && SUCCEEDED(o->QueryInterface(IID_ITTMMenuItem, item.put_void())) && item)
                items.push_back(item);
        };
        for (const auto& child : list_.items()) {
            if (!controller_) {
                take(child.get());
            } else if (child && domfx::TypeOf(child.get()) == u"Menu") {
                LoadResourceMenu(child.get());
                ULONG n = 0;
                child->get_Count(&n);
                for (ULONG i = 0; i < n; ++i) {
                    qv::ComPtr<IDOMFXObject> o;
                    child->Item(qv::Variant::UI4(i).v, nullptr, o.put());
                    take(o.get());
                }
            }
        }
        return items;
    }
    // A child menu of a menu resource has its items once it was built.
    static void LoadResourceMenu(IDOMFXObject* child) {
        qv::ComPtr<ITTMMenu> menu;
        child->QueryInterface(IID_ITTMMenu, menu.put_void());
        ULONG id = 0;
        qv::Bstr path;
        if (!menu || FAILED(menu->get_MenuId(&id)) || !id || FAILED(menu->get_ResourcePath(path.put())) || path.view().empty()) return;
        ULONG n = 0;
        VARIANT_BOOL modified = VARIANT_FALSE;
        child->get_Count(&n);
        menu->get_Modified(&modified);
        ULONGLONG h = 0;
        if (!n || modified == VARIANT_TRUE) menu->get_HMENU(&h);
    }
    qv::ComPtr<ITTMMenuItem> ItemAt(ULONG pos) {
        auto items = Items();
        return pos < items.size() ? items[pos] : nullptr;
    }
    // The position of a child among the "MenuItem" children before it.
    UINT ItemPosition(IDOMFXObject* child) {
        UINT pos = 0;
        for (const auto& c : list_.items()) {
            if (domfx::DomfxOf(c.get()).get() == domfx::DomfxOf(child).get()) break;
            if (domfx::TypeOf(c.get()) == u"MenuItem") ++pos;
        }
        return pos;
    }
    qv::ComPtr<IDOMFXObject> AddedChild(const VARIANT& item) {
        if (qv::ComPtr<IDOMFXObject> o = domfx::DomfxIn(item)) return o;
        return list_.items().empty() ? nullptr : list_.items().back();  // made from XML text: the template appended it
    }
    bool Insert(ITTMMenuItem* item, UINT pos, bool insert) {
        qv::Bstr rec;
        MENUITEMINFOW info;
        if (FAILED(item->get_MenuItemInfo(rec.put())) || !ReadItemRecord(rec.get(), &info)) return false;
        return insert ? InsertMenuItemW(hmenu_, pos, TRUE, &info) : SetMenuItemInfoW(hmenu_, pos, TRUE, &info);
    }
    void RemoveFromMenu(IDOMFXObject* child, UINT pos) {
        qv::ComPtr<ITTMMenuItem> item;
        child->QueryInterface(IID_ITTMMenuItem, item.put_void());
        VARIANT_BOOL d = VARIANT_FALSE;
        if (item) item->get_Default(&d);
        if (d == VARIANT_TRUE) SetMenuDefaultItem(hmenu_, static_cast<UINT>(-1), TRUE);
        RemoveMenu(hmenu_, pos, MF_BYPOSITION);
    }

    // The system menu brought up to date: every item into a menu without
    // entries, else the items that report a change.
    HRESULT Build(HMENU* out) {
        if (!out) return E_INVALIDARG;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{modified_};
        if (modified_ && menuId_ && !resource_.empty()) {
            // A menu resource of a module: its entries become the items, taken from the loaded menu itself.
            if (hmenu_) DestroyMenu(hmenu_);
            hmenu_ = nullptr;
            list_.RemoveAll();
            {
                ResourceModule module(loader_.get(), resource_);
                hmenu_ = module.get() ? LoadMenuW(module.get(), MAKEINTRESOURCEW(menuId_ & 0xFFFF)) : nullptr;
            }
            if (!hmenu_) {
                QV_LOG(1, "CTTMMenu::Build - error: no menu %u in %S", menuId_ & 0xFFFF, resource_.c_str());
                return E_FAIL;
            }
            HRESULT hr = Copy(hmenu_, false);
            if (FAILED(hr)) return hr;
            SetMenuDefaultItem(hmenu_, static_cast<UINT>(-1), TRUE);
            *out = hmenu_;
            return S_OK;
        }
        bool insert = false;
        if (!hmenu_) {
            if (menuBar_ && !hwnd_) CreateMessageWindow(nullptr, WS_POPUP);
            if (parent_) {
                qv::ComPtr<IDOMFXObject> grand;
                parent_->get_Parent(grand.put());
                qv::ComPtr<ITTMMenu> outer;
                if (grand && domfx::TypeOf(grand.get()) == u"Menu" && SUCCEEDED(grand->QueryInterface(IID_ITTMMenu, outer.put_void())) && outer) {
                    VARIANT_BOOL bar = VARIANT_FALSE;
                    outer->get_MenuBar(&bar);
                    menuBar_ = bar == VARIANT_TRUE;
                }
            }
            if (menuBar_) {
                hmenu_ = CreateMenu();
                if (hmenu_) SetStyle(hmenu_);
            } else {
                hmenu_ = CreatePopupMenu();
            }
            if (!hmenu_) return E_FAIL;
            modified_ = true;
        }
        // A menu without entries (a new handle among them) gets them all.
        insert = GetMenuItemCount(hmenu_) < 1;
        auto items = Items();
        if (items.empty()) return E_FAIL;
        LONG def = -1;
        for (size_t i = 0; i < items.size(); ++i) {
            VARIANT_BOOL d = VARIANT_FALSE, m = VARIANT_FALSE;
            items[i]->get_Default(&d);
            items[i]->get_Modified(&m);
            if (insert || m == VARIANT_TRUE) Insert(items[i].get(), static_cast<UINT>(i), insert);
            // One default: the first marked; the others' flags follow it.
            if (d == VARIANT_TRUE) {
                if (def < 0) def = static_cast<LONG>(i);
                else items[i]->put_Default(VARIANT_FALSE);
            }
        }
        SetMenuDefaultItem(hmenu_, static_cast<UINT>(def), TRUE);
        *out = hmenu_;
        return S_OK;
    }

    // The children made again from a system menu, one item per entry of it.
    HRESULT Copy(HMENU source, bool reset) {
        if (reset) {
            Reset(false);
            hmenu_ = CreatePopupMenu();
        }
        HRESULT hr = S_OK;
        if (!hmenu_) hr = E_FAIL;
        const int n = SUCCEEDED(hr) ? GetMenuItemCount(source) : 0;
        const UINT def = n >= 1 ? GetMenuDefaultItem(source, TRUE, 0) : static_cast<UINT>(-1);
        for (int i = 0; i < n && SUCCEEDED(hr); ++i) {
            qv::ComPtr<ITTMMenuItem> item;
            hr = MakeObject(u"MenuItem", item);
            if (FAILED(hr)) break;
            char16_t text[260] = {};
            MENUITEMINFOW info{};
            info.cbSize = kItemRecordSize;
            info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_STRING | MIIM_FTYPE;
            info.dwTypeData = reinterpret_cast<LPWSTR>(text);
            info.cch = 260;
            GetMenuItemInfoW(source, static_cast<UINT>(i), TRUE, &info);
            qv::ComPtr<IDOMFXObject> o = item.As<IDOMFXObject>();
            o->put_Namespace(namespace_.get());
            o->put_ModuleLoader(loader_.get());
            hr = item->CopyMenuItem(ValueOf(&info));
            if (FAILED(hr)) break;
            if (source != hmenu_ && !Insert(item.get(), static_cast<UINT>(i), true)) hr = E_FAIL;
            if (FAILED(hr)) break;
            if (static_cast<UINT>(i) == def) item->put_Default(VARIANT_TRUE);
            HRESULT added = AppendChild(item.get());
            if (FAILED(added)) hr = added;
        }
        if (FAILED(hr)) Reset(true);
        return hr;
    }

    HRESULT FireSelect(ITTMMenuItem* item) { return events_.Fire(DISPID__ITTMMenuEvents_OnSelect, u"OnSelect", item); }

    HRESULT SelectEntry(ULONG pos, HMENU target, bool select, IDispatch** selected) {
        QV_LOG(0x10, "CTTMMenu::SelectEntry | %d", static_cast<int>(pos));
        HRESULT hr = S_FALSE;
        if (!target || target == hmenu_) {
            qv::ComPtr<ITTMMenuItem> item = ItemAt(pos);
            if (!item) return hr;
            if (!select) return item->Hilite(0, 0);
            hr = item->Select(0, 0, selected);
            if (hr != S_OK) hr = FireSelect(item.get());
            return hr;
        }
        qv::ComPtr<IDispatch> slot;
        IDispatch** out = selected;
        if (select && !out && !recursive_.empty()) out = slot.put();
        for (const auto& item : Items()) {
            hr = select ? item->Select(pos, ValueOf(target), out) : item->Hilite(pos, ValueOf(target));
            if (hr == S_OK) break;
        }
        if (select && hr == S_FALSE && out && *out && !recursive_.empty()) {
            for (const auto& handler : std::vector<qv::ComPtr<IDispatch>>(recursive_)) {
                qv::Args arg;
                arg.Dispatch(*out);
                qv::Variant result;
                handler->Invoke(0, IID_NULL, 0x400, DISPATCH_METHOD, arg.Params(), result.put(), nullptr, nullptr);
            }
            hr = S_OK;
        }
        return hr;
    }

    HRESULT Initialization(HMENU target, bool init) {
        HRESULT hr = S_FALSE;
        if (controller_) {
            HMENU pass = !target || target == hmenu_ ? nullptr : target;
            for (const auto& child : std::vector<qv::ComPtr<IDOMFXObject>>(list_.items())) {
                qv::ComPtr<ITTMMenu> menu;
                if (domfx::TypeOf(child.get()) != u"Menu" || FAILED(child->QueryInterface(IID_ITTMMenu, menu.put_void())) || !menu) continue;
                init ? menu->Initialize(ValueOf(pass)) : menu->Uninitialize(ValueOf(pass));
            }
            return hr;
        }
        if (!target || target == hmenu_)
            return init ? events_.Fire(DISPID__ITTMMenuEvents_OnInitialize, u"OnInitialize", static_cast<ITTMMenu*>(this))
                        : events_.Fire(DISPID__ITTMMenuEvents_OnUninitialize, u"OnUninitialize", static_cast<ITTMMenu*>(this));
        for (const auto& item : Items())
            if ((init ? item->Initialize(ValueOf(target)) : item->Uninitialize(ValueOf(target))) == S_OK) return S_OK;
        return hr;
    }

    void OnMenuSelect(WPARAM wParam, HMENU menu) {
        QV_LOG(0x20, "OnMenuSelect: LOWORD(wParam)=%d", static_cast<int>(wParam & 0xFFFF));
        const int n = GetMenuItemCount(menu);
        int i = 0;
        for (; i < n; ++i)
            if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) {
                SelectEntry(static_cast<ULONG>(i), menu, false, nullptr);
                break;
            }
        QV_LOG(0x20, "OnMenuSelect | MenuItemIndex=%d | lParam=%d", i, static_cast<int>(ValueOf(menu)));
    }

    void CreateMessageWindow(HWND parent, DWORD style) {
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &CTTMMenu::WindowProc;
            wc.lpszClassName = kWindowClass;
            return RegisterClassW(&wc);
        }();
        (void)registered;
        hwnd_ = CreateWindowExW(0, kWindowClass, nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
                                nullptr, nullptr);
        if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<CTTMMenu*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
        qv::ComPtr<ITTMMenu> keep(static_cast<ITTMMenu*>(self));
        HMENU menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(lParam));
        switch (msg) {
            case WM_INITMENUPOPUP: self->Run([&] { return self->Initialization(reinterpret_cast<HMENU>(wParam), true); }); return 0;
            case WM_UNINITMENUPOPUP: self->Run([&] { return self->Initialization(reinterpret_cast<HMENU>(wParam), false); }); return 0;
            case WM_MENUSELECT: self->Run([&] { self->OnMenuSelect(wParam, menu); return S_OK; }); return 0;
            case WM_MENUCOMMAND: self->Run([&] { return self->SelectEntry(static_cast<ULONG>(wParam), menu, true, nullptr); }); return 0;
            case WM_ENTERMENULOOP: QV_LOG(0x10, "OnEnterMenuLoop"); return 0;
            case WM_EXITMENULOOP: QV_LOG(0x10, "OnExitMenuLoop"); return 0;
            default: return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }

    TrayEvents events_;
    HWND hwnd_ = nullptr;
    HMENU hmenu_ = nullptr;
    std::u16string resource_;
    ULONG menuId_ = 0;
    bool controller_ = false, menuBar_ = false, modified_ = false;
    std::vector<qv::ComPtr<IDispatch>> recursive_;
};

const qv::disp::ClassDesc kClass{u"TTMMenu", CLSID_TTMMenu, qv::ui::EventClassTypes<ITTMMenu, _ITTMMenuEvents>};

}  // namespace

HRESULT CreateMenuClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMMenu::CreateInstance(outer, riid, ppv); }

}  // namespace tray
