// Job detection for one device: the job-start thread waits on the job
// changes of every local queue that prints to the device's port, the
// job-end thread follows the detected jobs in the device's job history
// through the XDM server, and both tell the named listeners.
//
// Locks: the client lock guards the listener map only; listeners are called
// outside it (a listener may subscribe or unsubscribe from its callback), one
// notification round at a time under the delivery lock. The job-list lock
// guards the job list. Both threads end only by the terminate event: the
// destructor signals it and waits for them.
#pragma once
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "JobDocuments.h"
#include "WorkflowContracts.h"
#include "com/owners.h"
#include "common/NonCopyable.h"
#include "common/WorkerThread.h"

namespace jobwatch {

class JobDetector : qv::NonCopyable {
public:
    struct Timing {
        DWORD pollingDelayMs = 5000;   // while jobs print
        DWORD onHoldDelayMs = 600000;  // once jobs hang on hold
        std::function<time_t()> now = [] { return std::time(nullptr); };
    };
    // The default timing with the installation's history poll.
    static Timing ConfiguredTiming();
    JobDetector();
    explicit JobDetector(Timing timing);
    ~JobDetector();

    // Throw CPExceptions with the texts of JobWatchErrors.h.
    void Init(std::u16string_view serviceAddress, IUnknown* xaServer);
    void Start();
    void Stop();
    void Subscribe(std::u16string_view clientName, IUnknown* client);
    void Unsubscribe(std::u16string_view clientName);

    // 3 created, 0 initialised, 1 started, 2 stopped.
    int State() const { return state_.load(); }
    DWORD PollingDelay() const { return pollingDelay_.load(); }
    std::vector<std::u16string> WatchedQueues() const { return queues_; }

private:
    void FindQueues(std::u16string_view deviceAddress);
    void OpenNotifications();
    void CloseNotifications();
    void JobStartThread();
    void JobEndThread();
    void HandleChange(size_t queue);
    void UpdateJobList();
    long GetModificationNumber();
    std::u16string ReadDeviceState();
    // Reads one node's text through the XDM server; failText when the read fails.
    std::u16string ReadDevice(const std::u16string& path, const char* failText, const char* missingText);
    void NotifyClients(const std::u16string& text);
    bool JobListEmpty();

    Timing timing_;
    std::atomic<int> state_{3};
    std::atomic<DWORD> pollingDelay_;
    std::mutex clientLock_;
    std::map<std::u16string, qv::ComPtr<IJobListener>> clients_;
    std::mutex deliveryLock_;
    std::mutex jobLock_;
    std::map<DWORD, JobInfo> jobs_;
    qv::ComPtr<IXDMAccess> xdm_;
    std::recursive_mutex activityLock_;  // both threads write the block
    JobActivity activity_;
    std::vector<std::u16string> queues_;
    std::vector<HANDLE> printers_;
    std::vector<HANDLE> changes_;
    PRINTER_NOTIFY_OPTIONS_TYPE optionType_{};
    PRINTER_NOTIFY_OPTIONS options_{};
    WORD fields_[5]{};
    HANDLE terminate_ = nullptr;
    HANDLE polling_ = nullptr;
    qv::WorkerThread startThread_;  // both end by terminate_, not by the worker's stop
    qv::WorkerThread endThread_;
};

}  // namespace jobwatch
