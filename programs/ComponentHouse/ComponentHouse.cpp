// QVPUHost: the component host. Loads its components, registers a generic
// class object for each, and waits until the controller sets
// "CompanionProcess" after the last client process has gone. With
// "/regserver" ("/unregserver") it only registers itself (or removes that).
#include <strings.h>
#include <string>
#include "CustomSurrogate.h"
#include "HostRegistration.h"
#include "common/ComGuard.h"
#include "base/strconv.h"
#include "sync/sync.h"

int main(int argc, char** argv) {
    qv::ObjectLog log("ComponentHouse");
    if (argc > 1 && (strcasecmp(argv[1], "/regserver") == 0 || strcasecmp(argv[1], "/unregserver") == 0)) {
        HRESULT hr = componenthouse::RegisterHost(strcasecmp(argv[1], "/regserver") == 0);
        if (FAILED(hr)) QV_LOG(1, "ComponentHouse::WinMain, %s FAILED, hr: 0x%08x", argv[1], static_cast<unsigned>(hr));
        return FAILED(hr) ? 1 : 0;
    }
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) QV_LOG(4, "ComponentHouse::WinMain, CoInitializeEx() succeeded!");
    else QV_LOG(4, "ComponentHouse::WinMain, CoInitializeEx() failed!");
    auto* sur = new componenthouse::CustomSurrogate;
    if (sur->Init()) QV_LOG(4, "ComponentHouse::WinMain, sur->Init() succeeded!");
    else QV_LOG(4, "ComponentHouse::WinMain, sur->Init() failed!");
    // One server per AppID and user: a host that cannot be it leaves at once,
    // or it would wait on the serving host's "CompanionProcess" and could take
    // its signal.
    HRESULT hr = CoRegisterSurrogate(sur);
    if (SUCCEEDED(hr)) {
        QV_LOG(4, "ComponentHouse::WinMain, successfully registered CustomSurrogate!");
    } else {
        QV_LOG(4, "ComponentHouse::WinMain, sFAILED to register CustomSurrogate!");
        QV_LOG(1, "ComponentHouse::WinMain, cannot serve the AppID, hr: 0x%08x; ending", static_cast<unsigned>(hr));
        delete sur;
        return 1;
    }
    std::string list = sur->ProgIDs();
    for (size_t start = 0, semi; (semi = list.find(';', start)) != std::string::npos; start = semi + 1) {
        std::string progId = list.substr(start, semi - start);
        std::u16string wide = qv::ToUtf16(progId);
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
        if (FAILED(hr)) {
            QV_LOG(4, "ComponentHouse::WinMain, FAILED to call CLSIDFromProgID, hr: 0x%08x on %s", static_cast<unsigned>(hr), progId.c_str());
            continue;
        }
        QV_LOG(4, "ComponentHouse::WinMain, successfully called CLSIDFromProgID!");
        hr = sur->LoadDllServer(clsid);
        if (SUCCEEDED(hr)) QV_LOG(4, "ComponentHouse::WinMain, successfully called LoadDllServer on a ProgID!");
        else QV_LOG(4, "ComponentHouse::WinMain, FAILED to call LoadDllServer on LoadDllServer on a ProgID!");
        if (hr == CO_E_OBJISREG) {
            // Started without its AppID, the host learns only here that another serves it.
            QV_LOG(1, "ComponentHouse::WinMain, another host serves %s; ending", progId.c_str());
            sur->FreeSurrogate();
            sur->UnlockServers();
            return 1;
        }
    }
    HANDLE companion = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
    QV_LOG(4, "ComponentHouse::_tmain, about to wait on companionEvent!");
    if (WaitForSingleObject(companion, INFINITE) != WAIT_OBJECT_0)
        QV_LOG(1, "ComponentHouse::_tmain, timed out or failed waiting on companion event. TIMEDOUT");
    else
        QV_LOG(3, "ComponentHouse::_tmain, done waiting on companion event.  DONEWAITING");
    CloseHandle(companion);
    if (SUCCEEDED(sur->UnlockServers())) QV_LOG(4, "ComponentHouse::WinMain, successfully called UnlockServers()!");
    else QV_LOG(4, "ComponentHouse::WinMain, UnlockServers() FAILED!");
    // The runtime's threads may still hold the surrogate: it is left to the process's end.
    return 0;
}
