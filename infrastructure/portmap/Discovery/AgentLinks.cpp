/*
 * Translates the agent's UTF-16 texts into the argument forms that service discovery and the port
 * helper take, and keeps no state of its own.
 */
#include "AgentLinks.h"
#include "IServiceDiscovery.h"
#include "PrinterPorts.h"
#include "com/owners.h"
#include "common/PlatformServices.h"

namespace discovery {

HRESULT FindServiceDescriptionEx(IServiceDiscovery* sd, const DeviceRecord& record, BSTR* serviceId) {
    // The record's texts are ours; service discovery copies what it keeps.
    qv::Bstr model(record.model), address(record.address), addressType(record.addressType),
        portNumber(record.portNumber), connectType(record.connectType), mac(record.macAddress),
        manufacturer(record.manufacturer), snippet(record.xmlSnippet);
    // The eight texts are matched by position and share one type, so a swapped pair would compile
    // unnoticed. Keep them in the member order of tagSDDEVINFO.
    tagSDDEVINFO info{model, address, addressType, portNumber, connectType, mac, manufacturer, snippet};
    return sd->FindServiceDescriptionEx(info, serviceId);
}

void EnumWithPortResolver(const std::u16string& address, const std::u16string& mac) {
    MacRegMgr::EnumWithPortResolver(address.c_str(), mac.c_str());
}

}  // namespace discovery
