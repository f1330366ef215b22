// The test surrogate (qvtestsurrogate, which serves the cross-process
// fixture hub): the ones a test started on its root, and ending them.
#pragma once
#include <signal.h>
#include <fstream>
#include <string>
#include <vector>
#include "qvtest.h"
#include "sync/sync.h"

namespace qv::test {

// The pids of the surrogates started below the current root.
inline std::vector<pid_t> SurrogateStarts() {
    std::vector<pid_t> out;
    const char* root = getenv("QV_ROOT");
    if (!root) return out;
    std::ifstream f(std::string(root) + "/surrogate-starts.log");
    int pid;
    while (f >> pid) out.push_back(pid);
    return out;
}

// Sets the event the surrogates end on, gives each 3 s and kills it then.
inline void EndTestSurrogates() {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"QvTestSurrogateStop");
    SetEvent(stop);
    CloseHandle(stop);
    for (pid_t p : SurrogateStarts()) {
        WaitUntil([p] { return kill(p, 0) != 0; }, 3000);
        kill(p, SIGKILL);
    }
}

}  // namespace qv::test
