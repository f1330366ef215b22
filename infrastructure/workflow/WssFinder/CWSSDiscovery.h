// CWSSDiscovery: "RADIZ.WSSDiscovery", the destinations of the registered
// devices and their merged search capabilities, read at each Start.
// Apartment-threaded: no locks of its own.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "DeviceInfo.h"
#include "TicketInterfaces.h"
#include "WSSDiscovery.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace wssfinder {

class CWSSDiscovery final
    : public qv::ComObject<CWSSDiscovery, qv::DispatchImpl<CWSSDiscovery, IWSSDiscovery>, ILoadableModule> {
public:
    QV_DECL_IWSSDiscovery
    QV_DECL_ILoadableModule

    // Adds the device's destination and merges its search elements; E_FAIL
    // for a null argument or a device that cannot be read, S_FALSE for a
    // description without a service.
    virtual HRESULT AddServices(BSTR name, BSTR connectionType, BSTR address);

private:
    // The destinations go while the log is still open for their lines.
    ~CWSSDiscovery() override { destinations_.clear(); }
    HRESULT AddDevice(std::u16string_view name, std::u16string_view connectionType, std::u16string_view address);
    void Merge(IXMLSimpleAccessor* scratch, const std::u16string& elements);

    enum State : int32_t { kCreated = 1, kInitialised, kStarted, kStopped };
    State state_ = kCreated;
    std::u16string initString_;
    std::u16string delimiter_ = u"/";
    qv::ComPtr<IXMLSimpleAccessor> mergedCapabilities_;
    std::vector<std::unique_ptr<DeviceInfo>> destinations_;
    qv::ObjectLog log_{"RADIZ.WSSDiscovery"};
};

}  // namespace wssfinder
