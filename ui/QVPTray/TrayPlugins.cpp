// Modules into the icon: by script (a path, an item of a loader or a ready
// module) and at every activation from plug-in archives, those named under
// the plug-in key and the signed ones in the icon's module folder. An
// archive's authenticity is its signature file's, which the secured archive
// checks when it opens the archive: no access token is given to it.
#include "TrayPlugins.h"

#include <vector>

#include "ActiveScript.h"
#include "DOMFXObjectImpl.h"
#include "QVPTray.h"
#include "TrayElement.h"
#include "ScriptHost.h"
#include "UiLog.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace tray {
namespace {

const char16_t kPluginsKey[] = u"Software\\Corvanne\\Tessaly\\QVPTaskTrayManager\\Plugins";
const char16_t kModuleType[] = u"TaskTrayModule";
// The XML items of an archive, in the handlers' filter syntax (ECMAScript, no case).
const char16_t kModuleItems[] = u"\\.xml$";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool StartsNoCase(std::u16string_view s, size_t at, std::u16string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(s[at + i]) != Lower(word[i])) return false;
    return true;
}

bool IsAbsolute(std::u16string_view s) {
    return !s.empty() && (s.front() == u'\\' || s.front() == u'/' || s.find(u':') != std::u16string_view::npos);
}

// A path of this system's own ("/...") as a root path: the loader picks
// its handler by a scheme, and takes a drive path to the file handler.
std::u16string RootOf(std::u16string_view path) {
    if (path.find(u':') == std::u16string_view::npos) return u"file:///" + std::u16string(path);
    return std::u16string(path);
}

// The file's name: the loader's root is the file, its items are beside it.
std::u16string_view NameOf(std::u16string_view path) {
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

// The icon's children in order, those of the type when one is given.
std::vector<qv::ComPtr<IDOMFXObject>> Children(IDOMFXObject* icon, const char16_t* type = nullptr) {
    std::vector<qv::ComPtr<IDOMFXObject>> out;
    ULONG n = 0;
    icon->get_Count(&n);
    for (ULONG i = 0; i < n; ++i) {
        qv::ComPtr<IDOMFXObject> o;
        if (icon->Item(qv::Variant::UI4(i).v, nullptr, o.put()) == S_OK && o && (!type || domfx::TypeOf(o.get()) == type)) out.push_back(o);
    }
    return out;
}

ULONG PriorityOf(IDOMFXObject* o) {
    qv::ComPtr<ITTMModule> m;
    ULONG p = 0;
    if (o && SUCCEEDED(o->QueryInterface(IID_ITTMModule, m.put_void())) && m) m->get_Priority(&p);
    return p;
}

// The child that key names (an id or an object) taken from the icon,
// deactivated first: out of its document, a module has left the script
// host that runs its handlers. Then emptied.
void Retire(IDOMFXObject* icon, const VARIANT& key, IDOMFXObject* keep = nullptr) {
    qv::ComPtr<IDOMFXObject> child;
    if (domfx::HoldsObject(key)) {
        qv::ComPtr<IDOMFXObject> given = domfx::DomfxIn(key);
        for (const auto& o : Children(icon))
            if (given && o.get() == given.get()) child = o;
    } else if (icon->Item(key, nullptr, child.put()) != S_OK) {
        child = nullptr;
    }
    if (!child || child.get() == keep) return;
    qv::ComPtr<ITTMModule> m;
    if (SUCCEEDED(child->QueryInterface(IID_ITTMModule, m.put_void())) && m) m->Deactivate();
    qv::ComPtr<IDOMFXObject> gone;
    icon->Remove(qv::Variant::Unknown(child.get()).v, gone.put());
    if (gone) gone->RemoveAll();
}

// Whether the loader's script host has bound its event handlers: while a
// document loads they are not, and an event attribute's handler would miss
// the activation.
bool HandlersBound(IDOMFXModuleLoader* loader) {
    qv::ComPtr<IScriptHost> host;
    ULONG state = 0;
    if (!loader || FAILED(loader->get_ScriptHost(host.put())) || !host || FAILED(host->get_ScriptState(&state))) return true;
    return state == SCRIPTSTATE_CONNECTED;
}

// The module's place: before the first module of greater priority, else before "rootmenubase".
HRESULT Insert(IDOMFXObject* icon, ITTMModule* module, IDOMFXModuleLoader* own, std::vector<qv::ComPtr<ITTMModule>>* waiting) {
    qv::ComPtr<IDOMFXObject> self;
    module->QueryInterface(IID_IDOMFXObject, self.put_void());
    if (!self) return E_FAIL;
    const std::u16string id = domfx::IdOf(self.get());
    Retire(icon, qv::Variant(id).v, self.get());
    ULONG priority = 0;
    module->get_Priority(&priority);
    qv::Variant before(u"rootmenubase");
    for (const auto& m : Children(icon, kModuleType))
        if (PriorityOf(m.get()) > priority) {
            before = qv::Variant::Unknown(m.get());
            break;
        }
    qv::ComPtr<IDOMFXObject> replaced;
    HRESULT hr = icon->Add(qv::Variant::Unknown(self.get()).v, before.v, VARIANT_FALSE, replaced.put());
    if (FAILED(hr)) return hr;
    if (waiting && !HandlersBound(own))
        waiting->push_back(qv::ComPtr<ITTMModule>(module));
    else
        module->Activate();
    return hr;
}

// The module that the item names, read through loader; null when there is none.
qv::ComPtr<ITTMModule> ReadModule(IDOMFXObject* icon, IDOMFXModuleLoader* loader, std::u16string_view item) {
    qv::Bstr text;
    if (FAILED(loader->GetItem(qv::Bstr(item), eDecodeUTF8ToUnicode, text.put())) || text.view().empty()) return {};
    if (!IsTrayModuleText(text.view())) return {};
    // Relative references of the module resolve beside its item.
    qv::Bstr root;
    loader->get_RootPath(root.put());
    loader->put_ProtocolHandler(nullptr);
    loader->put_RootPath(root.get());
    if (!IsAbsolute(item)) {
        std::u16string path(item);
        for (char16_t& c : path)
            if (c == u'/') c = u'\\';
        if (size_t last = path.rfind(u'\\'); last != std::u16string::npos && last > 0)
            loader->put_ContextPath(qv::Bstr(path.substr(0, last)));
    }
    qv::Variant xml(text.view()), none;
    // A module of the same id goes first: its leaving deletes the script
    // namespace of that id, which the new module makes as it is read.
    {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> node = ElementOf(xml.v, &doc);
        Attributes attrs;
        if (node && qv::EqualsNoCaseAscii(qv::dom::NodeName(node.get()), kModuleType)) {
            dso::ReadXMLAttributes(node.get(), attrs);
            if (const std::u16string* id = Find(attrs, u"id"); id && !id->empty()) Retire(icon, qv::Variant(*id).v);
        }
    }
    qv::ComPtr<IUnknown> made;
    HRESULT hr = loader->LoadModule(xml.v, qv::Bstr(u""), none.v, none.v, made.put());
    qv::ComPtr<ITTMModule> module;
    if (SUCCEEDED(hr) && made) made->QueryInterface(IID_ITTMModule, module.put_void());
    return module;
}

bool FindFile(const std::u16string& path, WIN32_FIND_DATAW* found) {
    HANDLE h = FindFirstFileW(path.c_str(), found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return !(found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void LoadPluginArchive(IDOMFXObject* icon, IDOMFXModuleLoader* own, const std::u16string& path) {
    WIN32_FIND_DATAW found{};
    if (!FindFile(path, &found)) {
        QV_LOG(2, "CTTMTaskTrayIcon::LoadPluginArchive - warning: no archive %S", path.c_str());
        return;
    }
    const unsigned long long size = (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (size > kMaxPluginArchiveBytes) {
        QV_LOG(1, "CTTMTaskTrayIcon::LoadPluginArchive - error: archive %S refused: %llu bytes, more than %llu", path.c_str(), size,
                kMaxPluginArchiveBytes);
        return;
    }
    qv::ComPtr<IDOMFXModuleLoader> clone;
    if (!own || FAILED(own->Clone(clone.put())) || !clone) return;
    clone->put_ProtocolHandler(nullptr);
    HRESULT hr = clone->put_RootPath(qv::Bstr(u"QVPUSAM:///" + path));
    qv::Bstr list;
    if (SUCCEEDED(hr)) hr = clone->GetItemList(qv::Bstr(kModuleItems), list.put());
    if (FAILED(hr)) {
        QV_LOG(1, "CTTMTaskTrayIcon::LoadPluginArchive - error: archive %S refused (%#08x)", path.c_str(), static_cast<unsigned>(hr));
        return;
    }
    if (list.view().empty()) {
        QV_LOG(2, "CTTMTaskTrayIcon::LoadPluginArchive - warning: archive %S unread or without XML items", path.c_str());
        return;
    }
    const std::u16string_view names = list.view();
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(u',', at);
        if (end == std::u16string_view::npos) end = names.size();
        if (end == at) break;
        // Each item reads through a copy: one module's context path is not the next one's.
        qv::ComPtr<IDOMFXModuleLoader> copy;
        if (SUCCEEDED(clone->Clone(copy.put())) && copy)
            LoadTrayModule(icon, own, S_OK, qv::Variant(names.substr(at, end - at)).v, qv::Variant::Unknown(copy.get()).v);
        at = end + 1;
    }
}

// Every REG_SZ value of the plug-in key, whatever its length.
std::vector<std::u16string> RegisteredArchives() {
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD maxName = 0, maxData = 0;
    auto measure = [&] {
        return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr, nullptr) ==
               ERROR_SUCCESS;
    };
    if (measure()) {
        for (DWORD index = 0, retries = 0;;) {
            std::vector<char16_t> name(maxName + 1);
            std::vector<BYTE> data(maxData + sizeof(char16_t));
            DWORD cchName = static_cast<DWORD>(name.size()), cbData = static_cast<DWORD>(data.size()), type = 0;
            LONG rc = RegEnumValueW(key, index, name.data(), &cchName, nullptr, &type, data.data(), &cbData);
            // A value that grew since the key was measured: measured again.
            if (rc == ERROR_MORE_DATA && retries++ < 2 && measure()) continue;
            if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
            if (rc == ERROR_SUCCESS && type == REG_SZ) {
                std::u16string text(reinterpret_cast<const char16_t*>(data.data()), cbData / sizeof(char16_t));
                while (!text.empty() && text.back() == u'\0') text.pop_back();
                if (!text.empty()) out.push_back(std::move(text));
            }
            ++index;
            retries = 0;
        }
    }
    RegCloseKey(key);
    return out;
}

// The archives of the folder that have a signature file beside them.
std::vector<std::u16string> SignedArchives(const std::u16string& folder) {
    std::vector<std::u16string> out;
    WIN32_FIND_DATAW entry{};
    HANDLE h = FindFirstFileW((folder + u"\\*.zip").c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::u16string name(entry.cFileName);
        if (name.empty() || name.front() == u'.' || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::u16string path = folder + u"\\" + name;
        WIN32_FIND_DATAW sig{};
        if (FindFile(path + u".sig", &sig)) out.push_back(path);
    } while (FindNextFileW(h, &entry));
    FindClose(h);
    return out;
}

}  // namespace

bool IsTrayModuleText(std::u16string_view s) {
    for (size_t at = s.find(u'<'); at != std::u16string_view::npos; at = s.find(u'<', at + 1)) {
        size_t i = at + 1;
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (!StartsNoCase(s, i, u"TaskTrayModule")) continue;
        i += 14;
        if (i >= s.size() || !IsBlank(s[i])) continue;
        const size_t close = s.find(u'>', i);
        const std::u16string_view tag = s.substr(i, close == std::u16string_view::npos ? std::u16string_view::npos : close - i);
        for (size_t k = 0; k + 2 <= tag.size(); ++k) {
            if (!StartsNoCase(tag, k, u"id")) continue;
            size_t j = k + 2;
            while (j < tag.size() && IsBlank(tag[j])) ++j;
            if (j < tag.size() && tag[j] == u'=') return true;
        }
    }
    return false;
}

HRESULT LoadTrayModule(IDOMFXObject* icon, IDOMFXModuleLoader* own, HRESULT ownResult, const VARIANT& module, const VARIANT& loader,
                       std::vector<qv::ComPtr<ITTMModule>>* waiting) {
    qv::ComPtr<ITTMModule> made;
    if (module.vt == VT_BSTR) {
        const std::u16string_view item = qv::View(module.bstrVal);
        qv::ComPtr<IDOMFXModuleLoader> use;
        if (IUnknown* object = domfx::ObjectIn(loader)) object->QueryInterface(IID_IDOMFXModuleLoader, use.put_void());
        const bool given = use != nullptr;
        const HRESULT none = given ? E_FAIL : ownResult;
        if (!use) {
            if (FAILED(ownResult) || !own) return FAILED(ownResult) ? ownResult : E_FAIL;
            if (FAILED(own->Clone(use.put())) || !use) return E_FAIL;
            if (IsAbsolute(item)) {
                use->put_ProtocolHandler(nullptr);
                if (FAILED(use->put_RootPath(qv::Bstr(RootOf(item))))) return none;
            }
        }
        made = ReadModule(icon, use.get(), IsAbsolute(item) && !given ? NameOf(item) : item);
        if (!made) return none;
    } else if (IUnknown* object = domfx::ObjectIn(module)) {
        if (FAILED(object->QueryInterface(IID_ITTMModule, made.put_void())) || !made) return E_FAIL;
    } else {
        return E_FAIL;
    }
    return Insert(icon, made.get(), own, waiting);
}

void ActivateWaitingModules(IDOMFXObject* icon, std::vector<qv::ComPtr<ITTMModule>>& waiting) {
    std::vector<qv::ComPtr<ITTMModule>> now;
    now.swap(waiting);
    const std::vector<qv::ComPtr<IDOMFXObject>> children = Children(icon, kModuleType);
    for (const auto& m : now) {
        qv::ComPtr<IDOMFXObject> self;
        m->QueryInterface(IID_IDOMFXObject, self.put_void());
        for (const auto& c : children)
            if (self && c.get() == self.get()) m->Activate();
    }
}

HRESULT DeleteTrayModule(IDOMFXObject* icon, const VARIANT& module) {
    if (module.vt != VT_BSTR && module.vt != VT_DISPATCH && module.vt != VT_UNKNOWN) return S_OK;
    Retire(icon, module);
    return S_OK;
}

void LoadTrayPlugins(IDOMFXObject* icon, IDOMFXModuleLoader* own, const std::u16string& folder) {
    if (folder.empty() || !own) return;
    for (const std::u16string& path : RegisteredArchives()) LoadPluginArchive(icon, own, path);
    for (const std::u16string& path : SignedArchives(folder)) LoadPluginArchive(icon, own, path);
}

}  // namespace tray
