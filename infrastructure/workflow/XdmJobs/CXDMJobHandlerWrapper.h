// CXDMJobHandlerWrapper: "RADIZ.XDMJobHandler". Started, it listens to the
// job detection of its service's description; each job event it is told of
// goes, completed with the subscription's own properties, to the consumer
// of every subscription whose event name it matches.
//
// Job detection calls from its own threads while the service subscribes
// from another: the subscriptions and the sequence take the object's lock,
// and no lock is held while a consumer is called.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include "ITicketAgent.h"
#include "JobHandler.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "XdmJobs.h"
#include "XdmEvents.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace xdmjobs {

class CXDMJobHandlerWrapper final
    : public qv::ComObject<CXDMJobHandlerWrapper, qv::DispatchImpl<CXDMJobHandlerWrapper, IXDMJobEventHandler>,
                           IPUComBaseEvent, IJobHandler, IJobListener, ILoadableModule>,
      public JobHandler {
public:
    CXDMJobHandlerWrapper();
    QV_DECL_IXDMJobEventHandler
    QV_DECL_IPUComBaseEvent
    QV_DECL_IJobHandler
    QV_DECL_IJobListener
    QV_DECL_ILoadableModule

    struct Subscription {
        std::u16string EventName, ClientCookie, ConsumerInterface, SubscriptionID;
    };

private:
    enum : int32_t { kInitialised = 0, kStarted = 1, kStopped = 2, kCreated = 3 };
    ~CXDMJobHandlerWrapper() override;
    HRESULT FinalConstruct() override;
    void FinalRelease() override;
    // The received event completed for one subscription; takes a sequence number.
    std::u16string BuildEventInfo(const Subscription& subscription, std::u16string_view eventInfo,
                                  std::u16string_view name);
    HRESULT Deliver(const Subscription& subscription, const std::u16string& eventText);

    std::mutex lock_;
    std::map<std::u16string, Subscription> subscriptions_;
    int32_t sequence_ = 0;
    int32_t state_ = kCreated;
};

}  // namespace xdmjobs
