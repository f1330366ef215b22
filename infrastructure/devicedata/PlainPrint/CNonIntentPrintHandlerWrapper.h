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
#include "JobHandler.h"
#include "JobHandlerObject.h"
#include "PlainPrint.h"
#include "common/Logging.h"

namespace plainprint {

class CNonIntentPrintHandlerWrapper final
    : public JobHandlerObject<CNonIntentPrintHandlerWrapper, INonIntentPrintHandler>, public JobHandler {
public:
    CNonIntentPrintHandlerWrapper();
    QV_DECL_INonIntentPrintHandler
    QV_DECL_JOB_HANDLER_OBJECT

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
