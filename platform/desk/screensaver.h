// Whether the desktop's screen saver is running, asked of the session bus
// (org.freedesktop.ScreenSaver.GetActive). No bus, no screen-saver service
// or no answer within timeoutMs all mean: not running.
#pragma once

namespace qv::desk {

bool ScreenSaverActive(int timeoutMs = 250);

}  // namespace qv::desk
