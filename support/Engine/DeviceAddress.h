// How a Device is reached: its IPv4 address, its queue's name and port and
// its service object in a service registry, by the kind of its identifier.
// Queues resolve through the spooler and the port-monitor tables; service
// URIs through the device-data service clients.
#pragma once
#include <string>

#include "IDevice.h"
#include "com/com.h"

namespace engine {

HRESULT GetDeviceIPAddress(IDevice* device, BSTR* address);
HRESULT GetDevicePrinterName(IDevice* device, BSTR* name);
HRESULT GetDevicePrinterPort(IDevice* device, BSTR* port);
HRESULT GetDeviceService(IDevice* device, IUnknown** service);

// The last IPv4 address a host name resolves to; false when it does not
// resolve (true with an empty text when it resolves to none).
bool ResolveHostAddresses(const std::u16string& host, std::u16string& address);
// A queue's address by its port's monitor entry, its UNC name or the
// port's; false when none gives one.
bool ResolvePrinterAddress(const std::u16string& printer, std::u16string& address);

// The device-data service clients of one device kind: the utility's own
// facades for MorvikURI, the outside product's otherwise (the same slots).
class XdmServiceClients {
public:
    explicit XdmServiceClients(LONG kind);
    ~XdmServiceClients();
    XdmServiceClients(const XdmServiceClients&) = delete;
    XdmServiceClients& operator=(const XdmServiceClients&) = delete;
    // E_FAIL without a client; S_FALSE answers become E_FAIL.
    HRESULT GetData(IUnknown* service, BSTR xdmPath, BSTR prefixes, BSTR* document);
    HRESULT GetServiceByFriendlyName(BSTR name, IUnknown** service);
    HRESULT GetServiceByAddress(BSTR address, IUnknown** service);
    HRESULT GetService(BSTR serviceId, BSTR uri, IUnknown** service);
    HRESULT GetServiceList(IUnknown** iterator);

private:
    struct Clients;
    Clients* c_;
};

// The device data at an XDM path (the whole device-model document where
// the outside device-access server answers), and the product number in it.
HRESULT GetDeviceXdmData(IDevice* device, BSTR xdmPath, BSTR* document);
HRESULT GetDeviceProductNumber(IDevice* device, BSTR* number);

}  // namespace engine
