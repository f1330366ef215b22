// What the device data adapters know of a device beyond its four fields:
// its network address and its service object in a device-data registry
// (the utility's facades for a device named by its service URI, the outside
// product's for the other kinds), and the device-model reads through them.
#pragma once
#include <string>

#include "IDevice.h"
#include "com/object.h"

namespace qv::support::adaptor {

// The device's IPv4 address: an IPAddress device's ID as it is, a host name
// resolved (its last address), a service-URI device's service address when
// the service's address type is "IP" or "network". E_FAIL when there is none.
HRESULT DeviceIPAddress(IDevice* device, std::u16string& address);

// The device-data clients of one device kind: the utility's for MorvikURI,
// the outside product's for the others. A family that is not registered
// answers every call E_FAIL; S_FALSE answers count as E_FAIL.
class XdmServiceClients {
public:
    explicit XdmServiceClients(DeviceIDType kind);
    HRESULT GetData(IUnknown* service, const std::u16string& path, const std::u16string& prefixes, std::u16string& doc);
    HRESULT GetServiceByFriendlyName(const std::u16string& name, ComPtr<IUnknown>& service);
    HRESULT GetServiceByAddress(const std::u16string& address, ComPtr<IUnknown>& service);
    HRESULT GetService(const std::u16string& id, const std::u16string& uri, ComPtr<IUnknown>& service);
    HRESULT GetServiceList(ComPtr<IUnknown>& iterator);

private:
    ComPtr<IUnknown> xdm_, list_;
};

// The device's service object, found by its kind (friendly name, address,
// resolved host name or service URI); E_FAIL for an unknown kind.
HRESULT DeviceService(IDevice* device, ComPtr<IUnknown>& service);

// The Prefixes document of device-model reads: xdm, dd, bsi, pwg, tt on the
// printers' schema host.
const std::u16string& DevicePrefixes();

}  // namespace qv::support::adaptor
