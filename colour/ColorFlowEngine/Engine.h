// The colour-workflow engine's inside: the logger, the two libraries it
// loads by name, and the process objects behind the exports.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include "qvcolorflow.h"
#include "qvlraster.h"
#include "qvmeasure.h"

namespace qvcolorflow {

enum : int { kEmerg, kAlert, kCritical, kError, kWarning, kNotice, kInfo, kDebug };

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The debugging tag (empty when none), copied.
std::string DebugTag();
// The text the library logs for a result ("" for unknown values).
const char* ResultText(cw_result result);

constexpr const char* kVersionBanner = "Tintwell version 1.0.3.69";
constexpr uint32_t kEmuPerInch = 914400;

constexpr uint32_t FourCC(const char* c) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// A process stops with one of these; its run catches it.
struct Stop {
    cw_result result;
};

// The entries of the two libraries, resolved once.
struct Libraries {
    decltype(&QVRASTER_QueryLibraryInfo) QueryLibraryInfo;
    decltype(&QVRASTER_QuerySupportedPrinters) QuerySupportedPrinters;
    decltype(&QVRASTER_QueryPrinterInfo) QueryPrinterInfo;
    decltype(&QVRASTER_QueryPrinterInfoXML) QueryPrinterInfoXML;
    decltype(&QVRASTER_JobStart) JobStart;
    decltype(&QVRASTER_PageStart) PageStart;
    decltype(&QVRASTER_RasterStart) RasterStart;
    decltype(&QVRASTER_RasterRow) RasterRow;
    decltype(&QVRASTER_RasterEnd) RasterEnd;
    decltype(&QVRASTER_PageEnd) PageEnd;
    decltype(&QVRASTER_JobEnd) JobEnd;
    decltype(&QVRASTER_JobAbort) JobAbort;
    decltype(&QVRASTER_JobFlush) JobFlush;
    decltype(&QVMEASURE_RenderColorChart) RenderColorChart;
    decltype(&QVMEASURE_InitializeColorChart) InitializeColorChart;
    decltype(&QVMEASURE_GetMediaInfo) GetMediaInfo;
    decltype(&QVMEASURE_GetStatus) GetStatus;
    decltype(&QVMEASURE_MeasurementStart) MeasurementStart;
    decltype(&QVMEASURE_MeasurementEnd) MeasurementEnd;
    decltype(&QVMEASURE_Cancel) Cancel;
    decltype(&QVMEASURE_JobEnded) JobEnded;  // may be null
};
// Loads both libraries from the engine's own folder once; null when either
// or one of its entries is missing.
const Libraries* LoadLibraries();
// The engine's own folder, with a trailing slash.
std::string ModuleFolder();

// The process base: reference count, client, result, completion.
class cw_process {
public:
    cw_process(const process_client* client, bool detached);
    virtual ~cw_process();
    cw_process(const cw_process&) = delete;
    cw_process& operator=(const cw_process&) = delete;

    void AddRef() { refs_.fetch_add(1); }
    void Release() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }
    bool IsDetached() const { return detached_; }
    virtual void Cancel() { cancel_ = true; }
    // Checks the request record and prepares the run; false on failure.
    virtual bool Validate() = 0;
    // Does the work, reports exactly one result; true on success.
    virtual bool Run() = 0;

    // Calls the client with a record; E_ABORT cancels.
    cw_result Callback(const cw_header* info);
    // Stores the result, sends "REST", releases the completion.
    void Report(cw_result result);
    // Waits for the completion: -1 without limit, 0 not at all, else seconds.
    bool WaitDone(int32_t timeout);
    cw_result result() const { return result_.load(); }
    bool cancelled() const { return cancel_.load(); }

    std::atomic<bool> disposed{false};
    std::atomic<std::thread::id> thread;

protected:
    std::atomic<bool> cancel_{false};

private:
    process_client client_{};
    bool hasClient_ = false;
    bool detached_;
    std::atomic<uint32_t> refs_{1};
    std::atomic<cw_result> result_{CW_PENDING};
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
};

// Makes the process of a request record (its id and size already checked); null for
// an id without one.
cw_process* MakeProcess(const cw_header* spec, const process_client* client, bool detached);

}  // namespace qvcolorflow
