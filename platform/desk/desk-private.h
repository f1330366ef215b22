// Shared inside qvdesk: the session bus probes and the back ends' makers.
#pragma once
#include <memory>
#include <string>
#include "tray.h"

namespace qv::desk::detail {

// True when the session bus answers and `name` has an owner on it; waits at
// most timeoutMs for the bus.
bool SessionBusHasName(const char* name, int timeoutMs);

// The StatusNotifierItem icon; its Add fails without a session bus.
std::unique_ptr<TrayIcon> MakeIndicatorTray(const std::string& id, TrayEvents events);
std::unique_ptr<TrayIcon> MakeRecordingTray(const std::string& id, TrayEvents events);

}  // namespace qv::desk::detail
