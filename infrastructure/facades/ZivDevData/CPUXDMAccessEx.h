// "RADIZ.ASIPUXDMAccessEx": device data of one service object read and
// written through that service's ticket agent. A device that discovery
// marked as having no usable channel is refused before an agent is made.
// Apartment-threaded, no state, no lock.
#pragma once
#include "IPUXDMAccessEx.h"
#include "common/Logging.h"

namespace zivdevdata {

class CPUXDMAccessEx final
    : public qv::AggregatableComObject<CPUXDMAccessEx, qv::DispatchImpl<CPUXDMAccessEx, IPUXDMAccessEx2>> {
public:
    CPUXDMAccessEx();
    QV_DECL_IPUXDMAccessEx2

private:
    ~CPUXDMAccessEx() override;
    qv::ObjectLog log_{"RADIZ.ASIXDMAccess"};
};

}  // namespace zivdevdata
