// PFL: the printers-folder listener, a thread that waits for changes of the
// printers, print-servers and USB printer keys and runs a reader pass after
// each. It ends only through the named event "terminationEvent".
//
// The thread owns everything it uses; the object starts and stops it, can
// be asked whether it has ended, and ends and joins it when destroyed (after
// the pass in progress, if any).
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include "base/types.h"

namespace prnfolder {

struct ListenerTiming {
    unsigned retryWaitMs = 60000;     // while retries remain
    unsigned offlineWaitMs = 900000;  // while offline printers are remembered
};

class PFL {
public:
    explicit PFL(ListenerTiming timing = {});
    ~PFL();
    PFL(const PFL&) = delete;
    PFL& operator=(const PFL&) = delete;

    // Starts the thread; throws CPException E_FAIL "PFL::Init(), failCode:1".
    void Init();
    // Sets "terminationEvent"; does not wait. Throws CPException E_FAIL
    // "PFL::Stop(), failCode:1" when the event cannot be had.
    void Stop();

    // Waits up to ms for the thread to end; true when it has (or never ran).
    bool WaitEnded(unsigned ms);
    // Waits up to ms until the thread watches its keys.
    bool WaitWatching(unsigned ms);
    // Passes the thread has run, and a wait for at least n of them.
    unsigned Passes();
    bool WaitPasses(unsigned n, unsigned ms);

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool running = false;
        bool watching = false;
        unsigned passes = 0;
    };

private:
    ListenerTiming timing_;
    std::shared_ptr<State> state_;
    HANDLE ownerStop_ = nullptr;  // this object's own end, apart from the shared named event
    std::thread thread_;
};

}  // namespace prnfolder
