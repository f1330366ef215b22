// CNonIntentPrintHandlerWrapper: "RADIZ.NonIntentPrintHandler". It refuses
// job submission and control and every event call; capabilities come from
// the description its base holds, which its own Init never fetches. Its two
// job watchers run only while their context value is set, and Init clears
// it; nothing fills the watched-event name or the subscribers either.
#pragma once
#include <mutex>
#include <string>
#include "CPThread.h"
#include "JobWatchers.h"
#include "ITicketAgent.h"
#include "JobHandler.h"
#include "PlainPrint.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace plainprint {

class CNonIntentPrintHandlerWrapper final
    : public qv::ComObject<CNonIntentPrintHandlerWrapper,
                           qv::DispatchImpl<CNonIntentPrintHandlerWrapper, INonIntentPrintHandler>, ILoadableModule,
                           IJobHandler, IPUComBaseEvent, IPUComBaseClient>,
      public JobHandler {
public:
    CNonIntentPrintHandlerWrapper();
    QV_DECL_INonIntentPrintHandler
    QV_DECL_ILoadableModule
    QV_DECL_IJobHandler
    QV_DECL_IPUComBaseEvent
    QV_DECL_IPUComBaseClient

    int32_t ThreadProcJobCompleted(CPThread& thread);
    int32_t ThreadProcJobCanceled(CPThread& thread);
    // Delivers the job event document to the event's subscribers: S_OK, or
    // E_FAIL when one of them takes no deliveries.
    HRESULT NotifyEvent(const WatchedJobEvent& event);

private:
    ~CNonIntentPrintHandlerWrapper() override;
    std::u16string WatchedEvent() const;

    mutable std::mutex watchedLock_;
    std::u16string watchedEvent_;
    JobEventSubscribers subscribers_;
    // After what their threads read, so that they end first.
    CPThread jobCompleted_;
    CPThread jobCanceled_;
    qv::ObjectLog log_{"RADIZ.NonIntentPrintHandler"};
};

}  // namespace plainprint
