// RADIZ.CHController: one per host process. Free-threaded: every method
// runs under the object lock; the process table has a lock of its own,
// shared with the watcher thread.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include "ICHController.h"
#include "ProcessWatch.h"
#include "com/dispatch.h"

namespace chcontrol {

class CHController final : public qv::ComObject<CHController, qv::DispatchImpl<CHController, ICHController>> {
public:
    QV_DECL_ICHController

private:
    ~CHController() override = default;
    void StartShared();
    HRESULT CacheUserName();
    std::recursive_mutex lock_;
    bool started_ = false;
    std::unique_ptr<ProcessWatch> table_;
    std::u16string userName_;
    bool haveName_ = false;
};

// Stops the event manager and the synthesizer and sets "CompanionProcess".
void StopShared();

}  // namespace chcontrol
