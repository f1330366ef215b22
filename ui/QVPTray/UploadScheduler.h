// The upload scheduler: one main task that uploads every device at a fixed
// interval and retry tasks for failed (server, device) pairs, run by a
// thread of its own and kept in the registry across restarts.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include "UploadTypes.h"
#include "common/WorkerThread.h"

namespace tray {

class CZUScheduler : public UploadTasks {
public:
    using Handler = std::function<uint32_t(CZUScheduler& scheduler, uint32_t taskId, bool mainTask,
                                           const UploadTask& task, const UploadDevices& devices)>;
    // devices and lock: the uploader's list and the lock that guards it.
    // passMs: the wait between passes.
    CZUScheduler(Handler handler, const UploadDevices& devices, std::recursive_mutex& lock, unsigned passMs = 60000);
    ~CZUScheduler() override;
    CZUScheduler(const CZUScheduler&) = delete;
    CZUScheduler& operator=(const CZUScheduler&) = delete;

    uint32_t Schedule(const UploadTask& task) override;
    HRESULT Remove(uint32_t id) override;
    void RemoveErrorTasks() override;
    bool Stopping() const override { return stopping_; }

    HRESULT Start();
    // Asks the thread to end and waits for it: an upload under way ends
    // after its current send.
    void Stop();

    uint32_t mainTaskId() const;
    std::map<uint32_t, UploadTask> tasks() const;

private:
    void Run(qv::WorkerThread::Control& control);
    void Pass(bool enabled);
    uint32_t RunTask(uint32_t id, const UploadDevices& devices);
    uint32_t RunErrorTasks(const UploadDevices& devices);
    void ApplyRemovals();
    void Load();
    void Save();
    uint32_t CreateNewTaskId();
    UploadDevices Devices() const;

    Handler handler_;
    const UploadDevices& devices_;
    std::recursive_mutex& uploaderLock_;
    unsigned passMs_;
    mutable std::mutex mu_;  // the tasks, the main id, the removals
    std::map<uint32_t, UploadTask> tasks_;
    uint32_t mainId_ = 0;
    uint32_t lastId_ = 0;
    std::set<uint32_t> removals_;
    bool enabledAtLastPass_ = false;
    HANDLE closeEvent_ = nullptr;
    HANDLE closedEvent_ = nullptr;
    std::atomic<bool> stopping_{false};
    qv::WorkerThread thread_;  // last: joined before the rest goes
};

// The escaping of the fields of stored retry entries.
std::string EscapeTaskField(const std::string& text);
std::string UnescapeTaskField(const std::string& text);

}  // namespace tray
