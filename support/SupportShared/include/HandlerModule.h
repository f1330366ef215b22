// What the action-handler modules share beyond Execute's helpers: the
// boundary that keeps every failure inside the HRESULT (handlers set no
// error information and write no log), and the registration line that
// links a module's AppID from the module key the installation names.
#pragma once
#include "common/ComGuard.h"

namespace qv::support::handler {

inline constexpr qv::Boundary kBoundary{.to = qv::FailureTo::Nowhere,
                                        .thrown = {.from = qv::CodeFrom::ThrownFailed, .report = false},
                                        .standard = {.code = E_FAIL, .report = false},
                                        .unknown = {.code = E_FAIL, .report = false},
                                        .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY, .report = false}};

}  // namespace qv::support::handler

// The module's registration script for HKCR\AppID\<key> (key: "AHDrivers.DLL").
#define QV_HANDLER_APPID_KEY_SCRIPT(key) \
    u"HKCR\n{\n    NoRemove AppID\n    {\n        ForceRemove '" key "'\n        {\n            val AppID = s '%APPID%'\n        }\n    }\n}\n"
