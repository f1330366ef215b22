// Windows, queues, timers, hooks and dialogs within one process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include "qvtest.h"
#include "sync/sync.h"
#include "ui/dialogs.h"
#include "ui/ui-private.h"
#include "ui/ui.h"
#include "popup_window.h"
#include "hung_window.h"

namespace {

using uitest::Clock;
using uitest::MsSince;
using UiTest = qv::test::RootTest;

// A window whose procedure is a lambda of the test (held in its user data).
struct Win {
    using Fn = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
    HWND h = nullptr;
    Fn fn;
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && self->fn) return self->fn(h, m, w, l);
        return DefWindowProcW(h, m, w, l);
    }
    explicit Win(Fn f, HWND parent = nullptr, const char16_t* title = u"") : fn(std::move(f)) {
        static bool registered = qv::test::RegisterWindowClass(u"QvTestWin", Proc);
        (void)registered;
        h = CreateWindowExW(0, u"QvTestWin", title, 0, 0, 0, 0, 0, parent, nullptr, nullptr, this);
    }
    ~Win() {
        if (IsWindow(h)) DestroyWindow(h);
    }
};

// Runs the calling thread's loop until WM_QUIT; the messages seen.
std::vector<UINT> Pump() {
    std::vector<UINT> seen;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        seen.push_back(m.message);
        DispatchMessageW(&m);
    }
    return seen;
}

// A thread with a window of its own, pumping until its window closes.
struct UiThread {
    std::atomic<HWND> h{nullptr};
    std::thread t;
    explicit UiThread(Win::Fn fn) {
        t = std::thread([this, fn] {
            Win w([fn](HWND hh, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                if (m == WM_CLOSE) {
                    PostQuitMessage(0);
                    return 0;
                }
                return fn(hh, m, wp, lp);
            });
            h = w.h;
            Pump();
        });
        while (!h) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UiThread() {
        PostMessageW(h, WM_CLOSE, 0, 0);
        t.join();
    }
};

TEST_F(UiTest, PostedMessagesComeInOrderAndQuitEndsGetMessage) {
    std::vector<LPARAM> got;
    Win w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 7) got.push_back(lp);
        return DefWindowProcW(h, m, wp, lp);
    });
    ASSERT_TRUE(w.h);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(w.h, WM_USER + 7, 0, i));
    PostQuitMessage(5);
    auto seen = Pump();
    ASSERT_EQ(100u, got.size());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(i, got[i]);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(UiTest, CrossThreadSendsAnswerAndReenterWithoutDeadlock) {
    Win a([](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 2) return static_cast<LRESULT>(wp + 1000);
        return DefWindowProcW(h, m, wp, lp);
    });
    // B's handler sends back to A while A waits for B's answer.
    UiThread b([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 1) return SendMessageW(a.h, WM_USER + 2, wp, 0) + 1;
        if (m == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
            return static_cast<LRESULT>(cds->dwData + cds->cbData);
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    EXPECT_EQ(1008, SendMessageW(b.h, WM_USER + 1, 7, 0));
    // Back to back, none is lost between the queue's wake-ups.
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        DWORD_PTR r = 0;
        answered += SendMessageTimeoutW(b.h, WM_USER + 1, i, 0, SMTO_NORMAL, 2000, &r) && r == static_cast<DWORD_PTR>(i + 1001);
    }
    EXPECT_EQ(3000, answered);
    char bytes[10] = "abcdefghi";
    COPYDATASTRUCT cds{90, sizeof bytes, bytes};
    EXPECT_EQ(100, SendMessageW(b.h, WM_COPYDATA, reinterpret_cast<WPARAM>(a.h), reinterpret_cast<LPARAM>(&cds)));
    DWORD pid = 0;
    EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(b.h, &pid));
    EXPECT_EQ(static_cast<DWORD>(getpid()), pid);
}

TEST_F(UiTest, AModalLoopInsideASendServesTimersAndPosts) {
    UiThread b([](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 4) {
            // The nested loop of a modal dialog: runs until its own timer fired thrice.
            int ticks = 0;
            SetTimer(h, 9, 20, nullptr);
            MSG msg;
            while (ticks < 3 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == WM_TIMER && msg.wParam == 9) ++ticks;
                DispatchMessageW(&msg);
            }
            KillTimer(h, 9);
            return 40 + ticks;
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    auto t0 = Clock::now();
    EXPECT_EQ(43, SendMessageW(b.h, WM_USER + 4, 0, 0));
    EXPECT_GE(MsSince(t0), 55);
}

TEST_F(UiTest, TimersFireWithinAFewMillisecondsOfTheirPeriod) {
    std::vector<double> at;
    auto t0 = Clock::now();
    Win w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_TIMER && wp == 3) {
            at.push_back(MsSince(t0));
            if (at.size() == 6) PostQuitMessage(0);
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    ASSERT_EQ(3u, SetTimer(w.h, 3, 50, nullptr));
    static std::atomic<int> threadTicks;
    threadTicks = 0;
    UINT_PTR tt = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { ++threadTicks; });
    ASSERT_NE(0u, tt);
    Pump();
    KillTimer(nullptr, tt);
    ASSERT_EQ(6u, at.size());
    // Never early; on time as a rule. A loaded machine (the suite runs in
    // parallel, under sanitizers on two cores) may hold back one tick.
    double prev = 0;
    std::vector<double> periods;
    for (double t : at) {
        EXPECT_GE(t - prev, 49.0);
        EXPECT_LE(t - prev, 150.0);
        periods.push_back(t - prev);
        prev = t;
    }
    std::sort(periods.begin(), periods.end());
    EXPECT_LE(periods[periods.size() / 2], 58.0);
    EXPECT_GE(threadTicks.load(), 8);
    EXPECT_TRUE(KillTimer(w.h, 3));
    EXPECT_FALSE(KillTimer(w.h, 3));
}

TEST_F(UiTest, GLibSourcesRunWhileTheThreadWaitsInGetMessage) {
    Win w(nullptr);
    g_timeout_add(30, [](gpointer) -> gboolean {
        PostQuitMessage(9);
        return G_SOURCE_REMOVE;
    }, nullptr);
    auto t0 = Clock::now();
    MSG m;
    EXPECT_EQ(0, GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(9u, m.wParam);
    EXPECT_GE(MsSince(t0), 25);
    // And a loop run by GLib alone hands posted messages to their windows.
    int got = 0;
    Win v([&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_USER) ++got;
        return DefWindowProcW(h, msg, wp, lp);
    });
    PostMessageW(v.h, WM_USER, 0, 0);
    for (int i = 0; i < 20 && !got; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(1, got);
    // A quit posted meanwhile waits for GetMessageW without keeping the loop busy.
    PostQuitMessage(4);
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(g_main_context_pending(nullptr));
    EXPECT_EQ(0, GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(4u, m.wParam);
}

TEST_F(UiTest, AFloodOfPostsStopsAtTheQueueLimit) {
    Win w(nullptr);
    auto t0 = Clock::now();
    int ok = 0, quota = 0;
    for (int i = 0; i < 1000000; ++i) {
        if (PostMessageW(w.h, WM_USER, 0, i)) ++ok;
        else if (GetLastError() == ERROR_NOT_ENOUGH_QUOTA) ++quota;
    }
    EXPECT_EQ(static_cast<int>(qv::ui::kQueueLimit), ok);
    EXPECT_EQ(1000000 - ok, quota);
    MSG m;
    int drained = 0;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ++drained;
    EXPECT_EQ(ok, drained);
    EXPECT_LT(MsSince(t0), 10000);
    EXPECT_TRUE(PostMessageW(w.h, WM_USER, 0, 0));  // room again
}

TEST_F(UiTest, InvalidHandlesFailWithAClearError) {
    const HWND bad = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFF00));
    Win gone(nullptr);
    HWND dead = gone.h;
    ASSERT_TRUE(DestroyWindow(dead));
    for (HWND h : {bad, dead}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        EXPECT_FALSE(IsWindow(h));
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, static_cast<long>(GetLastError()));
        DWORD_PTR r = 5;
        EXPECT_EQ(0, SendMessageTimeoutW(h, WM_USER, 0, 0, SMTO_NORMAL, 100, &r));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, static_cast<long>(GetLastError()));
        EXPECT_EQ(0u, r);
        EXPECT_EQ(0u, GetWindowThreadProcessId(h, nullptr));
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_EQ(0u, SetTimer(h, 1, 10, nullptr));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, static_cast<long>(GetLastError()));
    }
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_THREAD_ID, static_cast<long>(GetLastError()));
    Win w(nullptr);
    COPYDATASTRUCT cds{1, 0, nullptr};
    EXPECT_FALSE(PostMessageW(w.h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    EXPECT_EQ(ERROR_MESSAGE_SYNC_ONLY, static_cast<long>(GetLastError()));
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_CANNOT_FIND_WND_CLASS, static_cast<long>(GetLastError()));
}

TEST_F(UiTest, SubclassingUserDataHooksAndFinding) {
    static WNDPROC original;
    Win w([](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 1) return 1;
        return DefWindowProcW(h, m, wp, lp);
    }, nullptr, u"Finder Title");
    original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w.h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(
        +[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            return m == WM_USER + 1 ? 10 + CallWindowProcW(original, h, m, wp, lp) : CallWindowProcW(original, h, m, wp, lp);
        })));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(&Win::Proc), original);
    EXPECT_EQ(11, SendMessageW(w.h, WM_USER + 1, 0, 0));
    EXPECT_EQ(w.h, FindWindowW(u"qvtestwin", u"finder title"));
    EXPECT_EQ(w.h, FindWindowW(nullptr, u"Finder Title"));
    EXPECT_EQ(nullptr, FindWindowW(u"QvTestWin", u"other"));
    // Message-only windows are not found.
    Win hidden(nullptr, HWND_MESSAGE, u"Only Messages");
    ASSERT_TRUE(hidden.h);
    EXPECT_EQ(nullptr, FindWindowW(nullptr, u"Only Messages"));
    EXPECT_TRUE(IsWindow(hidden.h));

    static std::vector<UINT> hooked;
    hooked.clear();
    HHOOK hk = SetWindowsHookExW(WH_GETMESSAGE, [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        if (wp == PM_REMOVE) hooked.push_back(m->message);
        if (m->message == WM_USER + 3) m->message = WM_USER + 4;  // a hook may change the message
        return CallNextHookEx(nullptr, code, wp, lp);
    }, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hk);
    EXPECT_EQ(nullptr, SetWindowsHookExW(WH_GETMESSAGE, [](int, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr,
                                         GetCurrentThreadId() + 1));
    PostMessageW(w.h, WM_USER + 3, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_USER + 4), m.message);
    EXPECT_EQ(std::vector<UINT>{WM_USER + 3}, hooked);
    EXPECT_TRUE(UnhookWindowsHookEx(hk));
    EXPECT_FALSE(UnhookWindowsHookEx(hk));
}

// The directory reads only up to its highest slot in use: windows stay found
// as the slots below and above them come and go, and freed slots serve again.
TEST_F(UiTest, WindowsStayFoundAsTheSlotsAroundThemComeAndGo) {
    auto a = std::make_unique<Win>(nullptr, nullptr, u"slot a");
    auto b = std::make_unique<Win>(nullptr, nullptr, u"slot b");
    auto c = std::make_unique<Win>(nullptr, nullptr, u"slot c");
    const HWND ch = c->h;
    a.reset();
    b.reset();
    EXPECT_EQ(ch, FindWindowW(nullptr, u"slot c"));
    auto d = std::make_unique<Win>(nullptr, nullptr, u"slot d");
    c.reset();
    EXPECT_EQ(nullptr, FindWindowW(nullptr, u"slot c"));
    EXPECT_FALSE(IsWindow(ch));
    EXPECT_EQ(d->h, FindWindowW(nullptr, u"slot d"));
    // More windows one after another than the directory has slots.
    for (int i = 0; i < 2100; ++i) ASSERT_TRUE(Win(nullptr, nullptr, u"passing").h) << i;
    auto e = std::make_unique<Win>(nullptr, nullptr, u"slot e");
    EXPECT_EQ(d->h, FindWindowW(nullptr, u"slot d"));
    EXPECT_EQ(e->h, FindWindowW(nullptr, u"slot e"));
}

TEST_F(UiTest, AThreadThatStopsLookingIsHung) {
    qv::ui::SetHungThreshold(150);
    UiThread b([](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 1) std::this_thread::sleep_for(std::chrono::milliseconds(lp));
        return DefWindowProcW(h, m, wp, lp);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(IsHungAppWindow(b.h));  // waiting in GetMessageW is not hung
    PostMessageW(b.h, WM_USER + 1, 0, 800);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(IsHungAppWindow(b.h));
    uitest::ExpectSendGivesUpOnHung(b.h, WM_USER + 2, 100);
    qv::ui::SetHungThreshold(5000);
}

TEST_F(UiTest, SessionEndQueriesThenEndsThenQuits) {
    std::vector<UINT> order;
    Win w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_QUERYENDSESSION || m == WM_ENDSESSION) order.push_back(m);
        if (m == WM_ENDSESSION) {
            EXPECT_EQ(static_cast<WPARAM>(TRUE), wp);
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    EXPECT_TRUE(qv::ui::EndSession());
    Pump();  // ends: WM_QUIT came
    EXPECT_EQ((std::vector<UINT>{WM_QUERYENDSESSION, WM_ENDSESSION}), order);
}

struct Answers final : qv::ui::DialogProvider {
    std::vector<qv::ui::MessageBoxQuery> boxes;
    std::vector<qv::ui::FileQuery> files;
    std::vector<std::pair<HWND, bool>> consoles;
    int MessageBox(const qv::ui::MessageBoxQuery& q) override {
        boxes.push_back(q);
        return IDNO;
    }
    bool FileName(const qv::ui::FileQuery& q, std::u16string* chosen) override {
        files.push_back(q);
        *chosen = u"/tmp/out/report";
        return true;
    }
    void Console(HWND c, bool shown) override { consoles.push_back({c, shown}); }
};

TEST_F(UiTest, DialogsAskTheProvider) {
    // The default: the box's default button, a file dialog cancelled.
    EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"t", u"c", MB_OK));
    EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"t", u"c", MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(IDCANCEL, MessageBoxW(nullptr, u"t", u"c", MB_YESNOCANCEL | MB_DEFBUTTON3));
    char16_t file[260] = u"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrFilter = u"Colour Files\0*.icc\0All Files\0*.*\0";
    ofn.lpstrDefExt = u"icc";
    ofn.Flags = OFN_OVERWRITEPROMPT;
    EXPECT_FALSE(GetSaveFileNameW(&ofn));

    Answers a;
    qv::ui::SetDialogProvider(&a);
    EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"Sure?", u"Caption", MB_YESNO | MB_ICONHAND));
    ASSERT_EQ(1u, a.boxes.size());
    EXPECT_EQ(u"Sure?", a.boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONHAND), a.boxes[0].type);
    char16_t title[64];
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::u16string(u"/tmp/out/report.icc"), file);
    EXPECT_EQ(std::u16string(u"report.icc"), title);
    EXPECT_EQ(9, ofn.nFileOffset);
    EXPECT_EQ(16, ofn.nFileExtension);
    ASSERT_EQ(1u, a.files.size());
    EXPECT_TRUE(a.files[0].save);
    ASSERT_EQ(2u, a.files[0].filters.size());
    EXPECT_EQ(u"*.icc", a.files[0].filters[0].second);
    EXPECT_EQ(static_cast<DWORD>(OFN_OVERWRITEPROMPT), a.files[0].flags);

    // The console: its controls hold text, its button reaches the dialog procedure.
    Win host(nullptr);
    static std::vector<WPARAM> commands;
    commands.clear();
    HWND c = CreateScriptConsoleW(host.h, [](HWND, UINT m, WPARAM wp, LPARAM) -> LONG_PTR {
        if (m == WM_COMMAND) commands.push_back(wp);
        return m == WM_INITDIALOG;
    }, 0);
    ASSERT_TRUE(c);
    ShowWindow(c, SW_SHOW);
    ASSERT_EQ(1u, a.consoles.size());
    EXPECT_EQ(c, a.consoles[0].first);
    EXPECT_TRUE(IsWindowVisible(c));
    EXPECT_TRUE(SetDlgItemTextW(c, IDC_CONSOLE_SCRIPTLET, u"var x = 1;"));
    char16_t buf[64];
    EXPECT_EQ(10u, GetDlgItemTextW(c, IDC_CONSOLE_SCRIPTLET, buf, 64));
    EXPECT_EQ(std::u16string(u"var x = 1;"), buf);
    EXPECT_EQ(0, SendDlgItemMessageW(c, IDC_CONSOLE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"line")));
    EXPECT_EQ(1, SendDlgItemMessageW(c, IDC_CONSOLE_LIST, LB_GETCOUNT, 0, 0));
    SendMessageW(c, WM_COMMAND, MAKEWPARAM(IDC_CONSOLE_EXECUTE, BN_CLICKED), 0);
    EXPECT_EQ(std::vector<WPARAM>{IDC_CONSOLE_EXECUTE}, commands);
    qv::ui::SetDialogProvider(nullptr);
    EXPECT_TRUE(DestroyWindow(host.h));
    EXPECT_FALSE(IsWindow(c));  // went with its parent
}

// The uid check of a connecting peer: this user's own processes pass, a
// process of another user (made here when the tests run as root) does not.
TEST_F(UiTest, OnlyTheUsersOwnProcessesMaySendMessages) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    pid_t pid = 0;
    EXPECT_TRUE(qv::ui::detail::PeerAccepted(sv[0], &pid));
    EXPECT_EQ(getpid(), pid);
    close(sv[0]);
    close(sv[1]);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    std::string path = root() + "/peer.sock";
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(0, bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a));
    chmod(path.c_str(), 0777);
    chmod(root().c_str(), 0755);
    ASSERT_EQ(0, listen(l, 1));
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int c = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 3);
    }
    int c = accept(l, nullptr, nullptr);
    ASSERT_GE(c, 0);
    EXPECT_FALSE(qv::ui::detail::PeerAccepted(c, nullptr));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    close(c);
    close(l);
}

}  // namespace
