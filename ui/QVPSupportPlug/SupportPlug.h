// What the utility's support client works out before it calls anyone: the
// software event around an alert, the data-stream address of a device.
#pragma once
#include <string>
#include <string_view>

#include "IDevice.h"

namespace supportplug {

inline constexpr char16_t kEventPrefix[] =
    u"<SoftwareEvent><Properties><SubscriptionID>AurnellAlert</SubscriptionID></Properties>";

// The alert as the utility's event manager takes it: wrapped once.
std::u16string AlertEvent(std::u16string_view eventInfo);

// The stream address of the device's raw port: S_OK with *out, or E_FAIL
// for a kind that has no address or an ID that names none.
HRESULT StreamAddress(DeviceIDType type, std::u16string_view id, unsigned port, std::u16string* out);

// The printers' raw port, a machine setting beside the support engine's.
unsigned RawPort();

}  // namespace supportplug
