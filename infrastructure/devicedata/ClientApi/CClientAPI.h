// "RADIZ.ClientAPI": a printer port's ticket agent, found through the port
// map, the port's first device and its first-listed workflow service ("WSS"
// in the service id), and that agent's capabilities ticket. No state: any
// thread may call.
#pragma once
#include <string_view>
#include "ClientApi.h"
#include "common/Component.h"

namespace clientapi {

class CClientAPI final : public qv::ComObject<CClientAPI, qv::DispatchImpl<CClientAPI, IVanduClientAPI>> {
public:
    QV_DECL_IVanduClientAPI

    // The agent of the last matching service reached; CLIENTAPI_E_NOAGENT
    // when the walk succeeded without one. A failure hands out nothing.
    static HRESULT TicketAgentFromPort(std::u16string_view portId, qv::ComPtr<IUnknown>& agent);

private:
    ~CClientAPI() override = default;
};

}  // namespace clientapi
