// The client's prompt called from a session's thread, as the prompt action
// calls it, in a process whose UI thread (this test's main thread, serving
// its messages) shows it as a real dialog on the rig's display: answered by
// a click on its button or by Esc, ended by a stop of the fix or a quit of
// the UI thread.
#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <glib.h>

#include "AutomatedSupportManagerLib.h"
#include "IActionTypeHandler.h"
#include "SupportPlugClasses.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "desktop.h"
#include "panel.h"
#include "qvtest.h"
#include "sync/sync.h"
#include "window_pump.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

using qv::ComPtr;
using Clock = std::chrono::steady_clock;

// Waits for the box, leaves it up a while, then ends it.
struct User {
    const std::function<bool(const qv::test::WindowBox&)>* end;
    const std::atomic<bool>* finished;
    bool shown = false, waited = false, ended = false;
    Clock::time_point shownAt{}, endedAt{};

    static gboolean Look(gpointer data) {
        auto* u = static_cast<User*>(data);
        if (u->ended) return G_SOURCE_CONTINUE;
        qv::test::WindowBox box;
        if (!u->shown) {
            u->shown = qv::test::ShownWindow("Tessaly", &box);
            u->shownAt = Clock::now();
        } else if (Clock::now() - u->shownAt > std::chrono::milliseconds(500) && qv::test::ShownWindow("Tessaly", &box)) {
            u->waited = !*u->finished;
            u->endedAt = Clock::now();
            u->ended = (*u->end)(box);
        }
        return G_SOURCE_CONTINUE;
    }
};

class PromptTest : public qv::test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped()) return;
        const char* was = getenv("QV_DIALOGS");
        if (was) dialogs_ = was;
        unsetenv("QV_DIALOGS");
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUAutoSupClientApp, IID_IAutomatedSupportClientApplication, client_.put_void()));
        // The UI thread's objects take the calls from now on (the utility's tray lists its devices so at its start).
        ComPtr<IDevicesEnumerator> e;
        ASSERT_EQ(S_OK, client_->GetDevicesEnumerator(e.put()));
    }
    void TearDown() override {
        if (!dialogs_.empty()) setenv("QV_DIALOGS", dialogs_.c_str(), 1);
        client_ = nullptr;
        DesktopTest::TearDown();
    }
    std::string dialogs_;
    ComPtr<IAutomatedSupportClientApplication> client_;
};

TEST_F(PromptTest, ASessionsPromptWaitsForItsAnswerOnTheUiThread) {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"ZephraInfrastructure_StopAction_Tessaly");
    ASSERT_TRUE(stop);
    const DWORD ui = GetCurrentThreadId();
    struct Case {
        const char* name;
        HRESULT answer;
        std::function<bool(const qv::test::WindowBox&)> end;
    } cases[] = {
        {"its button clicked", S_OK,
         [](const qv::test::WindowBox& b) { return qv::test::Click(b.x + b.width / 2, b.y + b.height - 22, 1); }},
        {"Esc", S_OK, [](const qv::test::WindowBox& b) { return qv::test::Key(b.x + b.width / 2, b.y + b.height / 2, XK_Escape); }},
        {"the fix stopped", handler::kCancelled, [&](const qv::test::WindowBox&) { return SetEvent(stop) != FALSE; }},
        {"the UI thread told to quit", handler::kCancelled,
         [&](const qv::test::WindowBox&) { return PostThreadMessageW(ui, WM_QUIT, 0, 0) != FALSE; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvent(stop);
        std::atomic<bool> finished{false};
        HRESULT hr = E_UNEXPECTED;
        std::thread session([&] {
            hr = client_->prompt(qv::Bstr(u"Switch the printer off and on.").get());
            finished = true;
        });
        // The user looks at the display from the UI thread's loop (the box's own loop runs it too): Xlib is not
        // used beside GTK from another thread.
        User user{&c.end, &finished};
        const guint looking = g_timeout_add(100, &User::Look, &user);
        EXPECT_TRUE(qv::test::PumpWindowsUntil([&] { return finished.load(); }, 30000));
        g_source_remove(looking);
        session.join();
        EXPECT_TRUE(user.shown);
        EXPECT_TRUE(user.waited);
        EXPECT_TRUE(user.ended);
        EXPECT_LT(Clock::now() - user.endedAt, std::chrono::seconds(3));
        EXPECT_EQ(c.answer, hr) << std::hex << hr;
        qv::test::WindowBox box;
        EXPECT_FALSE(qv::test::ShownWindow("Tessaly", &box));
    }
    // A stop the fix already saw shows nothing.
    SetEvent(stop);
    HRESULT hr = E_UNEXPECTED;
    std::thread session([&] { hr = client_->prompt(qv::Bstr(u"Not shown.").get()); });
    session.join();
    EXPECT_EQ(handler::kCancelled, hr);
    // The stop is the engine's to clear.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(stop, 0));
    CloseHandle(stop);
}

}  // namespace
