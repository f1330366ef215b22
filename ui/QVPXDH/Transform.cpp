#include "Transform.h"

#include <optional>
#include <vector>

#include "AtlPattern.h"
#include "DispatchShared.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "registry/registry.h"

namespace xdh {
namespace {

constexpr char16_t kPluginKey[] = u"Software\\Corvanne\\Tessaly\\QVPDataManager\\Plugins";

std::u16string Candidate(const std::u16string& v) {
    return qv::StartsWithNoCaseAscii(v, u"qvpusam:") ? v : u"qvpusam:///" + v;
}

bool Answers(const std::u16string& url) {
    qv::ComPtr<IArchiveProtocolHandler> h;
    if (FAILED(CoCreateInstance(CLSID_ArchiveProtocolHandler, nullptr, CLSCTX_ALL, IID_IArchiveProtocolHandler, h.put_void()))) return false;
    qv::Bstr out;
    return h->GetItem(qv::Bstr(url), eQuery, out.put()) == S_OK;
}

std::optional<std::u16string> StringValue(HKEY key, const char16_t* name, DWORD maxBytes) {
    std::vector<BYTE> buf(maxBytes + 2, 0);
    DWORD type = 0, cb = maxBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, buf.data(), &cb) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    std::u16string v(reinterpret_cast<const char16_t*>(buf.data()), cb / 2);
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
}

std::u16string Attribute(IXMLDOMNode* node, const char16_t* name) {
    qv::ComPtr<IXMLDOMElement> e;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, e.put_void()))) return std::u16string();
    qv::Variant v;
    if (e->getAttribute(qv::Bstr(name), v.put()) != S_OK || v.v.vt != VT_BSTR || !v.v.bstrVal) return std::u16string();
    return std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal));
}

}  // namespace

std::u16string PluginExpression(std::u16string name) {
    ReplaceAll(name, u"//", u"&#047;");
    ReplaceAll(name, u"/", u"\\");
    ReplaceAll(name, u"&#047;", u"/");
    ReplaceAll(name, u"&#092;", u"\\");
    return name;
}

bool HasPluginArchive(const std::u16string& deviceClass, const std::u16string& moduleFolder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool found = false;
    if (auto v = StringValue(key, deviceClass.c_str(), 260); v && !v->empty()) found = Answers(Candidate(*v));
    if (!found) found = Answers(u"qvpusam:///" + moduleFolder + u"plugins\\" + deviceClass + u".zip");
    for (DWORD i = 0; !found; ++i) {
        char16_t name[261] = {};
        DWORD n = 261;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        bool matches = false;
        try {
            matches = AtlPattern(PluginExpression(std::u16string(name, n)), false).Search(deviceClass);
        } catch (const std::exception&) {
            continue;  // a name that is no expression matches nothing
        }
        HKEY sub = nullptr;
        if (!matches || RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        for (DWORD j = 0; !found; ++j) {
            char16_t vname[16384] = {};
            DWORD vn = 16384, type = 0;
            BYTE data[522] = {};
            DWORD cb = 520;
            LONG r = RegEnumValueW(sub, j, vname, &vn, nullptr, &type, data, &cb);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS || type != REG_SZ) continue;
            std::u16string v(reinterpret_cast<const char16_t*>(data), cb / 2);
            while (!v.empty() && v.back() == 0) v.pop_back();
            if (!v.empty()) found = Answers(Candidate(v));
        }
        RegCloseKey(sub);
    }
    RegCloseKey(key);
    return found;
}

std::u16string ChooseValue(const std::u16string& value, const std::u16string& dflt, const std::u16string& deviceClass,
                           const std::u16string& moduleFolder) {
    if (dflt.empty()) return value;
    if (value.empty()) return dflt;
    if (value.find(u':') != std::u16string::npos) return value;
    return HasPluginArchive(deviceClass, moduleFolder) ? value : dflt;
}

HRESULT TransformDocument(IUnknown* directive, IXMLData* data, const std::u16string& moduleFolder) {
    qv::ComPtr<IXMLDOMElement> element;
    if (!directive || !data || FAILED(directive->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) return E_FAIL;
    std::u16string cls = Attribute(element.get(), u"class");
    qv::ComPtr<IXMLDOMNode> sheet;
    if (element->selectSingleNode(qv::Bstr(u".//Stylesheet"), sheet.put()) != S_OK || !sheet) return E_FAIL;
    std::u16string url = ChooseValue(Attribute(sheet.get(), u"src"), Attribute(sheet.get(), u"default"), cls, moduleFolder);
    if (url.empty()) return E_FAIL;
    qv::ComPtr<IUnknown> dom;
    qv::ComPtr<IXMLDOMDocument2> doc;
    if (FAILED(data->get_xmldom(dom.put())) || !dom || FAILED(dom->QueryInterface(IID_IXMLDOMDocument2, doc.put_void()))) return E_FAIL;

    qv::ComPtr<IArchiveProtocolHandler> items;
    if (FAILED(CoCreateInstance(CLSID_ArchiveProtocolHandler, nullptr, CLSCTX_ALL, IID_IArchiveProtocolHandler, items.put_void())))
        return E_FAIL;
    qv::Bstr text;
    if (FAILED(items->GetItem(qv::Bstr(url), eUnicode, text.put()))) return E_FAIL;
    qv::ComPtr<IXMLDOMDocument2> style;
    if (FAILED(CoCreateInstance(CLSID_FreeThreadedDOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, style.put_void())))
        return E_FAIL;
    style->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (style->loadXML(text, &ok) != S_OK || ok != VARIANT_TRUE) return E_FAIL;

    qv::ComPtr<IXMLDOMNodeList> params;
    element->selectNodes(qv::Bstr(u".//Param"), params.put());
    for (qv::ComPtr<IXMLDOMNode> p; params && params->nextNode(p.put()) == S_OK && p;) {
        std::u16string value = ChooseValue(Attribute(p.get(), u"value"), Attribute(p.get(), u"default"), cls, moduleFolder);
        if (value.empty()) continue;
        style->setProperty(qv::Bstr(u"SelectionLanguage"), qv::Variant(u"XPath").v);
        style->setProperty(qv::Bstr(u"SelectionNamespaces"), qv::Variant(u"xmlns:xsl='http://www.w3.org/1999/XSL/Transform'").v);
        qv::ComPtr<IXMLDOMElement> root;
        qv::ComPtr<IXMLDOMNode> param;
        if (style->get_documentElement(root.put()) != S_OK || !root) continue;
        std::u16string query = u"xsl:param[@name='" + Attribute(p.get(), u"name") + u"']";
        if (root->selectSingleNode(qv::Bstr(query), param.put()) == S_OK && param) param->put_text(qv::Bstr(value));
    }
    qv::Bstr out;
    HRESULT hr = doc->transformNode(style.get(), out.put());
    if (FAILED(hr)) return hr;
    return data->put_xml(out);
}

}  // namespace xdh
