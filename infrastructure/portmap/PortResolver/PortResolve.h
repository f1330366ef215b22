// "RADIZ.PortResolver.1": the COM face of the port resolver. Apartment
// threaded; the plain resolver underneath keeps a lock of its own.
#pragma once
#include "IPortResolve.h"
#include "PortResolver.h"
#include "com/object.h"
#include "common/Logging.h"

namespace portlookup {

class PortResolve final : public qv::ComObject<PortResolve, IPortResolve> {
public:
    PortResolve();
    // Not scriptable: the interface's texts are not automation types, so
    // its IDispatch answers as an object without names ([nodispatch]).
    QV_DECL_IPortResolve

private:
    ~PortResolve() override;
    PortResolver resolver_;
    qv::ObjectLog log_{"Drelm.PortResolver"};
};

}  // namespace portlookup
