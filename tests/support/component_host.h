// Ending the component hosts a test started on its root.
#pragma once
#include <signal.h>
#include "qvtest.h"
#include "sync/sync.h"

namespace qv::test {

// Sets the companion event the hosts end on, gives them 5 s and kills
// those left.
inline void EndComponentHosts() {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
    SetEvent(ev);
    CloseHandle(ev);
    WaitUntil([] { return ProcessesOnThisRoot("QVPUHost").empty(); }, 5000);
    for (pid_t p : ProcessesOnThisRoot("QVPUHost")) kill(p, SIGKILL);
}

}  // namespace qv::test
