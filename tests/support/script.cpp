#include "script.h"
#include <algorithm>
#include <cstring>
#include "base/strconv.h"
#include "registry/registry.h"

namespace qv::test {

HRESULT ScriptCall(IUnknown* obj, const char16_t* name, std::vector<VARIANT> args, VARIANT* result, WORD kind) {
    qv::ComPtr<IDispatch> d;
    HRESULT hr = obj->QueryInterface(IID_IDispatch, d.put_void());
    if (FAILED(hr)) return hr;
    return ScriptCallOn(d.get(), name, std::move(args), result, kind);
}

HRESULT ScriptCallOn(IDispatch* d, const char16_t* name, std::vector<VARIANT> args, VARIANT* result, WORD kind) {
    DISPID id = 0;
    HRESULT hr;
    hr = d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&name), 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::reverse(args.begin(), args.end());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        p.rgdispidNamedArgs = &put;
        p.cNamedArgs = 1;
    }
    EXCEPINFO ex;
    std::memset(&ex, 0, sizeof ex);
    hr = d->Invoke(id, IID_NULL, 0, kind, &p, result, &ex, nullptr);
    if (hr == DISP_E_EXCEPTION) hr = ex.scode;
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return hr;
}

VARIANT VarI4(LONG v) {
    VARIANT r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT VarText(const std::string& utf8) {
    VARIANT r;
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(qv::ToUtf16(utf8).c_str());
    return r;
}

VARIANT VarArray(SAFEARRAY* sa) {
    VARIANT r;
    VARTYPE et = VT_UI1;
    SafeArrayGetVartype(sa, &et);
    r.vt = static_cast<VARTYPE>(VT_ARRAY | et);
    r.parray = sa;
    return r;
}

VARIANT VarRef(VARIANT* target) {
    VARIANT r;
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = target;
    return r;
}

VARIANT VarRef(LONG* target) {
    VARIANT r;
    r.vt = VT_BYREF | VT_I4;
    r.plVal = target;
    return r;
}

SAFEARRAY* ByteArray(const std::string& bytes) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (sa && !bytes.empty()) std::memcpy(sa->pvData, bytes.data(), bytes.size());
    return sa;
}

std::string BytesIn(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return "<not a byte array>";
    return std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
}

std::string ClassesRootText(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
    char buf[512] = {};
    DWORD size = sizeof buf - 1, type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

std::optional<std::u16string> ClassesRootValue(const std::u16string& key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::u16string> out;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
        DWORD cb = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) == ERROR_SUCCESS) {
            buf.resize(cb / sizeof(char16_t));
            while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
            out = buf;
        }
    }
    RegCloseKey(k);
    return out;
}

bool ClassesRootKeyExists(const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

}  // namespace qv::test
