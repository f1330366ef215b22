// The message pump of pump.h, apart from headers that name HWND their own
// way.
#include "pump.h"

#include <chrono>
#include <thread>
#include "ui/ui.h"

bool PumpMessagesUntil(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
