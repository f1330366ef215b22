// The record of a ticket object's worker: its state, its own parameter
// container and the lock that guards them, shared by the object and the
// worker and freed by whichever lets go last. Nothing outside the object
// shares the lock, so a stuck worker stalls only its own object's status.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ICCParameters.h"
#include "com/owners.h"
#include "common/WorkerThread.h"

namespace ticketcomm {

// The worker's state codes, in the "internalStatus" key and, once the
// worker has ended, in the record.
enum WorkerCode : int {
    kFinished = 0,
    kCancelSync = -1,
    kSyncCancelled = -2,
    kCancelExport = -3,
    kExportCancelled = -4,
    kFailed = -5,
};

class WorkerStatus {
public:
    struct Record {
        std::mutex lock;
        bool started = false, running = false;
        int status = kFailed;  // the final code once the worker has ended
        std::string operation;
        qv::ComPtr<IICCParametersContainer> params;
    };
    // The worker's body: its own container; E_FAIL ends it as failed, any
    // other result with the code it left in "internalStatus".
    using Body = std::function<HRESULT(IICCParametersContainer*)>;

    WorkerStatus() : record_(std::make_shared<Record>()) {}
    // The worker, if any, goes on alone; the record stays with it.
    ~WorkerStatus() { thread_.Detach(); }
    WorkerStatus(const WorkerStatus&) = delete;
    WorkerStatus& operator=(const WorkerStatus&) = delete;

    // Starts body on a thread of its own with params (whose "internalStatus",
    // "actual" and "total" are "0"): false, and nothing changed, while a
    // worker still runs.
    bool Start(const std::string& operation, qv::ComPtr<IICCParametersContainer> params, Body body);

    // What a status call reports, taken under the lock.
    struct Snapshot {
        bool started = false, running = false;
        int status = kFailed;
        qv::ComPtr<IICCParametersContainer> params;
    };
    Snapshot Read();
    // Writes code into the worker's "internalStatus" under the lock; false
    // before any worker.
    bool Request(int code);

    // Waits for a running worker (tests and teardown).
    bool Join(std::chrono::milliseconds timeout) { return thread_.Join(timeout); }

private:
    std::shared_ptr<Record> record_;
    qv::WorkerThread thread_;
};

// The worker's code in its container's "internalStatus"; fallback when the
// key is absent or no number.
int InternalStatus(IICCParametersContainer* params, int fallback);
void SetKey(IICCParametersContainer* params, const char16_t* key, std::u16string_view value);

}  // namespace ticketcomm
