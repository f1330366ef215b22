// The system's schema host: the start of every namespace the workflow
// descriptions, their dictionaries and the job handlers' tickets use, the
// device model's (common/DeviceNamespaces.h).
#pragma once
#include "common/DeviceNamespaces.h"

namespace WFDescription {
inline constexpr const char16_t* kSchemaHost = qv::devicens::kHost;
}  // namespace WFDescription
