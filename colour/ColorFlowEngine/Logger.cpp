// The engine's one log function: the foundation logger unless the caller
// installs its own, and the debugging tag.
#include <dlfcn.h>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include "Engine.h"
#include "common/Logging.h"

namespace qvcolorflow {
namespace {

// Sends log lines to the foundation logger or to a function the caller installs, keeps the
// debugging tag, and loads the raster and chart libraries on first use. gLog decides which way Log
// goes; it is atomic, and gTag is guarded by this mutex, so both can change while other threads
// log. LoadLibraries looks beside the engine's own binary, found by ModuleFolder, and keeps one
// table of entries.
std::mutex gTagMutex;
std::string gTag;

// The foundation's levels: 1 errors, 2 warnings, 3 detail, 6 internal.
uint32_t FoundationLevel(int level) {
    // The tests run from severe to detailed: levels 0 to 3 give 1, kWarning gives 2, kNotice and
    // kInfo give 3, and kDebug gives 6.
    if (level <= kError) return 1;
    if (level == kWarning) return 2;
    if (level <= kInfo) return 3;
    return 6;
}

void FoundationLogV(int level, const char* format, va_list args) {
    static std::once_flag once;
    // The foundation logger is started by the first line that comes this way, once even when
    // several threads log at the same time.
    std::call_once(once, [] { LogInit("qvcolorflow"); });
    if (level < 0 || level > kDebug || !LogAdmits(FoundationLevel(level))) return;
    LogMessageV(FoundationLevel(level), format, args);
}

// Gives FoundationLogV the variadic form gLog needs. Log compares against its address to recognise
// the default.
void FoundationLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FoundationLogV(level, format, args);
    va_end(args);
}

std::atomic<cw_log_function> gLog{&FoundationLog};

}  // namespace

void Log(int level, const char* format, ...) {
    // Read once, so that the comparison and the call below use the same function even if another
    // thread installs a new one in between.
    cw_log_function f = gLog.load();
    if (f == &FoundationLog) {
        va_list args;
        va_start(args, format);
        FoundationLogV(level, format, args);
        va_end(args);
        return;
    }
    // An installed function gets finished text, cut to 2047 characters.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Passed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    f(level, "%s", buffer);
}

std::string DebugTag() {
    std::lock_guard lock(gTagMutex);
    return gTag;
}

const char* ResultText(cw_result r) {
    // Compared as unsigned, so the cases can be written as the usual hexadecimal codes whatever
    // the sign of cw_result.
    switch (uint32_t(r)) {
    case 0x00000000: return "Succeeded";
    case 0x8000000A: return "Pending";
    case 0x80004001: return "Not implemented";
    case 0x80004004: return "Canceled";
    case 0x80004005: return "Failed";
    case 0x8000FFFF: return "Internal error";
    case 0x80070005: return "Invalid access";
    case 0x8007000B: return "Invalid file";
    case 0x8007000D: return "Invalid data";
    case 0x80070032: return "Unsupported";
    case 0x80070057: return "Invalid argument";
    case 0x8007045D: return "I/O error";
    case 0x800704D5: return "Retry";
    case 0x800705B4: return "Timeout";
    case 0x80070780: return "Filesystem error";
    default: return "";
    }
}

std::string ModuleFolder() {
    Dl_info info{};
    // Asks the loader which file contains this very function. A path /a/b/engine.so gives /a/b/,
    // and a path without a slash gives ./.
    if (!dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname) return "./";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

namespace {

template <typename F>
bool Resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

Libraries* Load() {
    static Libraries libs;
    Log(kInfo, "create_process: initializing libraries...");
    const std::string folder = ModuleFolder();
    void* raster = dlopen((folder + "qvlraster.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // The chain ends at the first missing entry, which leaves the later pointers null; the table
    // is handed out only when the whole chain holds.
    bool ok = raster && Resolve(raster, "QVRASTER_QueryLibraryInfo", libs.QueryLibraryInfo) &&
              Resolve(raster, "QVRASTER_QuerySupportedPrinters", libs.QuerySupportedPrinters) &&
              Resolve(raster, "QVRASTER_QueryPrinterInfo", libs.QueryPrinterInfo) &&
              Resolve(raster, "QVRASTER_QueryPrinterInfoXML", libs.QueryPrinterInfoXML) &&
              Resolve(raster, "QVRASTER_JobStart", libs.JobStart) &&
              Resolve(raster, "QVRASTER_PageStart", libs.PageStart) &&
              Resolve(raster, "QVRASTER_RasterStart", libs.RasterStart) &&
              Resolve(raster, "QVRASTER_RasterRow", libs.RasterRow) &&
              Resolve(raster, "QVRASTER_RasterEnd", libs.RasterEnd) &&
              Resolve(raster, "QVRASTER_PageEnd", libs.PageEnd) && Resolve(raster, "QVRASTER_JobEnd", libs.JobEnd) &&
              Resolve(raster, "QVRASTER_JobAbort", libs.JobAbort) &&
              Resolve(raster, "QVRASTER_JobFlush", libs.JobFlush);
    if (!ok) {
        Log(kCritical, "create_process: cannot initialize dynamic library '%s': %s", "qvlraster",
            raster ? "missing entry" : dlerror());
        return nullptr;
    }
    void* measure = dlopen((folder + "qvmeasure.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ok = measure && Resolve(measure, "QVMEASURE_RenderColorChart", libs.RenderColorChart) &&
         Resolve(measure, "QVMEASURE_InitializeColorChart", libs.InitializeColorChart) &&
         Resolve(measure, "QVMEASURE_GetMediaInfo", libs.GetMediaInfo) &&
         Resolve(measure, "QVMEASURE_GetStatus", libs.GetStatus) &&
         Resolve(measure, "QVMEASURE_MeasurementStart", libs.MeasurementStart) &&
         Resolve(measure, "QVMEASURE_MeasurementEnd", libs.MeasurementEnd) &&
         Resolve(measure, "QVMEASURE_Cancel", libs.Cancel);
    if (!ok) {
        Log(kCritical, "create_process: cannot initialize dynamic library '%s': %s", "qvmeasure",
            measure ? "missing entry" : dlerror());
        return nullptr;
    }
    // Optional, so a missing entry does not fail the load; EndJob tests the pointer before calling
    // it.
    libs.JobEnded = reinterpret_cast<decltype(libs.JobEnded)>(dlsym(measure, "QVMEASURE_JobEnded"));
    return &libs;  // the libraries stay loaded for the process's life
}

}  // namespace

const Libraries* LoadLibraries() {
    // Load runs once, and its outcome is kept even when it is null: a failed load is not tried
    // again.
    static const Libraries* libs = Load();
    return libs;
}

}  // namespace qvcolorflow

using namespace qvcolorflow;

// A null tag clears the tag, and a null function brings back the foundation logger. The return
// value is the function passed in, not the one replaced.
QVCOLORFLOW_API cw_log_function qvcolorflow_set_debugging(const char* tag, cw_log_function log) {
    {
        std::lock_guard lock(gTagMutex);
        gTag = tag ? tag : "";
    }
    gLog = log ? log : &FoundationLog;
    return log;
}
