// The device plug-ins: secured archives registered per model, per family of
// models or as class data, merged into the device data and recorded in its
// PluginRegistry element, which later tells whether stored data is current.
#include <cwctype>
#include <regex>
#include <vector>
#include "CDeviceManager.h"
#include "XMLMergeMgr.h"
#include "com/module.h"
#include "common/CSHA1.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace ddm {
namespace {

using qv::ComPtr;

const char kPluginsKey[] = "Software\\Corvanne\\Tessaly\\QVPDataManager\\Plugins";
const char16_t kArchiveToken[] = u"{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}";
const char16_t kPluginItem[] = u"SarvelConfig.xml";

std::u16string Lower(std::u16string s) {
    for (auto& c : s) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}
bool StartsNoCase(const std::u16string& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(std::u16string(prefix));
}

// The file behind a "qvpusam:" archive URL: a drive path up to its first "/",
// any other path absolute from "/".
std::u16string ArchiveFile(const std::u16string& url) {
    std::u16string rest = url.substr(8);
    rest.erase(0, rest.find_first_not_of(u'/'));
    if (rest.size() >= 2 && rest[1] == u':') return rest.substr(0, rest.find(u'/'));
    return rest.empty() ? rest : u"/" + rest;
}

bool FileExists(const std::u16string& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The SHA-1 text over the file's last-write time and size; empty when missing.
std::u16string PluginHash(const std::u16string& path) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return {};
    FindClose(h);
    CSHA1 sha;
    AddFileStamp(sha, found);
    sha.Final();
    return sha.ReportHashWide();
}

// The plug-ins folder beside this module.
std::u16string ModuleFolder() {
    std::u16string path = qv::ModulePathOf(reinterpret_cast<const void*>(&ModuleFolder));
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

// A Plugins value of the HKLM key (REG_SZ or REG_EXPAND_SZ, at most 260 bytes).
bool PluginsValue(const std::u16string& name, std::u16string& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char buf[261] = {};
    DWORD type = 0, cb = 260;
    const std::string n = qv::ToUtf8(name);
    LONG rc = RegQueryValueExA(key, n.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    value = qv::ToUtf16(std::string(buf, strnlen(buf, cb)));
    return true;
}

// A loader on the archive with the archive token; the item's text into data.
HRESULT LoadFromArchive(const std::u16string& root, std::u16string& data, const std::u16string& name, const std::u16string& archive) {
    ComPtr<IDOMFXModuleLoader> loader;
    qv::Bstr rootPath(root);
    if (FAILED(domfx::CreateModuleLoader(loader)) || !loader || FAILED(loader->put_RootPath(rootPath.get()))) {
        QV_LOG(1, "CDeviceManager::RetrievePluginData - unable to create load moduleloader!!! | archive=%S", archive.c_str());
        return E_FAIL;
    }
    qv::Bstr token(kArchiveToken), item(std::u16string(kPluginItem) + u"?JITL=true"), text;
    HRESULT hr = loader->put_AccessToken(token.get(), VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = loader->GetItem(item.get(), 1, text.put());
    if (FAILED(hr)) {
        QV_LOG(1, "CDeviceManager::RetrievePluginData - unable to load plugin file!!! | plugin=%S | archive=%S", name.c_str(),
                archive.c_str());
        return hr;
    }
    data = text.str();
    return hr;
}

// A subkey name as its pattern: "//" a slash, "/" and "&#092;" a backslash.
std::u16string DecodePattern(std::u16string name) {
    auto replace = [](std::u16string& s, std::u16string_view from, std::u16string_view to) {
        for (size_t at = 0; (at = s.find(from, at)) != std::u16string::npos; at += to.size()) s.replace(at, from.size(), to);
    };
    replace(name, u"//", u"&#047;");
    replace(name, u"/", u"\\");
    replace(name, u"&#047;", u"/");
    replace(name, u"&#092;", u"\\");
    return name;
}

// The pattern's syntax ({} groups, \a \b \c \d \h \w \z classes) in ECMAScript terms.
std::wstring EcmaPattern(const std::u16string& pattern) {
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'{') out += L'(';
        else if (c == u'}') out += L')';
        else if (c == u'\\' && i + 1 < pattern.size()) {
            const char16_t e = pattern[++i];
            switch (e) {
            case u'a': out += L"[a-z0-9]"; break;
            case u'b': out += L"[ \\t]"; break;
            case u'c': out += L"[a-z]"; break;
            case u'd': out += L"[0-9]"; break;
            case u'h': out += L"[0-9a-f]"; break;
            case u'w': out += L"[a-z]+"; break;
            case u'z': out += L"[0-9]+"; break;
            default: out += L'\\'; out += static_cast<wchar_t>(e); break;
            }
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

bool Matches(const std::u16string& pattern, const std::u16string& model) {
    try {
        std::wregex re(EcmaPattern(Lower(pattern)), std::regex::ECMAScript | std::regex::icase);
        const std::u16string m = Lower(model);
        return std::regex_search(std::wstring(m.begin(), m.end()), re);
    } catch (const std::regex_error&) {
        return false;  // a pattern that does not compile matches nothing
    }
}

ComPtr<IXMLDOMNode> RootOf(IXMLDOMDocument* doc) {
    ComPtr<IXMLDOMNode> n;
    if (ComPtr<IXMLDOMElement> e = qv::dom::DocumentElement(doc)) e->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}

}  // namespace

void AddFileStamp(CSHA1& sha, const WIN32_FIND_DATAW& found) {
    const DWORD words[] = {found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime, found.nFileSizeHigh,
                           found.nFileSizeLow};
    for (DWORD w : words) {
        const uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24)};
        sha.Update(b, 4);
    }
}

HRESULT CDeviceManager::RetrievePluginData(const std::u16string& name, const std::u16string& archive, const std::u16string& item,
                                           PluginList& list, std::u16string& data, bool infoOnly, bool isClass) {
    (void)item;  // always the plug-in's data document
    QV_LOG(0x2010, "CDeviceManager::RetrievePluginData - Enter | pluginname=%S | archive=%S", name.c_str(), archive.c_str());
    HRESULT hr = S_FALSE;
    std::u16string path;
    bool found = false;
    const std::u16string listed = u"id='" + name + u"'";
    bool known = false;
    for (const auto& entry : list) known = known || entry.find(listed) != std::u16string::npos;
    if (!known) {
        std::u16string value;
        if (archive.empty() && PluginsValue(name, value)) {
            std::u16string url = value;
            if (StartsNoCase(value, u"qvpusam:")) path = ArchiveFile(value);
            else path = value, url = u"qvpusam:///" + value;
            if (path.empty() || !FileExists(path)) {
                QV_LOG(1, "CDeviceManager::RetrievePluginData - unable to create load moduleloader!!! | archive=%S", url.c_str());
            } else {
                QV_LOG(0x2000, "CDeviceManager::RetrievePluginData - plugin archive detected in registry | plugin=%S | archive=%S",
                        name.c_str(), url.c_str());
                found = true;
                hr = LoadFromArchive(url, data, name, url);
            }
        }
        if (data.empty()) {
            bool usable = true;
            if (archive.empty()) {
                // A model or class name from device or plug-in data names a file here.
                usable = IsValidPluginName(name);
                if (!usable) QV_LOG(0x2001, "CDeviceManager::RetrievePluginData - error: invalid plugin name!!! | plugin=%S", name.c_str());
                path = ModuleFolder() + u"plugins\\" + name + u".zip";
            } else {
                path = StartsNoCase(archive, u"qvpusam:") ? ArchiveFile(archive) : archive;
            }
            if (usable) {
                QV_LOG(0x2000, "CDeviceManager::RetrievePluginData - attempting to load plugin | plugin=%S | archive=%S", name.c_str(),
                        path.c_str());
                if (!FileExists(path)) {
                    QV_LOG(0x2002, "CDeviceManager::RetrievePluginData - invalid plugin archive | plugin=%S | archive=%S", name.c_str(),
                            path.c_str());
                } else {
                    QV_LOG(0x2000, "CDeviceManager::RetrievePluginData - plugin archive found | plugin=%S | archive=%S", name.c_str(),
                            path.c_str());
                    found = true;
                    if (infoOnly) hr = S_FALSE;
                    else hr = LoadFromArchive(u"QVPUSAM:///" + path, data, name, path);
                }
            }
        }
        // A check records only archives that are there: a model without
        // plug-ins keeps its stored data.
        if (SUCCEEDED(hr) && (infoOnly ? found : !data.empty())) {
            // The path keeps its case: the file system here does not ignore it.
            std::u16string entryPath = path;
            for (auto& c : entryPath)
                if (c == u'/') c = u'\\';
            const std::u16string entry = u"<Plugin id='" + name + u"' path='" + entryPath + u"' type='" +
                                         (isClass ? u"class" : u"device") + u"' hash='" + PluginHash(path) + u"'/>";
            QV_LOG(0x2000, "CDeviceManager::RetrievePluginData - plugininfo=%S", entry.c_str());
            list.push_back(entry);
        }
    }
    QV_LOG(0x2010, "CDeviceManager::RetrievePluginData - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

void CDeviceManager::MergePluginDocument(ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& data,
                                         bool rootLevel, const char* method) {
    const bool regex = std::string_view(method) == "MergeRegExpClassData";
    ComPtr<IXMLDOMDocument2> plugin = NewDeviceDocument();
    if (!plugin) {
        if (regex) QV_LOG(1, "CDeviceManager::MergeRegExpClassData - unable to create xml dom object!!!");
        else QV_LOG(1, "CDeviceManager::MergeModelClassData - unable to create xml dom object!!!");
        return;
    }
    if (!qv::dom::LoadXml(plugin.get(), data)) throw CPComError(XML_E_PARSE_GENERIC);
    XMLMergeMgr::NormalizeDocument(plugin.get());
    ComPtr<IXMLDOMNode> root = RootOf(plugin.get());
    if (!root) return;
    const std::u16string classes = qv::dom::GetAttribute(root.get(), u"class");
    size_t at = 0;
    while ((at = classes.find_first_not_of(u' ', at)) != std::u16string::npos) {
        const size_t end = classes.find(u' ', at);
        const std::u16string c = classes.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
        if (regex) QV_LOG(0x2000, "CDeviceManager::MergeRegExpClassData - class plugin reference | class=%S", c.c_str());
        else QV_LOG(0x2000, "CDeviceManager::MergeModelClassData - class plugin reference | class=%S", c.c_str());
        MergeModelClassData(document, list, c, false, false, true);
        at = end;
    }
    ComPtr<IXMLDOMNode> deviceRoot = RootOf(document.get());
    if (rootLevel) {
        XMLMergeMgr::Merge(root.get(), deviceRoot.get());
        ComPtr<IXMLDOMElement> e;
        CPCheck(root->QueryInterface(IID_IXMLDOMElement, e.put_void()));
        CPCheck(document->putref_documentElement(e.get()));
    } else {
        XMLMergeMgr::Merge(deviceRoot.get(), root.get());
    }
}

void CDeviceManager::MergeModelClassData(ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& name,
                                         bool rootLevel, bool infoOnly, bool isClass) {
    QV_LOG(0x2010, "CDeviceManager::MergeModelClassData - Enter | pluginname=%S", name.c_str());
    std::u16string data;
    if (RetrievePluginData(name, u"", kPluginItem, list, data, infoOnly, isClass) == S_OK) {
        if (data.empty()) {
            QV_LOG(1, "CDeviceManager::MergeModelClassData - plugin data is empty!!! | pluginame=%S", name.c_str());
        } else {
            try {
                MergePluginDocument(document, list, data, rootLevel, "MergeModelClassData");
            } catch (const CPComError& e) {
                if (e.Error() != XML_E_PARSE_GENERIC) throw;
                QV_LOG(1, "CDeviceManager::MergeModelClassData - plugin xml load failed!!! | pluginname=%S", name.c_str());
            }
        }
    }
    QV_LOG(0x2010, "CDeviceManager::MergeModelClassData - Exit");
}

void CDeviceManager::MergeRegExpClassData(ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& model,
                                          bool infoOnly) {
    QV_LOG(0x2010, "CDeviceManager::MergeRegExpClassData - Enter | pluginname=%S", model.c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char sub[260] = {};
            DWORD cch = sizeof sub;
            if (RegEnumKeyExA(key, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const std::u16string pattern = DecodePattern(qv::ToUtf16(std::string(sub, strnlen(sub, cch))));
            QV_LOG(0x2000, "CDeviceManager::MergeRegExpClassData - applying regular express | regex=%S | plugin=%S", pattern.c_str(),
                    model.c_str());
            if (!Matches(pattern, model)) continue;
            QV_LOG(0x2000, "CDeviceManager::MergeRegExpClassData - regular express matched | regex=%S | plugin=%S", pattern.c_str(),
                    model.c_str());
            HKEY values = nullptr;
            if (RegOpenKeyExA(key, sub, 0, KEY_READ, &values) != ERROR_SUCCESS) continue;
            for (DWORD j = 0;; ++j) {
                char16_t name[520] = {};
                BYTE value[520] = {};
                DWORD cchName = 520, type = 0, cb = sizeof value;
                if (RegEnumValueW(values, j, name, &cchName, nullptr, &type, value, &cb) != ERROR_SUCCESS) break;
                if (type != REG_SZ) continue;
                std::u16string archive(reinterpret_cast<const char16_t*>(value), cb / 2);
                archive.resize(std::char_traits<char16_t>::length(archive.c_str()));
                const std::u16string id(name, cchName);
                const bool isClass = Lower(id) != Lower(model);
                std::u16string data;
                HRESULT hr = RetrievePluginData(id, archive, kPluginItem, list, data, infoOnly, isClass);
                if (FAILED(hr) || infoOnly || data.empty()) continue;
                try {
                    MergePluginDocument(document, list, data, true, "MergeRegExpClassData");
                } catch (const CPComError& e) {
                    if (e.Error() != XML_E_PARSE_GENERIC) {
                        RegCloseKey(values);
                        RegCloseKey(key);
                        throw;
                    }
                    QV_LOG(1, "CDeviceManager::MergeRegExpClassData - plugin xml load failed!!! | pluginarchive=%S", archive.c_str());
                }
            }
            RegCloseKey(values);
        }
        RegCloseKey(key);
    }
    QV_LOG(0x2010, "CDeviceManager::MergeRegExpClassData - Exit");
}

void CDeviceManager::UpdatePluginRegistry(ComPtr<IXMLDOMDocument2>& document, const PluginList& list) {
    ComPtr<IXMLDOMDocument2> fresh = NewDeviceDocument();
    if (!fresh) return;
    std::u16string text = u"<PluginRegistry base='" + GetArchiveFingerprint() + u"'>";
    for (const auto& entry : list) text += entry;
    text += u"</PluginRegistry>";
    if (!qv::dom::LoadXml(fresh.get(), text)) return;
    if (!document) {
        document = fresh;
        return;
    }
    ComPtr<IXMLDOMNode> root = RootOf(document.get());
    ComPtr<IXMLDOMNode> made = RootOf(fresh.get());
    if (!root || !made) return;
    ComPtr<IXMLDOMNode> old = qv::dom::SelectSingle(root.get(), u"//PluginRegistry");
    if (!old) {
        qv::dom::AppendChild(root.get(), made.get());
        return;
    }
    ComPtr<IXMLDOMNodeList> plugins = qv::dom::SelectNodes(root.get(), u"//Plugin");
    for (long i = 0, n = qv::dom::Length(plugins.get()); i < n; ++i) {
        ComPtr<IXMLDOMNode> p = qv::dom::Item(plugins.get(), i);
        qv::dom::RemoveAttribute(p.get(), u"path");
        qv::dom::RemoveAttribute(p.get(), u"hash");
    }
    XMLMergeMgr::Merge(made.get(), old.get());
    ComPtr<IXMLDOMNodeList> merged = qv::dom::SelectNodes(made.get(), u"Plugin");
    for (long i = 0, n = qv::dom::Length(merged.get()); i < n; ++i) {
        ComPtr<IXMLDOMNode> p = qv::dom::Item(merged.get(), i);
        if (qv::dom::GetAttribute(p.get(), u"hash").empty()) qv::dom::RemoveChild(made.get(), p.get());
    }
    ComPtr<IXMLDOMNode> parent = qv::dom::Parent(old.get());
    if (parent) qv::dom::ReplaceChild(parent.get(), made.get(), old.get());
}

bool CDeviceManager::ValidatePluginList(const std::u16string& model, IXMLDOMNode* registry) {
    QV_LOG(0x2010, "CDeviceManager::ValidatePluginList - Enter | model=%S", model.c_str());
    bool ok = false;
    if (registry && qv::dom::GetAttribute(registry, u"base") == GetArchiveFingerprint()) {
        ComPtr<IXMLDOMDocument2> stored;
        if (ComPtr<IXMLDOMDocument> owner = qv::dom::OwnerDocument(registry)) owner->QueryInterface(IID_IXMLDOMDocument2, stored.put_void());
        PluginList list;
        MergeRegExpClassData(stored, list, model, true);
        MergeModelClassData(stored, list, model, false, true, false);
        ok = true;
        ComPtr<IXMLDOMDocument2> fresh;
        if (!list.empty()) {
            UpdatePluginRegistry(fresh, list);
            if (!fresh) {
                QV_LOG(1, "CDeviceManager::ValidatePluginList - unable to load plugin info!!!");
            } else {
                ComPtr<IXMLDOMNodeList> plugins = qv::dom::SelectNodes(RootOf(fresh.get()).get(), u"//Plugin");
                const long n = qv::dom::Length(plugins.get());
                if (n == 0) QV_LOG(0x2000, "CDeviceManager::ValidatePluginList - no plugins to validate.");
                for (long i = 0; i < n && ok; ++i) {
                    ComPtr<IXMLDOMNode> p = qv::dom::Item(plugins.get(), i);
                    const std::u16string id = qv::dom::GetAttribute(p.get(), u"id"), path = qv::dom::GetAttribute(p.get(), u"path");
                    ComPtr<IXMLDOMNode> same;
                    if (!id.empty()) same = qv::dom::SelectSingle(registry, u"Plugin[@id=" + qv::XPathLiteral(id) + u"]");
                    if (id.empty() || path.empty() || !same || qv::dom::GetAttribute(same.get(), u"path") != path) {
                        QV_LOG(2, "CDeviceManager::ValidatePluginList - invalid plugin info format!!! | plugininfo=%S",
                                qv::dom::Xml(p.get()).c_str());
                        ok = false;
                    }
                }
            }
        }
        ComPtr<IXMLDOMNode> storedRoot = stored ? RootOf(stored.get()) : nullptr;
        if (ok) {
            const long storedClasses = storedRoot ? qv::dom::Length(qv::dom::SelectNodes(storedRoot.get(), u"//Plugin[@type='class']").get()) : 0;
            if (!fresh && !list.empty()) UpdatePluginRegistry(fresh, list);
            ok = fresh ? qv::dom::Length(qv::dom::SelectNodes(RootOf(fresh.get()).get(), u"//Plugin[@type='class']").get()) == storedClasses
                       : storedClasses == 0;
            if (!ok) QV_LOG(0x2000, "CDeviceManager::ValidatePluginList - plugin list out of sync - plugin lists have different size");
        }
        if (ok && storedRoot) {
            ComPtr<IXMLDOMNodeList> plugins = qv::dom::SelectNodes(storedRoot.get(), u"//Plugin");
            for (long i = 0, n = qv::dom::Length(plugins.get()); i < n && ok; ++i) {
                ComPtr<IXMLDOMNode> p = qv::dom::Item(plugins.get(), i);
                const std::u16string path = qv::dom::GetAttribute(p.get(), u"path"), hash = qv::dom::GetAttribute(p.get(), u"hash");
                if (path.empty() || hash.empty()) {
                    QV_LOG(2, "CDeviceManager::ValidatePluginList - invalid plugin info format!!! | plugininfo=%S", qv::dom::Xml(p.get()).c_str());
                    ok = false;
                } else if (!FileExists(path)) {
                    QV_LOG(2, "CDeviceManager::ValidatePluginList - reference plugin has been removed!!! | pluginarchive=%S", path.c_str());
                    ok = false;
                } else if (PluginHash(path) != hash) {
                    QV_LOG(2, "CDeviceManager::ValidatePluginList - plugin has been modified!!! | pluginarchive=%S", path.c_str());
                    ok = false;
                }
            }
        }
    }
    QV_LOG(0x2010, "CDeviceManager::ValidatePluginList - Exit | bret=%s", ok ? "true" : "false");
    return ok;
}

}  // namespace ddm
