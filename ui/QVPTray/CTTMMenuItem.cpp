// "ZEZOD.TTMMenuItem": a "MenuItem" element: one entry of a tray menu, its
// caption (plain, "jitl:" or a string resource of a module), state,
// check-mark images and submenu, rendered as the system menu's record; it
// fires OnSelect when it is chosen.
#include "JITLMgr.h"
#include "MenuRecord.h"
#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayEvents.h"
#include "TrayResources.h"

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMMenuItem", &IID_ITTMMenuItem, 1, {}};

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

class CTTMMenuItem final
    : public TrayEventElementImpl<CTTMMenuItem, ITTMMenuItem, _ITTMMenuItemEvents> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    static constexpr const char16_t* kClassName = u"TTMMenuItem";
    static const CLSID& Clsid() { return CLSID_TTMMenuItem; }
    CTTMMenuItem() : TrayEventElementImpl(u"MenuItem") {
        Clear();
    }


    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] {
            return ReadElement(XML, NamespaceContext, XMLModuleLoader, Param,
                               {u"MenuItem", [&] { Clear(); }, [&](const Attributes& a) { Read(a); },
                                {{u"onselect", u"OnSelect"}}, false});
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<MenuItem";
            auto attr = [&](const char16_t* name, std::u16string_view value) {
                if (!value.empty()) s += std::u16string(u" ") + name + u"='" + qv::EscapeXml(value) + u"'";
            };
            auto number = [&](const char16_t* name, ULONG n) {
                if (n) attr(name, qv::ToUtf16(std::to_string(n)));
            };
            attr(u"id", id_.view());
            if (separator_) {
                s += u" separator='true'/>";
                return qv::ReturnText(s, XMLResult);
            }
            attr(u"caption", caption_);
            attr(u"tip", tip_);
            attr(u"resource", resource_);
            number(u"tipid", tipId_);
            number(u"captionid", captionId_);
            if (!enabled_) s += u" enabled='false'";
            if (checked_) s += u" checked='true'";
            attr(u"checkedid", checkedId_);
            attr(u"uncheckedid", uncheckedId_);
            CloseElement(s, Options, u"MenuItem");
            return qv::ReturnText(s, XMLResult);
        });
    }

    // ---- the child list: any change means the record is rendered again ----
    HRESULT Add(VARIANT Item, VARIANT Before, VARIANT_BOOL Replace, IDOMFXObject** pObject) override {
        HRESULT hr = TrayElementImpl::Add(Item, Before, Replace, pObject);
        modified_ = hr == S_OK;
        return hr;
    }
    HRESULT Remove(VARIANT ItemId, IDOMFXObject** pObject) override {
        HRESULT hr = TrayElementImpl::Remove(ItemId, pObject);
        modified_ = hr == S_OK;
        return hr;
    }
    HRESULT RemoveAll() override {
        HRESULT hr = TrayElementImpl::RemoveAll();
        modified_ = hr == S_OK;
        return hr;
    }

    HRESULT get_MenuItemInfo(BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return Run([&] {
            if (modified_ || jitl_.LanguageChanged()) Render();
            const std::u16string caption = CJITLMgr::ResolveJITLRef(caption_);
            MENUITEMINFOW info = info_;
            info.cch = static_cast<UINT>(caption.size());
            info.dwTypeData = nullptr;
            const UINT size = kItemRecordSize + (caption.empty() ? 0 : static_cast<UINT>((caption.size() + 1) * sizeof(char16_t)));
            BSTR b = SysAllocStringByteLen(nullptr, size);
            if (!b) throw std::bad_alloc();
            char* bytes = reinterpret_cast<char*>(b);
            std::memcpy(bytes, &info, kItemRecordSize);
            if (!caption.empty()) {
                std::memcpy(bytes + kItemRecordSize, caption.c_str(), (caption.size() + 1) * sizeof(char16_t));
                LPWSTR text = reinterpret_cast<LPWSTR>(bytes + kItemRecordSize);
                std::memcpy(bytes + offsetof(MENUITEMINFOW, dwTypeData), &text, sizeof text);
            }
            *out = b;
            return S_OK;
        });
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
                if (captionId_ || tipId_) modified_ = true;
            }
            return S_OK;
        });
    }
    HRESULT get_CheckedImage(ITTMImage** pVal) override { return ImageOut(checkedId_, pVal); }
    HRESULT put_CheckedImage(BSTR newVal) override { return SetText(checkedId_, newVal); }
    HRESULT get_UncheckedImage(ITTMImage** pVal) override { return ImageOut(uncheckedId_, pVal); }
    HRESULT put_UncheckedImage(BSTR newVal) override { return SetText(uncheckedId_, newVal); }
    HRESULT get_Caption(BSTR* pVal) override { return pVal ? qv::ReturnText(caption_, pVal) : E_INVALIDARG; }
    HRESULT put_Caption(BSTR newVal) override { return SetText(caption_, newVal); }
    HRESULT get_CaptionId(ULONG* pVal) override { return pVal ? (*pVal = captionId_, S_OK) : E_INVALIDARG; }
    HRESULT put_CaptionId(ULONG newVal) override { return SetId(captionId_, newVal); }
    HRESULT get_Tip(BSTR* pVal) override { return pVal ? qv::ReturnText(tip_, pVal) : E_INVALIDARG; }
    HRESULT put_Tip(BSTR newVal) override { return SetText(tip_, newVal); }
    HRESULT get_TipId(ULONG* pVal) override { return pVal ? (*pVal = tipId_, S_OK) : E_INVALIDARG; }
    HRESULT put_TipId(ULONG newVal) override { return SetId(tipId_, newVal); }
    HRESULT get_Separator(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(separator_), S_OK) : E_INVALIDARG; }
    HRESULT put_Separator(VARIANT_BOOL newVal) override { return SetFlag(separator_, newVal); }
    HRESULT get_Enabled(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(enabled_), S_OK) : E_INVALIDARG; }
    HRESULT put_Enabled(VARIANT_BOOL newVal) override { return SetFlag(enabled_, newVal); }
    HRESULT get_Checked(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(checked_), S_OK) : E_INVALIDARG; }
    HRESULT put_Checked(VARIANT_BOOL newVal) override { return SetFlag(checked_, newVal); }
    HRESULT get_Default(VARIANT_BOOL* pVal) override { return pVal ? (*pVal = Bool(default_), S_OK) : E_INVALIDARG; }
    HRESULT put_Default(VARIANT_BOOL newVal) override {
        default_ = newVal == VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_Modified(VARIANT_BOOL* pVal) override {
        if (!pVal) return E_INVALIDARG;
        return Run([&] {
            if (!modified_) modified_ = jitl_.LanguageChanged();
            if (!modified_) {
                if (auto sub = Submenu()) {
                    VARIANT_BOOL m = VARIANT_FALSE;
                    sub->get_Modified(&m);
                    modified_ = m == VARIANT_TRUE;
                }
            }
            *pVal = Bool(modified_);
            return S_OK;
        });
    }
    HRESULT put_Modified(VARIANT_BOOL newVal) override {
        if (newVal == VARIANT_TRUE) modified_ = true;
        return S_OK;
    }

    HRESULT CopyMenuItem(ULONGLONG MenuItemInfo) override {
        const auto* src = reinterpret_cast<const MENUITEMINFOW*>(static_cast<uintptr_t>(MenuItemInfo));
        if (!src || src->cbSize != kItemRecordSize) return E_INVALIDARG;
        return Run([&] {
            Clear();
            if ((src->fMask & MIIM_FTYPE) && (src->fType & MFT_SEPARATOR)) {
                separator_ = true;
                return S_OK;
            }
            HRESULT hr = EnsureModuleLoader();
            if (SUCCEEDED(hr) && (src->fMask & MIIM_SUBMENU) && src->hSubMenu) {
                qv::ComPtr<ITTMMenu> menu;
                hr = MakeObject(u"Menu", menu);
                if (SUCCEEDED(hr)) {
                    // The submenu makes its items through the same loader.
                    qv::ComPtr<IDOMFXObject> o = menu.As<IDOMFXObject>();
                    o->put_Namespace(namespace_.get());
                    o->put_ModuleLoader(loader_.get());
                    hr = menu->CopyMenu(reinterpret_cast<uintptr_t>(src->hSubMenu));
                }
                if (SUCCEEDED(hr)) hr = AppendChild(menu.get());
            }
            if (SUCCEEDED(hr) && (src->fMask & MIIM_CHECKMARKS) && (src->hbmpChecked || src->hbmpUnchecked)) {
                if (src->hbmpChecked == src->hbmpUnchecked) {
                    hr = CopyMark(src->hbmpChecked, nullptr);
                } else {
                    if (src->hbmpChecked) hr = CopyMark(src->hbmpChecked, u"checked");
                    if (SUCCEEDED(hr) && src->hbmpUnchecked) hr = CopyMark(src->hbmpUnchecked, u"unchecked");
                }
            }
            if (SUCCEEDED(hr) && (src->fMask & MIIM_STRING) && src->dwTypeData && src->cch)
                caption_.assign(reinterpret_cast<const char16_t*>(src->dwTypeData), src->cch);
            if (SUCCEEDED(hr) && (src->fMask & MIIM_STATE)) {
                if (src->fState & (MFS_DISABLED | MFS_GRAYED)) enabled_ = false;
                if (src->fState & MFS_CHECKED) checked_ = true;
            }
            if (FAILED(hr)) {
                Clear();
                return hr;
            }
            return S_OK;
        });
    }

    HRESULT Hilite(ULONG MenuItemIndex, ULONGLONG TargetMenu) override {
        return Run([&]() -> HRESULT {
            auto sub = Submenu();
            if (!sub) return S_FALSE;
            if (TargetMenu) return sub->Hilite(MenuItemIndex, TargetMenu);
            ULONGLONG h = 0;
            HRESULT hr = sub->get_HMENU(&h);
            info_.hSubMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(h));
            return hr;
        });
    }
    HRESULT Select(ULONG MenuItemIndex, ULONGLONG TargetMenu, IDispatch** SelectedMenuItem) override {
        return Run([&]() -> HRESULT {
            if (TargetMenu)
                if (auto sub = Submenu()) return sub->Select(MenuItemIndex, TargetMenu, SelectedMenuItem);
            if (MenuItemIndex || TargetMenu) return S_FALSE;
            IDispatch* self = static_cast<ITTMMenuItem*>(this);
            if (SelectedMenuItem) {
                if (*SelectedMenuItem) (*SelectedMenuItem)->Release();
                *SelectedMenuItem = self;
                self->AddRef();
            }
            return events_.Fire(DISPID__ITTMMenuItemEvents_OnSelect, u"OnSelect", self);
        });
    }
    HRESULT Initialize(ULONGLONG TargetMenu) override {
        return Run([&]() -> HRESULT {
            auto sub = TargetMenu ? Submenu() : nullptr;
            return sub ? sub->Initialize(TargetMenu) : S_FALSE;
        });
    }
    HRESULT Uninitialize(ULONGLONG TargetMenu) override {
        return Run([&]() -> HRESULT {
            auto sub = TargetMenu ? Submenu() : nullptr;
            return sub ? sub->Uninitialize(TargetMenu) : S_FALSE;
        });
    }

private:
    ~CTTMMenuItem() override { QV_LOG(4, "CTTMMenuItem Destructor"); }

    void Clear() {
        caption_.clear(), tip_.clear(), resource_.clear(), checkedId_.clear(), uncheckedId_.clear();
        info_ = MENUITEMINFOW{};
        info_.cbSize = kItemRecordSize;
        captionId_ = tipId_ = 0;
        separator_ = checked_ = default_ = false;
        enabled_ = modified_ = true;
    }
    void Read(const Attributes& a) {
        auto text = [&](const char16_t* name, std::u16string& field) {
            if (const std::u16string* v = Find(a, name)) field = *v;
        };
        text(u"caption", caption_);
        text(u"tip", tip_);
        text(u"resource", resource_);
        text(u"checkedid", checkedId_);
        text(u"uncheckedid", uncheckedId_);
        if (const std::u16string* v = Find(a, u"captionid")) captionId_ = static_cast<ULONG>(NumberOf(*v));
        if (const std::u16string* v = Find(a, u"tipid")) tipId_ = static_cast<ULONG>(NumberOf(*v));
        if (const std::u16string* v = Find(a, u"enabled"); v && qv::EqualsNoCaseAscii(*v, u"false")) enabled_ = false;
        checked_ = IsTrue(a, u"checked");
        separator_ = IsTrue(a, u"separator");
        default_ = IsTrue(a, u"default");
    }

    HRESULT SetText(std::u16string& field, BSTR value) {
        return Run([&] {
            if (qv::View(value) != field) {
                field = qv::View(value);
                modified_ = true;
            }
            return S_OK;
        });
    }
    HRESULT SetId(ULONG& field, ULONG value) {
        if (field != value) {
            field = value;
            if (!resource_.empty()) modified_ = true;
        }
        return S_OK;
    }
    HRESULT SetFlag(bool& field, VARIANT_BOOL value) {
        const bool b = value != VARIANT_FALSE;
        if (field != b) field = b, modified_ = true;
        return S_OK;
    }

    // The first child of the type that answers I, or null.
    template <class I>
    qv::ComPtr<I> FirstOf(const char16_t* type) {
        for (const auto& child : list_.items()) {
            if (!child || domfx::TypeOf(child.get()) != type) continue;
            qv::ComPtr<I> out;
            child->QueryInterface(QV_IID_OF(I), out.put_void());
            if (out) return out;
        }
        return nullptr;
    }
    qv::ComPtr<ITTMMenu> Submenu() { return FirstOf<ITTMMenu>(u"Menu"); }
    // The image child named by id (in no or this namespace), else the first image.
    qv::ComPtr<ITTMImage> Image(const std::u16string& id) {
        if (!id.empty()) {
            for (const auto& child : list_.items()) {
                if (!child || domfx::IdOf(child.get()) != id) continue;
                std::u16string ns = domfx::NamespaceOf(child.get());
                if (!ns.empty() && ns != namespace_.view()) continue;
                qv::ComPtr<ITTMImage> image;
                child->QueryInterface(IID_ITTMImage, image.put_void());
                if (image) return image;
            }
        }
        return FirstOf<ITTMImage>(u"Image");
    }
    HRESULT ImageOut(const std::u16string& id, ITTMImage** out) {
        if (!out) return E_INVALIDARG;
        return Run([&] {
            *out = Image(id).detach();
            return *out ? S_OK : S_FALSE;
        });
    }

    void Render() {
        info_ = MENUITEMINFOW{};
        info_.cbSize = kItemRecordSize;
        if (separator_) {
            info_.fMask = MIIM_FTYPE;
            info_.fType = MFT_SEPARATOR;
        } else {
            info_.fMask = MIIM_STRING | MIIM_FTYPE;
            info_.fType = MFT_STRING;
            FillFromResources();
            qv::ComPtr<ITTMImage> on, off;
            if (checkedId_.empty() && uncheckedId_.empty()) {
                on = off = FirstOf<ITTMImage>(u"Image");
            } else {
                if (!checkedId_.empty()) on = Image(checkedId_);
                if (!uncheckedId_.empty()) off = Image(uncheckedId_);
            }
            if (on || off) info_.fMask |= MIIM_CHECKMARKS;
            info_.hbmpChecked = MarkHandle(on.get());
            info_.hbmpUnchecked = off.get() == on.get() ? info_.hbmpChecked : MarkHandle(off.get());
            if (auto sub = Submenu()) {
                ULONGLONG h = 0;
                sub->get_HMENU(&h);
                info_.fMask |= MIIM_SUBMENU;
                info_.hSubMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(h));
            }
            info_.fMask |= MIIM_STATE;
            if (!enabled_) info_.fState |= MFS_DISABLED | MFS_GRAYED;
            if (checked_) info_.fState |= MFS_CHECKED;
        }
        modified_ = false;
    }
    // An empty caption or tip from its string resource; one that cannot be loaded stays empty.
    void FillFromResources() {
        const bool caption = caption_.empty() && captionId_, tip = tip_.empty() && tipId_;
        if (resource_.empty() || !(caption || tip)) return;
        ResourceModule module(loader_.get(), resource_);
        if (caption) caption_ = module.String(captionId_);
        if (tip) tip_ = module.String(tipId_);
    }
    // The image at the system's check-mark size; its handle stays the image's.
    static HBITMAP MarkHandle(ITTMImage* image) {
        if (!image) return nullptr;
        image->put_Width(static_cast<ULONG>(GetSystemMetrics(SM_CXMENUCHECK)));
        image->put_Height(static_cast<ULONG>(GetSystemMetrics(SM_CYMENUCHECK)));
        ULONGLONG h = 0;
        return SUCCEEDED(image->get_HANDLE(&h)) ? reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(h)) : nullptr;
    }

    HRESULT CopyMark(HBITMAP bitmap, const char16_t* id) {
        qv::ComPtr<ITTMImage> image;
        HRESULT hr = MakeObject(u"Image", image);
        if (SUCCEEDED(hr)) hr = image->put_ImageType(eBitMap);
        if (SUCCEEDED(hr)) hr = image->CopyImage(reinterpret_cast<uintptr_t>(bitmap));
        if (SUCCEEDED(hr) && id) {
            hr = image.As<IDOMFXObject>()->put_Id(qv::Bstr(id));
            (std::u16string_view(id) == u"checked" ? checkedId_ : uncheckedId_) = id;
        }
        if (SUCCEEDED(hr)) hr = AppendChild(image.get());
        return hr;
    }

    CJITLMgr jitl_;
    MENUITEMINFOW info_{};
    ULONG captionId_ = 0, tipId_ = 0;
    std::u16string resource_, caption_, tip_, checkedId_, uncheckedId_;
    bool separator_ = false, enabled_ = true, checked_ = false, default_ = false, modified_ = true;
};


}  // namespace

HRESULT CreateMenuItemClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMMenuItem::CreateInstance(outer, riid, ppv); }

}  // namespace tray
