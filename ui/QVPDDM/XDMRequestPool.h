// The process's device-data request pool: at most three worker threads in
// the multithreaded apartment run the XML dispatcher for the XDM managers'
// requests and post WM_USER+1 to the requesting manager's window.
//
// A request is shared between its manager and the pool, so a manager
// released while its request is queued or being served frees nothing the
// worker still uses; the worker only drops the answer. Workers are joined:
// idle ones when the last manager goes, one still serving a request once it
// ends (by the next submission or shutdown), any left at unload.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include "com/com.h"
#include "ui/ui.h"

namespace ddm {

inline constexpr UINT kXDMUpdateMessage = WM_USER + 1;

struct XDMRequest {
    // Written by the manager while no request is outstanding, read by the worker.
    std::u16string initString;
    // Written by the worker before it posts the completion, read by the
    // manager when the message has arrived.
    std::u16string resultXml;
    HRESULT resultCode = S_OK;
    // Milliseconds since system start at submission; 0: none outstanding.
    std::atomic<DWORD> startTick{0};
    HWND replyWindow = nullptr;
    std::atomic<DWORD> servicingThreadId{0};
    // The manager has gone: the worker skips the request or drops its answer.
    std::atomic<bool> abandoned{false};
};
using XDMRequestRef = std::shared_ptr<XDMRequest>;

// A manager's construction and release; the last release shuts the pool down.
void XDMManagerCreated();
void XDMManagerReleased();

// Queues the request, wakes the workers and, while fewer than three run and
// the pending work exceeds them, starts one: whether one was started. The
// directive sequence is fetched from location once per process.
bool SubmitXDMRequest(const XDMRequestRef& request, const std::u16string& location);

}  // namespace ddm
