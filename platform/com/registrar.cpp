// The registrar: runs a module's text registration script and writes the
// standard entries of its class table.
//
// Script form:
//   HKCR { NoRemove CLSID { ForceRemove {GUID} = s 'Text' { InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' } } } }
// Roots HKCR/HKLM/HKCU/HKU or their long names; key names bare or quoted;
// "= s 'text'" sets the default value, "val Name = s|d|b 'x'" a named one;
// ForceRemove deletes and re-creates the key on registering and deletes the
// whole tree on unregistering; NoRemove keeps a key on unregistering (its
// children are still visited); Delete removes a key on registering.
// '' inside a quoted text is one quote; %NAME% is replaced, %% is one %.
#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "com/module.h"
#include "com/runtime.h"
#include "com/rpc/session.h"
#include "base/strconv.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace {

enum KeyFlags { kForceRemove = 1, kNoRemove = 2, kDelete = 4 };

struct Value {
    std::u16string name;  // empty: the default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    int flags = 0;
    std::optional<Value> def;
    std::vector<Value> values;
    std::vector<Key> children;
};

struct Root {
    HKEY hkey;
    std::vector<Key> keys;
};

enum class Tok { Word, Text, Open, Close, Equals, End };
struct Token {
    Tok kind;
    std::u16string text;
    int line;
};

struct ScriptError {
    int line;
    std::u16string message;
};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF; }

class Parser {
public:
    Parser(const char16_t* script, const std::map<std::u16string, std::u16string>& repl) : s_(script), repl_(repl) {}

    std::vector<Root> parse() {
        std::vector<Root> roots;
        next();
        while (tok_.kind != Tok::End) {
            if (tok_.kind == Tok::Word && qv::EqualsNoCaseAscii(tok_.text, u"NoRemove")) next();
            if (tok_.kind != Tok::Word) fail(u"expected a root key (HKCR, HKLM, HKCU)");
            Root r{rootOf(tok_.text), {}};
            if (!r.hkey) fail(u"unknown root key '" + tok_.text + u"'");
            next();
            expect(Tok::Open, u"'{'");
            while (tok_.kind != Tok::Close) {
                if (tok_.kind == Tok::End) fail(u"missing '}'");
                if (tok_.kind == Tok::Word && qv::EqualsNoCaseAscii(tok_.text, u"val")) fail(u"a value cannot stand directly below a root key");
                r.keys.push_back(parseKey());
            }
            next();
            roots.push_back(std::move(r));
        }
        return roots;
    }

private:
    static HKEY rootOf(const std::u16string& n) {
        if (qv::EqualsNoCaseAscii(n, u"HKCR") || qv::EqualsNoCaseAscii(n, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (qv::EqualsNoCaseAscii(n, u"HKLM") || qv::EqualsNoCaseAscii(n, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        if (qv::EqualsNoCaseAscii(n, u"HKCU") || qv::EqualsNoCaseAscii(n, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (qv::EqualsNoCaseAscii(n, u"HKU") || qv::EqualsNoCaseAscii(n, u"HKEY_USERS")) return HKEY_USERS;
        return nullptr;
    }

    Key parseKey() {
        Key k;
        while (tok_.kind == Tok::Word) {
            if (qv::EqualsNoCaseAscii(tok_.text, u"ForceRemove")) k.flags |= kForceRemove;
            else if (qv::EqualsNoCaseAscii(tok_.text, u"NoRemove")) k.flags |= kNoRemove;
            else if (qv::EqualsNoCaseAscii(tok_.text, u"Delete")) k.flags |= kDelete;
            else break;
            next();
        }
        if (tok_.kind != Tok::Word && tok_.kind != Tok::Text) fail(u"expected a key name");
        k.name = tok_.text;
        if (k.name.empty()) fail(u"empty key name");
        next();
        if (tok_.kind == Tok::Equals) {
            next();
            k.def = parseTypedValue(u"");
        }
        if (tok_.kind == Tok::Open) {
            next();
            while (tok_.kind != Tok::Close) {
                if (tok_.kind == Tok::End) fail(u"missing '}' after key '" + k.name + u"'");
                if (tok_.kind == Tok::Word && qv::EqualsNoCaseAscii(tok_.text, u"val")) {
                    next();
                    if (tok_.kind != Tok::Word && tok_.kind != Tok::Text) fail(u"expected a value name after 'val'");
                    std::u16string name = tok_.text;
                    next();
                    expect(Tok::Equals, u"'=' after the value name");
                    k.values.push_back(parseTypedValue(name));
                } else {
                    k.children.push_back(parseKey());
                }
            }
            next();
        }
        return k;
    }

    Value parseTypedValue(const std::u16string& name) {
        Value v;
        v.name = name;
        if (tok_.kind != Tok::Word) fail(u"expected a value type (s, d or b)");
        std::u16string type = tok_.text;
        next();
        if (tok_.kind != Tok::Text && tok_.kind != Tok::Word) fail(u"expected a quoted value");
        const std::u16string& t = tok_.text;
        if (qv::EqualsNoCaseAscii(type, u"s") || qv::EqualsNoCaseAscii(type, u"e")) {
            v.type = qv::EqualsNoCaseAscii(type, u"s") ? REG_SZ : REG_EXPAND_SZ;
            const BYTE* p = reinterpret_cast<const BYTE*>(t.c_str());
            v.data.assign(p, p + (t.size() + 1) * sizeof(char16_t));
        } else if (qv::EqualsNoCaseAscii(type, u"d")) {
            std::string a = qv::ToUtf8(t);
            char* end = nullptr;
            errno = 0;
            long long n = (a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) ? std::strtoll(a.c_str() + 2, &end, 16)
                                                                                        : std::strtoll(a.c_str(), &end, 10);
            if (a.empty() || errno || *end || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX) ||
                (a[0] == '0' && a.size() > 2 && (a[2] == '-' || a[2] == '+')))
                fail(u"bad number '" + t + u"'");
            DWORD d = static_cast<DWORD>(n);
            const BYTE* p = reinterpret_cast<const BYTE*>(&d);
            v.type = REG_DWORD;
            v.data.assign(p, p + sizeof d);
        } else if (qv::EqualsNoCaseAscii(type, u"b")) {
            if (t.size() % 2) fail(u"binary value '" + t + u"' has an odd number of digits");
            v.type = REG_BINARY;
            for (size_t i = 0; i < t.size(); i += 2) {
                int hi = hex(t[i]), lo = hex(t[i + 1]);
                if (hi < 0 || lo < 0) fail(u"bad binary value '" + t + u"'");
                v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
            }
        } else {
            fail(u"unknown value type '" + type + u"'");
        }
        next();
        return v;
    }

    static int hex(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    void expect(Tok k, const std::u16string& what) {
        if (tok_.kind != k) fail(u"expected " + what);
        next();
    }

    [[noreturn]] void fail(const std::u16string& msg) { throw ScriptError{tok_.line, msg}; }

    // Replaces %NAME% inside one token.
    std::u16string replace(const std::u16string& raw, int line) {
        std::u16string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out += raw[i];
                continue;
            }
            size_t j = raw.find(u'%', i + 1);
            if (j == std::u16string::npos) throw ScriptError{line, u"unmatched '%' in '" + raw + u"'"};
            if (j == i + 1) {
                out += u'%';
            } else {
                std::u16string name = raw.substr(i + 1, j - i - 1);
                const std::u16string* val = nullptr;
                for (const auto& [k, v] : repl_)
                    if (qv::EqualsNoCaseAscii(k, name)) val = &v;
                if (!val) throw ScriptError{line, u"unknown replacement %" + name + u"%"};
                out += *val;
            }
            i = j;
        }
        return out;
    }

    void next() {
        while (s_[p_] && isBlank(s_[p_])) {
            if (s_[p_] == u'\n') ++line_;
            ++p_;
        }
        tok_.line = line_;
        tok_.text.clear();
        char16_t c = s_[p_];
        if (!c) { tok_.kind = Tok::End; return; }
        if (c == u'=') { tok_.kind = Tok::Equals; ++p_; return; }
        if (c == u'}') { tok_.kind = Tok::Close; ++p_; return; }
        if (c == u'{' && hex(s_[p_ + 1]) < 0) { tok_.kind = Tok::Open; ++p_; return; }
        if (c == u'{') {
            // A braced class id as a bare key name.
            std::u16string raw;
            while (s_[p_] && !isBlank(s_[p_]) && s_[p_] != u'}') raw += s_[p_++];
            if (s_[p_] != u'}') throw ScriptError{tok_.line, u"unterminated key name '" + raw + u"'"};
            raw += s_[p_++];
            tok_.kind = Tok::Word;
            tok_.text = replace(raw, tok_.line);
            return;
        }
        if (c == u'\'' || c == u'"') {
            char16_t q = c;
            ++p_;
            std::u16string raw;
            for (;;) {
                if (!s_[p_]) throw ScriptError{tok_.line, u"unterminated quoted text"};
                if (s_[p_] == q) {
                    if (s_[p_ + 1] == q) { raw += q; p_ += 2; continue; }
                    ++p_;
                    break;
                }
                if (s_[p_] == u'\n') ++line_;
                raw += s_[p_++];
            }
            tok_.kind = Tok::Text;
            tok_.text = replace(raw, tok_.line);
            return;
        }
        std::u16string raw;
        while (s_[p_] && !isBlank(s_[p_]) && s_[p_] != u'=' && s_[p_] != u'\'' && s_[p_] != u'"' && s_[p_] != u'{' && s_[p_] != u'}')
            raw += s_[p_++];
        if (raw.empty()) throw ScriptError{tok_.line, u"unexpected character"};
        tok_.kind = Tok::Word;
        tok_.text = replace(raw, tok_.line);
    }

    const char16_t* s_;
    const std::map<std::u16string, std::u16string>& repl_;
    size_t p_ = 0;
    int line_ = 1;
    Token tok_{Tok::End, {}, 1};
};

struct RunError {
    LONG rc;
    std::u16string what;
};

HRESULT report(HRESULT hr, const std::u16string& text) {
    ICreateErrorInfo* cei = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&cei))) {
        std::u16string src = u"Registrar";
        cei->SetSource(src.data());
        std::u16string d = text;
        cei->SetDescription(d.data());
        IErrorInfo* ei = nullptr;
        if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
            SetErrorInfo(0, ei);
            ei->Release();
        }
        cei->Release();
    }
    return hr;
}

void setValue(HKEY k, const Value& v, const std::u16string& keyName) {
    LONG rc = RegSetValueExW(k, v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    if (rc != ERROR_SUCCESS) throw RunError{rc, u"cannot set value '" + v.name + u"' of key '" + keyName + u"'"};
}

void registerKey(HKEY parent, const Key& k) {
    if (k.flags & kDelete) {
        LONG rc = RegDeleteTreeW(parent, k.name.c_str());
        if (rc == ERROR_SUCCESS) RegDeleteKeyW(parent, k.name.c_str());
        return;
    }
    if (k.flags & kForceRemove) {
        if (RegDeleteTreeW(parent, k.name.c_str()) == ERROR_SUCCESS) RegDeleteKeyW(parent, k.name.c_str());
    }
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) throw RunError{rc, u"cannot create key '" + k.name + u"'"};
    try {
        if (k.def) setValue(h, *k.def, k.name);
        for (const Value& v : k.values) setValue(h, v, k.name);
        for (const Key& c : k.children) registerKey(h, c);
    } catch (...) {
        RegCloseKey(h);
        throw;
    }
    RegCloseKey(h);
}

// Removes what registering k created; never fails on keys already gone.
void unregisterKey(HKEY parent, const Key& k) {
    if (k.flags & kDelete) return;
    HKEY h = nullptr;
    if (RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    if ((k.flags & kForceRemove) && !(k.flags & kNoRemove)) {
        RegCloseKey(h);
        RegDeleteTreeW(parent, k.name.c_str());
        RegDeleteKeyW(parent, k.name.c_str());
        return;
    }
    for (const Key& c : k.children) unregisterKey(h, c);
    for (const Value& v : k.values) RegDeleteValueW(h, v.name.c_str());
    DWORD subKeys = 0;
    LONG rc = RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    if (k.flags & kNoRemove) return;
    // A key that still holds keys the script did not name is shared with others: it stays.
    if (rc == ERROR_SUCCESS && subKeys == 0) RegDeleteKeyW(parent, k.name.c_str());
}

std::u16string guidText(REFGUID g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

LONG setString(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(h);
    return rc;
}

// Whether HKCR\progId names clsid (so removing it takes nothing of another class).
bool progIdNames(const std::u16string& progId, REFCLSID clsid) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (progId + u"\\CLSID").c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
    char16_t buf[64] = {};
    DWORD cb = sizeof buf - sizeof(char16_t), type = 0;
    LONG rc = RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(h);
    CLSID c;
    return rc == ERROR_SUCCESS && SUCCEEDED(IIDFromString(buf, &c)) && c == clsid;
}

void deleteTree(const std::u16string& path) {
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS) RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace

namespace qv {

HRESULT RunRegistrationScript(const char16_t* script, bool doRegister, const std::map<std::u16string, std::u16string>& replacements) {
    if (!script) return E_INVALIDARG;
    std::vector<Root> roots;
    try {
        roots = Parser(script, replacements).parse();
    } catch (const ScriptError& e) {
        return report(DISP_E_EXCEPTION, u"registration script, line " + ToUtf16(std::to_string(e.line)) + u": " + e.message);
    }
    struct Drop {
        ~Drop() { com_internal::DropActivationCache(); }
    } drop;
    if (!doRegister) {
        for (const Root& r : roots)
            for (const Key& k : r.keys) unregisterKey(r.hkey, k);
        return S_OK;
    }
    try {
        for (const Root& r : roots)
            for (const Key& k : r.keys) registerKey(r.hkey, k);
    } catch (const RunError& e) {
        // Leave nothing half-registered.
        for (const Root& r : roots)
            for (const Key& k : r.keys) unregisterKey(r.hkey, k);
        return report(HRESULT_FROM_WIN32(e.rc), u"registration script: " + e.what);
    }
    return S_OK;
}

HRESULT RegisterClassEntry(const ClassEntry& e, const std::u16string& modulePath, bool doRegister) {
    if (!e.clsid) return E_INVALIDARG;
    struct Drop {
        ~Drop() { com_internal::DropActivationCache(); }
    } drop;
    std::u16string g = guidText(*e.clsid);
    std::u16string ck = u"CLSID\\" + g;
    std::u16string desc = e.description ? e.description : u"";
    if (!doRegister) {
        if (e.viProgId && *e.viProgId && progIdNames(e.viProgId, *e.clsid)) deleteTree(e.viProgId);
        if (e.progId && *e.progId && progIdNames(e.progId, *e.clsid)) deleteTree(e.progId);
        deleteTree(ck);
        return S_OK;
    }
    const char16_t* threading = ThreadingText(e.threading);
    if (!threading) return E_INVALIDARG;
    if (e.flags & kRenewClassKey) deleteTree(ck);
    LONG rc = setString(ck, nullptr, desc);
    if (rc == ERROR_SUCCESS) rc = setString(ck + u"\\InprocServer32", nullptr, modulePath);
    if (rc == ERROR_SUCCESS && *threading) rc = setString(ck + u"\\InprocServer32", u"ThreadingModel", threading);
    if (rc == ERROR_SUCCESS && e.progId && *e.progId) {
        rc = setString(ck + u"\\ProgID", nullptr, e.progId);
        if (rc == ERROR_SUCCESS) rc = setString(e.progId, nullptr, desc);
        if (rc == ERROR_SUCCESS) rc = setString(std::u16string(e.progId) + u"\\CLSID", nullptr, g);
    }
    if (rc == ERROR_SUCCESS && e.viProgId && *e.viProgId) {
        rc = setString(ck + u"\\VersionIndependentProgID", nullptr, e.viProgId);
        if (rc == ERROR_SUCCESS) rc = setString(e.viProgId, nullptr, desc);
        if (rc == ERROR_SUCCESS) rc = setString(std::u16string(e.viProgId) + u"\\CLSID", nullptr, g);
        if (rc == ERROR_SUCCESS && e.progId && *e.progId) rc = setString(std::u16string(e.viProgId) + u"\\CurVer", nullptr, e.progId);
    }
    if (rc != ERROR_SUCCESS) {
        RegisterClassEntry(e, modulePath, false);
        return report(HRESULT_FROM_WIN32(rc), u"cannot register class " + g);
    }
    return S_OK;
}

std::u16string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    char buf[PATH_MAX];
    if (realpath(info.dli_fname, buf)) return ToUtf16(buf);
    return ToUtf16(info.dli_fname);
}

namespace {
// The part of a module's registration its manifest implies: the AppID key
// and its link from "<name>.DLL", and each class's AppID value,
// Programmable key, TypeLib key and scripting categories.
std::u16string ManifestScript(const ModuleInfo& m) {
    std::u16string s = u"HKCR\n{\n";
    if (m.appId) {
        std::u16string app = guidText(*m.appId);
        s += u"  NoRemove AppID\n  {\n";
        if (m.appName) {
            s += u"    ForceRemove '" + app + u"' = s '" + m.appName + u"'\n";
            if (m.appValues) s += u"    {\n" + std::u16string(m.appValues) + u"\n    }\n";
        }
        s += u"    ForceRemove '" + std::u16string(m.name) + u".DLL'\n    {\n      val AppID = s '" + app + u"'\n    }\n  }\n";
    }
    std::u16string classes;
    for (const ClassEntry& e : m.classes) {
        std::u16string body;
        if ((e.flags & kAppId) && m.appId) body += u"      val AppID = s '" + guidText(*m.appId) + u"'\n";
        if (e.flags & kProgrammable) body += u"      ForceRemove 'Programmable'\n";
        if (e.flags & kByValue) body += u"      ForceRemove 'MarshalByValue'\n";
        if ((e.flags & kTypeLib) && m.typeLib) body += u"      'TypeLib' = s '" + guidText(*m.typeLib) + u"'\n";
        if (e.flags & kScriptable)
            body += u"      'Implemented Categories'\n      {\n        '{7DD95801-9882-11CF-9FA9-00AA006C42C4}'\n"
                    u"        '{7DD95802-9882-11CF-9FA9-00AA006C42C4}'\n      }\n";
        if (!body.empty()) classes += u"    '" + guidText(*e.clsid) + u"'\n    {\n" + body + u"    }\n";
    }
    if (!classes.empty()) s += u"  NoRemove CLSID\n  {\n" + classes + u"  }\n";
    return s + u"}\n";
}

HRESULT RunBoth(const std::u16string& generated, const char16_t* script, bool doRegister,
                const std::map<std::u16string, std::u16string>& repl) {
    if (doRegister) {
        HRESULT hr = RunRegistrationScript(generated.c_str(), true, repl);
        if (SUCCEEDED(hr) && script) {
            hr = RunRegistrationScript(script, true, repl);
            if (FAILED(hr)) RunRegistrationScript(generated.c_str(), false, repl);
        }
        return hr;
    }
    HRESULT result = script ? RunRegistrationScript(script, false, repl) : S_OK;
    HRESULT hr = RunRegistrationScript(generated.c_str(), false, repl);
    return FAILED(result) ? result : hr;
}
}  // namespace

HRESULT ModuleRegister(const ModuleInfo& m, const void* moduleAddress, bool doRegister) {
    std::u16string path = ModulePathOf(moduleAddress);
    if (path.empty()) return report(E_FAIL, u"cannot find the module's own path");
    std::map<std::u16string, std::u16string> repl{{u"MODULE", path}};
    if (m.appId) repl[u"APPID"] = guidText(*m.appId);
    if (m.typeLib) repl[u"LIBID"] = guidText(*m.typeLib);
    for (const ClassEntry& e : m.classes)
        if (e.viProgId && *e.viProgId) repl[u"CLSID:" + std::u16string(e.viProgId)] = guidText(*e.clsid);
    const std::u16string generated = ManifestScript(m);
    const size_t count = m.classes.size();
    if (doRegister) {
        for (size_t i = 0; i < count; ++i) {
            HRESULT hr = RegisterClassEntry(m.classes[i], path, true);
            if (FAILED(hr)) {
                for (size_t j = 0; j < i; ++j) RegisterClassEntry(m.classes[j], path, false);
                return hr;
            }
        }
        HRESULT hr = RunBoth(generated, m.script, true, repl);
        if (FAILED(hr)) {
            IErrorInfo* keep = nullptr;
            GetErrorInfo(0, &keep);  // the script's own message outlives the clean-up
            for (size_t j = 0; j < count; ++j) RegisterClassEntry(m.classes[j], path, false);
            SetErrorInfo(0, keep);
            if (keep) keep->Release();
        }
        return hr;
    }
    HRESULT result = RunBoth(generated, m.script, false, repl);
    for (size_t i = 0; i < count; ++i) {
        HRESULT hr = RegisterClassEntry(m.classes[i], path, false);
        if (SUCCEEDED(result) && FAILED(hr)) result = hr;
    }
    return result;
}

namespace {
bool ReadRoutesToSurrogate(const GUID& appId) {
    std::u16string app = guidText(appId);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + app).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char16_t buf[260];
    DWORD type = 0, size = sizeof(buf);
    bool configured = RegQueryValueExW(key, u"DllSurrogate", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS &&
                      (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (!configured) return false;
    // The surrogate program itself (its file name, with or without ".exe").
    auto words = qv::proc::SplitCommandLine(GetCommandLineW());
    auto baseName = [](std::u16string p) {
        size_t slash = p.find_last_of(u"/\\");
        if (slash != std::u16string::npos) p = p.substr(slash + 1);
        p = qv::LowerAscii(std::move(p));
        if (p.size() > 4 && p.compare(p.size() - 4, 4, u".exe") == 0) p.resize(p.size() - 4);
        return p;
    };
    std::u16string program(buf, size / sizeof(char16_t));
    while (!program.empty() && program.back() == u'\0') program.pop_back();
    if (!program.empty() && !words.empty() && baseName(words[0]) == baseName(program)) return false;
    // The surrogate itself is started with the AppID on its command line.
    const char16_t* cmd = GetCommandLineW();
    std::u16string upper = cmd ? std::u16string(cmd) : std::u16string();
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return !(upper.find(u"DLLHOST.EXE") != std::u16string::npos && upper.find(app, 1) != std::u16string::npos);
}
}  // namespace

// Read once per AppID and process, as the surrogate setting is read at start-up.
bool RoutesToSurrogate(const GUID& appId) {
    if (rpc::ServesAppId(appId)) return false;
    static std::mutex m;
    static auto* known = new std::map<GUID, bool>();
    std::lock_guard<std::mutex> g(m);
    auto it = known->find(appId);
    if (it == known->end()) it = known->emplace(appId, ReadRoutesToSurrogate(appId)).first;
    return it->second;
}

}  // namespace qv
