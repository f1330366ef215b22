// qvluBrowser: a browser window's menu bar from a DOMFX menu document. The
// menu object and its item handlers belong to the tray's classes, reached
// through ITTMMenu and the document's ProgID alone.
#include "MenuBar.h"

#include "QVPDOMFX.h"
#include "QVPTray.h"
#include "ScriptHost.h"
#include "UiLog.h"
#include "common/Component.h"
#include "ui/ui.h"

namespace browser {
namespace {

template <class... A> void Log(uint32_t m, const char* format, A... args) { QV_LOG(m, format, args...); }

// Gets the document in one of two ways: for a string variant it creates a document and loads path,
// not the string itself; for an object variant it asks that object for the document interface. The
// result is null for other types, a null object or a refused interface. loaded becomes true only
// in the string case, and even when the load failed.
qv::ComPtr<IDOMFXDocument> MenuDocument(const VARIANT& menu, const std::u16string& path, bool* loaded) {
    qv::ComPtr<IDOMFXDocument> doc;
    *loaded = false;
    if (menu.vt == VT_BSTR) {
        if (FAILED(qv::CreateByProgId(VIPROGID_DOMFXDocument, doc))) {
            Log(1, "CBrowserWindow::SetWindowMenu - error: unable to create DOMFX Document object!!!");
            return doc;
        }
        Log(0x2000, "CBrowserWindow::SetWindowMenu - loading menu document | menupath=%S", path.c_str());
        // A failed load shows as a missing document object.
        doc->Load(qv::Bstr(path));
        *loaded = true;
    } else if ((menu.vt == VT_DISPATCH || menu.vt == VT_UNKNOWN) && menu.punkVal) {
        // Both object types share the variant's union and IDispatch derives from IUnknown, so
        // punkVal serves either.
        menu.punkVal->QueryInterface(IID_IDOMFXDocument, doc.put_void());
    }
    return doc;
}

}  // namespace

AttachedMenu AttachMenuBar(HWND hwnd, IBrowserWindow* window, const VARIANT& menu, const std::u16string& path) {
    AttachedMenu result;
    bool loaded = false;
    qv::ComPtr<IDOMFXDocument> doc = MenuDocument(menu, path, &loaded);
    qv::ComPtr<IDOMFXObject> top;
    qv::ComPtr<ITTMMenu> object;
    if (doc) doc->get_DocumentObject(top.put());
    if (top && FAILED(top->QueryInterface(IID_ITTMMenu, object.put_void())))
        Log(1, "CBrowserWindow::SetWindowMenu - error: unable to create get ITTMMenu interface!!!");
    // A failed load, a document without an object and an object that is no menu all end here, with
    // nothing attached.
    if (!object) return result;
    qv::ComPtr<IDOMFXModuleLoader> loader;
    qv::ComPtr<IScriptHost> host;
    if (SUCCEEDED(object->get_ModuleLoader(loader.put())) && loader) loader->get_ScriptHost(host.put());
    if (host) {
        // self only borrows window: no reference is added for it, so this variant must not be
        // cleared here.
        VARIANT self;
        self.vt = VT_DISPATCH;
        self.pdispVal = window;
        qv::Bstr name;
        host->AddNamedItem(qv::Bstr(u"window"), self, VARIANT_FALSE, VARIANT_TRUE, name.put());
    }
    ULONGLONG handle = 0, menuWindow = 0;
    object->get_HMENU(&handle);
    HMENU bar = reinterpret_cast<HMENU>(static_cast<uintptr_t>(handle));
    // The bar is already on this window. That counts as attached, but menuObject and menuWindow
    // stay empty, which tells the caller that no new bar was set.
    if (bar && GetMenu(hwnd) == bar) {
        result.attached = true;
    } else if (bar && SetMenu(hwnd, bar)) {
        object->get_hWnd(&menuWindow);
        result.attached = true;
        result.menuWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(menuWindow));
        object->QueryInterface(IID_IDispatch, result.menuObject.put_void());
    }
    if (result.attached && loaded) doc->QueryInterface(IID_IDispatch, result.loaded.put_void());
    return result;
}

}  // namespace browser
