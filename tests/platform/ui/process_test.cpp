// Window messages between real processes: the peer program qvuitestpeer.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include "qvtest.h"
#include "hung_window.h"
#include "shared_block.h"
#include "ui/ui.h"

// The tests start peer processes, find their windows by class name and exchange messages with
// them. What a peer sends back reaches the window of Here in two ways: a WM_COPYDATA is dispatched
// while this side's own send is still waiting, and a posted WM_USER+258 needs Here::PumpUntil to
// run the queue. Class names differ between peers because the lookup goes by class alone. Several
// tests kill or stall the peer and measure how soon a call notices.
extern char** environ;

namespace {

using uitest::Clock;
using uitest::MsSince;

// The peer, started with a window class of its own; killed and reaped at the end.
struct Peer {
    // -1 means there is no child to reap, which makes Kill and the destructor do nothing.
    pid_t pid = -1;
    HWND h = nullptr;
    // Returns once the peer's window can be found, or after 1000 tries of about 5 ms. A failed
    // start leaves h null, so tests check h first.
    explicit Peer(const std::string& cls, const std::string& mode = "", const std::string& hungMs = "") {
        std::string prog = qv::test::BinDir() + "/qvuitestpeer";
        std::vector<std::string> args = {prog, cls};
        if (!mode.empty()) args.push_back(mode);
        std::vector<char*> argv;
        // The pointers go into the strings of args, which must not change until the spawn is done.
        // Both arrays end with a null, as posix_spawn requires.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Drops an inherited setting, so the peer sees the value passed here or none; 14 is the
        // length of the prefix with its equals sign.
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "QV_UI_HUNG_MS=", 14) != 0) env.push_back(*e);
        if (!hungMs.empty()) env.push_back("QV_UI_HUNG_MS=" + hungMs);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        std::u16string ucls(cls.begin(), cls.end());
        for (int i = 0; i < 1000 && pid > 0 && !h; ++i) {
            h = FindWindowW(ucls.c_str(), nullptr);
            if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Gives the exit code, 128 plus the signal number for a killed peer (137 for SIGKILL), or -1
    // if it is still running after about ms.
    int Wait(unsigned ms) {
        for (unsigned i = 0; i < ms; i += 5) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                // Once reaped, the pid may be given to another process, so Kill must not use it
                // again.
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        // Reaps the child so no zombie stays behind; this also works for a peer that has died
        // already but was not waited for.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Peer() { Kill(); }
};

// This test's window: records WM_COPYDATA and WM_USER+258.
struct Here {
    // Static because the window procedure cannot capture. Two Here objects would share these
    // lists, so a test uses one at a time.
    static inline std::vector<std::pair<ULONG_PTR, std::string>> copies;
    static inline std::vector<std::pair<UINT, LPARAM>> posts;
    HWND h = nullptr;
    Here() {
        copies.clear();
        posts.clear();
        static bool reg = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = [](HWND hh, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                if (m == WM_COPYDATA) {
                    auto* c = reinterpret_cast<COPYDATASTRUCT*>(lp);
                    // Copies the bytes, since the block is valid only while the message is being
                    // handled.
                    copies.push_back({c->dwData, std::string(static_cast<char*>(c->lpData), c->cbData)});
                    return 77;
                }
                if (m == WM_USER + 258) posts.push_back({static_cast<UINT>(wp), lp});
                return DefWindowProcW(hh, m, wp, lp);
            };
            wc.lpszClassName = u"QvUiHere";
            return RegisterClassW(&wc) != 0;
        }();
        (void)reg;
        h = CreateWindowExW(0, u"QvUiHere", u"here", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ~Here() { DestroyWindow(h); }
    // Runs the queue until pred holds or ms pass.
    template <class P>
    bool PumpUntil(P pred, unsigned ms) {
        // Serves both the window queue and the GLib context without blocking in either. The
        // condition is tested once more at the end, so success in the last round still counts.
        auto t0 = Clock::now();
        MSG m;
        while (!pred() && MsSince(t0) < ms) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
};

using UiProcessTest = qv::test::RootTest;

TEST_F(UiProcessTest, CopyDataGoesBothWaysWithItsDataAndAnswer) {
    Peer p("QvPeerA");
    ASSERT_TRUE(p.h) << "the peer's window did not appear";
    Here here;
    DWORD pid = 0;
    EXPECT_NE(0u, GetWindowThreadProcessId(p.h, &pid));
    EXPECT_EQ(static_cast<DWORD>(p.pid), pid);
    EXPECT_TRUE(IsWindow(p.h));
    std::vector<HWND> all;
    // The lambda cannot capture, so the vector travels in the LPARAM; returning TRUE continues the
    // enumeration.
    EnumWindows([](HWND h, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&all));
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), p.h));
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), here.h));

    // The peer sends the bytes back reversed while this send waits (a
    // re-entrant send), then answers dwData * 2.
    std::string bytes = "hello, other process";
    // With dwData 21 the peer's reply carries 22 and its answer is 42.
    COPYDATASTRUCT cds{21, static_cast<DWORD>(bytes.size()), bytes.data()};
    EXPECT_EQ(42, SendMessageW(p.h, WM_COPYDATA, reinterpret_cast<WPARAM>(here.h), reinterpret_cast<LPARAM>(&cds)));
    ASSERT_EQ(1u, Here::copies.size());
    EXPECT_EQ(22u, Here::copies[0].first);
    EXPECT_EQ(std::string(bytes.rbegin(), bytes.rend()), Here::copies[0].second);
    // Empty and large blocks.
    COPYDATASTRUCT none{5, 0, nullptr};
    // With wParam 0 the peer has no window to reply to, so nothing is added to copies; the answer
    // is still 5 * 2 = 10.
    EXPECT_EQ(10, SendMessageW(p.h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&none)));
    std::string big(1 << 20, 'x');
    // Marks the first byte of the megabyte. Reversed, it must come back as the last one, which a
    // shortened block would not give.
    big[0] = 'a';
    COPYDATASTRUCT large{8, static_cast<DWORD>(big.size()), big.data()};
    EXPECT_EQ(16, SendMessageW(p.h, WM_COPYDATA, reinterpret_cast<WPARAM>(here.h), reinterpret_cast<LPARAM>(&large)));
    ASSERT_EQ(2u, Here::copies.size());
    EXPECT_EQ('a', Here::copies[1].second.back());

    // A message that carries a pointer does not cross.
    SetLastError(0);
    EXPECT_EQ(0, SendMessageW(p.h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
    EXPECT_EQ(ERROR_MESSAGE_SYNC_ONLY, static_cast<long>(GetLastError()));
    // Integer messages do, posted and sent.
    EXPECT_TRUE(PostMessageW(p.h, WM_USER + 256, reinterpret_cast<WPARAM>(here.h), 123));
    EXPECT_TRUE(here.PumpUntil([] { return !Here::posts.empty(); }, 5000));
    int answered = 0;
    for (int i = 0; i < 2000; ++i) {
        DWORD_PTR r = 0;
        // Counts a round when the send succeeded and the peer's own answer of 1 came through.
        answered += SendMessageTimeoutW(p.h, WM_USER + 1, 0, 0, SMTO_NORMAL, 2000, &r) && r == 1;
    }
    EXPECT_EQ(2000, answered);
    // WM_CLOSE ends the peer's loop (its exit code 3 from PostQuitMessage).
    EXPECT_TRUE(PostMessageW(p.h, WM_CLOSE, 0, 0));
    EXPECT_EQ(3, p.Wait(5000));
}

TEST_F(UiProcessTest, ASendToADeadProcessFailsAtOnce) {
    Peer p("QvPeerB");
    ASSERT_TRUE(p.h);
    HWND h = p.h;
    // Dying while the send waits for it.
    std::thread killer([&] {
        // Leaves the send time to be waiting inside the peer's 20-second sleep. It must fail when
        // the peer dies, not when that sleep would have ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        kill(p.pid, SIGKILL);
    });
    auto t0 = Clock::now();
    SetLastError(0);
    EXPECT_EQ(0, SendMessageW(h, WM_USER + 1, 0, 20000));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, static_cast<long>(GetLastError()));
    EXPECT_LT(MsSince(t0), 3000);
    // The thread reads p.pid, which Kill overwrites, so it has to finish first. Until Kill reaps
    // it, the dead peer is still a zombie, and the send above had to notice its death in that
    // state.
    killer.join();
    p.Kill();
    // Dead already: the directory drops it.
    t0 = Clock::now();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(0, SendMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, static_cast<long>(GetLastError()));
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(nullptr, FindWindowW(u"QvPeerB", nullptr));
    EXPECT_LT(MsSince(t0), 100);
}

TEST_F(UiProcessTest, AWindowWhoseThreadStopsLookingIsReportedHung) {
    Peer p("QvPeerC", "", "200");
    ASSERT_TRUE(p.h);
    EXPECT_FALSE(IsHungAppWindow(p.h));
    ASSERT_TRUE(PostMessageW(p.h, WM_USER + 1, 0, 1500));
    // Well past the 200 given to the peer, and well inside its sleep of 1500 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_TRUE(IsHungAppWindow(p.h));
    uitest::ExpectSendGivesUpOnHung(p.h, WM_USER + 1, 300);
    // A plain time-out while it sleeps.
    DWORD_PTR r = 9;
    auto t0 = Clock::now();
    // Without SMTO_ABORTIFHUNG the send waits out its 100 ms even though the window is already
    // hung.
    EXPECT_EQ(0, SendMessageTimeoutW(p.h, WM_USER + 1, 0, 0, SMTO_NORMAL, 100, &r));
    EXPECT_EQ(ERROR_TIMEOUT, static_cast<long>(GetLastError()));
    EXPECT_LT(MsSince(t0), 600);
    // Back at its queue it answers again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // At least 450 + 100 + 1300 = 1850 ms have passed since the post, so the 1500 ms sleep is
    // over.
    EXPECT_EQ(1, SendMessageTimeoutW(p.h, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, 5000, &r));
    EXPECT_EQ(1u, r);
}

TEST_F(UiProcessTest, SigtermEndsTheSessionOfTheWindows) {
    Peer p("QvPeerD");
    ASSERT_TRUE(p.h);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(0, p.Wait(5000));  // WM_QUIT from the session's end, with code 0
    // The peer creates the file empty, so its content alone proves nothing; this fails when the
    // file is empty and also missing.
    EXPECT_FALSE(qv::test::ReadFile(root() + "/ended-QvPeerD").empty() &&
                 access((root() + "/ended-QvPeerD").c_str(), F_OK) != 0);
}

// The data manager's shared block: windows of several processes in 16
// slots; a broadcast reaches the others, a send of WM_COPYDATA is answered,
// a killed process's slot is found dead.
TEST_F(UiProcessTest, TheSharedBlockReachesTheWindowsOfOtherProcesses) {
    Here here;
    qv::test::ui::Block block;
    // Entered before the peers start, so this window is expected in the first slot.
    ASSERT_TRUE(qv::test::ui::EnterBlock(block, here.h));
    Peer one("QvBlockOne", "block"), two("QvBlockTwo", "block");
    ASSERT_TRUE(one.h && two.h);
    std::vector<HWND> slots;
    // The condition also stores the list, so slots holds the three windows, this one and two
    // peers, when the wait succeeds.
    ASSERT_TRUE(here.PumpUntil([&] { return (slots = qv::test::ui::BlockWindows(block)).size() == 3; }, 5000)) << slots.size();
    EXPECT_EQ(here.h, slots[0]);
    for (HWND h : slots) {
        // Skips this window, which has no reply to that message; two replies are expected.
        if (h != here.h) {
            EXPECT_TRUE(PostMessageW(h, WM_USER + 257, reinterpret_cast<WPARAM>(here.h), 5));
        }
    }
    EXPECT_TRUE(here.PumpUntil([] { return Here::posts.size() == 2; }, 5000));
    for (auto& [msg, l] : Here::posts) {
        EXPECT_EQ(static_cast<UINT>(WM_USER + 257), msg);
        EXPECT_EQ(5, l);
    }
    std::string text = "ticket";
    COPYDATASTRUCT cds{3, static_cast<DWORD>(text.size()), text.data()};
    // wParam 0 asks for no reversed copy, so the plain answer 3 * 2 = 6 is all that comes.
    EXPECT_EQ(6, SendMessageW(slots[1], WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    HWND first = one.h;
    one.Kill();
    slots = qv::test::ui::BlockWindows(block);
    int live = 0;
    // Counts by IsWindow, not by the length of the list: this window and the second peer remain.
    for (HWND h : slots) live += IsWindow(h) ? 1 : 0;
    EXPECT_EQ(2, live);
    EXPECT_FALSE(IsWindow(first));
    // The dead slot is taken again.
    Peer three("QvBlockThree", "block");
    ASSERT_TRUE(three.h);
    // A size of 3 with the new window among them shows that it took the dead peer's place and was
    // not added as a fourth.
    ASSERT_TRUE(here.PumpUntil([&] {
        auto s = qv::test::ui::BlockWindows(block);
        return std::find(s.begin(), s.end(), three.h) != s.end() && s.size() == 3;
    }, 5000));
}

}  // namespace
