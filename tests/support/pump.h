// Serves the calling thread's messages until done() answers true or ms
// milliseconds have passed; false on the time-out. Declared apart from
// ui/ui.h (pump.cpp, the library qvtestpump), for tests whose headers name
// HWND their own way.
#pragma once
#include <functional>

bool PumpMessagesUntil(const std::function<bool()>& done, int ms);
