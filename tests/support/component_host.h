// Registering the component host into a test's root, and ending the
// component hosts a test started on it.
#pragma once
#include <signal.h>
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "process_wait.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace qv::test {

inline constexpr char kComponentHouseKey[] = "SOFTWARE\\Corvanne\\Tessaly\\ComponentHouse";

// The pause a host takes before each instance it makes (1 s unless set).
inline bool SetHostCreateWait(DWORD ms) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kComponentHouseKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(key, "CreateInstanceWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

// The host's own registration ("QVPUHost /regserver"), as scripts/setup
// runs it: the host becomes the shared AppID's surrogate. Its pause before
// each instance is cut short: no test looks at it but the one that sets it.
inline bool RegisterComponentHost() {
    return SUCCEEDED(PlatformServices::RegisterComponent(qv::ToUtf16(BinDir() + "/QVPUHost").c_str(), true)) &&
           SetHostCreateWait(10);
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
