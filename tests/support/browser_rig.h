// What tests of browser windows on the rig's display share: COM on the
// test's thread, a skip without GTK frames, and a pump that runs the
// thread's messages (as a message loop would, so hooks see them) with
// GLib's sources.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/com.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "webview.h"

namespace browser::test {

// COM for the test's thread; a test lets its own objects go in its TearDown
// before this one's.
class ComRigTest : public qv::test::WebViewTest {
protected:
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        com_ = true;
        if (!qv::ui::FramesHaveDisplay()) GTEST_SKIP() << "no GTK frames on this display";
    }
    void TearDown() override {
        if (com_) CoUninitialize();
        qv::test::WebViewTest::TearDown();
    }
    static bool Pump(const std::function<bool()>& pred, int timeoutMs) {
        return qv::test::WebViewHarness::PumpUntil(
            [&] {
                MSG m;
                while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
                return pred();
            },
            timeoutMs);
    }
    static HWND Hwnd(IBrowserWindow* w) {
        LONGLONG h = 0;
        EXPECT_EQ(S_OK, w->get_HWND(&h));
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    }
    static std::u16string Caption(IBrowserWindow* w) {
        char16_t text[128] = {};
        GetWindowTextW(Hwnd(w), text, 128);
        return text;
    }
    // Hands call, as a function's body, to the page's run(what) in script
    // text sent by WM_COPYDATA; the caption the page then shows ("done:...").
    static std::string RunInPage(IBrowserWindow* w, const std::u16string& call) {
        SetWindowTextW(Hwnd(w), u"running");
        std::u16string script = u"run(function () { " + call + u" });";
        COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
        SendMessageW(Hwnd(w), WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
        Pump([&] { return Caption(w).rfind(u"done:", 0) == 0; }, 20000);
        return qv::ToUtf8(Caption(w));
    }
    bool com_ = false;
};

class RigTest : public ComRigTest {
protected:
    // After the test's own objects have gone: the window list lets their
    // windows go at its next tick.
    void TearDown() override {
        if (com_) Pump([] { return false; }, 600);
        ComRigTest::TearDown();
    }
};

}  // namespace browser::test
