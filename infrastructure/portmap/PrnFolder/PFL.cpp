// The listener thread: key notifications, the retry and offline waits, and
// the passes they bring.
#include "PFL.h"

#include <thread>
#include "PrintersFolderReader.h"
#include "com/com.h"
#include "common/ComGuard.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "sync/sync.h"

namespace prnfolder {
namespace {

// Run and PFL::Stop meet through this name alone; they share no handle.
const char16_t kTermination[] = u"terminationEvent";
const char16_t kLanMan[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print Services\\Servers";
const char16_t kClientSide[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\Client Side Rendering Print Provider\\Servers";
// Watched while neither servers key can be opened. The watch covers the subtree and both servers
// keys lie below this one, so their creation shows up as a change here.
const char16_t kFallback[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print";
const char16_t kUsb[] = u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                          REG_NOTIFY_CHANGE_SECURITY;

// Holds the keys and events of one run of the thread. It lives as a temporary in the thread
// function, so its destructor closes the handles whether Run returns early, ends normally or
// throws.
class Listener {
public:
    Listener(ListenerTiming timing, std::shared_ptr<PFL::State> state, HANDLE ownerStop)
        : timing_(timing), state_(std::move(state)), ownerStop_(ownerStop) {}
    ~Listener() {
        for (HKEY k : keys_)
            if (k) RegCloseKey(k);
        for (HANDLE e : events_)
            if (e) CloseHandle(e);
        if (termination_) CloseHandle(termination_);
    }
    void Run();

private:
    enum { kPrinters, kServers, kUsbKey };
    // A registry notification fires once, so this has to be called again after each signal or
    // later changes go unseen. False also covers a key or event that was never obtained.
    bool Register(int which) {
        return keys_[which] && events_[which] &&
               RegNotifyChangeKeyValue(keys_[which], TRUE, kFilter, events_[which], TRUE) == ERROR_SUCCESS;
    }
    // Replaces the fallback key by the first servers key that opens, watched
    // at once when asked; false when neither opens.
    bool SwitchToServersKey(bool watch) {
        for (const char16_t* path : {kLanMan, kClientSide}) {
            HKEY k = nullptr;
            LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
            if (rc != ERROR_SUCCESS) {
                QV_LOG(1, "Error opening key %S, error: %ld", path, static_cast<long>(rc));
                continue;
            }
            // The old key is closed only after the new one has opened, so a failed switch leaves
            // the fallback key in place and usable.
            if (keys_[kServers]) RegCloseKey(keys_[kServers]);
            keys_[kServers] = k;
            serversFlag_ = true;
            if (watch) Register(kServers);
            return true;
        }
        return false;
    }
    // One pass of a new reader; a failed pass ends only itself.
    void Pass(bool offlineOnly) {
        try {
            PrintersFolderReader reader;
            reader.GetPrintersFolderContents(offlineOnly);
        } catch (const CPException& e) {
            QV_LOG(1, "PFL::ThreadFunc. pass failed: %s", e.what());
        } catch (...) {
            QV_LOG(1, "PFL::ThreadFunc. pass failed");
        }
        // Failed passes are counted too, so a caller in WaitPasses is woken whatever the outcome.
        std::lock_guard<std::mutex> g(state_->lock);
        ++state_->passes;
        state_->changed.notify_all();
    }

    ListenerTiming timing_;
    std::shared_ptr<PFL::State> state_;
    HKEY keys_[3] = {};
    HANDLE events_[3] = {};
    HANDLE termination_ = nullptr;
    HANDLE ownerStop_;  // the PFL's, closed by it
    // True once keys_[kServers] is one of the two real servers keys; while false, changes and
    // time-outs try to switch away from the fallback.
    bool serversFlag_ = false;
    int retries_ = 0;
};

void Listener::Run() {
    QV_LOG(3, "PFL::ThreadFunc. Starting");
    // A CUPS back end is polled while this lives, so queue changes reach the printers key.
    qv::spool::QueueWatch watch;
    // The key the print-system layer keeps its queues under always exists on
    // the original platform; here it is made when missing.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kPrintersKey, 0, nullptr, 0, KEY_NOTIFY | KEY_READ, nullptr,
                        &keys_[kPrinters], nullptr) == ERROR_SUCCESS)
        QV_LOG(2, "PFL::ThreadFunc. Successfully opened registry key %S", qv::spool::kPrintersKey);
    else
        QV_LOG(2, "PFL::ThreadFunc. Failed to open registry key %S", qv::spool::kPrintersKey);
    // LanMan is preferred, then the client-side key, then the fallback. On the fallback
    // serversFlag_ stays false, which is what makes the loop below look for a servers key again.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLanMan, 0, KEY_NOTIFY, &keys_[kServers]) == ERROR_SUCCESS) {
        serversFlag_ = true;
    } else {
        QV_LOG(2, "PFL::ThreadFunc. Failed to open registry %S", kLanMan);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClientSide, 0, KEY_NOTIFY, &keys_[kServers]) == ERROR_SUCCESS) {
            serversFlag_ = true;
        } else {
            QV_LOG(2, "PFL::ThreadFunc. Failed to open Vista registry %S", kClientSide);
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFallback, 0, KEY_NOTIFY, &keys_[kServers]) != ERROR_SUCCESS)
                keys_[kServers] = nullptr;
        }
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsb, 0, KEY_NOTIFY, &keys_[kUsbKey]) != ERROR_SUCCESS) {
        keys_[kUsbKey] = nullptr;
        QV_LOG(2, "PFL::ThreadFunc. Failed to open registry key3");
    }
    // One key is enough to go on with; with none there is nothing to wait for and the thread ends.
    if (!keys_[kPrinters] && !keys_[kServers] && !keys_[kUsbKey]) return;
    static const char* const kEventFailed[] = {"PFL::ThreadFunc. Failed to create unnamed event",
                                               "PFL::ThreadFunc. Failed to create unnamed event2",
                                               "PFL::ThreadFunc. Failed to create unnamed event3"};
    for (int i = 0; i < 3; ++i) {
        // Auto-reset: the wait that reports the event also clears it, so the loop needs no
        // ResetEvent.
        events_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!events_[i]) {
            QV_LOG(1, "%s", kEventFailed[i]);
            return;
        }
    }
    bool any = false;
    // Register stands on the left so that it runs for each key; with any first, the keys after the
    // first success would never be watched.
    for (int i = 0; i < 3; ++i) any = Register(i) || any;
    if (!any) return;
    termination_ = CreateEventW(nullptr, FALSE, FALSE, kTermination);
    if (!termination_) {
        QV_LOG(1, "PFL::ThreadFunc. Failed to create termination event");
        return;
    }
    // The first three positions follow the key enum, then come the named and the owner's end
    // events at 3 and 4. When several are set, the wait reports the lowest position, so a pending
    // key change is served before an end request.
    const HANDLE handles[5] = {events_[kPrinters], events_[kServers], events_[kUsbKey], termination_, ownerStop_};
    {
        // Announced only after the termination event exists, so a Stop that follows a successful
        // watch finds an event to set.
        std::lock_guard<std::mutex> g(state_->lock);
        state_->watching = true;
        state_->changed.notify_all();
    }
    for (;;) {
        DWORD wait = INFINITE;
        // Retries take precedence over the longer offline wait; with neither pending the thread
        // sleeps until an event comes.
        if (retries_ > 0) wait = timing_.retryWaitMs;
        else if (PrintersFolderReader::HasOfflinePrinters()) wait = timing_.offlineWaitMs;
        DWORD result = WaitForMultipleObjects(5, handles, FALSE, wait);
        QV_LOG(3, "PFL::ThreadFunc. wait result: %lu", static_cast<unsigned long>(result));
        if (result == WAIT_OBJECT_0 + kPrinters) {
            QV_LOG(3, "PFL::ThreadFunc. saw registry change event!");
            // Watched again before the pass, so a change made while it runs brings another.
            Register(kPrinters);
            Pass(false);
        } else if (result == WAIT_OBJECT_0 + kServers) {
            if (!serversFlag_) {
                // No watch is asked for here because the branch registers the new key itself
                // further down.
                bool switched = SwitchToServersKey(false);
                if (retries_ == 0) {
                    // The next five time-outs each bring a full pass: with the default timing, one
                    // a minute for five minutes if nothing else happens. A count still running is
                    // not topped up.
                    retries_ = 5;
                    QV_LOG(3, "PFL::ThreadFunc. Setting number of retries to %d", retries_);
                }
                if (!switched) {
                    // Still on the fallback key: it is watched again and no pass runs now, but the
                    // retries just set will bring some.
                    Register(kServers);
                    continue;
                }
            }
            QV_LOG(3, "PFL::ThreadFunc. saw registry change event2!");
            Register(kServers);
            Pass(false);
        } else if (result == WAIT_OBJECT_0 + kUsbKey) {
            QV_LOG(3, "PFL::ThreadFunc. saw registry change event3!");
            Register(kUsbKey);
            Pass(false);
        } else if (result == WAIT_OBJECT_0 + 3) {
            QV_LOG(3, "PFL::ThreadFunc. saw termination event!");
            break;
        } else if (result == WAIT_OBJECT_0 + 4) {
            break;
        } else if (result == WAIT_TIMEOUT) {
            bool full = false;
            // Each time-out uses up one retry. With retries_ at 1 this one still runs a full pass,
            // and the next wait is then chosen by the offline list.
            if (retries_ > 0) {
                --retries_;
                full = true;
            }
            QV_LOG(3, "PFL::ThreadFunc. Timed out. Going to look for previous offline printers");
            // The key switched to is watched from now on, not only after its first change.
            if (!serversFlag_ && SwitchToServersKey(true)) full = true;
            if (full) Pass(false);
            else if (PrintersFolderReader::HasOfflinePrinters()) Pass(true);
        }
    }
    QV_LOG(3, "PFL::ThreadFunc. exiting!");
}

}  // namespace

PFL::PFL(ListenerTiming timing) : timing_(timing), state_(std::make_shared<State>()) {}

// Uses the object's own event, so destroying one listener does not end others that wait on the
// named event. The handle is closed only after the join, since the thread waits on it until then.
PFL::~PFL() {
    if (thread_.joinable()) {
        SetEvent(ownerStop_);
        thread_.join();
    }
    if (ownerStop_) CloseHandle(ownerStop_);
}

void PFL::Init() {
    auto fail = [] {
        QV_LOG(2, "PFL::Init(), failCode:%d", 1);
        throw CPException("PFL::Init(), failCode:1", E_FAIL);
    };
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(state_->lock);
            // After a run has ended the thread object is still joinable, and must be joined before
            // a new thread can be assigned to it.
            if (state_->running) return;  // one thread per listener
        }
        thread_.join();
    }
    // Manual-reset, so once set it stays set until the next Init, even if the thread is busy with
    // a pass at that moment.
    if (!ownerStop_ && !(ownerStop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr))) fail();
    ResetEvent(ownerStop_);
    // The thread gets copies and a shared reference to the state instead of this object, so its
    // last update never depends on the PFL's members.
    auto state = state_;
    ListenerTiming timing = timing_;
    HANDLE stop = ownerStop_;
    {
        std::lock_guard<std::mutex> g(state->lock);
        // Set before the thread exists, otherwise a WaitEnded right after Init could take a thread
        // that has not begun for one that has ended.
        state->running = true;
    }
    try {
        thread_ = std::thread([timing, state, stop] {
            HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            try {
                Listener(timing, state, stop).Run();
            } catch (...) {
                QV_LOG(1, "PFL::ThreadFunc. Unexpected exception, thread failed!");
            }
            if (SUCCEEDED(co)) CoUninitialize();
            // Comes after the listener is destroyed and COM is closed, so a true WaitEnded means
            // that both are done.
            std::lock_guard<std::mutex> g(state->lock);
            state->running = false;
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        {
            // No thread came into being to clear the flag, and a later Init would return early if
            // it stayed set.
            std::lock_guard<std::mutex> g(state->lock);
            state->running = false;
        }
        fail();
    }
}

void PFL::Stop() {
    // Opens the listener's event when it exists, since creating a named event that is already
    // there yields a handle to it.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, kTermination);
    if (!ev) {
        QV_LOG(1, "PFL::Stop(), failCode:%d", 1);
        throw CPException("PFL::Stop(), failCode:1", E_FAIL);
    }
    SetEvent(ev);
    CloseHandle(ev);
}

bool PFL::WaitWatching(unsigned ms) {
    std::unique_lock<std::mutex> l(state_->lock);
    // Also true when the thread has ended or never ran, so true alone does not prove that keys are
    // being watched.
    return state_->changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return state_->watching || !state_->running; });
}

bool PFL::WaitEnded(unsigned ms) {
    std::unique_lock<std::mutex> l(state_->lock);
    return state_->changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return !state_->running; });
}

unsigned PFL::Passes() {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->passes;
}

bool PFL::WaitPasses(unsigned n, unsigned ms) {
    std::unique_lock<std::mutex> l(state_->lock);
    return state_->changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return state_->passes >= n; });
}

}  // namespace prnfolder
