// "RADIZ.DeviceIDAccessor": answers a request for one field of the IEEE 1284
// device ID of the printer on the port that DeviceAddress names, reading
// the ID anew for every request. Apartment-threaded, no locks: each request
// opens its own device handle.
#pragma once
#include <string>
#include "DataAccessor.h"
#include "DevId.h"
#include "common/Component.h"

namespace devid {

class CDeviceIDAccessorWrapper final
    : public qv::DataAccessorObject<CDeviceIDAccessorWrapper, qv::DispatchImpl<CDeviceIDAccessorWrapper, IDeviceIDAccessor>> {
public:
    HRESULT Init(BSTR initString) override;
    HRESULT GetData(BSTR objectID, BSTR* data) override;
    HRESULT SetData(BSTR, BSTR) override { return QV_E_NOTSUPPORTED; }
    HRESULT EnableTrigger(BSTR, BSTR, IUnknown*) override { return QV_E_NOTSUPPORTED; }
    HRESULT DisableTrigger(BSTR, BSTR, IUnknown*) override { return QV_E_NOTSUPPORTED; }

private:
    ~CDeviceIDAccessorWrapper() override = default;

    std::u16string port_;  // a port name the accessor serves, else empty
    int lastError_ = 0;    // of the last failed read, 0 after a good one
    qv::ObjectLog log_{"RADIZ.DeviceIDAccessor"};
};

}  // namespace devid
