// What the network agent asks of service discovery and of the printer-port
// helpers, in one place.
#pragma once
#include <string>
#include "IServiceDiscovery.h"
#include "com/com.h"
#include "common/CPComPtr.h"

namespace discovery {

// The device description service discovery registers a device from.
struct DeviceRecord {
    std::u16string model, address, addressType, portNumber, connectType, macAddress, manufacturer, xmlSnippet;
};

// FindServiceDescriptionEx on "RADIZ.ServiceDiscovery": registers the device; *serviceId gets the
// workflow service's id. Its result.
HRESULT FindServiceDescriptionEx(IServiceDiscovery* serviceDiscovery, const DeviceRecord& record, BSTR* serviceId);
// Records mac in the driver data of every print queue whose port leads to address.
void EnumWithPortResolver(const std::u16string& address, const std::u16string& mac);

}  // namespace discovery
