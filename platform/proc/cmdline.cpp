// Command lines, the user's name and the environment.
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "proc/proc.h"

extern char** environ;

namespace qv::proc {

std::vector<std::u16string> SplitCommandLine(const std::u16string& s) {
    std::vector<std::u16string> out;
    size_t i = 0, n = s.size();
    // The program name: up to the closing quote, or the first blank; no escapes.
    std::u16string first;
    if (i < n && s[i] == u'"') {
        ++i;
        while (i < n && s[i] != u'"') first += s[i++];
        if (i < n) ++i;
    } else {
        while (i < n && s[i] != u' ' && s[i] != u'\t') first += s[i++];
    }
    out.push_back(first);
    for (;;) {
        while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= n) break;
        std::u16string word;
        bool quoted = false;
        while (i < n) {
            char16_t c = s[i];
            if (c == u'\\') {
                size_t count = 0;
                while (i < n && s[i] == u'\\') { ++count; ++i; }
                if (i < n && s[i] == u'"') {
                    // 2n backslashes + quote: n backslashes, the quote toggles;
                    // 2n+1: n backslashes and a literal quote.
                    word.append(count / 2, u'\\');
                    if (count % 2) { word += u'"'; ++i; }
                } else {
                    word.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    word += u'"';  // a doubled quote inside quotes is one quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == u' ' || c == u'\t')) break;
            word += c;
            ++i;
        }
        out.push_back(word);
    }
    return out;
}

std::u16string QuoteArgument(const std::u16string& a) {
    if (!a.empty() && a.find_first_of(u" \t\n\v\"") == std::u16string::npos) return a;
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : a) {
        if (c == u'\\') { ++backslashes; continue; }
        if (c == u'"') out.append(backslashes * 2 + 1, u'\\');
        else out.append(backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace qv::proc

namespace {

std::mutex g_envLock;
struct EnvForkReset {
    // A child forked while another thread held the lock starts with it free.
    EnvForkReset() { pthread_atfork(nullptr, nullptr, [] { new (&g_envLock) std::mutex; }); }
} g_envForkReset;

// The value of a variable: exact name first, else one that differs in case
// only (names are case-insensitive on the original).
bool Lookup(const std::string& name, std::string* value) {
    std::lock_guard<std::mutex> g(g_envLock);
    if (name.empty()) return false;
    if (const char* v = getenv(name.c_str())) { *value = v; return true; }
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq && static_cast<size_t>(eq - *e) == name.size() && strncasecmp(*e, name.c_str(), name.size()) == 0) {
            *value = eq + 1;
            return true;
        }
    }
    return false;
}

template <class C>
DWORD CopyOut(const std::basic_string<C>& s, C* buf, DWORD cch) {
    if (buf && cch > s.size()) {
        std::copy(s.begin(), s.end(), buf);
        buf[s.size()] = 0;
        return static_cast<DWORD>(s.size());
    }
    return static_cast<DWORD>(s.size() + 1);
}

std::string Expand(const std::string& src) {
    std::string out;
    size_t i = 0;
    while (i < src.size()) {
        size_t a = src.find('%', i);
        if (a == std::string::npos) { out += src.substr(i); break; }
        size_t b = src.find('%', a + 1);
        if (b == std::string::npos) { out += src.substr(i); break; }
        out += src.substr(i, a - i);
        std::string value;
        if (b > a + 1 && Lookup(src.substr(a + 1, b - a - 1), &value)) {
            out += value;
            i = b + 1;
        } else {
            out += '%';  // not a variable: keep the "%" and go on from the next one
            i = a + 1;
        }
    }
    return out;
}

std::string UserName() {
    std::vector<char> buf(16384);
    passwd pw;
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name) return result->pw_name;
    std::string v;
    if (Lookup("USER", &v) && !v.empty()) return v;
    return std::to_string(geteuid());
}

const std::u16string& CommandLine() {
    static const std::u16string line = [] {
        std::ifstream f("/proc/self/cmdline", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string all = ss.str();
        std::u16string out;
        size_t i = 0;
        bool first = true;
        while (i < all.size()) {
            size_t z = all.find('\0', i);
            if (z == std::string::npos) z = all.size();
            std::u16string word = qv::ToUtf16(all.substr(i, z - i));
            if (!first) out += u' ';
            // The program name takes plain quotes only (no escapes there).
            out += first ? (word.find_first_of(u" \t") != std::u16string::npos ? u"\"" + word + u"\"" : word)
                         : qv::proc::QuoteArgument(word);
            first = false;
            i = z + 1;
        }
        return out;
    }();
    return line;
}

}  // namespace

extern "C" {

LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* argc) {
    if (!argc) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    std::vector<std::u16string> words;
    if (!cmdLine || !*cmdLine) {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        words.push_back(qv::ToUtf16(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)));
    } else {
        words = qv::proc::SplitCommandLine(cmdLine);
    }
    // One block: the pointers, then the texts; freed with LocalFree.
    size_t bytes = (words.size() + 1) * sizeof(LPWSTR);
    for (auto& w : words) bytes += (w.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<char*>(malloc(bytes));
    if (!block) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    auto** ptrs = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + (words.size() + 1) * sizeof(LPWSTR));
    for (size_t i = 0; i < words.size(); ++i) {
        ptrs[i] = text;
        std::copy(words[i].begin(), words[i].end(), text);
        text[words[i].size()] = 0;
        text += words[i].size() + 1;
    }
    ptrs[words.size()] = nullptr;
    *argc = static_cast<int>(words.size());
    return ptrs;
}

void* LocalFree(void* p) {
    free(p);
    return nullptr;
}

LPWSTR GetCommandLineW() { return const_cast<LPWSTR>(CommandLine().c_str()); }
LPSTR GetCommandLineA() {
    static std::string line = qv::ToUtf8(CommandLine());
    return line.data();
}

BOOL GetUserNameW(LPWSTR buf, LPDWORD cch) {
    if (!cch) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::u16string n = qv::ToUtf16(UserName());
    if (!buf || *cch <= n.size()) {
        *cch = static_cast<DWORD>(n.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyOut(n, buf, *cch);
    *cch = static_cast<DWORD>(n.size() + 1);  // the terminator counts
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buf, LPDWORD cch) {
    if (!cch) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
    std::string h = host;
    h = h.substr(0, h.find('.'));
    std::u16string n = qv::ToUtf16(h);
    if (!buf || *cch <= n.size()) {
        *cch = static_cast<DWORD>(n.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    CopyOut(n, buf, *cch);
    *cch = static_cast<DWORD>(n.size());
    return TRUE;
}

BOOL GetUserNameA(LPSTR buf, LPDWORD cch) {
    if (!cch) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string n = UserName();
    if (!buf || *cch <= n.size()) {
        *cch = static_cast<DWORD>(n.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyOut(n, buf, *cch);
    *cch = static_cast<DWORD>(n.size() + 1);
    return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD cch) {
    std::string v;
    if (!name || !Lookup(name, &v)) { SetLastError(ERROR_ENVVAR_NOT_FOUND); return 0; }
    SetLastError(ERROR_SUCCESS);
    return CopyOut(v, buf, cch);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD cch) {
    std::string v;
    if (!name || !Lookup(qv::ToUtf8(name), &v)) { SetLastError(ERROR_ENVVAR_NOT_FOUND); return 0; }
    SetLastError(ERROR_SUCCESS);
    return CopyOut(qv::ToUtf16(v), buf, cch);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || strchr(name, '=')) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::lock_guard<std::mutex> g(g_envLock);
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    if (rc != 0) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return FALSE; }
    return TRUE;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (!name) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    std::string v = value ? qv::ToUtf8(value) : std::string();
    return SetEnvironmentVariableA(qv::ToUtf8(name).c_str(), value ? v.c_str() : nullptr);
}

DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD cch) {
    if (!src) { SetLastError(ERROR_INVALID_PARAMETER); return 0; }
    std::string out = Expand(src);
    if (dst && cch > out.size()) CopyOut(out, dst, cch);
    return static_cast<DWORD>(out.size() + 1);  // the terminator counts here
}

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD cch) {
    if (!src) { SetLastError(ERROR_INVALID_PARAMETER); return 0; }
    std::u16string out = qv::ToUtf16(Expand(qv::ToUtf8(src)));
    if (dst && cch > out.size()) CopyOut(out, dst, cch);
    return static_cast<DWORD>(out.size() + 1);
}

}  // extern "C"
