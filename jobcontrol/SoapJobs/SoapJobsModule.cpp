// qvliSoapJobs: the printer job-control transport over SOAP, loaded by name
// by the ticket agent's job-control factory through maker, demaker and renew.
#include <new>
#include "BaseSoap.h"
#include "common/Component.h"

namespace {
qv::ModuleLog gModuleLog{"RADIZ.SoapJobs"};
}  // namespace

QV_MODULE(.name = u"qvliSoapJobs", .classes = {})

// Null when out of memory; what the constructor throws passes on.
QV_EXPORT RmtJobControl* maker() {
    return new (std::nothrow) soapjobs::IXDMAccessSoap();
}

QV_EXPORT void demaker(RmtJobControl* object) {
    delete static_cast<soapjobs::IXDMAccessSoap*>(object);
}

QV_EXPORT bool renew(RmtJobControl* object) {
    return object && static_cast<soapjobs::IXDMAccessSoap*>(object)->Renew();
}
