// ServiceDiscovery: makes one found device known to the system. It asks the
// workflow-description matcher which workflow service serves the device,
// finds the device's MAC address when the caller gave none, and writes the
// device with its services into the port map through a PortMapFacade.
//
// The object keeps the state of the call in progress in its members and
// takes no lock: one object serves one call at a time.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include "IWFDMatch.h"
#include "PortMap.h"
#include "PortMapFacade.h"
#include "IServiceDiscovery.h"

namespace svcfinder {

inline constexpr char16_t kUnsupportedMarker[] = u"|UNSUPPORTED_COM|";

typedef std::optional<std::u16string> OptText;

class ServiceDiscovery {
public:
    // Throws CPException when the port map or the matcher cannot be created.
    ServiceDiscovery();
    ~ServiceDiscovery();
    ServiceDiscovery(const ServiceDiscovery&) = delete;
    ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;

    HRESULT FindServiceDescriptionWithAddlInfo(const OptText& addr, const OptText& connText, const OptText& portNum,
                                               const OptText& snippet, OptText& serviceId, OptText& serviceAddr);
    HRESULT FindServiceDescriptionEx(const tagSDDEVINFO& devInfo, OptText& serviceId);

    // The text that made the last S_FALSE of offline discovery.
    const std::string& notDiscoverableText() const { return notDiscoverable_; }

    // Exposed for tests of the rules they implement.
    void SetConnectionType(const OptText& text);
    void SetAddressType(const OptText& text);
    int connectionCode() const { return connectionCode_; }
    int addressCode() const { return addressCode_; }
    static std::u16string GenerateManuf(const OptText& text);
    static std::u16string ExtractFriendlyName(const OptText& snippet);

private:
    HRESULT FindServiceDescription(const OptText& address, const OptText& connText, const OptText& snippet,
                                   OptText& serviceId, OptText& serviceAddr);
    HRESULT RegisterDevice(const OptText& model, const OptText& address, const OptText& connText, OptText& serviceId,
                           OptText& serviceAddr);
    HRESULT GetRawDeviceInfo(const OptText& serviceId, const OptText& serviceAddr);
    HRESULT RegisterPortInfo(const OptText& snippet, const OptText& serviceId, const OptText& serviceAddr);
    HRESULT RunOfflineDiscovery(const OptText& address, const OptText& connText, OptText& manufacturer, OptText& mac);
    std::u16string GeneratePortID(bool forceModelAndAddress) const;
    bool isPrinterFromPrintersFolder(const OptText& snippet) const;
    void AppendMarker();

    qv::ComPtr<IXMLSimpleAccessor> accessor_;
    qv::ComPtr<IPortMap> portMap_;
    qv::ComPtr<IWFDMatch> matcher_;
    std::unique_ptr<PortMapFacade> facade_;
    OptText model_;
    OptText address_;
    OptText mac_;
    OptText manufacturer_;
    bool raw_ = false;
    int connectionCode_ = kConnUnset;
    int addressCode_ = kAddrOther;
    std::u16string friendlyName_;
    std::string notDiscoverable_;
};

}  // namespace svcfinder
