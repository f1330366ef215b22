// Serves the calling thread's windows and its GLib main loop until done()
// answers true or ms milliseconds have passed; false on the time-out.
#pragma once
#include <glib.h>

#include <functional>

#include "ui/ui.h"

namespace qv::test {

inline bool PumpWindowsUntil(const std::function<bool()>& done, unsigned ms) {
    for (unsigned waited = 0;; waited += 5) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        if (waited >= ms) return false;
        g_usleep(5000);
    }
}

}  // namespace qv::test
