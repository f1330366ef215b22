// The entry and exit lines every method of the device-data modules writes:
// "%s - Entering" when made, "%s - Exiting (res: %#x)" from Exit.
#pragma once
#include "base/hresult.h"
#include "common/Logging.h"

namespace qv {

class MethodTrace {
public:
    explicit MethodTrace(const char* name) : name_(name) { QV_LOG(5, "%s - Entering", name_); }
    HRESULT Exit(HRESULT res) const {
        QV_LOG(5, "%s - Exiting (res: %#x)", name_, static_cast<unsigned>(res));
        return res;
    }
    const char* name() const { return name_; }

private:
    const char* name_;
};

}  // namespace qv
