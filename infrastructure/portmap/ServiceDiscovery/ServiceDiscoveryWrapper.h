// "RADIZ.ServiceDiscovery": the COM face of ServiceDiscovery. Registered
// free-threaded, but one object serves one call at a time (it keeps the
// call's state); callers that discover several devices at once use one
// object each. By name it answers FindServiceDescriptionWithAddlInfo only:
// FindServiceDescriptionEx takes a record by value.
#pragma once
#include "IServiceDiscovery.h"
#include "ServiceDiscovery.h"
#include "com/object.h"

namespace svcfinder {

class ServiceDiscoveryWrapper final : public qv::ComObject<ServiceDiscoveryWrapper, qv::DispatchImpl<ServiceDiscoveryWrapper, IServiceDiscovery>,
                                                                ISupportErrorInfo> {
public:
    ServiceDiscoveryWrapper() = default;
    QV_DECL_IServiceDiscovery
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // The class factory's creation: E_OUTOFMEMORY when the work object
    // cannot be made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

private:
    ~ServiceDiscoveryWrapper() override = default;
    ServiceDiscovery discovery_;
};

}  // namespace svcfinder
