// The chart tool: chart runs on the colour-workflow engine, loaded by name so
// that a ticket object without the engine still serves its other requests,
// and the events of a run turned into keys of its container.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>

#include "ICCParameters.h"
#include "com/owners.h"
#include "qvcolorflow.h"

namespace ticketcomm {

// The engine's three exports; all null when the library cannot be loaded.
struct ChartEngine {
    decltype(&qvcolorflow_create_process) create = nullptr;
    decltype(&qvcolorflow_dispose_process) dispose = nullptr;
    decltype(&qvcolorflow_set_debugging) debugging = nullptr;
    explicit operator bool() const { return create && dispose && debugging; }

    // The library at path, kept loaded for the life of the process.
    static ChartEngine Load(const std::string& path);
    // "qvcolorflow.so" beside this module, loaded once.
    static const ChartEngine& Installed();
};

// The handler object of one run: the container its keys go to, and the
// run's end, which the launch waits on.
class ChartEvents {
public:
    explicit ChartEvents(IICCParametersContainer* params) : params_(params) {}
    // One event record: S_OK, E_NOTIMPL for a record it does not know,
    // E_ABORT while "cancelled" is "true".
    HRESULT Handle(const cw_header* event);
    // The engine's callback on a ChartEvents; E_ABORT after any exception.
    static cw_result Callback(void* context, void* process, uint32_t cookie, const cw_header* event);

    // Waits until the run's result has come or timeout has passed: true once
    // it has come.
    template <class Duration> bool WaitEnd(Duration timeout) {
        std::unique_lock<std::mutex> g(lock_);
        return ended_.wait_for(g, timeout, [&] { return end_; });
    }

private:
    void Ended();
    qv::ComPtr<IICCParametersContainer> params_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool end_ = false;
};

// The chart run on the caller's thread with engine; canceled, when given,
// is set when the run ended through a cancel.
HRESULT LaunchChart(IUnknown* params, const ChartEngine& engine, bool* canceled = nullptr);

// printf into a string of whatever length the text needs.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ticketcomm
