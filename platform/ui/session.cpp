// The end of the session: WM_QUERYENDSESSION, WM_ENDSESSION, then WM_QUIT
// to the threads of this process's top-level windows; SIGTERM starts it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <set>
#include <thread>
#include "sync/sync.h"
#include "ui/ui-private.h"

namespace qv::ui::detail {
namespace {

int gWake[2] = {-1, -1};
constexpr unsigned kGraceSeconds = 5;

void OnTerm(int) {
    char c = 1;
    (void)!write(gWake[1], &c, 1);
}

}  // namespace

void WatchSessionEnd() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old{};
        // A process that handles SIGTERM itself keeps its handler.
        if (sigaction(SIGTERM, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
        if (pipe2(gWake, O_CLOEXEC) != 0) return;
        std::thread([] {
            char c;
            while (read(gWake[0], &c, 1) != 1) {
            }
            qv::ui::EndSession();
            // As the original's session end, a process still running after
            // its windows were told ends anyway.
            sleep(kGraceSeconds);
            signal(SIGTERM, SIG_DFL);
            raise(SIGTERM);
        }).detach();
        struct sigaction sa{};
        sa.sa_handler = OnTerm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
    });
}

}  // namespace qv::ui::detail

namespace qv::ui {

bool EndSession() {
    using namespace detail;
    std::vector<std::shared_ptr<Window>> tops;
    for (auto& w : LocalWindows())
        if (w->topLevel()) tops.push_back(w);
    // A hung window neither answers nor holds the end up.
    const UINT flags = SMTO_ABORTIFHUNG;
    bool agreed = true;
    for (auto& w : tops) {
        DWORD_PTR r = 1;
        if (SendMessageTimeoutW(w->handle(), WM_QUERYENDSESSION, 0, 0, flags, 5000, &r) && !r) agreed = false;
    }
    std::set<DWORD> threads;
    for (auto& w : tops) {
        DWORD_PTR r = 0;
        SendMessageTimeoutW(w->handle(), WM_ENDSESSION, TRUE, 0, flags, 5000, &r);
        threads.insert(w->tid);
    }
    for (DWORD tid : threads) PostThreadMessageW(tid, WM_QUIT, 0, 0);
    return agreed;
}

}  // namespace qv::ui
