// The module logger. State is per module (hidden symbols); only the use count
// is changed atomically, as the callers of every build expect.
#include "common/Logging.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include "com/com.h"
#include "common/LogFormat.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "registry/stamp.h"
#include "sync/sync.h"

namespace qv::log_detail {

volatile uint32_t gLevel = 0;
volatile uint32_t gEffectiveLevel = 0;

namespace {
std::atomic<int32_t> gSink{LOG_SINK_NONE};
int gFd = -1;
HANDLE gMutex = nullptr;
std::atomic<long> gUse{0};
uint32_t gSizeLimit = 0;
char gName[260] = "";
bool gOwnValue = false;
MessageBoxHook gMessageBox = nullptr;

struct BuildParams {
    const char* productKey;
    const char* subkey;
    const char* fallbackValue;  // null: no fallback
    const char* mutexPrefix;
};

const BuildParams& Params() {
    static const BuildParams infra{"SOFTWARE\\Corvanne\\Tessaly", "Logging-Infra", "Logging-Infra", "QV_JOW_LOGGING_MUTEX-"};
    static const BuildParams colour{"SOFTWARE\\Corvanne\\Vellmar", "Logging", "Logging", "QV_JOW_LOGGING_MUTEX-"};
    static const BuildParams ui{"SOFTWARE\\Corvanne\\Tessaly", "Logging-Ui", nullptr, "QV_RUX_LOGGING_MUTEX-"};
    switch (qvCommonBuild) {
    case QV_BUILD_COLOUR: return colour;
    case QV_BUILD_UI: return ui;
    default: return infra;
    }
}

bool IsUi() { return qvCommonBuild == QV_BUILD_UI; }

// The process id, read once (and again in a forked child): every line carries it.
std::atomic<unsigned> gPid{0};
void ForgetPid() { gPid = 0; }
unsigned ProcessId() {
    unsigned p = gPid.load(std::memory_order_relaxed);
    if (p == 0) {
        static bool hooked = (pthread_atfork(nullptr, nullptr, &ForgetPid), true);
        (void)hooked;
        p = static_cast<unsigned>(::getpid());
        gPid = p;
    }
    return p;
}

// The debugger output of this platform: standard error, written in one call.
void DebugOutput(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool Acquired(DWORD r) { return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED; }

// Reads a string value (at most 260 bytes with its terminator).
bool ReadSetting(HKEY key, const char* name, char* out) {
    BYTE buf[260];
    DWORD type = 0, cb = sizeof buf;
    if (RegQueryValueExA(key, name, nullptr, &type, buf, &cb) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    if (cb > sizeof buf) return false;
    size_t n = cb;
    if (n > 0 && buf[n - 1] == 0) --n;
    if (n >= sizeof buf) return false;
    std::memcpy(out, buf, n);
    out[n] = 0;
    return true;
}

// Decimal as a standard text-to-long conversion reads it; the user-interface
// build ORs several joined by '|'.
uint32_t ParseLevel(const char* s) {
    if (!IsUi()) return static_cast<uint32_t>(std::strtol(s, nullptr, 10)) & 0xFFu;
    uint32_t level = 0;
    for (;;) {
        level |= static_cast<uint32_t>(std::strtol(s, nullptr, 10));
        const char* bar = std::strchr(s, '|');
        if (!bar) break;
        s = bar + 1;
    }
    return level;
}

void SetEffective() {
    uint32_t L = gLevel;
    if (IsUi()) gEffectiveLevel = (L >= 8 && gOwnValue) ? (L | 0x1000u) : (L & ~0x1000u);
    else gEffectiveLevel = L;
}

}  // namespace

void MutexNameFor(const char* path, char* out, size_t outSize) {
    if (!out || outSize == 0) return;
    BoundedText b{out, outSize < 520 ? outSize : 520};
    out[0] = 0;
    b.add(Params().mutexPrefix);
    b.add(path ? path : "");
    for (size_t i = 0; i < b.n; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("#()-.[]_{}~", c) != nullptr;
        out[i] = ok ? static_cast<char>(c) : '_';
    }
}

const char* DefaultEventFile() {
    static thread_local char path[MAX_PATH + 32];
    if (qvCommonBuild == QV_BUILD_COLOUR) {
        // the root folder of the current drive: QV_ROOT stands for it when set
        const char* root = std::getenv("QV_ROOT");
        std::snprintf(path, sizeof path, "%s/qvv-event.log", root && *root ? root : "");
        return path;
    }
    char tmp[MAX_PATH + 1] = "";
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    if (n == 0 || n > MAX_PATH) tmp[0] = 0;
    std::snprintf(path, sizeof path, "%sqvv-event.log", tmp);
    return path;
}

int32_t SinkKind() { return gSink.load(std::memory_order_relaxed); }
long UseCount() { return gUse.load(); }
const char* ComponentName() { return gName; }
void SetMessageBoxHook(MessageBoxHook hook) { gMessageBox = hook; }

}  // namespace qv::log_detail

using namespace qv::log_detail;

uint32_t LogOpen(uint32_t level, int32_t kind, const char* path, uint32_t sizeLimitKB) {
    int32_t cur = gSink.load();
    if (cur != LOG_SINK_NONE) {
        if (kind == cur) { ++gUse; return gLevel; }
        return 0;
    }
    if (kind != LOG_SINK_CONSOLE && kind != LOG_SINK_DEBUG && kind != LOG_SINK_FILE && kind != LOG_SINK_LIMITED_FILE) return 0;
    if (!IsUi()) level &= 0xFFu;
    gLevel = level;
    SetEffective();
    gSink = kind;
    if (kind == LOG_SINK_CONSOLE || kind == LOG_SINK_DEBUG) { ++gUse; return level; }
    if (kind == LOG_SINK_LIMITED_FILE) gSizeLimit = sizeLimitKB;
    // O_APPEND: every write lands at the end of the file, as other writers left it
    int fd = path && *path ? ::open(qv::fs::NativePath(std::string(path)).c_str(), O_RDWR | O_CREAT | O_APPEND, 0666) : -1;
    if (fd < 0) { gSink = LOG_SINK_NONE; return 0; }
    char name[520];
    MutexNameFor(path, name, sizeof name);
    ::lseek(fd, 0, SEEK_END);
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_ALL_ACCESS, TRUE, name);
    if (!m) m = CreateMutexA(nullptr, FALSE, name);
    if (!m) {
        char msg[600];
        std::snprintf(msg, sizeof msg, "QV Logging - unable to create mutex!!! \t--> %s\n", name);
        DebugOutput(msg);
        ::close(fd);
        gSink = LOG_SINK_NONE;
        return 0;
    }
    gFd = fd;
    gMutex = m;
    ++gUse;
    return level;
}

uint32_t LogConfigure(const char* setting) {
    if (!setting) return 0;
    char buf[260];
    std::snprintf(buf, sizeof buf, "%s", setting);
    char* comma = std::strchr(buf, ',');
    if (!comma) return 0;
    *comma = 0;
    const char* rest = comma + 1;
    uint32_t r = 0;
    if (strcasecmp(buf, "console") == 0) r = LogOpen(ParseLevel(rest), LOG_SINK_CONSOLE, nullptr, 0);
    else if (strcasecmp(buf, "debug") == 0) r = LogOpen(ParseLevel(rest), LOG_SINK_DEBUG, nullptr, 0);
    else if (strcasecmp(buf, "file") == 0) {
        char* c2 = std::strchr(const_cast<char*>(rest), ',');
        if (!c2) return 0;
        *c2 = 0;
        const char* path = rest;
        char* rest2 = c2 + 1;
        char* c3 = std::strchr(rest2, ',');
        if (c3) {
            *c3 = 0;
            uint32_t k = static_cast<uint32_t>(std::strtol(rest2, nullptr, 10));
            r = LogOpen(ParseLevel(c3 + 1), LOG_SINK_LIMITED_FILE, path, k);
        } else {
            r = LogOpen(ParseLevel(rest2), LOG_SINK_FILE, path, 0);
        }
    } else {
        return 0;
    }
    return r != 0 ? gLevel : 0;
}

namespace {
// The last start that found no setting, with the registry as it stood: under
// the same registry the same component finds none again, without a read.
struct Unset {
    std::mutex lock;
    bool held = false;
    qv::reg::Stamp stamp;
    std::optional<std::string> component;
};
Unset& LastUnset() {
    static Unset u;
    return u;
}
std::optional<std::string> ComponentOf(const char* componentName) {
    return componentName ? std::optional<std::string>(componentName) : std::nullopt;
}
}  // namespace

uint32_t LogInit(const char* componentName) {
    const BuildParams& p = Params();
    char value[260];
    bool found = false;
    HKEY key = nullptr;
    if (IsUi()) gOwnValue = false;
    qv::reg::Stamp before;
    const bool stamped = qv::reg::ReadStamp(&before);
    Unset& unset = LastUnset();
    if (stamped) {
        std::lock_guard hold(unset.lock);
        if (unset.held && unset.stamp == before && unset.component == ComponentOf(componentName)) return 0;
    }
    auto none = [&]() -> uint32_t {
        qv::reg::Stamp after;
        if (stamped && qv::reg::ReadStamp(&after) && after == before) {
            std::lock_guard hold(unset.lock);
            unset.held = true;
            unset.stamp = before;
            unset.component = ComponentOf(componentName);
        }
        return 0;
    };
    std::string sub = std::string(p.productKey) + "\\" + p.subkey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        found = componentName && ReadSetting(key, componentName, value);
        if (found && IsUi()) gOwnValue = true;
        if (!found) found = ReadSetting(key, nullptr, value);
        RegCloseKey(key);
    } else if (p.fallbackValue && RegOpenKeyExA(HKEY_LOCAL_MACHINE, p.productKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        found = ReadSetting(key, p.fallbackValue, value);
        RegCloseKey(key);
    } else {
        return none();
    }
    if (!found) return none();
    LogConfigure(value);
    std::snprintf(gName, sizeof gName, "%s", componentName ? componentName : "");
    if (gUse.load() == 1) {
        if (IsUi()) { if (LogAdmitsEffective(8)) LogMessage(8, " ---Start Logging---"); }
        else if (gLevel >= 4) LogMessage(4, " ---Start Logging---");
    }
    return gLevel;
}

void LogMessage(uint32_t level, const char* format, ...) {
    if (!LogAdmits(level)) return;
    va_list ap;
    va_start(ap, format);
    LogMessageV(level, format, ap);
    va_end(ap);
}

void LogMessageV(uint32_t level, const char* format, va_list args) {
    if (!LogAdmits(level) || !format) return;
    int savedErrno = errno;
    DWORD savedLast = GetLastError();

    size_t fl = std::strlen(format);
    bool hasS = std::strstr(format, "%s") || std::strstr(format, "%S");
    bool warn = fl >= 512;
    size_t L = warn ? 511 : fl;
    int32_t sink = gSink.load(std::memory_order_relaxed);

    char lineFormat[640];
    lineFormat[0] = 0;
    BoundedText lf{lineFormat, sizeof lineFormat};
    if (sink == LOG_SINK_NONE || sink == LOG_SINK_FILE || sink == LOG_SINK_LIMITED_FILE) {
        time_t now = std::time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        char prefix[96];
        std::snprintf(prefix, sizeof prefix, "%d/%d/%02d-%02d:%02d:%02d,[%u:%u/%u] ", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_year % 100,
                      tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ProcessId(),
                      static_cast<unsigned>(GetCurrentThreadId()), static_cast<unsigned>(level));
        lf.add(prefix);
    }
    // the component name is text, not format
    for (const char* c = gName; *c; ++c) { if (*c == '%') lf.addc('%'); lf.addc(*c); }
    lf.add("::");
    if (warn) lf.add("WARNING!!! LogMessage() format string > 512 chars:");
    size_t n = 0;
    if (hasS) {
        for (size_t i = 0; i < fl && i < 512; ++i) {
            if (format[i] != '%') continue;
            if (format[i + 1] == 's' || format[i + 1] == 'S') ++n;
            if (format[i + 1]) ++i;
        }
    }
    if (n == 0) {
        lf.add(format, L);
    } else {
        unsigned p = static_cast<unsigned>((1024 - 2 * n - L) / n);
        char pt[16];
        int ptn = std::snprintf(pt, sizeof pt, ".%u", p);
        size_t i = 0;
        while (i < L) {
            if (format[i] == '%' && format[i + 1]) {
                char next = format[i + 1];
                lf.addc('%');
                if (next == 's' || next == 'S') lf.add(pt, static_cast<size_t>(ptn));
                lf.addc(next);
                i += 2;
            } else {
                lf.addc(format[i]);
                ++i;
            }
        }
    }

    char line[1152];
    size_t len = FormatV(line, sizeof line - 2, lineFormat, args);
    if (len == 0 || line[len - 1] != '\n') { line[len++] = '\r'; line[len++] = '\n'; line[len] = 0; }

    switch (sink) {
    case LOG_SINK_CONSOLE: {
        size_t off = 0;
        while (off < len) { ssize_t w = ::write(1, line + off, len - off); if (w <= 0) break; off += static_cast<size_t>(w); }
        break;
    }
    case LOG_SINK_DEBUG: DebugOutput(line); break;
    default: {
        bool openedDefault = false;
        if (level == 0 && sink == LOG_SINK_NONE) {
            LogOpen(0, LOG_SINK_FILE, DefaultEventFile(), 0);
            openedDefault = gSink.load() == LOG_SINK_FILE;
            if (!openedDefault) break;
        } else if (sink == LOG_SINK_NONE) {
            break;
        }
        if (gFd >= 0 && gMutex) {
            DWORD r = WaitForSingleObject(gMutex, 500);
            if (Acquired(r)) {
                if (!WriteAll(gFd, line, len)) gSink = LOG_SINK_DEBUG;
                ReleaseMutex(gMutex);
            }
        }
        if (openedDefault) LogClose();
        break;
    }
    }
    if (IsUi() && (level & 0x100u) && (gLevel & 0x100u) && gMessageBox) gMessageBox(gName, line);
    SetLastError(savedLast);
    errno = savedErrno;
}

void LogEnd() {
    if (gUse.load() == 1) {
        if (IsUi()) { if (LogAdmitsEffective(8)) LogMessage(8, " ---End Logging---"); }
        else if (gLevel >= 4) LogMessage(4, " ---End Logging---");
    }
    LogClose();
}

void LogData(uint32_t level, bool received, const unsigned char* bytes, uint32_t length) {
    if (!LogAdmits(level)) return;
    // A line of at most 80 characters: longer data shows its first 23 bytes.
    uint32_t shown = bytes ? (length > 23 ? 23 : length) : 0;
    char line[96];
    int at = std::snprintf(line, sizeof line, received ? "%5u <RCV" : "%5u SND>", length);
    for (uint32_t i = 0; i < shown; ++i) at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02X", bytes[i]);
    LogMessage(level, "%s", line);
}

void LogClose() {
    long cur = gUse.load();
    do {
        if (cur <= 0) return;
    } while (!gUse.compare_exchange_weak(cur, cur - 1));
    if (cur - 1 > 0) return;
    if (gFd >= 0) {
        if (gMutex && Acquired(WaitForSingleObject(gMutex, 1000))) {
            LogTrimFile(gSizeLimit);
            ReleaseMutex(gMutex);
        }
        ::close(gFd);
        gFd = -1;
    }
    if (gMutex) { CloseHandle(gMutex); gMutex = nullptr; }
    gSizeLimit = 0;
    gLevel = 0;
    gEffectiveLevel = 0;
    gSink = LOG_SINK_NONE;
}

bool LogTrimFile(uint32_t limitKB) {
    if (limitKB == 0 || limitKB >= 1024 || gFd < 0) return false;
    struct stat st;
    if (::fstat(gFd, &st) != 0) return false;
    off_t size = st.st_size;
    off_t keepBytes = static_cast<off_t>(limitKB) * 1024;
    if (size <= keepBytes) return false;
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = size;
    if (::fcntl(gFd, F_SETLK, &fl) != 0) return false;
    // positioned writes must not be turned into appends while the tail moves
    int flags = ::fcntl(gFd, F_GETFL);
    if (flags >= 0) ::fcntl(gFd, F_SETFL, flags & ~O_APPEND);
    int32_t saved = gSink.exchange(LOG_SINK_DEBUG);
    off_t rd = size - keepBytes;
    char c;
    for (;;) {
        if (rd >= size) break;
        if (::pread(gFd, &c, 1, rd) != 1) { rd = size; break; }
        ++rd;
        if (c == '\n') break;
    }
    off_t wr = 0;
    char chunk[260];
    while (rd < size) {
        size_t want = static_cast<size_t>(size - rd < 260 ? size - rd : 260);
        ssize_t got = ::pread(gFd, chunk, want, rd);
        if (got <= 0) break;
        if (::pwrite(gFd, chunk, static_cast<size_t>(got), wr) != got) break;
        rd += got;
        wr += got;
    }
    if (::ftruncate(gFd, wr) != 0) { /* the file keeps its old end */ }
    if (flags >= 0) ::fcntl(gFd, F_SETFL, flags);
    fl.l_type = F_UNLCK;
    ::fcntl(gFd, F_SETLK, &fl);
    gSink = saved;
    return true;
}
