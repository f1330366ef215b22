/*
 * Watches a table of client processes through pidfds and runs a callback when the table becomes
 * empty. Add puts a process in and starts the thread or wakes it; Run polls the descriptors
 * together with an eventfd and removes the clients that have ended. The table and the ended_ flag
 * are shared under mu_, which is not held while polling. Finding the table empty ends the watch
 * for good, and Add refuses from then on.
 */
#include "ProcessWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include "common/ComGuard.h"

namespace chcontrol {

ProcessWatch::ProcessWatch(std::function<void()> lastGone) : lastGone_(std::move(lastGone)) {
    // Non-blocking, because Run reads it until nothing is left and would otherwise hang on the
    // last read.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ProcessWatch::~ProcessWatch() {
    // The order matters: the request must be visible before the wake, since poll has no timeout,
    // and the thread must be joined before the descriptors it polls are closed.
    thread_.RequestStop();
    Wake();
    thread_.Stop();
    for (const Client& c : clients_) close(c.fd);
    if (wake_ >= 0) close(wake_);
}

// An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before the
// next read merge into one.
bool ProcessWatch::Wake() {
    uint64_t one = 1;
    return write(wake_, &one, sizeof one) == sizeof one;
}

// *error is written only for kCannotWatch. The checks and the insertion share one lock, so a
// process is not entered twice.
ProcessWatch::Added ProcessWatch::Add(pid_t pid, int* error) {
    std::lock_guard<std::mutex> l(mu_);
    if (ended_) return Added::kEnded;
    if (static_cast<int>(clients_.size()) >= kMaxClients) return Added::kFull;
    for (const Client& c : clients_)
        if (c.pid == pid) return Added::kKnown;
    // The descriptor stays tied to this very process, so a later process that reuses the number is
    // not mistaken for it. It becomes readable when the process ends.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        *error = errno;
        return Added::kCannotWatch;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    clients_.push_back({pid, fd});
    // The client is already in the table here: Run would end the watch at once if it found none.
    // With the thread running, the wake makes it rebuild its poll list to include the new
    // descriptor.
    if (!started_) {
        started_ = true;
        thread_.Start([this](qv::WorkerThread::Control& control) { Run(control); });
        QV_LOG(3, "CreateProcessWatch(), CreateThread succeeded, pid: %lu", static_cast<unsigned long>(pid));
    } else {
        bool woke = Wake();
        QV_LOG(5, woke ? "CHController::Init: resetEvent set succeeded!, pid: %lu" : "CHController::Init: resetEvent set failed!, pid: %lu",
               static_cast<unsigned long>(pid));
    }
    return Added::kAdded;
}

int ProcessWatch::Count() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<int>(clients_.size());
}

void ProcessWatch::Run(qv::WorkerThread::Control& control) {
    // The callback creates COM objects on this thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    QV_LOG(5, "CHProcessWatch, CHProcessWatch started!!");
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Decided under the lock Add takes, so a new client is either seen here or answered
            // kEnded.
            if (clients_.empty()) {
                ended_ = true;
                break;
            }
            // The eventfd is entry 0 and the clients follow from 1, so two clients make three
            // entries.
            fds.push_back({wake_, POLLIN, 0});
            for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
        }
        QV_LOG(3, "CHProcessWatch, top of while loop!");
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            QV_LOG(3, "CHProcessWatch, wait failed/ended for some unknown reasonCHProcessWatch, could be a bogus pid passed");
            break;
        }
        QV_LOG(3, "CHProcessWatch, done waiting, detected process terminated or restart event");
        if (fds[0].revents) {
            uint64_t v;
            // Empties the counter; left set, it would make every following poll return at once.
            while (read(wake_, &v, sizeof v) == sizeof v) {}
            // Leaves without the callback, since the clients have not ended.
            if (control.StopRequested()) return;
            QV_LOG(3, "CHProcessWatch, detected restartThread event, going back to top of while loop!");
        }
        std::lock_guard<std::mutex> l(mu_);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            QV_LOG(3, "CHProcessWatch, detected a process HANDLE signalled!");
            // Looked up by descriptor, not by index: the table may have grown during the poll, and
            // each erase shifts the rest. If entries 1 and 2 both ended, the second client sits at
            // position 0 once the first is erased.
            for (auto it = clients_.begin(); it != clients_.end(); ++it)
                if (it->fd == fds[i].fd) {
                    QV_LOG(3, "Entering reSizeArray, tempParams->countActive before: %d, index: %d!", static_cast<int>(clients_.size()), static_cast<int>(i));
                    close(it->fd);
                    clients_.erase(it);
                    QV_LOG(3, "Exiting reSizeArray, tempParams->countActive after: %d, index: %d!", static_cast<int>(clients_.size()), static_cast<int>(i));
                    break;
                }
        }
    }
    QV_LOG(3, "CHProcessWatch, have left while loop!");
    bool none;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Tells the normal end, with an empty table, from a failed poll that left clients behind.
        none = clients_.empty();
    }
    if (none) {
        QV_LOG(3, "CHProcessWatch, pPWThreadParams->countActive is == 0, about to stop event manager and ITimer!");
        // Called with mu_ released, so slow work in the callback does not block Add or Count.
        lastGone_();
    } else {
        QV_LOG(3, "CHProcessWatch, pPWThreadParams->countActive is > 0, thread terminating - probably in an error state!");
    }
    QV_LOG(3, "CHProcessWatch, terminating!");
}

}  // namespace chcontrol
