/*
 * Admits client processes to a process watch, starts the shared objects once the first client is
 * in, and holds the routine that stops them. Init checks the id, creates the watch when needed,
 * adds the process and only then calls CacheUserName and StartShared. The watch calls StopShared
 * on its own thread after the last client has ended, so that function takes no controller lock.
 * The methods that touch members run under lock_, and the private helpers rely on their caller to
 * hold it. Trouble with a shared object is logged and does not fail Init.
 */
#include "CHController.h"

#include <unistd.h>
#include <cerrno>
#include "common/ComGuard.h"
#include "common/PlatformServices.h"
#include "Events.h"
#include "PrintersFolder.h"
#include "WFService.h"
#include "com/remote.h"
#include "proc/proc.h"

namespace chcontrol {
namespace {

// The creation result is dropped, so callers have to test the returned pointer before using it.
template <class I> qv::ComPtr<I> Create(const char16_t* progId) {
    qv::ComPtr<I> p;
    qv::CreateByProgId(progId, p);
    return p;
}

// Owns a BSTR for one scope, so the string outlives the call it is passed to and is freed on every
// way out. Keep it a plain local: a copy would free the same string twice.
struct Text {
    BSTR b;
    explicit Text(const char16_t* s) : b(SysAllocString(s)) {}
    ~Text() { SysFreeString(b); }
};

}  // namespace

// Each step stands alone: an object that cannot be created or stopped is logged and the next step
// still runs, so the event is reached whatever happened before it. ProcessWatch::Run has already
// set up COM on the thread that calls this.
void StopShared() {
    if (auto em = Create<IEventManagerEx>(PROGID_EventMgr)) {
        QV_LOG(3, "CHProcessWatch: instantiation of EventMgr succeeded, continuing");
        Text stop(u"Stop");
        if (SUCCEEDED(em->Stop(stop.b))) QV_LOG(3, "CHProcessWatch: stop EventMgr succeeded.");
        else QV_LOG(3, "CHProcessWatch: failed to stop EventMgr, continuing");
    }
    if (auto syn = Create<IUnknown>(VIPROGID_WFSynthesizer)) {
        QV_LOG(3, "CHProcessWatch: instantiation of WFSynthesizer succeeded, continuing");
        qv::ComPtr<IGlobalSingle> gs;
        Text stop(u"Stop");
        // Stop belongs to IGlobalSingle, so the object is queried first; the && keeps the call
        // from running on an empty pointer.
        if (SUCCEEDED(syn.As(gs)) && SUCCEEDED(gs->Stop(stop.b))) QV_LOG(3, "CHProcessWatch: stop WFSynthesizer succeeded.");
        else QV_LOG(3, "CHProcessWatch: failed to stop WFSynthesizer, continuing");
    }
    QV_LOG(3, "CHProcessWatch, count is == 0, about to set ComponentHouse companion event!");
    // Auto-reset and initially unset. If the name already exists this opens that event, so a
    // waiter holding it open is the one released. The handle can be closed straight after SetEvent
    // because such a waiter keeps the event alive.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
    if (!ev) {
        QV_LOG(5, "CHProcessWatch; companionEvent creation failed!");
        return;
    }
    QV_LOG(5, "CHProcessWatch; companionEvent creation succeeded!");
    QV_LOG(5, "CHProcessWatch; about to set companion event!");
    // Set outside the log line: a log level that admits nothing must not skip it.
    bool set = SetEvent(ev) != FALSE;
    QV_LOG(5, set ? "CHProcessWatch: companionEvent set succeeded!" : "CHProcessWatch: companionEvent set failed!");
    CloseHandle(ev);
}

// Runs once per controller, from Init under lock_. Each object is tried independently and nothing
// is returned, so one that is missing does not keep the others from starting. The pid in these log
// lines is the fixed 9999, not the client's id.
void CHController::StartShared() {
    unsigned long pid = 9999;
    Text empty(u"");
    if (auto syn = Create<IUnknown>(VIPROGID_WFSynthesizer)) {
        qv::ComPtr<IGlobalSingle> gs;
        if (FAILED(syn.As(gs))) QV_LOG(3, "CCHController::Init, failed to query IGlobalSingle interface for WFSynthesizer");
        else if (FAILED(gs->InitializeGS(empty.b, 9999))) QV_LOG(3, "CController::Init, failed to initialize WFSynthesizer, continuing, pid: %lu", pid);
    } else {
        QV_LOG(3, "CCHController::Init, failed to instantiate WFSynthesizer, continuing, pid: %lu", pid);
    }
    if (auto em = Create<IEventManagerEx>(PROGID_EventMgr)) {
        if (FAILED(em->InitializeGS(empty.b, 9999))) QV_LOG(3, "CController::Init, failed to initialize EventMgr, continuing, pid: %lu", pid);
    } else {
        QV_LOG(3, "CCHController::Init, failed to instantiate EventMgr, continuing, pid: %lu", pid);
    }
    if (auto pf = Create<IPrintersFolder>(PROGID_CEmpty)) {
        if (FAILED(pf->Init())) QV_LOG(3, "CCHController::Init, failed to initialize PrintersFolder, continuing, pid: %lu", pid);
    } else {
        QV_LOG(3, "CCHController::Init, failed to instantiate PrintersFolder, continuing, pid: %lu", pid);
    }
}

HRESULT CHController::Init(ULONG processID) {
    unsigned long pid = processID;
    QV_LOG(3, "Entering CCHController::Init");
    // Held to the end, so a second caller waits until the first one's StartShared is done. The
    // mutex is recursive, so a call that comes back in on the same thread does not deadlock.
    std::lock_guard<std::recursive_mutex> l(lock_);
    QV_LOG(5, "CCHController::Init(), just did Lock(), pid: %lu", pid);
    HRESULT hr = S_OK;
    // Zero succeeds without creating the watch or starting anything.
    if (processID == 0) {
        QV_LOG(5, "CHController::Init: saw idle process passed, did nothing!, pid: %lu", pid);
    } else if (processID == static_cast<ULONG>(getpid()) || !qv::rpc::IsSameOrDescendant(processID, qv::rpc::CallerProcessId())) {
        // A caller registers itself or a process it started, never another's
        // (nor the host, which would then wait for itself).
        QV_LOG(2, "CCHController::Init, process %lu is not the caller's, refused", pid);
        hr = E_ACCESSDENIED;
    } else {
        // Created by the first accepted id and never replaced. Once the watch has ended, later
        // calls therefore keep getting CO_E_SERVER_STOPPING from this same table.
        if (!table_) {
            QV_LOG(3, "CCHController::Init, detected not started yet, starting, pid: %lu", pid);
            table_ = std::make_unique<ProcessWatch>(&StopShared);
        } else {
            QV_LOG(3, "CCHController::Init, detected that had already started, did not create object instances., pid: %lu", pid);
        }
        int err = 0;
        switch (table_->Add(static_cast<pid_t>(processID), &err)) {
        case ProcessWatch::Added::kAdded:
            // Separate from the table_ test because the table can exist before any client is in
            // it. If the first process cannot be watched, started_ stays false, and the next one
            // that is added starts the shared objects.
            if (!started_) {
                CacheUserName();
                started_ = true;
                StartShared();
            }
            break;
        case ProcessWatch::Added::kKnown:
            QV_LOG(5, "CHController::Init: Process has done an Init previously. Ignoring it now");
            break;
        case ProcessWatch::Added::kFull:
            // Not watched: the caller must not count on the host staying for it.
            QV_LOG(2, "CCHController::Init, the process table is full, pid: %lu not watched", pid);
            hr = E_OUTOFMEMORY;
            break;
        case ProcessWatch::Added::kCannotWatch:
            // What opening such a process answers: no process by that id (a
            // thread that leads none: EINVAL, or ENOENT on newer kernels), or not ours.
            hr = HRESULT_FROM_WIN32(err == ESRCH || err == EINVAL || err == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
            break;
        // The last client has gone and the stop routine is due or done, so the process is turned
        // away rather than added to a watch with no thread.
        case ProcessWatch::Added::kEnded:
            hr = CO_E_SERVER_STOPPING;
            break;
        }
    }
    QV_LOG(3, "Exiting CCHController::Init, just did unlock, pid: %lu", pid);
    return hr;
}

// Changes nothing: a client leaves the table when its process ends, not by this call. Taking the
// lock only makes it wait for an Init in progress.
HRESULT CHController::Shutdown() {
    QV_LOG(5, "Entering CCHController::Shutdown()");
    std::lock_guard<std::recursive_mutex> l(lock_);
    QV_LOG(5, "CCHController::Shutdown(), just did Lock()");
    QV_LOG(5, "Exiting CCHController::Shutdown(), just did Unlock()");
    return S_OK;
}

// The host account's name as domain\user (the machine stands for the domain).
HRESULT CHController::CacheUserName() {
    // Only success is remembered, so a failed attempt is repeated by the next call.
    if (haveName_) return S_OK;
    DWORD n = 0;
    GetUserNameW(nullptr, &n);
    // The first call only asks for the size. The buffer gets some room beyond it: a reported 8
    // gives 8 + 2 + 1 = 11 characters.
    std::u16string user(n + n / 4 + 1, u'\0');
    DWORD cch = static_cast<DWORD>(user.size());
    char host[256] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the host name even if
    // it was cut short.
    if (n == 0 || !GetUserNameW(user.data(), &cch) || gethostname(host, sizeof host - 1) != 0) {
        QV_LOG(2, "Failed to cache Username");
        return E_FAIL;
    }
    // Cuts the oversized buffer back to the text before its first null, or the padding would
    // become part of the stored name.
    user.resize(std::char_traits<char16_t>::length(user.c_str()));
    std::u16string domain;
    // Takes the host name up to its first dot and raises ASCII letters only: host "ws01.lan" and
    // user "ana" give "WS01\ana".
    for (const char* p = host; *p && *p != '.'; ++p) domain += static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
    userName_ = domain + u"\\" + user;
    haveName_ = true;
    QV_LOG(3, "Stored Username '%S'", userName_.c_str());
    return S_OK;
}

// A null userName is allowed and only asks whether the name could be cached. Otherwise the caller
// receives a new BSTR to free, or null together with a failure code.
HRESULT CHController::GetCachedUserName(BSTR* userName) {
    QV_LOG(5, "Entering CCHController::GetCachedUserName");
    std::lock_guard<std::recursive_mutex> l(lock_);
    QV_LOG(5, "CCHController::GetCachedUserName, just did Lock()");
    // The result can be ignored because haveName_ tells the same below.
    CacheUserName();
    HRESULT hr;
    if (userName) {
        *userName = nullptr;
        if (haveName_) {
            *userName = SysAllocStringLen(userName_.data(), static_cast<UINT>(userName_.size()));
            hr = *userName ? S_OK : E_OUTOFMEMORY;
            if (*userName) QV_LOG(3, "Returning Username '%S'", userName_.c_str());
            else QV_LOG(1, "Failed to return Username '%S'", userName_.c_str());
        } else {
            hr = E_FAIL;
        }
    } else {
        hr = haveName_ ? S_OK : E_FAIL;
        if (haveName_) QV_LOG(3, "OK, keeping Username '%S'", userName_.c_str());
    }
    QV_LOG(5, "Exiting CCHController::GetCachedUserName, just did Unlock()");
    return hr;
}

}  // namespace chcontrol
