// "ZEZOD.TTMImage": an "Image" element: an icon (or bitmap, cursor) file or
// an image resource of a module, loaded into a handle the first time the
// handle is asked for, owned by the image until a change of what it
// describes or the object's end.
#include <algorithm>

#include "QVPTray.h"
#include "TrayClasses.h"
#include "TrayElement.h"
#include "TrayResources.h"
#include "ui/ui.h"

namespace tray {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TTMImage", &IID_ITTMImage, 1, {}};

// The system image kind a path's extension names, or -1.
int KindOfExtension(std::u16string_view path) {
    // The last dot counts, so "a.b.ICO" gives ".ICO" and matches in any case. A dot in a folder
    // name also counts when the file name has none, and then nothing matches.
    size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos) return -1;
    std::u16string_view ext = path.substr(dot);
    if (qv::EqualsNoCaseAscii(ext, u".bmp")) return IMAGE_BITMAP;
    if (qv::EqualsNoCaseAscii(ext, u".ico")) return IMAGE_ICON;
    if (qv::EqualsNoCaseAscii(ext, u".cur")) return IMAGE_CURSOR;
    return -1;
}
// Gives -1 for eUnintialized and for values outside the enum; put_ImageType and CopyImage refuse
// on that.
int KindOfType(TTMImageType t) {
    switch (t) {
        case eBitMap: return IMAGE_BITMAP;
        case eIcon: return IMAGE_ICON;
        case eCursor: return IMAGE_CURSOR;
        default: return -1;
    }
}

// Holds the image's description and at most one handle. get_HANDLE fills the handle through Load,
// CopyImage replaces it with a copy of a given one, and Discard is the one place that destroys it,
// so code that drops or replaces a handle must go through Discard.
class CTTMImage final : public TrayElementImpl<CTTMImage, ITTMImage> {
public:
    static const qv::ErrorSource& Errors() { return kErrors; }
    CTTMImage() : TrayElementImpl(u"Image") {}

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run([&] {
            return ReadElement(XML, NamespaceContext, XMLModuleLoader, Param,
                               {u"Image", nullptr, [&](const Attributes& a) { Read(a); }, {}, true});
        });
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (!XMLResult) return E_INVALIDARG;
        return Run([&] {
            std::u16string s = u"<Image";
            // Empty text and, through number below, zeros are left out. Read turns absent
            // attributes back into empty text and 0, so leaving them out loses nothing.
            auto attr = [&](const char16_t* name, std::u16string_view value) {
                if (value.empty()) return;
                s += u" ";
                s += name;
                s += u"='" + qv::EscapeXml(value) + u"'";
            };
            auto number = [&](const char16_t* name, ULONG n) {
                if (n) attr(name, qv::ToUtf16(std::to_string(n)));
            };
            attr(u"id", id_.view());
            attr(u"src", path_);
            number(u"imageid", imageId_);
            // Writing the XML also settles an unset type: with path "a.ico" this stores eIcon in
            // the object and writes type='icon'. With an unknown extension the type stays unset
            // and no attribute is written.
            if (imageType_ == eUnintialized) {
                switch (KindOfExtension(path_)) {
                    case IMAGE_BITMAP: imageType_ = eBitMap; break;
                    case IMAGE_ICON: imageType_ = eIcon; break;
                    case IMAGE_CURSOR: imageType_ = eCursor; break;
                    default: break;
                }
            }
            // Indexed by the enum's value, so the order here must match TTMImageType. The null
            // entry must never reach attr, which the test below sees to.
            static const char16_t* const kTypeNames[] = {nullptr, u"bitmap", u"icon", u"cursor"};
            if (imageType_ != eUnintialized) attr(u"type", kTypeNames[imageType_]);
            attr(u"tip", tip_);
            number(u"tipid", tipId_);
            number(u"width", width_);
            number(u"height", height_);
            if (transparent_) s += u" transparent='true'";
            CloseElement(s, Options, u"Image");
            return qv::ReturnText(s, XMLResult);
        });
    }

    HRESULT get_HANDLE(ULONGLONG* pVal) override {
        if (!pVal) return E_INVALIDARG;
        return Run([&] {
            // A handle already held is returned without touching the file again. The image still
            // owns it, so the caller must not destroy it, and it ends with the next Discard.
            HRESULT hr = handle_ ? S_OK : Load();
            if (!handle_) return FAILED(hr) ? hr : E_FAIL;
            *pVal = reinterpret_cast<uintptr_t>(handle_);
            return S_OK;
        });
    }
    HRESULT get_ImageType(TTMImageType* pVal) override { return pVal ? (*pVal = imageType_, S_OK) : E_INVALIDARG; }
    HRESULT put_ImageType(TTMImageType newVal) override {
        if (KindOfType(newVal) < 0) return E_INVALIDARG;
        imageType_ = newVal;
        return S_OK;
    }
    HRESULT get_ImagePath(BSTR* pVal) override { return pVal ? qv::ReturnText(path_, pVal) : E_INVALIDARG; }
    HRESULT put_ImagePath(BSTR newVal) override {
        return Run([&] {
            if (qv::View(newVal).empty()) {
                path_.clear();
            } else if (qv::View(newVal) != path_) {
                Discard();
                path_ = qv::View(newVal);
            }
            return S_OK;
        });
    }
    HRESULT get_ImageId(ULONG* pVal) override { return pVal ? (*pVal = imageId_, S_OK) : E_INVALIDARG; }
    HRESULT put_ImageId(ULONG newVal) override { return Change(imageId_, newVal); }
    HRESULT get_Tip(BSTR* pVal) override {
        if (!pVal) return E_INVALIDARG;
        return Run([&] {
            // The tip's resource string is read on the first request and kept in tip_. Text set by
            // put_Tip or the XML comes first, because the resource is consulted only while tip_ is
            // empty.
            if (tip_.empty() && tipId_ && !path_.empty()) tip_ = ResourceModule(loader_.get(), path_).String(tipId_);
            return qv::ReturnText(tip_, pVal);
        });
    }
    HRESULT put_Tip(BSTR newVal) override {
        if (qv::View(newVal).empty()) return E_INVALIDARG;
        return Run([&] {
            tip_ = qv::View(newVal);
            return S_OK;
        });
    }
    HRESULT get_TipId(ULONG* pVal) override { return pVal ? (*pVal = tipId_, S_OK) : E_INVALIDARG; }
    HRESULT put_TipId(ULONG newVal) override { return Change(tipId_, newVal); }
    HRESULT get_Width(ULONG* pVal) override { return pVal ? (*pVal = width_, S_OK) : E_INVALIDARG; }
    HRESULT put_Width(ULONG newVal) override { return Change(width_, newVal); }
    HRESULT get_Height(ULONG* pVal) override { return pVal ? (*pVal = height_, S_OK) : E_INVALIDARG; }
    HRESULT put_Height(ULONG newVal) override { return Change(height_, newVal); }
    HRESULT get_Transparent(VARIANT_BOOL* pVal) override {
        return pVal ? (*pVal = transparent_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    HRESULT put_Transparent(VARIANT_BOOL newVal) override {
        transparent_ = newVal == VARIANT_TRUE;
        return S_OK;
    }
    HRESULT CopyImage(ULONGLONG ImageHandle) override {
        // The type must be known beforehand; unlike Load, this does not fall back on the path's
        // extension.
        const int kind = KindOfType(imageType_);
        if (!ImageHandle || kind < 0) return E_FAIL;
        return Run([&] {
            // The platform keeps images of every kind as icons.
            HICON copy = CopyIcon(reinterpret_cast<HICON>(static_cast<uintptr_t>(ImageHandle)));
            // The old handle goes only after the copy has succeeded, so a failure leaves the image
            // as it was, and passing in the image's own handle works too. The caller keeps the
            // handle it passed.
            if (!copy) return E_FAIL;
            Discard();
            handle_ = copy;
            kind_ = kind;
            return S_OK;
        });
    }

private:
    ~CTTMImage() override { Discard(); }

    void Read(const Attributes& a) {
        const std::u16string* v = Find(a, u"src");
        path_ = v ? *v : std::u16string();
        v = Find(a, u"tip");
        tip_ = v ? *v : std::u16string();
        // A missing or unknown word leaves imageType_ as it was. On a new object that is
        // eUnintialized, and Load then goes by the extension.
        if ((v = Find(a, u"type"))) {
            if (qv::EqualsNoCaseAscii(*v, u"bitmap")) imageType_ = eBitMap;
            else if (qv::EqualsNoCaseAscii(*v, u"icon")) imageType_ = eIcon;
            else if (qv::EqualsNoCaseAscii(*v, u"cursor")) imageType_ = eCursor;
        }
        auto number = [&](const char16_t* name) -> ULONG {
            const std::u16string* n = Find(a, name);
            return n ? static_cast<ULONG>(NumberOf(*n)) : 0;
        };
        imageId_ = number(u"imageid");
        tipId_ = number(u"tipid");
        width_ = number(u"width");
        height_ = number(u"height");
        transparent_ = IsTrue(a, u"transparent");
    }

    // The field is one of this object's own members, passed by reference. Setting width 16 to 16
    // keeps the handle; setting it to 32 drops it, and the next get_HANDLE loads at the new size.
    HRESULT Change(ULONG& field, ULONG value) {
        if (field != value) {
            Discard();
            field = value;
        }
        return S_OK;
    }

    HRESULT Load() {
        if (path_.empty()) return E_FAIL;
        std::u16string file = path_;
        // With a loader, a resource's module and a plain file are resolved by different calls.
        // Without one, path_ is used as it stands.
        if (loader_ && imageId_) {
            file = ResourceModule::Resolve(loader_.get(), path_);
        } else if (loader_) {
            qv::Bstr resolved;
            // The call's result is not looked at; an empty path is what ends the load below.
            loader_->GetItemFilePath(qv::Bstr(path_), resolved.put());
            file = resolved.str();
        }
        if (file.empty()) return E_FAIL;
        // LR_DEFAULTSIZE makes a width or height of 0 mean the system's size for icons and
        // cursors. LR_LOADFROMFILE is set only without an image id, since the name is then a path
        // and not a resource.
        UINT flags = imageId_ ? LR_DEFAULTSIZE : LR_LOADFROMFILE | LR_DEFAULTSIZE;
        if (transparent_) flags |= LR_LOADTRANSPARENT;
        // An explicit type wins over the extension, which is taken from the resolved file. A
        // resource in "x.dll" therefore needs its type set: ".dll" gives -1 and the load ends with
        // E_INVALIDARG.
        int kind = imageType_ == eUnintialized ? KindOfExtension(file) : KindOfType(imageType_);
        if (kind < 0) return E_INVALIDARG;
        if (imageId_) {
            // The path is already resolved, so no loader is passed. The module object lasts only
            // for this block while handle_ outlives it, so the image must not be loaded as shared.
            ResourceModule module(nullptr, file);
            // Resource ordinals have 16 bits, so only the low half of the id is used: 65537 asks
            // for resource 1.
            if (module.get())
                handle_ = LoadImageW(module.get(), MAKEINTRESOURCEW(imageId_ & 0xFFFF), static_cast<UINT>(kind),
                                     static_cast<int>(width_), static_cast<int>(height_), flags);
            kind_ = kind;
            return handle_ ? S_OK : E_FAIL;
        }
        // The loader writes its paths with "\\"; the platform's image loading opens them as they are.
        std::u16string native = file;
        std::replace(native.begin(), native.end(), u'\\', u'/');
        handle_ = LoadImageW(nullptr, native.c_str(), static_cast<UINT>(kind), static_cast<int>(width_), static_cast<int>(height_), flags);
        kind_ = kind;
        return handle_ ? S_OK : E_FAIL;
    }

    // The platform loads every kind as an icon.
    void Discard() {
        // Returning early on null makes repeated calls harmless, and clearing the handle
        // afterwards prevents a second destroy. kind_ may keep an old value, which is why the
        // handle is tested first.
        if (!handle_) return;
        if (kind_ >= 0) DestroyIcon(handle_);
        handle_ = nullptr;
    }

    std::u16string path_, tip_;
    TTMImageType imageType_ = eUnintialized;
    // Zero means not set: no image id selects loading from a file, and no tip id means there is no
    // string to look up.
    ULONG imageId_ = 0, tipId_ = 0, width_ = 0, height_ = 0;
    bool transparent_ = false;
    HICON handle_ = nullptr;
    // The kind handle_ was loaded or copied as. It is separate from imageType_, which can change
    // while the handle stays.
    int kind_ = -1;
};

}  // namespace

// The class sits in the unnamed namespace, so other source files create it through this function.
HRESULT CreateImageClass(IUnknown* outer, REFIID riid, void** ppv) { return CTTMImage::CreateInstance(outer, riid, ppv); }

}  // namespace tray
