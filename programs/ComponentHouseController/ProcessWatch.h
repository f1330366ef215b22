// The controller's table of client processes and the thread that waits on
// them (pidfds in one poll, so every registered client is really watched).
#pragma once
#include <sys/types.h>
#include <functional>
#include <mutex>
#include <vector>
#include "common/WorkerThread.h"

namespace chcontrol {

class ProcessWatch {
public:
    static constexpr int kMaxClients = 99;
    // lastGone runs once, on the watcher thread, when the last client has ended.
    explicit ProcessWatch(std::function<void()> lastGone);
    // Stops the watcher, which then leaves the table as it is.
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    enum class Added { kAdded, kKnown, kFull, kCannotWatch, kEnded };
    // Registers a client; the watcher starts with the first one.
    Added Add(pid_t pid, int* error);
    int Count();

private:
    void Run(qv::WorkerThread::Control& control);
    bool Wake();
    struct Client {
        pid_t pid;
        int fd;
    };
    std::mutex mu_;
    std::vector<Client> clients_;
    int wake_ = -1;  // eventfd: the list changed
    bool started_ = false;
    bool ended_ = false;  // the last client went: the shutdown ran
    std::function<void()> lastGone_;
    qv::WorkerThread thread_;  // last: joined before the rest goes
};

}  // namespace chcontrol
