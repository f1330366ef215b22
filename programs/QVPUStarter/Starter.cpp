// QVPUStarter: registers itself as a client of the host controller (which
// brings the component host up) and waits for a kill request; started with
// "die!" anywhere on its command line it only makes that request.
#include <unistd.h>
#include <string>
#include "ICHController.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "sync/sync.h"

namespace {

// Per user: a kill request reaches only the user's own starters.
const char16_t kKillEvent[] = u"PUStarter{FC86E6FF-C6C3-403D-A79F-F93BD511EB44}";
const char16_t kDoneEvent[] = u"PUStarter{FC86E6FF-C6C3-403D-A79F-F93BD511EB44}2";

bool AsksToDie(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
    return line.find("die!") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    qv::ObjectLog log("DrelmStarter");
    QV_LOG(5, "Entering DrelmStarter::WinMain");
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kDoneEvent);
    if (!done) QV_LOG(2, "DrelmStarter::WinMain CreateEvent 2 failed w/%ld.", static_cast<long>(GetLastError()));
    HANDLE kill = CreateEventW(nullptr, FALSE, FALSE, kKillEvent);
    if (!kill) {
        QV_LOG(1, "DrelmStarter::WinMain CreateEvent failed w/%ld, unsafe to continue.", static_cast<long>(GetLastError()));
        if (done) CloseHandle(done);
        return -1;
    }
    QV_LOG(5, "DrelmStarter::WinMain, checking die! flag");
    if (AsksToDie(argc, argv)) {
        if (!SetEvent(kill)) QV_LOG(1, "DrelmStarter::WinMain - set killEvent failed w/%ld.", static_cast<long>(GetLastError()));
        QV_LOG(1, "DrelmStarter::WinMain flag-exit die!");
        CloseHandle(kill);
        if (done) CloseHandle(done);
        return 0;
    }
    auto leave = [&](int code) {
        CloseHandle(kill);
        if (done) CloseHandle(done);
        return code;
    };
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        QV_LOG(1, "DrelmStarter::WinMain - unable to start COM.");
        return leave(1);
    }
    int code = 0;
    {
        CPComPtr<ICHController> ctl;
        if (FAILED(ctl.CreateInstance(u"RADIZ.CHController.1"))) {
            QV_LOG(1, "DrelmStarter::WinMain - unable to instantiate CHController instance.");
            code = 2;
        } else if (FAILED(ctl->Init(static_cast<ULONG>(getpid())))) {
            QV_LOG(1, "DrelmStarter::WinMain - Call to CHController->Init() failed.");
            code = 3;
        } else {
            QV_LOG(5, "DrelmStarter::WinMain Call to CHController->Init() succeeded.");
            QV_LOG(4, "DrelmStarter::WinMain, about to wait on KillDrelmStarter event!");
            if (WaitForSingleObject(kill, INFINITE) != WAIT_OBJECT_0) {
                QV_LOG(1, "DrelmStarter::WinMain, timed out or failed waiting on kill event. TIMEDOUT");
                code = 4;
            } else {
                QV_LOG(3, "DrelmStarter::WinMain, done waiting on kill event.  DONEWAITING");
            }
        }
    }
    CoUninitialize();
    if (code != 0) return leave(code);
    CloseHandle(kill);
    if (done) {
        SetEvent(done);
        CloseHandle(done);
    }
    QV_LOG(5, "normal Exiting DrelmStarter::WinMain");
    return 0;
}
