// The secured archive's trace lines: "CSecuredArchive::<step> Enter" and
// "... Exit" at level 5 around each operation and step.
#pragma once
#include "common/ComGuard.h"

namespace archives {

class StepTrace {
public:
    explicit StepTrace(const char* step) : step_(step) { QV_LOG(5, "CSecuredArchive::%s Enter", step_); }
    ~StepTrace() { QV_LOG(5, "CSecuredArchive::%s Exit", step_); }
    StepTrace(const StepTrace&) = delete;
    StepTrace& operator=(const StepTrace&) = delete;

private:
    const char* step_;
};

}  // namespace archives
