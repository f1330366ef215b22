// CNonIntentPrintHandlerWrapper: "RADIZ.NonIntentPrintHandler". It refuses
// job submission and control and every event call; capabilities come from
// the description its base holds, which its own Init never fetches. Its two
// job watchers run only while their context value is set, and Init clears it.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "CPThread.h"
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

    static int32_t ThreadProcJobCompleted(CPThread& thread);
    static int32_t ThreadProcJobCanceled(CPThread& thread);

private:
    ~CNonIntentPrintHandlerWrapper() override;

    CPThread jobCompleted_;
    CPThread jobCanceled_;
    std::u16string watchedEvent_;
    std::map<std::u16string, std::vector<qv::ComPtr<IUnknown>>> subscribers_;
    qv::ObjectLog log_{"RADIZ.NonIntentPrintHandler"};
};

}  // namespace plainprint
