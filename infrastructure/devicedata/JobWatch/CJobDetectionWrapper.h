// "RADIZ.JobDetection": IJobLoadable and IJobDetection over the plain
// JobDetector. Apartment-threaded; the detector guards its own state, so
// calls from its listeners on the detection threads are safe too.
#pragma once
#include "JobDetector.h"
#include "JobWatch.h"
#include "common/Component.h"

namespace jobwatch {

class CJobDetectionWrapper final
    : public qv::ComObject<CJobDetectionWrapper, qv::DispatchImpl<CJobDetectionWrapper, IJobLoadable>, IJobDetection> {
public:
    QV_DECL_IJobLoadable
    QV_DECL_IJobDetection

private:
    ~CJobDetectionWrapper() override = default;
    JobDetector detector_;
};

}  // namespace jobwatch
