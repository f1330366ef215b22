// The module's logger: one state per module (the library is linked into
// every module with hidden symbols), configured from the registry, writing
// one line per message to the console, the debugger output (stderr here) or
// a log file shared between processes through a named mutex.
//
// Levels: 0 always written, 1 errors, 2 warnings, 3 detail, 4 start/end,
// 5 entry/exit, 6+ internal. The user-interface build also takes a level of
// 8 or more as a bit mask (see LogAdmits).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "common/CommonBuild.h"

// Sink kinds.
#define LOG_SINK_NONE 0
#define LOG_SINK_CONSOLE 1
#define LOG_SINK_DEBUG 2
#define LOG_SINK_FILE 4
#define LOG_SINK_LIMITED_FILE 8

namespace qv::log_detail {
// The configured level L and (user-interface build) the effective level E.
extern volatile uint32_t gLevel;
extern volatile uint32_t gEffectiveLevel;
}  // namespace qv::log_detail

// Reads the component's setting from the registry and opens its sink;
// returns the configured level (0 when nothing is configured).
uint32_t LogInit(const char* componentName);
// Parses a setting string ("console,L", "debug,L", "file,P,L", "file,P,K,L")
// and opens it; the configured level, or 0.
uint32_t LogConfigure(const char* setting);
// Opens a sink (kinds above); the configured level on success, else 0.
uint32_t LogOpen(uint32_t level, int32_t sinkKind, const char* path, uint32_t sizeLimitKB);
// Writes one line when the level admits it. printf-style; %S and %ls take a
// UTF-16 string, %s an 8-bit (UTF-8) one.
void LogMessage(uint32_t level, const char* format, ...);
void LogMessageV(uint32_t level, const char* format, va_list args);
// Writes " ---End Logging---" for the last user, then LogClose.
void LogEnd();
// One data-trace line at level: the length ("%5u"), " SND>" (sent) or
// " <RCV" (received), then " %02X" for each of the first 23 bytes at most.
void LogData(uint32_t level, bool received, const unsigned char* bytes, uint32_t length);
// Releases one use; the last closes (and trims a size-limited file).
void LogClose();
// Cuts the open file back to its last limitKB kilobytes, at a line end.
bool LogTrimFile(uint32_t limitKB);

// The configured level (components read it to skip building messages).
inline uint32_t LogLevel() { return qv::log_detail::gLevel; }
// The user-interface build's effective level E (the others: L).
inline uint32_t LogEffectiveLevel() { return qv::log_detail::gEffectiveLevel; }

// Whether LogMessage would write a message of this level: one comparison
// for the infrastructure and colour builds.
inline bool LogAdmits(uint32_t m) {
    uint32_t L = qv::log_detail::gLevel;
    if (m == 0) return true;
    if (qvCommonBuild == QV_BUILD_UI && L >= 8) return (L & m & ~0x100u) != 0;
    return m <= L;
}
// The user-interface modules' own test against E before they call LogMessage.
inline bool LogAdmitsEffective(uint32_t m) {
    uint32_t E = qv::log_detail::gEffectiveLevel;
    if (E >= 8 && qvCommonBuild == QV_BUILD_UI) return (E & m) != 0;
    return m <= E;
}

// The one spelling components use: builds its arguments only when the
// module's level lets the line through. The test is the module's build's:
// the user-interface build asks its effective level E before LogMessage
// asks L; for the others E is L.
#define QV_LOG(level, ...)                                                 \
    do {                                                                   \
        if (LogAdmitsEffective(level)) LogMessage(level, __VA_ARGS__);     \
    } while (0)

namespace qv {
// One object's use of the log, LogInit at its making and LogEnd at its end:
// `qv::ObjectLog log_{"RADIZ.Foo"};` declared last among the members opens
// as the constructor's body starts and ends as the destructor's body ends.
// A factory that opens the log before the object exists moves it in.
class ObjectLog {
public:
    explicit ObjectLog(const char* componentName) { LogInit(componentName); }
    ObjectLog(ObjectLog&& o) noexcept : live_(o.live_) { o.live_ = false; }
    ~ObjectLog() {
        if (live_) LogEnd();
    }
    ObjectLog(const ObjectLog&) = delete;
    ObjectLog& operator=(const ObjectLog&) = delete;
    ObjectLog& operator=(ObjectLog&&) = delete;

private:
    bool live_ = true;
};

// A module's use of the log from load to unload, as one static object in
// its manifest file: `qv::ModuleLog gModuleLog{"RADIZ.Foo"};`. With
// attachLines the load and unload write "DLL_PROCESS_ATTACH"/"_DETACH" at level 3.
class ModuleLog {
public:
    explicit ModuleLog(const char* componentName, bool attachLines = false) : log_(componentName), attachLines_(attachLines) {
        if (attachLines_) QV_LOG(3, "DLL_PROCESS_ATTACH");
    }
    ~ModuleLog() {
        if (attachLines_) QV_LOG(3, "DLL_PROCESS_DETACH");
    }
    ModuleLog(const ModuleLog&) = delete;
    ModuleLog& operator=(const ModuleLog&) = delete;

private:
    ObjectLog log_;
    bool attachLines_;
};

// The lines a traced method writes: formats that take the owner's name (%s),
// the method's name (%s) and, where given, a position read when the line is
// written (%d); each uses as many of them as it needs. A null line is none.
struct TraceTable {
    uint32_t level;  // of the entry and exit lines
    const char* entry;
    const char* exit;
    const char* failed = nullptr;  // when the body throws (null: nothing)
    uint32_t failedLevel = 1;
};

// The entry line now, the exit line at the scope's end.
class Trace {
public:
    Trace(const TraceTable& lines, const char* owner, const char* method, const int32_t* position = nullptr)
        : lines_(lines), owner_(owner), method_(method), position_(position) {
        Write(lines_.level, lines_.entry);
    }
    ~Trace() { Write(lines_.level, lines_.exit); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    // The failure line, for a body that threw.
    void Failed() const { Write(lines_.failedLevel, lines_.failed); }

private:
    void Write(uint32_t level, const char* format) const {
        if (format) QV_LOG(level, format, owner_, method_, position_ ? static_cast<int>(*position_) : 0);
    }
    const TraceTable& lines_;
    const char* owner_;
    const char* method_;
    const int32_t* position_;
};
}  // namespace qv

namespace qv::log_detail {
// Test hooks: the mutex name for a path (as the logger builds it), the
// default event file, the current sink kind and use count.
void MutexNameFor(const char* path, char* out, size_t outSize);
const char* DefaultEventFile();
int32_t SinkKind();
long UseCount();
const char* ComponentName();
// Replaces the message-box hook of the user-interface build (class bit 0x100).
typedef void (*MessageBoxHook)(const char* caption, const char* text);
void SetMessageBoxHook(MessageBoxHook hook);
}  // namespace qv::log_detail
