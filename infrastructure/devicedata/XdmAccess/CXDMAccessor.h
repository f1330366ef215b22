// "RADIZ.XDMAccessor": a device's XDM data read through the ticket agent of
// its XDM service, and watched values polled for change by one polling
// thread, slowly while the device is idle and at the active period while
// jobs run. The trigger lock guards the triggers, their client and the
// namespace map, and is never held while a consumer or the agent is called;
// the data lock guards the agent.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "DataAccessor.h"
#include "ITicketAgent.h"
#include "XdmAccess.h"
#include "XdmPrefixes.h"
#include "XdmTimers.h"
#include "common/Component.h"
#include "common/WorkerThread.h"

namespace xdmaccess {

class CXDMAccessor final : public qv::DataAccessorObject<CXDMAccessor, qv::DispatchImpl<CXDMAccessor, IXDMAccessor>,
                                                         IXDMPollingTimers, IJobListener> {
public:
    QV_DECL_IXDMAccessor
    QV_DECL_IXDMPollingTimers
    QV_DECL_IJobListener
    HRESULT EnableTrigger(BSTR objectID, BSTR triggerName, IUnknown* pClient) override;
    HRESULT DisableTrigger(BSTR objectID, BSTR triggerName, IUnknown* pClient) override;
    HRESULT SetConfiguration(BSTR configXml) override;

protected:
    HRESULT PerformStart() override;
    HRESULT PerformStop() override;

private:
    ~CXDMAccessor() override;

    struct Trigger {
        std::u16string objectId, name, lastValue;
        uint32_t extraUses = 0;
    };
    // A changed value, delivered once no lock is held.
    struct Change {
        std::u16string name, objectId, value;
    };

    // The text of the node objectId selects in what the agent answers for
    // it: S_OK, the read's failure, or E_FAIL when no node matches.
    HRESULT ReadValue(const std::u16string& objectId, const NamespaceMap& namespaces, std::u16string& value);
    qv::ComPtr<ITAXDMAccess> FindAgent();
    void PollThread(qv::WorkerThread::Control& poller);
    void PollTriggers(qv::WorkerThread::Control& poller);
    // Waits for the next poll: false once the thread is to end.
    bool WaitForNextPoll(qv::WorkerThread::Control& poller);
    void Notify(IUnknown* client, const Change& change);
    void StopPolling();

    std::mutex dataLock_;
    qv::ComPtr<ITAXDMAccess> agent_;

    std::mutex triggerLock_;
    NamespaceMap namespaces_;
    qv::ComPtr<IUnknown> client_;
    std::vector<Trigger> triggers_;

    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
    const uint32_t secondMs_ = TimerSecondMs();  // the timers' second, read once per accessor
    std::atomic<uint32_t> idleMs_{kInfinite};
    std::atomic<uint32_t> activeMs_{0};

    std::mutex waitLock_;
    bool active_ = false;     // under waitLock_: jobs run
    uint64_t pulses_ = 0;     // under waitLock_: wake-ups for one poll
    uint64_t polledPulses_ = 0;  // under waitLock_: pulses_ when the last poll began
    qv::WorkerThread poller_;  // woken by a pulse and by the start of jobs

    std::u16string deviceAddress_;
    qv::ObjectLog log_{"RADIZ.XDMAccessor"};
};

}  // namespace xdmaccess
