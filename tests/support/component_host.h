// Registering the component host into a test's root, and ending the
// component hosts a test started on it.
#pragma once
#include <signal.h>
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "process_wait.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace qv::test {

// The host's own registration ("QVPUHost /regserver"), as scripts/setup
// runs it: the host becomes the shared AppID's surrogate.
inline bool RegisterComponentHost() {
    return SUCCEEDED(PlatformServices::RegisterComponent(qv::ToUtf16(BinDir() + "/QVPUHost").c_str(), true));
}

// Sets the companion event the hosts end on, gives them 5 s and kills
// those left.
inline void EndComponentHosts() {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
    SetEvent(ev);
    CloseHandle(ev);
    WaitUntilNoneRun("QVPUHost", 5000);
    for (pid_t p : ProcessesOnThisRoot("QVPUHost")) kill(p, SIGKILL);
}

}  // namespace qv::test
