// What the window tests share: the time since a moment, and a send to a
// window whose thread has stopped looking at its queue.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include "ui/ui.h"

namespace uitest {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A send that gives up on a hung window fails with a time-out at once,
// within ms, however long it would wait.
inline void ExpectSendGivesUpOnHung(HWND h, UINT msg, double ms) {
    auto t0 = Clock::now();
    DWORD_PTR r = 0;
    EXPECT_EQ(0, SendMessageTimeoutW(h, msg, 0, 0, SMTO_ABORTIFHUNG, 5000, &r));
    EXPECT_EQ(ERROR_TIMEOUT, static_cast<long>(GetLastError()));
    EXPECT_LT(MsSince(t0), ms);
}

}  // namespace uitest
