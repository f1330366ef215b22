// What the usage-data uploader and its scheduler share: the device record,
// the task record and the scheduler's face that the uploader's run uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "base/hresult.h"
#include "base/types.h"

namespace tray {

struct UploadDevice {
    std::string id;
    std::string serviceUri;
    std::string serviceId;
    std::string unused;  // kept empty
    std::string model;
};
using UploadDevices = std::vector<UploadDevice>;

// Times are seconds since 1970 in 64 bits.
struct UploadTask {
    std::string server;    // empty for the main task
    std::string deviceId;  // empty for the main task
    int64_t next = 0;
    int64_t expiry = 0;    // 0: none
    int64_t interval = 0;
};

// What the uploader's run asks of the scheduler.
class UploadTasks {
public:
    virtual ~UploadTasks() = default;
    // The new task's id, or 0 when it is refused.
    virtual uint32_t Schedule(const UploadTask& task) = 0;
    // Marks a task for removal (never the main task).
    virtual HRESULT Remove(uint32_t id) = 0;
    // Marks every task but the main task for removal.
    virtual void RemoveErrorTasks() = 0;
    // Whether the run should end after its current send.
    virtual bool Stopping() const { return false; }
};

// The scheduler's "not run" result.
constexpr uint32_t kTaskNotRun = 1901;

}  // namespace tray
