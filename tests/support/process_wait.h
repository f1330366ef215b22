// Waiting for the processes of a program on this root to end. Sleeping on
// their pidfds reads /proc a few times a second instead of every 2 ms, which
// under the sanitizers and a full machine was most of a host test's CPU.
#pragma once
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "qvtest.h"

namespace qv::test {

// True once no live process runs `program` on this root, false when ms pass
// first: the answer of WaitUntil over ProcessesOnThisRoot(program).empty().
inline bool WaitUntilNoneRun(const std::string& program, unsigned ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::vector<pid_t> live = ProcessesOnThisRoot(program);
        if (live.empty()) return true;
        const auto now = Clock::now();
        if (now >= end) return false;
        std::vector<pollfd> fds;
        bool gone = false;
        for (pid_t p : live) {
            int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            else gone = gone || errno == ESRCH;
        }
        if (fds.size() == live.size()) {
            // A process started meanwhile is seen at the next look.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 200)));
        } else if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (const pollfd& f : fds) close(f.fd);
    }
}

}  // namespace qv::test
