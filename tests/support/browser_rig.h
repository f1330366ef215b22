// What tests of browser windows on the rig's display share: COM on the
// test's thread, a skip without GTK frames, and a pump that runs the
// thread's messages (as a message loop would, so hooks see them) with
// GLib's sources.
#pragma once
#include <functional>

#include "com/com.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "webview.h"

namespace browser::test {

class RigTest : public qv::test::WebViewTest {
protected:
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        com_ = true;
        if (!qv::ui::FramesHaveDisplay()) GTEST_SKIP() << "no GTK frames on this display";
    }
    // After the test's own objects have gone: the window list lets their
    // windows go at its next tick.
    void TearDown() override {
        if (com_) {
            Pump([] { return false; }, 600);
            CoUninitialize();
        }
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
    bool com_ = false;
};

}  // namespace browser::test
