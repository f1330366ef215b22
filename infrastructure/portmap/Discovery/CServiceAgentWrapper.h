// "RADIZ.ServiceAgent": the network discovery agent of the discovery
// manager. It keeps no state between calls (see ServiceAgent.h), so calls
// from several threads do not meet.
#pragma once
#include "Discovery.h"
#include "ServiceAgent.h"

namespace discovery {

class CServiceAgentWrapper final
    : public qv::ComObject<CServiceAgentWrapper, qv::DispatchImpl<CServiceAgentWrapper, IDiscoveryProtocolAgent>> {
public:
    CServiceAgentWrapper() = default;
    // GetServices: the network search (the selection and the parent service
    // are not used). GetSearchCapabilities and Rediscover: E_NOTIMPL with a
    // null text. MacDiscovery: the hardware-address pass.
    QV_DECL_IDiscoveryProtocolAgent

private:
    ~CServiceAgentWrapper() override = default;
    ServiceAgent agent_;
};

}  // namespace discovery
