// The result codes of the workflow description and the texts that go with them.
#pragma once
#include "com/com.h"

namespace flowspec {

inline constexpr HRESULT kAuthorizationFailed = static_cast<HRESULT>(0xC4020001);
inline constexpr HRESULT kInvalidSession = static_cast<HRESULT>(0xC4020002);
// A request that cannot be served: no description, a null parameter, a
// failure during event work.
inline constexpr HRESULT kCannotServe = static_cast<HRESULT>(0xC4020003);
// An accessor that finds the device offline, or cannot read an object.
inline constexpr HRESULT kDeviceOffline = static_cast<HRESULT>(0xC40D0007);
inline constexpr HRESULT kUnreadable = static_cast<HRESULT>(0xC40D0008);

// The failures of the settable side (all E_FAIL but the offline device).
inline constexpr char kDeviceOfflineText[] = "Device offline";
inline constexpr char kErrorParsingFeature[] = "Error parsing feature";
inline constexpr char kNoAccessor[] = "No accessor";
inline constexpr char kAccessorPropertiesNotFound[] = "Accessor properties not found";
inline constexpr char kNoOid[] = "No OID available";
inline constexpr char kKeyDefinitionWithoutName[] = "WFD Error: KeyDefinitions must have a name";
inline constexpr char kKeyDefinitionWithoutSelector[] = "WFD Error: KeyDefinitions must have a selector";
// What the operations whose evaluation is not in this build answer.
inline constexpr HRESULT kNotAvailable = E_NOTIMPL;

inline constexpr char kNullParameter[] = "NULL parameter passed in";
inline constexpr char kInvalidSessionText[] = "InvalidSessionID";
inline constexpr char kNoDescription[] = "WFDS Description file is null";

}  // namespace flowspec
