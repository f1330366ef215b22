// CForwardingPrintHandlerWrapper: "RADIZ.ForwardingPrintHandler". Init finds
// the job-control service of the device its service address names in the
// port map and makes a ticket agent for it; job control and the event
// queries go to that agent, and each subscription gets an agent of its own,
// kept until it is ended. Apartment-threaded: all calls come from one
// apartment, so nothing here takes a lock.
#pragma once
#include <map>
#include <string>
#include "FwdPrint.h"
#include "JobHandler.h"
#include "JobHandlerObject.h"
#include "common/Logging.h"

namespace fwdprint {

class CForwardingPrintHandlerWrapper final
    : public JobHandlerObject<CForwardingPrintHandlerWrapper, IForwardingPrintHandler>, public JobHandler {
public:
    CForwardingPrintHandlerWrapper() = default;
    QV_DECL_IForwardingPrintHandler
    QV_DECL_JOB_HANDLER_OBJECT

private:
    ~CForwardingPrintHandlerWrapper() override;
    // Stores the first "IJobControl" service of the device at address; throws when none.
    void FindJobControlService(const std::u16string& address);
    // A new ticket agent for the stored service; throws when none can be made.
    qv::ComPtr<ITicketAgent> MakeAgent() const;
    qv::ComPtr<IJobControl> JobControl() const;

    std::u16string portId_, serviceId_, serviceAddress_;
    qv::ComPtr<IPUComBaseEvent> events_;
    std::map<std::u16string, qv::ComPtr<IUnknown>> subscriptions_;
    qv::ObjectLog log_{"RADIZ.ForwardingPrintHandler"};
};

}  // namespace fwdprint
