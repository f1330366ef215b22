// qvreg: query, add and delete registry keys and values, and export and
// import subtrees in the .reg text form, for set-up scripts, tests and
// anyone looking into an installation. Honours QV_ROOT like every program.
//
// Exit codes: 0 done, 1 the operation failed (missing key, unreadable file,
// bad file content, refused), 2 the command line is wrong.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "registry/registry.h"

namespace {

using qv::ToUtf16;
using qv::ToUtf8;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: qvreg query KEY [/v NAME | /ve] [/s]\n"
    "       qvreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
    "       qvreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "       qvreg export KEY FILE [/y]\n"
    "       qvreg import FILE\n"
    "KEY is ROOT\\path with ROOT one of HKLM, HKCU, HKCR, HKU, HKCC or their full names.\n"
    "TYPE is REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE.\n";

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void Fail(int code, const std::string& message) { throw Failure{code, message}; }

std::string ErrorText(LONG rc) {
    switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_ACCESS_DENIED: return "access denied (a key with subkeys, or a root)";
    case ERROR_BAD_PATHNAME: return "bad key path";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_KEY_DELETED: return "the key was deleted";
    case ERROR_CANTOPEN: return "the registry database cannot be opened";
    case ERROR_CANTWRITE: return "the registry database cannot be written";
    case ERROR_CANTREAD: return "the registry database cannot be read";
    case ERROR_BADDB: return "the registry database is damaged";
    default: return "error " + std::to_string(rc);
    }
}

// --- keys ------------------------------------------------------------------

struct RootName {
    const char* full;
    const char* shortName;
    HKEY key;
};
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
};

struct KeyName {
    const RootName* root;
    std::string path;  // below the root, no leading or trailing "\"
    std::string Full() const { return path.empty() ? root->full : std::string(root->full) + "\\" + path; }
};

bool ParseKey(const std::string& text, KeyName& out) {
    size_t cut = text.find('\\');
    std::string head = text.substr(0, cut);
    for (const auto& r : kRoots) {
        if (strcasecmp(head.c_str(), r.full) == 0 || strcasecmp(head.c_str(), r.shortName) == 0) {
            out.root = &r;
            out.path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
            while (!out.path.empty() && out.path.back() == '\\') out.path.pop_back();
            return true;
        }
    }
    return false;
}

KeyName KeyArg(const std::string& text) {
    KeyName k;
    if (!ParseKey(text, k)) Fail(kUsage, "unknown root in \"" + text + "\" (use HKLM, HKCU, HKCR, HKU or HKCC)");
    return k;
}

class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : h_(h) {}
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return h_; }
    HKEY* out() { return &h_; }
private:
    HKEY h_ = nullptr;
};

LONG OpenKey(const KeyName& k, REGSAM sam, Key& out) {
    return RegOpenKeyExW(k.root->key, ToUtf16(k.path).c_str(), 0, sam, out.out());
}

LONG CreateKey(const KeyName& k, Key& out) {
    return RegCreateKeyExW(k.root->key, ToUtf16(k.path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out.out(), nullptr);
}

// --- values ----------------------------------------------------------------

struct Value {
    std::u16string name;
    DWORD type = REG_SZ;
    std::string data;
};

std::vector<Value> Values(HKEY k) {
    std::vector<Value> out;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr, nullptr);
    for (DWORD i = 0;; ++i) {
        std::u16string name(maxName + 1, u'\0');
        std::string data(maxData, '\0');
        DWORD cch = (DWORD)name.size(), cb = (DWORD)data.size(), type = 0;
        LONG rc = RegEnumValueW(k, i, name.data(), &cch, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {  // changed meanwhile: look again
            RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr, nullptr);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) Fail(kFailed, "cannot read values: " + ErrorText(rc));
        name.resize(cch);
        data.resize(cb);
        out.push_back({name, type, data});
    }
    return out;
}

std::vector<std::u16string> SubKeys(HKEY k) {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        LONG rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) Fail(kFailed, "cannot read subkeys: " + ErrorText(rc));
        out.emplace_back(name, cch);
    }
    return out;
}

std::u16string Utf16Of(const std::string& bytes) {
    std::u16string w(bytes.size() / 2, u'\0');
    if (!w.empty()) memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
}
std::string BytesOf(const std::u16string& w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2); }

const char* TypeName(DWORD t) {
    switch (t) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return nullptr;
    }
}

bool TypeFromName(const std::string& s, DWORD& t) {
    for (DWORD c : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD})
        if (strcasecmp(s.c_str(), TypeName(c)) == 0) {
            t = c;
            return true;
        }
    return false;
}

std::string HexUpper(const std::string& data) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The text of a value as query shows it.
std::string Show(const Value& v) {
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string w = Utf16Of(v.data);
        while (!w.empty() && w.back() == 0) w.pop_back();
        return ToUtf8(w);
    }
    case REG_MULTI_SZ: {
        std::u16string w = Utf16Of(v.data);
        while (!w.empty() && w.back() == 0) w.pop_back();
        std::string out;
        for (char16_t c : w) out += c == 0 ? std::string("\\0") : ToUtf8(std::u16string(1, c));
        return out;
    }
    case REG_DWORD:
        if (v.data.size() == 4) {
            uint32_t x;
            memcpy(&x, v.data.data(), 4);
            char buf[16];
            snprintf(buf, sizeof buf, "0x%x", x);
            return buf;
        }
        break;
    case REG_QWORD:
        if (v.data.size() == 8) {
            uint64_t x;
            memcpy(&x, v.data.data(), 8);
            char buf[24];
            snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)x);
            return buf;
        }
        break;
    }
    return HexUpper(v.data);
}

void PrintValue(const Value& v) {
    const char* t = TypeName(v.type);
    std::string type = t ? t : "REG_0x" + std::to_string(v.type);
    std::cout << "    " << (v.name.empty() ? std::string("(Default)") : ToUtf8(v.name)) << "    " << type << "    " << Show(v) << "\n";
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno || *end || s[0] == '-' || v > max) return false;
    out = v;
    return true;
}

bool ParseHexBytes(const std::string& s, std::string& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        if (!isxdigit((unsigned char)s[i]) || !isxdigit((unsigned char)s[i + 1])) return false;
        out += (char)std::stoi(s.substr(i, 2), nullptr, 16);
    }
    return true;
}

// The bytes of /d DATA for a type, as the platform's own tool reads it.
std::string DataOf(DWORD type, const std::string& text, const std::string& sep) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return BytesOf(ToUtf16(text) + u'\0');
    case REG_MULTI_SZ: {
        std::u16string w;
        size_t i = 0;
        while (i <= text.size() && !text.empty()) {
            size_t j = text.find(sep, i);
            if (j == std::string::npos) j = text.size();
            w += ToUtf16(text.substr(i, j - i));
            w += u'\0';
            i = j + sep.size();
            if (j == text.size()) break;
        }
        w += u'\0';
        return BytesOf(w);
    }
    case REG_DWORD:
    case REG_QWORD: {
        uint64_t v = 0;
        const bool dword = type == REG_DWORD;
        if (!ParseNumber(text.empty() ? "0" : text, dword ? 0xFFFFFFFFull : ~0ull, v))
            Fail(kUsage, "\"" + text + "\" is not a number for " + TypeName(type));
        if (dword) {
            uint32_t x = (uint32_t)v;
            return std::string(reinterpret_cast<const char*>(&x), 4);
        }
        return std::string(reinterpret_cast<const char*>(&v), 8);
    }
    default: {
        std::string out;
        if (!ParseHexBytes(text, out)) Fail(kUsage, "\"" + text + "\" is not hexadecimal data");
        return out;
    }
    }
}

bool Confirm(const std::string& question) {
    std::cerr << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// --- the .reg text form ------------------------------------------------------

const char kHeader[] = "Windows Registry Editor Version 5.00";

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// hex lists wrap at about 80 columns with ",\" and a two-space indent, as the original writes them.
std::string HexList(const std::string& prefix, const std::string& data) {
    static const char* d = "0123456789abcdef";
    std::string out = prefix;
    size_t col = prefix.size();
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = (unsigned char)data[i];
        out += d[c >> 4];
        out += d[c & 15];
        col += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++col;
            if (col > 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
    return out;
}

std::string ExportValue(const Value& v) {
    std::string name = v.name.empty() ? std::string("@") : Quote(ToUtf8(v.name));
    std::string head = name + "=";
    if (v.type == REG_SZ && v.data.size() % 2 == 0 && v.data.size() >= 2) {
        std::u16string w = Utf16Of(v.data);
        if (w.back() == 0) {
            w.pop_back();
            bool plain = true;
            for (char16_t c : w) plain &= c != 0 && c != u'\r' && c != u'\n';
            if (plain) return head + Quote(ToUtf8(w));
        }
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t x;
        memcpy(&x, v.data.data(), 4);
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", x);
        return head + buf;
    }
    if (v.type == REG_BINARY) return HexList(head + "hex:", v.data);
    char t[24];
    snprintf(t, sizeof t, "hex(%x):", v.type);
    return HexList(head + t, v.data);
}

void ExportKey(std::ostream& out, HKEY k, const std::string& full) {
    out << "[" << full << "]\n";
    for (const auto& v : Values(k)) out << ExportValue(v) << "\n";
    out << "\n";
    for (const auto& sub : SubKeys(k)) {
        Key child;
        LONG rc = RegOpenKeyExW(k, sub.c_str(), 0, KEY_READ, child.out());
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // removed meanwhile
        if (rc != ERROR_SUCCESS) Fail(kFailed, "cannot open " + full + "\\" + ToUtf8(sub) + ": " + ErrorText(rc));
        ExportKey(out, child.get(), full + "\\" + ToUtf8(sub));
    }
}

// One step of an import, checked before anything is written.
struct Op {
    enum Kind { kKey, kDeleteKey, kSetValue, kDeleteValue } kind;
    KeyName key;
    Value value;
};

std::string Decode(const std::string& raw) {
    if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE)
        return ToUtf8(Utf16Of(raw.substr(2)));
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
    return raw;
}

// Reads a quoted string at s[i] (on the opening quote); i ends after the closing one.
bool ReadQuoted(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (c == '"') {
            ++i;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

bool ReadHexList(const std::string& s, std::string& out) {
    out.clear();
    std::string digits;
    for (char c : s) {
        if (isspace((unsigned char)c) || c == '\\') continue;
        if (c == ',') {
            if (digits.empty()) return false;
            std::string b;
            if (digits.size() != 2 || !ParseHexBytes(digits, b)) return false;
            out += b;
            digits.clear();
            continue;
        }
        digits += c;
    }
    if (!digits.empty()) {
        std::string b;
        if (digits.size() != 2 || !ParseHexBytes(digits, b)) return false;
        out += b;
    }
    return true;
}

std::vector<Op> ParseRegFile(const std::string& file, const std::string& text) {
    std::vector<std::string> lines;
    {
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    std::vector<Op> ops;
    size_t n = 0;
    auto where = [&](size_t at) { return file + ":" + std::to_string(at + 1) + ": "; };
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string::npos) ++n;
    if (n >= lines.size() || lines[n] != kHeader) Fail(kFailed, file + ": not a registry file (the first line must be \"" + kHeader + "\")");
    bool haveKey = false;
    KeyName current;
    for (++n; n < lines.size(); ++n) {
        size_t start = n;
        std::string line = lines[n];
        size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string::npos || line[lead] == ';') continue;
        line = line.substr(lead);
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            if (close == std::string::npos || close < 2) Fail(kFailed, where(start) + "bad key line");
            bool del = line[1] == '-';
            std::string name = line.substr(del ? 2 : 1, close - (del ? 2 : 1));
            KeyName k;
            if (!ParseKey(name, k)) Fail(kFailed, where(start) + "unknown root in [" + name + "]");
            if (del) {
                ops.push_back({Op::kDeleteKey, k, {}});
                haveKey = false;
            } else {
                ops.push_back({Op::kKey, k, {}});
                current = k;
                haveKey = true;
            }
            continue;
        }
        if (!haveKey) Fail(kFailed, where(start) + "a value outside a key section");
        Value v;
        size_t i = 0;
        std::string name;
        if (line[0] == '@') {
            i = 1;
        } else if (!ReadQuoted(line, i, name)) {
            Fail(kFailed, where(start) + "bad value name");
        }
        v.name = ToUtf16(name);
        while (i < line.size() && isspace((unsigned char)line[i])) ++i;
        if (i >= line.size() || line[i] != '=') Fail(kFailed, where(start) + "\"=\" expected");
        ++i;
        while (i < line.size() && isspace((unsigned char)line[i])) ++i;
        std::string rest = line.substr(i);
        if (rest == "-") {
            ops.push_back({Op::kDeleteValue, current, v});
            continue;
        }
        if (!rest.empty() && rest[0] == '"') {
            size_t j = 0;
            std::string s;
            if (!ReadQuoted(rest, j, s) || rest.find_first_not_of(" \t", j) != std::string::npos)
                Fail(kFailed, where(start) + "bad string value");
            v.type = REG_SZ;
            v.data = BytesOf(ToUtf16(s) + u'\0');
        } else if (strncasecmp(rest.c_str(), "dword:", 6) == 0) {
            std::string digits = rest.substr(6);
            uint64_t x = 0;
            if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                !ParseNumber("0x" + digits, 0xFFFFFFFFull, x))
                Fail(kFailed, where(start) + "bad dword value");
            uint32_t d = (uint32_t)x;
            v.type = REG_DWORD;
            v.data.assign(reinterpret_cast<const char*>(&d), 4);
        } else if (strncasecmp(rest.c_str(), "hex", 3) == 0) {
            size_t colon = rest.find(':');
            if (colon == std::string::npos) Fail(kFailed, where(start) + "bad hex value");
            std::string spec = rest.substr(3, colon - 3);
            v.type = REG_BINARY;
            if (!spec.empty()) {
                uint64_t t = 0;
                if (spec.size() < 3 || spec.front() != '(' || spec.back() != ')' ||
                    spec.substr(1, spec.size() - 2).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                    !ParseNumber("0x" + spec.substr(1, spec.size() - 2), 0xFFFFFFFFull, t))
                    Fail(kFailed, where(start) + "bad hex type");
                v.type = (DWORD)t;
            }
            std::string list = rest.substr(colon + 1);
            // Continued on the next lines while a line ends with "\".
            while (!list.empty() && list.find_last_not_of(" \t") != std::string::npos && list[list.find_last_not_of(" \t")] == '\\') {
                list.erase(list.find_last_not_of(" \t"));
                if (++n >= lines.size()) Fail(kFailed, where(start) + "hex data runs past the end of the file");
                list += lines[n];
            }
            if (!ReadHexList(list, v.data)) Fail(kFailed, where(start) + "bad hex data");
        } else {
            Fail(kFailed, where(start) + "unknown value form");
        }
        ops.push_back({Op::kSetValue, current, v});
    }
    return ops;
}

// --- commands ------------------------------------------------------------------

struct Args {
    std::vector<std::string> positional;
    bool hasV = false, ve = false, va = false, force = false, recurse = false, yes = false;
    std::string v, t, d, sep = "\\0";
    bool hasT = false, hasD = false;
};

Args ParseArgs(int argc, char** argv, int from) {
    Args a;
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        auto next = [&](const char* what) -> std::string {
            if (i + 1 >= argc) Fail(kUsage, std::string(what) + " needs a value");
            return argv[++i];
        };
        if (s.size() >= 2 && (s[0] == '/' || s[0] == '-') && s.size() <= 3) {
            std::string o = s.substr(1);
            for (auto& c : o) c = (char)tolower((unsigned char)c);
            if (o == "v") { a.hasV = true; a.v = next("/v"); }
            else if (o == "ve") a.ve = true;
            else if (o == "va") a.va = true;
            else if (o == "t") { a.hasT = true; a.t = next("/t"); }
            else if (o == "d") { a.hasD = true; a.d = next("/d"); }
            else if (o == "s" && (std::string(argv[1]) == "add")) a.sep = next("/s");
            else if (o == "s") a.recurse = true;
            else if (o == "f") a.force = true;
            else if (o == "y") a.yes = true;
            else Fail(kUsage, "unknown option " + s);
        } else {
            a.positional.push_back(s);
        }
    }
    if (a.hasV + a.ve + a.va > 1) Fail(kUsage, "/v, /ve and /va exclude each other");
    return a;
}

void QueryKey(HKEY k, const std::string& full, bool recurse) {
    std::cout << "\n" << full << "\n";
    for (const auto& v : Values(k)) PrintValue(v);
    std::vector<std::u16string> subs = SubKeys(k);
    if (!recurse) {
        if (!subs.empty()) std::cout << "\n";
        for (const auto& s : subs) std::cout << full << "\\" << ToUtf8(s) << "\n";
        return;
    }
    for (const auto& s : subs) {
        Key child;
        if (RegOpenKeyExW(k, s.c_str(), 0, KEY_READ, child.out()) == ERROR_SUCCESS) QueryKey(child.get(), full + "\\" + ToUtf8(s), true);
    }
}

// A command fails with the key (and value) it names when rc is an error.
void Succeed(LONG rc, const KeyName& name) {
    if (rc != ERROR_SUCCESS) Fail(kFailed, name.Full() + ": " + ErrorText(rc));
}
void Succeed(LONG rc, const KeyName& name, const std::u16string& value) {
    if (rc != ERROR_SUCCESS) Fail(kFailed, name.Full() + " value \"" + ToUtf8(value) + "\": " + ErrorText(rc));
}

// The value a command names: /ve the default one, else /v's.
std::u16string ValueArg(const Args& a) { return a.ve ? std::u16string() : ToUtf16(a.v); }
// A value's name as the prompts show it.
std::string ValueLabel(const std::u16string& name) { return name.empty() ? std::string("(Default)") : ToUtf8(name); }

// The one key a command takes, opened into k with sam; the command fails
// (usage the text of a wrong count) when it cannot be.
KeyName OpenOne(const Args& a, const char* usage, REGSAM sam, Key& k) {
    if (a.positional.size() != 1) Fail(kUsage, usage);
    KeyName name = KeyArg(a.positional[0]);
    Succeed(OpenKey(name, sam, k), name);
    return name;
}

int Query(const Args& a) {
    Key k;
    const KeyName name = OpenOne(a, "query takes one key", KEY_READ, k);
    if (a.hasV || a.ve) {
        std::u16string vn = ValueArg(a);
        DWORD type = 0, cb = 0;
        LONG rc = RegQueryValueExW(k.get(), vn.c_str(), nullptr, &type, nullptr, &cb);
        std::string data(cb, '\0');
        if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(k.get(), vn.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
        Succeed(rc, name, vn);
        data.resize(cb);
        std::cout << "\n" << name.Full() << "\n";
        PrintValue({vn, type, data});
        return 0;
    }
    QueryKey(k.get(), name.Full(), a.recurse);
    return 0;
}

int Add(const Args& a) {
    if (a.positional.size() != 1) Fail(kUsage, "add takes one key");
    KeyName name = KeyArg(a.positional[0]);
    DWORD type = REG_SZ;
    if (a.hasT && !TypeFromName(a.t, type)) Fail(kUsage, "unknown type " + a.t);
    std::string data = DataOf(type, a.d, a.sep);
    Key k;
    LONG rc = CreateKey(name, k);
    Succeed(rc, name);
    if (!a.hasV && !a.ve && !a.hasT && !a.hasD) return 0;
    std::u16string vn = a.hasV ? ToUtf16(a.v) : std::u16string();
    if (!a.force && RegQueryValueExW(k.get(), vn.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        !Confirm("Value " + ValueLabel(vn) + " exists, overwrite"))
        Fail(kFailed, "cancelled");
    rc = RegSetValueExW(k.get(), vn.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size());
    Succeed(rc, name);
    return 0;
}

int Delete(const Args& a) {
    Key k;
    const KeyName name = OpenOne(a, "delete takes one key", KEY_ALL_ACCESS, k);
    if (a.hasV || a.ve) {
        std::u16string vn = ValueArg(a);
        if (!a.force && !Confirm("Delete the value " + ValueLabel(vn) + " of " + name.Full())) Fail(kFailed, "cancelled");
        LONG rc = RegDeleteValueW(k.get(), vn.c_str());
        Succeed(rc, name, vn);
        return 0;
    }
    if (a.va) {
        if (!a.force && !Confirm("Delete all values of " + name.Full())) Fail(kFailed, "cancelled");
        for (const auto& v : Values(k.get())) {
            LONG rc = RegDeleteValueW(k.get(), v.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) Fail(kFailed, name.Full() + ": " + ErrorText(rc));
        }
        return 0;
    }
    if (name.path.empty()) Fail(kFailed, "a root cannot be deleted");
    if (!a.force && !Confirm("Delete the key " + name.Full() + " and everything below it")) Fail(kFailed, "cancelled");
    LONG rc = RegDeleteTreeW(name.root->key, ToUtf16(name.path).c_str());
    Succeed(rc, name);
    return 0;
}

int Export(const Args& a) {
    if (a.positional.size() != 2) Fail(kUsage, "export takes a key and a file");
    KeyName name = KeyArg(a.positional[0]);
    const std::string& file = a.positional[1];
    Key k;
    LONG rc = OpenKey(name, KEY_READ, k);
    Succeed(rc, name);
    if (!a.yes && access(file.c_str(), F_OK) == 0 && !Confirm("File " + file + " exists, overwrite")) Fail(kFailed, "cancelled");
    std::ostringstream text;
    text << kHeader << "\n\n";
    ExportKey(text, k.get(), name.Full());
    // Written beside the target and renamed, so a failed export leaves no half file.
    std::string tmp = file + ".qvreg-tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) Fail(kFailed, "cannot write " + file + ": " + strerror(errno));
        out << text.str();
        out.flush();
        if (!out) {
            unlink(tmp.c_str());
            Fail(kFailed, "cannot write " + file);
        }
    }
    if (rename(tmp.c_str(), file.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        Fail(kFailed, "cannot write " + file + ": " + strerror(e));
    }
    return 0;
}

int Import(const Args& a) {
    if (a.positional.size() != 1) Fail(kUsage, "import takes one file");
    const std::string& file = a.positional[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail(kFailed, "cannot read " + file + ": " + strerror(errno));
    std::stringstream raw;
    raw << in.rdbuf();
    std::vector<Op> ops = ParseRegFile(file, Decode(raw.str()));
    for (const auto& op : ops) {
        LONG rc = ERROR_SUCCESS;
        switch (op.kind) {
        case Op::kDeleteKey:
            if (op.key.path.empty()) Fail(kFailed, "a root cannot be deleted: [-" + op.key.Full() + "]");
            rc = RegDeleteTreeW(op.key.root->key, ToUtf16(op.key.path).c_str());
            if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
            break;
        case Op::kKey: {
            Key k;
            rc = CreateKey(op.key, k);
            break;
        }
        case Op::kSetValue:
        case Op::kDeleteValue: {
            Key k;
            rc = CreateKey(op.key, k);
            if (rc != ERROR_SUCCESS) break;
            if (op.kind == Op::kSetValue)
                rc = RegSetValueExW(k.get(), op.value.name.c_str(), 0, op.value.type, reinterpret_cast<const BYTE*>(op.value.data.data()),
                                    (DWORD)op.value.data.size());
            else if ((rc = RegDeleteValueW(k.get(), op.value.name.c_str())) == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
            break;
        }
        }
        if (rc != ERROR_SUCCESS) Fail(kFailed, op.key.Full() + ": " + ErrorText(rc));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsageText;
        return kUsage;
    }
    std::string cmd = argv[1];
    for (auto& c : cmd) c = (char)tolower((unsigned char)c);
    try {
        if (cmd == "-h" || cmd == "--help" || cmd == "/?") {
            std::cout << kUsageText;
            return 0;
        }
        Args a = ParseArgs(argc, argv, 2);
        if (cmd == "query") return Query(a);
        if (cmd == "add") return Add(a);
        if (cmd == "delete") return Delete(a);
        if (cmd == "export") return Export(a);
        if (cmd == "import") return Import(a);
        Fail(kUsage, "unknown command " + std::string(argv[1]));
    } catch (const Failure& f) {
        std::cerr << "qvreg: " << f.message << "\n";
        if (f.code == kUsage) std::cerr << kUsageText;
        return f.code;
    }
}
