// The tray application's module-wide pieces: its permission check and the
// usage-data uploader of the process.
#pragma once
#include "Uploader.h"

namespace tray {

// The installation is readable and the user's own state folder writable.
bool RunPermissionsCheck();

// The process's uploader, made and started on first use; throws when its
// scheduler cannot start.
CTTMZunder& ProcessUploader();
// Stops and drops it (before the process ends or starts its successor,
// which shares its per-user events).
void ReleaseProcessUploader();

}  // namespace tray
