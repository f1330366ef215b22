// "RADIZ.TicketAgent": one device service's sessions, jobs, device data and
// event subscriptions, carried through the bridge to the service's
// transport. Apartment-threaded: every call comes on the creating thread;
// the lock is for the idle end of a read's session, which comes on the
// timers' thread.
#pragma once
#include <chrono>
#include <mutex>
#include "Discovery.h"
#include "ITicketAgent.h"
#include "OrbStuff.h"
#include "common/Component.h"

namespace agent {

class CTicketAgent final
    : public qv::ComObject<CTicketAgent, qv::DispatchImpl<CTicketAgent, ITicketAgent>, ITAInitByParent, IPUComBaseEvent,
                           ISessionControl, IJobControl, ITAXDMAccess, ITAEventAccess> {
public:
    QV_DECL_ITicketAgent
    QV_DECL_ITAInitByParent
    QV_DECL_IPUComBaseEvent
    QV_DECL_ISessionControl
    QV_DECL_IJobControl
    QV_DECL_ITAXDMAccess
    QV_DECL_ITAEventAccess

private:
    ~CTicketAgent() override;
    // Guarded and serialised with the idle end.
    template <class F> HRESULT Serial(F&& f);
    void EndReadSession();
    // The read's session stays open until reads stop for the idle time.
    void KeepReadSession();
    // The description's address; its failure is returned, after the line.
    HRESULT Address(qv::Bstr& address, const char* failureLine);
    HRESULT StoreSubmitResponse(const std::u16string& response);

    qv::ComPtr<ITransportDescriptorWrapper> descriptor_;
    qv::ComPtr<IServiceDescription> description_;
    OrbStuff orb_;
    std::recursive_mutex lock_;
    bool readSession_ = false;  // a read's session is open
    uint64_t idleTimer_ = 0;
    std::chrono::steady_clock::time_point lastRead_;
    qv::ObjectLog log_{"CTicketAgent"};
};

}  // namespace agent
