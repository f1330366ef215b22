// The process objects' life cycle and the three exports.
#include <chrono>
#include <cstring>
#include "Engine.h"

namespace qvcolorflow {

// Processes are created from a spec, run on the caller's thread or one of their own, and are
// waited for and released through reference counts. create_process checks the spec header against
// kKinds, validates the process, then gives RunAndRelease a reference of its own to drop at the
// end. Run is expected to finish through Report, which stores the result, tells the client and
// wakes WaitDone. dispose_process marks the object, optionally cancels it, waits and drops the
// handle's reference. The stored thread id links the two sides, showing a dispose call made from
// within the process's own callback.
cw_process::cw_process(const process_client* client, bool detached) : detached_(detached) {
    if (client) {
        client_ = *client;
        hasClient_ = client_.context && client_.callback;
    }
    thread = std::this_thread::get_id();
    Log(kInfo, "initializing object %p", static_cast<void*>(this));
}

cw_process::~cw_process() = default;

cw_result cw_process::Callback(const cw_header* info) {
    // A client needs both a context and a callback to be called. Without them every notification
    // counts as accepted, so processing goes on.
    if (!hasClient_) return 0;
    cw_result r = client_.callback(client_.context, this, client_.cookie, info);
    // A client cancels by its return value: CW_ABORT marks the process cancelled as well as
    // reaching the caller of this method.
    if (r == CW_ABORT) Cancel();
    return r;
}

void cw_process::Report(cw_result result) {
    result_ = result;
    cw_result_info rest{{{'R', 'E', 'S', 'T'}, sizeof(cw_result_info)}, result};
    // The client is told before done_ is set, so a waiter wakes only after this callback has
    // returned. The mutex is not held yet, which lets the callback call dispose_process, whose
    // WaitDone takes the same mutex.
    Callback(&rest.header);
    std::lock_guard lock(doneMutex_);
    done_ = true;
    doneCv_.notify_all();
}

bool cw_process::WaitDone(int32_t timeout) {
    std::unique_lock lock(doneMutex_);
    // A negative timeout waits without limit. Otherwise it counts seconds, and 0 merely polls
    // done_.
    if (timeout < 0) {
        doneCv_.wait(lock, [&] { return done_; });
        return true;
    }
    return doneCv_.wait_for(lock, std::chrono::seconds(timeout), [&] { return done_; });
}

namespace {

std::mutex gStartMutex;
std::condition_variable gStartCondition;

struct Kind {
    char id[4];
    uint32_t size;
};
// The size has to match exactly, so a caller built with another layout of a spec is refused before
// the spec is read as that type. A kind missing from this table never reaches MakeProcess.
constexpr Kind kKinds[] = {{{'C', 'C', 'E', 'N'}, sizeof(query_colorchart_spec)},
                           {{'P', 'R', 'N', 'T'}, sizeof(print_measure_colorchart_spec)},
                           {{'T', 'I', 'F', 'F'}, sizeof(export_colorchart_to_tiff_spec)},
                           {{'P', 'R', 'O', 'F'}, sizeof(profile_medium_spec)}};

uint32_t IdValue(const cw_header* h) {
    uint32_t v;
    // Copied in host byte order, so on a little-endian machine "TIFF" is logged as 46464954.
    std::memcpy(&v, h->id, 4);
    return v;
}

// Runs a process to its end on the current thread and drops the runner's
// reference, and a detached process's own unless a dispose drops it.
bool RunAndRelease(cw_process* p) {
    p->thread = std::this_thread::get_id();
    bool ok = p->Run();
    if (p->IsDetached() && !p->disposed) p->Release();
    p->Release();
    return ok;
}

}  // namespace
}  // namespace qvcolorflow

using namespace qvcolorflow;

QVCOLORFLOW_API void* qvcolorflow_create_process(uint32_t flags, const void* specArg, const process_client* client) {
    if (!LoadLibraries()) {
        Log(kCritical, "create_process: library initialization failed");
        return nullptr;
    }
    const auto* spec = static_cast<const cw_header*>(specArg);
    Log(kInfo, "create_process: request for new process (flags = %08X, spec = %p ('%.4s'), client = %p)", flags,
        specArg, spec ? spec->id : "", static_cast<const void*>(client));
    if (!spec) {
        Log(kError, "create_process: NULL spec argument");
        return nullptr;
    }
    // Only the two lowest bits are defined. Bit 0 runs the process on the calling thread, bit 1
    // starts a thread without handing out the handle, and either one makes the process detached.
    if (flags & ~3u) {
        Log(kError, "create_process: invalid flags '%08X'", flags);
        return nullptr;
    }
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (std::memcmp(k.id, spec->id, 4) == 0) kind = &k;
    if (!kind) {
        Log(kError, "create_process: unexpected process id '%08X,%.4s'", IdValue(spec), spec->id);
        return nullptr;
    }
    if (spec->size != kind->size) {
        Log(kError, "create_process: invalid size '%lu' in spec structure for id '%08X,%.4s'",
            static_cast<unsigned long>(spec->size), IdValue(spec), spec->id);
        return nullptr;
    }
    cw_process* p = MakeProcess(spec, client, flags != 0);
    if (!p) return nullptr;
    if (!p->Validate()) {
        delete p;
        Log(kError, "create_process: process prevalidation failed");
        return nullptr;
    }
    if (flags & 1) {
        p->AddRef();
        // The process may be gone once RunAndRelease returns, so the caller gets only success as 1
        // or failure as null, never a handle.
        return reinterpret_cast<void*>(uintptr_t(RunAndRelease(p) ? 1 : 0));
    }
    p->AddRef();  // the process thread's
    bool started = false;
    try {
        // The lock is taken before the thread exists and given up only inside wait, so the new
        // thread cannot store its id before this one is waiting.
        std::unique_lock lock(gStartMutex);
        std::thread([p] {
            {
                std::lock_guard lock(gStartMutex);
                p->thread = std::this_thread::get_id();
            }
            gStartCondition.notify_all();
            RunAndRelease(p);
        }).detach();
        gStartCondition.wait(lock, [&] { return p->thread.load() != std::this_thread::get_id(); });
        started = true;
    } catch (const std::system_error& e) {
        Log(kError, "create_process: cannot launch asynchronous thread, error = %d", e.code().value());
    }
    if (!started) {
        delete p;
        return nullptr;
    }
    // The value 1 only signals that the start succeeded; dispose_process recognizes it and does
    // nothing.
    return flags & 2 ? reinterpret_cast<void*>(uintptr_t(1)) : static_cast<void*>(p);
}

QVCOLORFLOW_API int qvcolorflow_dispose_process(void* handle, int abort, int32_t timeout, cw_result* result) {
    Log(kInfo, "dispose_process: disposing (process = %p, abort = %s, timeout = %ld", handle, abort ? "true" : "false",
        static_cast<long>(timeout));
    if (!handle || handle == reinterpret_cast<void*>(uintptr_t(1))) {
        Log(kWarning, "dispose_process: nothing to dispose");
        return 1;
    }
    auto* p = static_cast<cw_process*>(handle);
    // Set before waiting, so that the runner of a detached process leaves that process's own
    // reference to this call.
    p->disposed = true;
    if (abort) {
        Log(kInfo, "Cancelling job");
        p->Cancel();
    }
    Log(kInfo, "Waiting for end of job");
    const bool own = p->thread.load() == std::this_thread::get_id();
    cw_result r = CW_PENDING;
    // On the process's own thread, inside a callback, waiting would block the very code that has
    // to finish, so it only polls. An unfinished process then reports CW_PENDING.
    bool waited = p->WaitDone(own ? 0 : timeout);
    if (waited) r = p->result();
    Log(kInfo, "Wait %s and result was %s (%d)", waited ? "succeeded" : "failed/timedout", ResultText(r), int(r));
    if (result) *result = r;
    if (!waited) p->disposed = false;
    // A detached process without the disposed mark is dropped by its runner.
    if (!p->IsDetached() || waited) p->Release();
    return 1;
}
