// The tray registers the utility as the support engine's client and starts
// one check of the workstation and the user's printers.
#pragma once

namespace tray {

// Failures are logged; the tray runs on without support.
void StartSupport();

}  // namespace tray
