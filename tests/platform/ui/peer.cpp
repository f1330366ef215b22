// qvuitestpeer: a window in a process of its own for the window-message
// tests and benches. qvuitestpeer <class> [block]
//  - WM_COPYDATA: sends the bytes reversed, dwData + 1, back to the window
//    in wParam (while the sender waits), then answers dwData * 2;
//  - WM_USER+1: sleeps lParam ms without looking at its queue;
//  - WM_USER+256 / +257: posts WM_USER+258 (wParam the message, lParam as
//    given) to the window in wParam;
//  - WM_ENDSESSION: writes $QV_ROOT/ended-<class>;
//  - "block": enters its window into the test's shared block of 16 slots.
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "base/strconv.h"
#include "sync/sync.h"
#include "ui/ui.h"
#include "shared_block.h"

namespace {
std::string gClass;

LRESULT Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
        std::vector<uint8_t> back(static_cast<uint8_t*>(cds->lpData), static_cast<uint8_t*>(cds->lpData) + cds->cbData);
        std::reverse(back.begin(), back.end());
        if (wParam && cds->dwData < 1000) {
            COPYDATASTRUCT reply{cds->dwData + 1, static_cast<DWORD>(back.size()), back.data()};
            SendMessageW(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(&reply));
        }
        return static_cast<LRESULT>(cds->dwData * 2);
    }
    case WM_USER + 1:
        usleep(static_cast<useconds_t>(lParam) * 1000);
        return 1;
    case WM_USER + 256:
    case WM_USER + 257:
        PostMessageW(reinterpret_cast<HWND>(wParam), WM_USER + 258, msg, lParam);
        return 0;
    case WM_ENDSESSION: {
        std::string path = std::string(getenv("QV_ROOT")) + "/ended-" + gClass;
        if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
        return 0;
    }
    case WM_CLOSE:
        PostQuitMessage(3);
        return 0;
    default:
        return DefWindowProcW(h, msg, wParam, lParam);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gClass = argv[1];
    std::u16string cls = qv::ToUtf16(gClass);
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = cls.c_str();
    if (!RegisterClassW(&wc)) return 3;
    HWND h = CreateWindowExW(0, cls.c_str(), u"peer", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!h) return 4;
    qv::test::ui::Block block;
    if (argc > 2 && std::string(argv[2]) == "block" && !qv::test::ui::EnterBlock(block, h)) return 5;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return static_cast<int>(m.wParam);
}
