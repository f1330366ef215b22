#include "CWFDescriptionFactoryWrapper.h"

#include "common/Component.h"

namespace flowfactory {
namespace {
const qv::ErrorSource kErrors{u"RADIZ.WFDescriptionFactory", &IID_IWFDescriptionFactory, 1, {}};
const qv::TraceTable kTrace{5, "%s::%s - Entering", "%s::%s - Exiting"};
}  // namespace

HRESULT CWFDescriptionFactoryWrapper::GetDescription(BSTR serviceAddress, IUnknown** pDescription) {
    return qv::Guard(kErrors, qv::Trace(kTrace, "CWFDescriptionFactoryWrapper", "GetDescription"),
                     [&] { return pool_.GetDescription(qv::View(serviceAddress), pDescription); });
}

}  // namespace flowfactory
