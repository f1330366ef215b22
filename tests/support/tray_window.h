// A stand-in tray for tests of what other processes send it: a child that
// owns "QVPU:ttmicon", writes each WM_COPYDATA to args[0] + ".<n>" (wParam,
// dwData and cbData on the first line, then the bytes) and answers args[1];
// args[0] + ".ready" once the window exists. Include it in one file of a
// test and start the child "tray_window".
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qvtest.h"
#include "ui/ui.h"

namespace qv::test::tray_window {

inline std::string gOut;
inline LRESULT gReply = 1;
inline int gCount = 0;

inline LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_COPYDATA) return DefWindowProcW(h, m, w, l);
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
    std::string record = std::to_string(w) + " " + std::to_string(cds->dwData) + " " + std::to_string(cds->cbData) + "\n";
    record.append(static_cast<const char*>(cds->lpData), cds->cbData);
    const std::string name = gOut + "." + std::to_string(gCount++);
    qv::test::WriteFile(name + ".tmp", record);
    rename((name + ".tmp").c_str(), name.c_str());
    return gReply;
}

QV_CHILD(tray_window) {
    gOut = args[0];
    gReply = std::stol(args[1]);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = u"QVPU:ttmicon";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, u"QVPU:ttmicon", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)) return 10;
    qv::test::WriteFile(gOut + ".ready", "");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

// The test's part: the child recording to out and answering reply, its
// window made.
inline qv::test::Child Start(const std::string& out, const char* reply) {
    qv::test::Child c = qv::test::StartChild("tray_window", {out, reply});
    EXPECT_TRUE(qv::test::WaitUntil([&] { return access((out + ".ready").c_str(), F_OK) == 0; }, 15000));
    return c;
}

}  // namespace qv::test::tray_window
