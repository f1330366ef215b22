// "RADIZ.Aggregator": IPUXDMAccessEx2 over one Aggregator. Registered without
// a threading model; since apartments are not enforced here, one lock
// serialises the calls that would share the object's request state.
#pragma once
#include <mutex>
#include "Aggregator.h"
#include "DataAggregator.h"
#include "common/Component.h"

namespace aggregator {

class CPUXDMAccessEx final : public qv::ComObject<CPUXDMAccessEx, qv::DispatchImpl<CPUXDMAccessEx, IPUXDMAccessEx2>> {
public:
    CPUXDMAccessEx();
    QV_DECL_IPUXDMAccessEx2

private:
    ~CPUXDMAccessEx() override = default;
    qv::ObjectLog log_{"RADIZ.Aggregator"};
    std::mutex lock_;
    Aggregator aggregator_;
};

}  // namespace aggregator
