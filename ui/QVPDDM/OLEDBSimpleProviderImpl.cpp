#include "OLEDBSimpleProviderImpl.h"

#include "proc/proc.h"
#include "registry/registry.h"

namespace dso {

namespace {

constexpr char16_t kLanguageKey[] = u"Software\\Corvanne\\Tessaly\\Lang";

std::u16string UserValueName() {
    char name[257] = {};
    DWORD n = sizeof name;
    if (!GetUserNameA(name, &n)) return {};
    return qv::LowerAscii(qv::ToUtf16(name));
}

bool ReadText(HKEY key, const char16_t* name, std::u16string& out) {
    char16_t buf[131] = {};  // 260 bytes and the terminator
    DWORD type = 0, size = 260;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || buf[size / 2 - 1] != 0) return false;
    out.assign(buf, size / 2 - 1);
    return true;
}

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::u16string_view Trim(std::u16string_view s) {
    const std::u16string_view ws = u" \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::u16string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::u16string GetLanguage(std::string_view language) {
    std::u16string result = qv::ToUtf16(language);
    const std::u16string user = UserValueName();
    HKEY key = nullptr;
    if (result.empty()) {
        // the user's own choice, in the user's hive; else the installation's, read only
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kLanguageKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            ReadText(key, user.c_str(), result);
            RegCloseKey(key);
        }
        if (result.empty() && RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLanguageKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (!ReadText(key, user.c_str(), result)) ReadText(key, nullptr, result);
            RegCloseKey(key);
        }
    } else if (RegCreateKeyExW(HKEY_CURRENT_USER, kLanguageKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, user.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(result.c_str()),
                       static_cast<DWORD>((result.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    if (result.empty()) result = u"en-us";
    return result;
}

void ReadXMLAttributes(IXMLDOMNode* element, std::unordered_map<std::u16string, std::u16string>& table) {
    qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
    LONG n = 0;
    if (!element || FAILED(element->get_attributes(attrs.put())) || !attrs || FAILED(attrs->get_length(&n))) return;
    for (LONG i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> a;
        if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
        qv::Bstr name, value;
        a->get_nodeName(name.put());
        a->get_text(value.put());
        table[qv::LowerAscii(name.str())] = value.str();
    }
}

std::u16string VariantToText(const VARIANT& value) {
    qv::Variant text;
    HRESULT hr = VariantChangeType(&text.v, &value, 0, VT_BSTR);
    if (FAILED(hr)) qv::Fail(hr, "The value has no text.");
    return std::u16string(qv::View(text.v.bstrVal));
}

std::u16string EscapeXMLText(std::u16string text) {
    if (text.find_first_of(u"&<>") != std::u16string::npos) {
        ReplaceAll(text, u"&", u"&amp;");
        ReplaceAll(text, u"<", u"&lt;");
        ReplaceAll(text, u">", u"&gt;");
    }
    if (text.find_first_of(u"'\"") != std::u16string::npos) {
        ReplaceAll(text, u"'", u"&apos;");
        ReplaceAll(text, u"\"", u"&quot;");
    }
    return text;
}

bool Bracketed(std::u16string_view text) { return !text.empty() && text.front() == u'[' && text.back() == u']'; }

std::u16string SchemeOf(std::u16string_view text) {
    size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos) return {};
    return qv::LowerAscii(std::u16string(Trim(text.substr(0, colon))));
}

bool IsSimpleNode(IXMLDOMNode* node) {
    qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
    LONG n = 0;
    if (SUCCEEDED(node->get_attributes(attrs.put())) && attrs && SUCCEEDED(attrs->get_length(&n)))
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> a;
            if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
            qv::Bstr name;
            a->get_nodeName(name.put());
            std::u16string_view v = name.view();
            if (v.size() < 2 || v.front() != u'_' || v.back() != u'_') return false;
        }
    VARIANT_BOOL has = VARIANT_FALSE;
    if (FAILED(node->hasChildNodes(&has)) || !has) return true;
    qv::ComPtr<IXMLDOMNode> first, last;
    node->get_firstChild(first.put());
    node->get_lastChild(last.put());
    if (!first || first.get() != last.get()) return false;
    DOMNodeType t = NODE_INVALID;
    first->get_nodeType(&t);
    return t == NODE_TEXT || t == NODE_CDATA_SECTION;
}

void EachListener(const std::vector<qv::ComPtr<OLEDBSimpleProviderListener>>& listeners,
                  void (*f)(OLEDBSimpleProviderListener*, LONG, LONG), LONG a, LONG b, const char16_t* type, const char16_t* id) {
    for (const auto& l : listeners) {
        try {
            f(l.get(), a, b);
        } catch (...) {
            QVU_LOG(1, "OLEDBSimpleProviderImpl::ChangeNotify - error: Listener threw exception!!! | type=%S | id=%S", type, id);
        }
    }
}

HRESULT InvokeDataSourceObject(IUnknown* member, std::u16string_view qualifier, IUnknown** ppUnk) {
    qv::ComPtr<IDispatch> disp;
    HRESULT hr = member->QueryInterface(IID_IDispatch, disp.put_void());
    if (FAILED(hr) || !disp) return FAILED(hr) ? hr : E_NOINTERFACE;
    qv::Variant arg(qualifier), result;
    DISPPARAMS params{&arg.v, nullptr, 1, 0};
    hr = disp->Invoke(-3900, IID_NULL, 0x400, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (result.v.vt != VT_UNKNOWN || !result.v.punkVal) return E_FAIL;
    *ppUnk = result.v.punkVal;
    VariantInit(&result.v);
    return S_OK;
}

}  // namespace dso
