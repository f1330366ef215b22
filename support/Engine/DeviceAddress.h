// How the engine reaches a Device beyond what the data adapters share
// (adaptordevice: its address, its service object, the device-data
// clients): the queue's name and port behind it, and the device-model
// document and product number that the applicability checks read.
#pragma once
#include <string>

#include "DeviceServices.h"
#include "IDevice.h"
#include "com/com.h"

namespace engine {

// E_POINTER for null arguments, E_FAIL where the device's kind or ID gives none.
HRESULT GetDeviceIPAddress(IDevice* device, BSTR* address);
HRESULT GetDevicePrinterName(IDevice* device, BSTR* name);
HRESULT GetDevicePrinterPort(IDevice* device, BSTR* port);

// The device data at an XDM path through the device-data service clients
// (the outside device-access server is another product, never asked), and
// the product number in it.
HRESULT GetDeviceXdmData(IDevice* device, BSTR xdmPath, BSTR* document);
HRESULT GetDeviceProductNumber(IDevice* device, BSTR* number);

}  // namespace engine
