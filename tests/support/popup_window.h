// The tests' own windows: a class registered with the test's procedure, a
// hidden pop-up of it, and the thread's queue served as it stands.
#pragma once
#include <string>
#include "ui/ui.h"

namespace qv::test {

inline bool RegisterWindowClass(const char16_t* cls, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    return RegisterClassW(&wc) != 0;
}

inline HWND PopupWindow(const char16_t* cls, WNDPROC proc) {
    RegisterWindowClass(cls, proc);
    return CreateWindowExW(0, cls, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// The text a WM_COPYDATA message carries.
inline std::u16string CopiedText(LPARAM lp) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    return std::u16string(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2);
}

inline void PumpPending() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

}  // namespace qv::test
