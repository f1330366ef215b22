// PortMapFacade: writes one found device into the port map. Built for one
// device: the constructor takes its port id, model, additional-info snippet
// and codes and reads the rest of the device from the snippet; the
// operations find, remove, add or update the device's record and give it
// its services (the workflow service and, for a raw device, the built-in
// ones).
#pragma once
#include <optional>
#include <string>
#include "Content.h"
#include "PortMap.h"
#include "PrinterServices.h"

namespace svcfinder {

class PortMapFacade {
public:
    PortMapFacade(IPortMap* portMap, std::u16string_view portId, std::u16string_view model, std::u16string_view snippet,
                  int connectionCode, int addressCode);
    PortMapFacade(const PortMapFacade&) = delete;
    PortMapFacade& operator=(const PortMapFacade&) = delete;

    void setManufacturer(std::u16string_view text) { manufacturer_ = std::u16string(text); }
    // The snippet element's text (references resolved): S_OK, S_FALSE when
    // absent or empty, E_FAIL when the snippet does not load.
    HRESULT GetElementText(std::u16string_view name, std::u16string& text);
    void GenerateEWSAddress();

    // Adds the device with its services (the workflow service and, for a
    // raw device, the built-ins) in one write. E_FAIL, the device added
    // without services, when its service list could not be made.
    HRESULT AddDevice(std::u16string_view transport, const std::optional<std::u16string>& serviceId,
                      const std::optional<std::u16string>& serviceAddress, bool raw);
    HRESULT FindDevice(std::u16string_view portId);
    HRESULT FindDevice(std::u16string_view portId, qv::ComPtr<IContent>& record);
    HRESULT RemoveDevice(std::u16string_view portId);
    HRESULT RemoveDevicebyFriendlyName(std::u16string_view name);
    // The services into the given record only.
    HRESULT AddServices(IContent* record, std::u16string_view transport, const std::optional<std::u16string>& serviceId,
                        const std::optional<std::u16string>& serviceAddress, bool raw);
    HRESULT AddPrinterServices(IIterator* serviceList, const ServiceInfoList& services);
    HRESULT UpdateDevice(std::u16string_view portId, std::u16string_view transport,
                         const std::optional<std::u16string>& serviceId,
                         const std::optional<std::u16string>& serviceAddress, bool raw);

    const std::u16string& friendlyName() const { return friendlyName_; }
    const std::u16string& address() const { return address_; }
    const std::optional<std::u16string>& ewsHomepage() const { return ewsUri_; }

private:
    // Puts a property when the text is present and not empty (else S_FALSE).
    static HRESULT PutText(IContent* record, HRESULT (IContent::*put)(BSTR), const std::optional<std::u16string>& text);
    HRESULT NewDevice(qv::ComPtr<IContent>& out);
    // The service list with the workflow service and, for raw, the built-ins.
    HRESULT BuildServiceList(const std::optional<std::u16string>& serviceId,
                             const std::optional<std::u16string>& serviceAddress, std::u16string_view transport,
                             bool raw, bool refreshFails, qv::ComPtr<IIterator>& list);

    qv::ComPtr<IPortMap> portMap_;
    qv::ComPtr<IXMLSimpleAccessor> accessor_;
    std::u16string snippet_;
    std::u16string portId_;
    std::u16string model_;
    std::u16string manufacturer_;
    std::u16string hostName_;
    std::u16string friendlyName_;
    std::u16string address_;
    std::optional<std::u16string> addressType_;
    std::optional<std::u16string> connectionType_;
    std::optional<std::u16string> ewsUri_;
    int connectionCode_;
    int addressCode_;
};

}  // namespace svcfinder
