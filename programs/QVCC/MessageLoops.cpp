// The program's message loops and their small protocol of thread messages:
// a page registers a window for a message number, later thread messages of
// that number are sent to it, and the end message ends the loop.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ColourCentre.h"

namespace qvcc {

class ThreadMessageRegistry {
public:
    void Register(UINT message, HWND window) {
        auto& list = map_[message];
        if (std::find(list.begin(), list.end(), window) == list.end()) list.push_back(window);
    }
    void Relay(const MSG& msg) const {
        auto it = map_.find(msg.message);
        if (it == map_.end()) return;
        const std::vector<HWND> targets = it->second;  // a handler may register more meanwhile
        for (HWND w : targets) SendMessageW(w, msg.message, msg.wParam, msg.lParam);
    }

private:
    std::unordered_map<UINT, std::vector<HWND>> map_{17};
};

bool HandleOneMessage(ThreadMessageRegistry& registry, HWND ownWindow) {
    MSG msg{};
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.hwnd) {
        if (msg.message == kRaiseWindow && ownWindow && IsWindow(ownWindow)) {
            ShowWindow(ownWindow, SW_SHOW);
            SetForegroundWindow(ownWindow);
        }
        return true;
    }
    if (msg.message == kRegisterWindow) {
        if (msg.wParam) registry.Register(static_cast<UINT>(msg.wParam), reinterpret_cast<HWND>(static_cast<uintptr_t>(msg.lParam)));
        return true;
    }
    registry.Relay(msg);
    return msg.message != kEndLoop;
}

void RunMainMessageLoop(HWND ownWindow) {
    ThreadMessageRegistry registry;
    // The page's window gone ends the loop too: an object of the page that
    // still holds the window would otherwise keep the end message from coming.
    const UINT_PTR tick = ownWindow ? SetTimer(nullptr, 0, 250, nullptr) : 0;
    while (HandleOneMessage(registry, ownWindow) && (!ownWindow || IsWindow(ownWindow))) {
    }
    if (tick) KillTimer(nullptr, tick);
}

bool PumpOneMessage() {
    ThreadMessageRegistry registry;
    return HandleOneMessage(registry, nullptr);
}

}  // namespace qvcc
