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
// Releases one use; the last closes (and trims a size-limited file).
void LogClose();
// Cuts the open file back to its last limitKB kilobytes, at a line end.
bool LogTrimFile(uint32_t limitKB);

namespace qv {
// A module's use of the log from load to unload, as one static object in
// its manifest file: `qv::ModuleLog gModuleLog{"RADIZ.Foo"};`. With
// attachLines the load and unload write "DLL_PROCESS_ATTACH"/"_DETACH" at level 3.
class ModuleLog {
public:
    explicit ModuleLog(const char* componentName, bool attachLines = false) : attachLines_(attachLines) {
        LogInit(componentName);
        if (attachLines_) LogMessage(3, "DLL_PROCESS_ATTACH");
    }
    ~ModuleLog() {
        if (attachLines_) LogMessage(3, "DLL_PROCESS_DETACH");
        LogEnd();
    }
    ModuleLog(const ModuleLog&) = delete;
    ModuleLog& operator=(const ModuleLog&) = delete;

private:
    bool attachLines_;
};
}  // namespace qv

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
