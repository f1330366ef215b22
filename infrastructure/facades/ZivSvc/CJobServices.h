// "RADIZ.ZIVJobServices": jobs and capabilities of one service object, handed
// to that service's ticket agent, and the active jobs of its print queue as
// the JobList document. Apartment-threaded, no state, no lock.
#pragma once
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CJobServices final
    : public qv::AggregatableComObject<CJobServices, qv::DispatchImpl<CJobServices, IJobServices>> {
public:
    CJobServices();
    QV_DECL_IJobServices

private:
    ~CJobServices() override;
    qv::ObjectLog log_{"RADIZ.ZIV:CJobServices"};
};

}  // namespace zivsvc
