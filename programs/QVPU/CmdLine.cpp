#include "CmdLine.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "LauncherLog.h"
#include "base/strconv.h"

namespace qvpu {

const char kQueryStr[] = "--querystr", kRegKeyPath[] = "--regkeypath", kValueName[] = "--valuename",
           kParseExe[] = "--parseexe", kRunExe[] = "--runexe", kParams[] = "--params", kDllName[] = "--dllname",
           kEntry[] = "--entry";

namespace {

constexpr char kUnit[] = "QVPRun_utils";
constexpr char kBlanks[] = " \t";

bool Find(const std::string& cmdLine, const std::string& name, std::string* value, bool toEnd) {
    if (cmdLine.empty()) return QVPU_ERROR(kUnit, "sCmdLine.empty()"), false;
    if (name.empty()) return QVPU_ERROR(kUnit, "sKey.empty()"), false;
    if (!value) return QVPU_ERROR(kUnit, "psValue == 0"), false;
    const size_t at = cmdLine.find(name + "=");
    if (at == std::string::npos) return false;
    size_t i = at + name.size() + 1;
    if (i >= cmdLine.size()) return QVPU_ERROR(kUnit, "isCmdLine >= sCmdLine.length()"), false;
    i = cmdLine.find_first_not_of(kBlanks, i);
    if (i == std::string::npos) return QVPU_ERROR(kUnit, "isCmdLine == string::npos"), false;
    std::string v;
    if (toEnd) {
        v = cmdLine.substr(i);
    } else {
        const size_t end = cmdLine.find("--", i);
        v = cmdLine.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (end != std::string::npos) v.erase(v.find_last_not_of(kBlanks) + 1);
    }
    if (v.empty()) return QVPU_ERROR(kUnit, "sValue.empty()"), false;
    *value = v;
    return true;
}

void TrimRight(std::string& s) { s.erase(s.find_last_not_of(kBlanks) + 1); }

// Unreserved characters, the query's own "=" and "&", and escapes already
// made stay; everything else (blanks above all) is escaped.
std::string UrlEncode(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool escaped = c == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                             isxdigit(static_cast<unsigned char>(s[i + 2]));
        if (isalnum(c) || strchr("-._~=&", c) || escaped) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool FindCmdLineVar(const std::string& cmdLine, const std::string& name, std::string* value) {
    return Find(cmdLine, name, value, false);
}

bool GetStrFromKey(const std::string& cmdLine, const std::string& name, std::string* value) {
    return Find(cmdLine, name, value, true);
}

std::string BadSwitch(const std::string& cmdLine) {
    static const char* const kKnown[] = {kQueryStr, kRegKeyPath, kValueName, kParseExe, kRunExe, kParams, kDllName, kEntry};
    const size_t params = cmdLine.find(std::string(kParams) + "=");
    const std::string head = cmdLine.substr(0, params);
    for (size_t at = head.find("--"); at != std::string::npos; at = head.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < head.size() && isalpha(static_cast<unsigned char>(head[end]))) ++end;
        const std::string name = head.substr(at, end - at);
        bool known = false;
        for (const char* k : kKnown) known = known || name == k;
        if (!known || end >= cmdLine.size() || cmdLine[end] != '=') {
            const size_t stop = head.find_first_of(kBlanks, at);
            return head.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        }
        at = end - 2;
    }
    return {};
}

bool RegGetStringValue(const std::string& keyPath, const std::string& valueName, std::string* value, bool logFailure,
                       HKEY root) {
    if (keyPath.empty()) return QVPU_ERROR(kUnit, "sPath.empty()"), false;
    if (valueName.empty()) return QVPU_ERROR(kUnit, "sValueName.empty()"), false;
    if (!value) return QVPU_ERROR(kUnit, "psValueData == 0"), false;
    if (!root) return QVPU_ERROR(kUnit, "hkRoot == 0"), false;
    const std::u16string path = qv::ToUtf16(keyPath), name = qv::ToUtf16(valueName);
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
    bool ok = false;
    if (result != ERROR_SUCCESS) {
        QVPU_ERROR(kUnit, "lResult != ERROR_SUCCESS");
    } else {
        DWORD type = 0, size = 0;
        result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (result == ERROR_SUCCESS) {
            if (type != REG_SZ) {
                QVPU_ERROR(kUnit, "dwType != REG_SZ");
            } else if (size == 0) {
                QVPU_ERROR(kUnit, "cbData == 0");
            } else {
                std::vector<char16_t> data(size / sizeof(char16_t) + 1, u'\0');
                result = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
                if (result != ERROR_SUCCESS) {
                    QVPU_ERROR(kUnit, "lResult != ERROR_SUCCESS");
                } else {
                    *value = qv::ToUtf8(data.data());
                    ok = true;
                }
            }
        }
    }
    if (result != ERROR_SUCCESS && logFailure)
        Log().Line("RegGetStringValue (%s, %s) Failed, lResult = %d", keyPath.c_str(), valueName.c_str(), static_cast<int>(result));
    if (key) RegCloseKey(key);
    return ok;
}

bool ParseExe(std::string* cmdLine) {
    size_t i = cmdLine->find_first_not_of(kBlanks);
    if (i != std::string::npos && (*cmdLine)[i] == '"') ++i;
    const size_t exe = i == std::string::npos ? std::string::npos : cmdLine->find(".exe", i);
    if (exe == std::string::npos) {
        QVPU_ERROR(kUnit, "isCmdLine == string::npos");
        Log().Line("ParsedExeCmdLine = %s ", "NULL");
        return false;
    }
    std::string parsed = std::string(kRunExe) + "=" + cmdLine->substr(i, exe + 4 - i);
    size_t rest = exe + 4;
    if (rest < cmdLine->size() && (*cmdLine)[rest] == '"') ++rest;
    rest = cmdLine->find_first_not_of(kBlanks, rest);
    if (rest != std::string::npos) parsed += " " + std::string(kParams) + "=" + cmdLine->substr(rest);
    *cmdLine = parsed;
    return true;
}

bool AppendQueryStr(std::string* params, const std::string& queryString) {
    auto fail = [](const char* condition, const std::string& built) {
        QVPU_ERROR(kUnit, condition);
        Log().Line("ModifiedParamStr =   %s ", built.empty() ? "NULL" : built.c_str());
        return false;
    };
    if (!params) return fail("psParamStr == 0", {});
    if (queryString.empty()) return fail("sQueryStr.empty()", {});
    const size_t page = params->find("index.html");
    if (page == std::string::npos) return false;
    const size_t behind = page + strlen("index.html");
    if (behind >= params->size()) return fail("isParamStr >= sParamStrCopy.length()", {});

    std::string q = queryString;
    if (!q.empty() && q[0] == '"') q.erase(0, 1);
    q.erase(0, q.find_first_not_of(kBlanks) == std::string::npos ? q.size() : q.find_first_not_of(kBlanks));
    if (const size_t mark = q.find('?'); mark != std::string::npos) q.erase(0, mark + 1);
    TrimRight(q);
    if (!q.empty() && q.back() == '"') q.pop_back();
    TrimRight(q);
    // A quote would close the page's quoted argument and add words of its own.
    if (q.find_first_of("\"'") != std::string::npos) return fail("sQueryStr holds a quote", {});

    std::string built = params->substr(0, behind) + "?";
    const size_t start = (*params)[behind] == '?' ? behind + 1 : behind;
    const size_t quote = params->find('"', behind);
    if (quote == std::string::npos) return fail("isValue == string::npos", built);
    const std::string present = params->substr(start, quote - start);
    built += present + (present.empty() ? "" : "&") + UrlEncode(q) + params->substr(quote);
    *params = built;
    return true;
}

}  // namespace qvpu
