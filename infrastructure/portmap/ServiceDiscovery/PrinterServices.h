// A device's services as a ServiceInfoList document: the built-in list of
// the three services every device is given (device data on 8090, paper
// management on 8085, paper calibration on 8086) and the parsing of such a
// document into ServiceInfo objects, from which the port-map facade makes
// the device's service records. The services are not fetched from the
// device.
#pragma once
#include <list>
#include <memory>
#include <string>
#include <vector>
#include "TicketInterfaces.h"
#include "com/object.h"
#include "com/owners.h"

namespace svcfinder {

// Connection-type codes and address-type codes shared with the facade and
// service discovery.
enum ConnectionCode : int { kConnUnset = 0, kConnNetwork = 1, kConnUsb = 2, kConnDot4 = 3 };
enum AddressCode : int { kAddrOther = 0, kAddrIp = 1, kAddrIpv6 = 2 };

// The host part of a URL for an address: an IPv6 address between brackets.
std::u16string UrlHost(std::u16string_view address, int addressCode);

// One parsed service.
struct ServiceInfo {
    std::u16string type;
    std::u16string locationUri;
    std::u16string serviceUrn;
    std::u16string transport = u"network";
    std::u16string interfaceText;  // "IXA", "IJobControl", both, or empty
    bool raw = false;              // the type is exactly "xdm.access"
};

typedef std::list<std::unique_ptr<ServiceInfo>> ServiceInfoList;

// The built-in ServiceInfoList of one device. Every value is escaped, so an
// address or model cannot add markup.
class BuiltInServiceList {
public:
    BuiltInServiceList(std::u16string_view address, int connectionCode, int addressCode, std::u16string_view model);
    void AppendService(std::u16string_view address, std::u16string_view model, std::u16string_view port,
                       std::u16string_view name, std::u16string_view type, std::u16string_view serviceId,
                       int connectionCode, int addressCode);
    std::u16string ToXML() const;

private:
    std::vector<std::u16string> elements_;
};

class PrinterServices {
public:
    PrinterServices(std::u16string_view address, int connectionCode, int addressCode, std::u16string_view model);
    ~PrinterServices() = default;
    PrinterServices(const PrinterServices&) = delete;
    PrinterServices& operator=(const PrinterServices&) = delete;

    // S_OK, or E_FAIL when the XML accessor cannot be created.
    HRESULT init();
    // Builds and parses the device's list; on success the objects move, in
    // order, to the end of out.
    HRESULT RefreshServiceList(ServiceInfoList& out);
    HRESULT GetServicesFromPrinter();
    // The ServiceInfo elements' XML, each ended by the separator the
    // accessor joins them with; the last element's result, or E_FAIL.
    HRESULT AddServicesToServiceList(std::u16string_view elements);
    // One ServiceInfo element's XML: S_OK or E_FAIL.
    HRESULT AddServiceFromXML(std::u16string_view element);
    // The text of a child of the element (references resolved): S_OK,
    // S_FALSE when absent or empty, E_FAIL when the element does not load.
    HRESULT GetElementText(std::u16string_view element, std::u16string_view name, std::u16string& value);

private:
    ServiceInfoList services_;
    std::u16string address_;
    std::u16string model_;
    int connectionCode_;
    int addressCode_;
    qv::ComPtr<IXMLSimpleAccessor> accessor_;
};

}  // namespace svcfinder
