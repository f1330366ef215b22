// The module's logger name and the error sources of its classes.
#pragma once
#include "Discovery.h"
#include "common/ComGuard.h"

namespace discovery {

inline constexpr const char* kLogName = "RADIZ.Discovery";

inline const qv::ErrorSource kManagerErrors{u"RADIZ.DiscoveryManager", &IID_IDiscoveryManager, 1, {}};
inline const qv::ErrorSource kServiceDescriptionErrors{u"RADIZ.ServiceDescription", &IID_IServiceDescription, 1, {}};
inline const qv::ErrorSource kFactoryErrors{u"RADIZ.TicketAgentFactory", &IID_ITicketAgentFactory, 1, {}};
inline const qv::ErrorSource kAgentErrors{u"RADIZ.ServiceAgent", &IID_IDiscoveryProtocolAgent, 1, {}};

}  // namespace discovery
