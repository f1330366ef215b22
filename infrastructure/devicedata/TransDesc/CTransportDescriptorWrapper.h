// "RADIZ.TransportDescriptorServer": ITransportDescriptorWrapper over one
// TransportDescriptor. Apartment-threaded, no locks: callers do not share it.
#pragma once
#include "TransDesc.h"
#include "TransportDescriptor.h"
#include "common/Component.h"

namespace transdesc {

class CTransportDescriptorWrapper final
    : public qv::ComObject<CTransportDescriptorWrapper, qv::DispatchImpl<CTransportDescriptorWrapper, ITransportDescriptorWrapper>> {
public:
    CTransportDescriptorWrapper();
    QV_DECL_ITransportDescriptorWrapper

private:
    ~CTransportDescriptorWrapper() override;

    TransportDescriptor td_;
    qv::ObjectLog log_{"TDS"};
};

}  // namespace transdesc
