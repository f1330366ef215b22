// Windows of a process without a display: frames and menus as data, as
// before, and icons loaded all the same.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include "qvtest.h"
#include "ui/ui.h"
#include "popup_window.h"

namespace {

// Before the first window looks for a display.
const bool kNoDisplay = [] {
    // GTK can open a display through X11 or Wayland, so both variables have to go. As a
    // namespace-scope initializer this runs before the tests do.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

// Records what its window procedure receives. seen and params grow together, so the same index
// gives a message and its lParam.
struct Win {
    HWND h = nullptr;
    std::vector<UINT> seen;
    std::vector<LPARAM> params;
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        // The creation parameter carries the object, and it is stored before the lookup below, so
        // WM_NCCREATE itself is already recorded.
        if (m == WM_NCCREATE)
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        if (auto* self = reinterpret_cast<Win*>(GetWindowLongPtrW(h, GWLP_USERDATA))) {
            self->seen.push_back(m);
            self->params.push_back(l);
        }
        return DefWindowProcW(h, m, w, l);
    }
    Win(DWORD style, int x, int y, int cx, int cy) {
        static bool registered = qv::test::RegisterWindowClass(u"QvHeadlessFrame", Proc);
        (void)registered;
        h = CreateWindowExW(0, u"QvHeadlessFrame", u"t", style, x, y, cx, cy, nullptr, nullptr, nullptr, this);
    }
    // A test may have destroyed the window already, so the handle is asked first.
    ~Win() {
        if (IsWindow(h)) DestroyWindow(h);
    }
};

RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

using HeadlessFrameTest = qv::test::RootTest;

TEST_F(HeadlessFrameTest, AWindowIsDataAndShowsAsBefore) {
    ASSERT_TRUE(kNoDisplay);
    Win w(WS_OVERLAPPEDWINDOW, 10, 20, 300, 200);
    ASSERT_TRUE(w.h);
    EXPECT_FALSE(qv::ui::FramesHaveDisplay());
    EXPECT_FALSE(qv::ui::FrameContainer(w.h));
    // Drops the messages of the creation, so that the comparison below sees those of the show
    // alone.
    w.seen.clear();
    // ShowWindow answers whether the window was visible before, not whether it worked: false for
    // the first show, true for the hide after it.
    EXPECT_FALSE(ShowWindow(w.h, SW_SHOW));
    EXPECT_EQ(std::vector<UINT>{WM_SHOWWINDOW}, w.seen);
    EXPECT_TRUE(ShowWindow(w.h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w.h));

    RECT r = Rect(w.h);
    EXPECT_EQ(10, r.left);
    // The bottom edge is the top plus the height, 20 + 200.
    EXPECT_EQ(220, r.bottom);
    w.seen.clear();
    ASSERT_TRUE(SetWindowPos(w.h, HWND_TOP, 5, 6, 70, 80, 0));
    // Exactly these two, the move before the size, which makes the last recorded parameter the one
    // of WM_SIZE.
    EXPECT_EQ((std::vector<UINT>{WM_MOVE, WM_SIZE}), w.seen);
    // The width is in the low word and the height in the high one. The client area is as large as
    // the window here, because a frame kept as data takes no borders off.
    EXPECT_EQ(MAKELPARAM(70, 80), w.params.back());
    RECT c{};
    ASSERT_TRUE(GetClientRect(w.h, &c));
    EXPECT_EQ(70, c.right);
    EXPECT_EQ(80, c.bottom);

    // Another thread may place a window without widgets; its WM_MOVE and
    // WM_SIZE are served here meanwhile.
    std::atomic<bool> placed{false};
    std::thread other([&] {
        EXPECT_TRUE(MoveWindow(w.h, 1, 2, 3, 4, TRUE));
        placed = true;
    });
    // Joining at once would stop this thread from serving the messages the other one's move waits
    // for. The loop keeps serving until the flag is set.
    while (!placed) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_EQ(1, Rect(w.h).left);
    // Top 2 plus height 4.
    EXPECT_EQ(6, Rect(w.h).bottom);

    ShowWindow(w.h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w.h));
    // A minimized window still counts as visible; only hiding it changes that.
    EXPECT_TRUE(IsWindowVisible(w.h));
    ShowWindow(w.h, SW_SHOWMAXIMIZED);
    EXPECT_FALSE(IsIconic(w.h));
    EXPECT_TRUE(IsZoomed(w.h));
    ShowWindow(w.h, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(w.h));

    // EnableWindow answers whether the window was disabled before, so disabling an enabled window
    // gives false and enabling it again gives true.
    EXPECT_FALSE(EnableWindow(w.h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(w.h));
    EXPECT_TRUE(EnableWindow(w.h, TRUE));

    EXPECT_TRUE(SetForegroundWindow(w.h));
    EXPECT_EQ(w.h, GetForegroundWindow());
    EXPECT_EQ(w.h, GetActiveWindow());
    DestroyWindow(w.h);
    // Destroying the foreground window must not leave its stale handle behind as the answer.
    EXPECT_EQ(nullptr, GetForegroundWindow());
}

TEST_F(HeadlessFrameTest, DefaultPlacesAndTheScreen) {
    // Without a display the screen has a fixed size, and the work area is as wide as the screen.
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(768, GetSystemMetrics(SM_CYSCREEN));
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(1024, work.right);
    // An overlapped window asking for the default size gets 800 by 600. The popup below asks in
    // the same way and gets an empty rectangle at 0.
    Win plain(WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
    RECT r = Rect(plain.h);
    EXPECT_EQ(800, r.right - r.left);
    EXPECT_EQ(600, r.bottom - r.top);
    Win popup(WS_POPUP, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
    r = Rect(popup.h);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.right);
    // Starts away from 0, so that the 0 read afterwards must come from the call.
    POINT p{7, 7};
    EXPECT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(0, p.x);
}

TEST_F(HeadlessFrameTest, MenusAreDataTestsCanRead) {
    // Three levels: the bar holds File, and File holds Recent. Lookups by command start at the bar
    // and have to go down through them.
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    ASSERT_TRUE(bar && file && recent);
    ASSERT_TRUE(AppendMenuW(recent, MF_STRING, 301, u"a.prn"));
    ASSERT_TRUE(AppendMenuW(file, MF_STRING, 101, u"&Open"));
    ASSERT_TRUE(AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"&Recent"));
    ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"E&xit"));
    ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File"));
    // The separator and the submenu entry count as items too.
    EXPECT_EQ(4, GetMenuItemCount(file));
    EXPECT_EQ(101u, GetMenuItemID(file, 0));
    // An entry that opens a submenu has no command id and answers -1.
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuItemID(file, 1));
    EXPECT_EQ(recent, GetSubMenu(file, 1));
    // For a submenu entry the flags are in the low byte and the number of its items in the next
    // one: one item gives 1 << 8, or 256, plus MF_POPUP.
    EXPECT_EQ(static_cast<UINT>(MF_POPUP | (1 << 8)), GetMenuState(file, 1, MF_BYPOSITION));
    EXPECT_EQ(static_cast<UINT>(MF_SEPARATOR), GetMenuState(file, 2, MF_BYPOSITION));
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), GetMenuState(bar, 102, MF_BYCOMMAND));

    // By command, found in submenus; the answers are the previous states.
    EXPECT_EQ(static_cast<DWORD>(MF_UNCHECKED), CheckMenuItem(bar, 301, MF_CHECKED));
    // The same item, now by position in its own menu; the answer is the check mark set by the line
    // before.
    EXPECT_EQ(static_cast<DWORD>(MF_CHECKED), CheckMenuItem(recent, 0, MF_BYPOSITION | MF_UNCHECKED));
    EXPECT_EQ(static_cast<DWORD>(-1), CheckMenuItem(bar, 999, MF_CHECKED));
    EXPECT_EQ(static_cast<BOOL>(MF_GRAYED), EnableMenuItem(bar, 102, MF_ENABLED));
    // Position 3 is the Exit entry, which the previous line enabled, so that is the state
    // reported.
    EXPECT_EQ(static_cast<BOOL>(MF_ENABLED), EnableMenuItem(file, 3, MF_BYPOSITION | MF_DISABLED));
    // The menu has four items, so position 9 names none and the answer is -1.
    EXPECT_EQ(-1, EnableMenuItem(file, 9, MF_BYPOSITION));

    // Texts: the length first, then cut to the buffer.
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU;
    // No text buffer is given, so only the length comes back: "&Recent" has 7 characters with the
    // ampersand.
    ASSERT_TRUE(GetMenuItemInfoW(file, 1, TRUE, &mii));
    EXPECT_EQ(7u, mii.cch);
    EXPECT_EQ(recent, mii.hSubMenu);
    char16_t buf[4];
    mii.dwTypeData = buf;
    // On the way in cch is the room including the terminator, on the way out the characters
    // copied: room for 4 gives "&Re" and 3.
    mii.cch = 4;
    ASSERT_TRUE(GetMenuItemInfoW(file, 1, TRUE, &mii));
    EXPECT_EQ(std::u16string(u"&Re"), std::u16string(buf));
    EXPECT_EQ(3u, mii.cch);

    MENUITEMINFOW add{};
    add.cbSize = sizeof add;
    add.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_DATA;
    add.dwTypeData = const_cast<LPWSTR>(u"&Print\u2026");
    add.wID = 103;
    add.fState = MFS_CHECKED;
    add.dwItemData = 77;
    // By position, in front of the item at 1; Recent and everything after it move down by one.
    ASSERT_TRUE(InsertMenuItemW(file, 1, TRUE, &add));
    EXPECT_EQ(5, GetMenuItemCount(file));
    EXPECT_EQ(103u, GetMenuItemID(file, 1));
    MENUITEMINFOW get{};
    get.cbSize = sizeof get;
    get.fMask = MIIM_DATA | MIIM_STATE;
    // Asked of the bar by command, so the item is found inside the File submenu.
    ASSERT_TRUE(GetMenuItemInfoW(bar, 103, FALSE, &get));
    EXPECT_EQ(77u, get.dwItemData);
    EXPECT_EQ(static_cast<UINT>(MFS_CHECKED), get.fState);
    MENUITEMINFOW small{};
    // A size too small for the structure must be refused, even though the item exists.
    small.cbSize = 8;
    EXPECT_FALSE(GetMenuItemInfoW(file, 0, TRUE, &small));

    // The last argument chooses between position and command id. Item 0 reads back as position 0
    // or as id 101, depending on the flag.
    ASSERT_TRUE(SetMenuDefaultItem(file, 0, TRUE));
    EXPECT_EQ(0u, GetMenuDefaultItem(file, TRUE, 0));
    EXPECT_EQ(101u, GetMenuDefaultItem(file, FALSE, 0));
    ASSERT_TRUE(SetMenuDefaultItem(file, 103, FALSE));
    EXPECT_EQ(1u, GetMenuDefaultItem(file, TRUE, 0));
    // A menu has one default item, so choosing 103 takes the mark from the first.
    EXPECT_EQ(0u, GetMenuState(file, 0, MF_BYPOSITION) & MF_DEFAULT);
    // Position -1 clears the default, and the query then answers -1 as well.
    ASSERT_TRUE(SetMenuDefaultItem(file, static_cast<UINT>(-1), TRUE));
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuDefaultItem(file, TRUE, 0));

    // The entry keeps its place and takes the new id 111.
    ASSERT_TRUE(ModifyMenuW(file, 101, MF_BYCOMMAND | MF_STRING, 111, u"&Open\u2026"));
    EXPECT_EQ(111u, GetMenuItemID(file, 0));
    ASSERT_TRUE(RemoveMenu(file, 0, MF_BYPOSITION));
    // With the first entry removed, the inserted item 103 moves up to position 0.
    EXPECT_EQ(103u, GetMenuItemID(file, 0));

    MENUINFO info{sizeof info, MIM_STYLE | MIM_MENUDATA | MIM_APPLYTOSUBMENUS, MNS_NOTIFYBYPOS, 0, nullptr, 0, 5};
    ASSERT_TRUE(SetMenuInfo(bar, &info));
    MENUINFO read{sizeof read, MIM_STYLE | MIM_MENUDATA, 0, 0, nullptr, 0, 0};
    // Set on the bar and read from Recent two levels below, which shows that MIM_APPLYTOSUBMENUS
    // reaches nested submenus.
    ASSERT_TRUE(GetMenuInfo(recent, &read));
    EXPECT_EQ(static_cast<DWORD>(MNS_NOTIFYBYPOS), read.dwStyle);
    EXPECT_EQ(5u, read.dwMenuData);

    // A window's menu: the client area loses the bar; the menu goes with the window.
    {
        Win w(WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
        ASSERT_TRUE(SetMenu(w.h, bar));
        EXPECT_EQ(bar, GetMenu(w.h));
        RECT c{};
        GetClientRect(w.h, &c);
        EXPECT_EQ(100 - GetSystemMetrics(SM_CYMENU), c.bottom);
        // Tracking a menu needs a display; without one the call fails at once and leaves its
        // reason in the last error.
        EXPECT_FALSE(TrackPopupMenuEx(file, TPM_RETURNCMD, 0, 0, w.h, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    }
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(file));
    EXPECT_FALSE(IsMenu(recent));
    // A destroyed menu answers -1, which tells it from an empty one.
    EXPECT_EQ(-1, GetMenuItemCount(bar));

    // DeleteMenu destroys a submenu, RemoveMenu keeps it.
    HMENU top = CreatePopupMenu(), kept = CreatePopupMenu(), gone = CreatePopupMenu();
    AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(kept), u"k");
    AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(gone), u"g");
    ASSERT_TRUE(RemoveMenu(top, 0, MF_BYPOSITION));
    // Position 0 again: removing the first entry moved the second one up.
    ASSERT_TRUE(DeleteMenu(top, 0, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(kept));
    EXPECT_FALSE(IsMenu(gone));
    // A handle whose menu is destroyed cannot be attached as a submenu.
    EXPECT_FALSE(AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(gone), u"x"));
    DestroyMenu(top);
    // Once removed from its parent, this menu no longer goes with it and needs its own destroy.
    DestroyMenu(kept);
}

TEST_F(HeadlessFrameTest, IconsLoadFromFilesAndFromMemory) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(p, 0xcc3300ff);
    std::string ico = root() + "/app.ico", png = root() + "/app.png";
    ASSERT_TRUE(gdk_pixbuf_save(p, ico.c_str(), "ico", nullptr, nullptr));
    ASSERT_TRUE(gdk_pixbuf_save(p, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
    // Widens byte by byte, which is right for ASCII paths only.
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };

    HICON fromIco = LoadImageW(nullptr, wide(ico).c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    HICON fromPng = LoadImageW(nullptr, wide(png).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
    ASSERT_TRUE(fromIco && fromPng);
    // The handle has to fit into 32 bits, so that it survives being kept in a value of that size.
    EXPECT_LE(reinterpret_cast<uintptr_t>(fromIco), 0xFFFFFFFFu);
    EXPECT_EQ(ico, qv::ui::IconFile(fromIco));
    EXPECT_EQ(nullptr, LoadImageW(nullptr, wide(root() + "/none.ico").c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // The file exists, so the refusal comes from the image type asked for.
    EXPECT_EQ(nullptr, LoadImageW(nullptr, wide(png).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));

    // The first image of the icon file, as a window reads it from an archive.
    std::ifstream in(ico, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An icon file starts with a 6-byte header and a 16-byte entry for each image, so the first
    // image can begin no earlier than byte 22.
    ASSERT_GT(bytes.size(), 22u);
    auto le32 = [&](size_t at) { return static_cast<DWORD>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
    // Within the first entry, which begins at byte 6, the image's size is at 8 and its offset at
    // 12: bytes 14 and 18 of the file.
    DWORD size = le32(14), offset = le32(18);
    ASSERT_LE(offset + size, bytes.size());
    // Takes the bare image without the file's directory, so the pointer is moved to where the
    // first image begins.
    HICON fromMemory = CreateIconFromResourceEx(bytes.data() + offset, size, TRUE, 0x00030000, 32, 32, 0);
    ASSERT_TRUE(fromMemory);
    // An icon made from memory has a file as well, written for it, and the image must be readable
    // from there.
    std::string written = qv::ui::IconFile(fromMemory);
    ASSERT_FALSE(written.empty());
    GdkPixbuf* back = gdk_pixbuf_new_from_file(written.c_str(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(32, gdk_pixbuf_get_width(back));
    g_object_unref(back);
    // Only 30 bytes of the image are passed, and the incomplete data must give no icon.
    EXPECT_FALSE(CreateIconFromResourceEx(bytes.data() + offset, 30, TRUE, 0x00030000, 0, 0, 0));

    HICON copy = CopyIcon(fromPng);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, fromPng);
    // The copy has a handle of its own and must keep working after the original is destroyed.
    // Destroying the original a second time fails.
    EXPECT_TRUE(DestroyIcon(fromPng));
    EXPECT_EQ(png, qv::ui::IconFile(copy));
    EXPECT_FALSE(DestroyIcon(fromPng));
    EXPECT_TRUE(DestroyIcon(copy));
    EXPECT_TRUE(DestroyIcon(fromIco));
    EXPECT_TRUE(DestroyIcon(fromMemory));
    // The file written for the icon from memory is removed when that icon is destroyed.
    EXPECT_NE(0, access(written.c_str(), F_OK));
}

// The folder a process writes icons from memory into goes as the process
// ends. In a process of its own, which writes its first icon there.
TEST_F(HeadlessFrameTest, TheIconFolderGoesWithTheProcess) {
    // This style starts the test program anew for the child instead of only forking, so the child
    // has no icon folder from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(p, 0x0033ccff);
    gchar* png = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(p, &png, &size, "png", nullptr, nullptr));
    g_object_unref(p);
    // Copied, because the buffer belongs to GLib and is freed before the child's statement uses
    // the bytes.
    std::vector<BYTE> image(png, png + size);
    g_free(png);
    const qv::test::TempBelow tmp(root());  // the child's from its start
    // The child leaves through std::exit, so that its exit-time cleanup runs, while _exit(2) skips
    // that and reports a wrong place for the icon's file. Afterwards the parent walks everything
    // left below tmp and expects no name that begins with the icon folder's prefix.
    EXPECT_EXIT(
        {
            HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000, 16, 16, 0);
            const std::string written = icon ? qv::ui::IconFile(icon) : std::string();
            // the child's fixture made its own root and tmp: the folder comes from the environment
            const char* dir = getenv("TMPDIR");
            if (!dir || written.rfind(std::string(dir) + "/qv-icons-", 0) != 0) _exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // the child's root (with its own temporary folder) is left below tmp
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_NE(0u, e.path().filename().string().rfind("qv-icons-", 0)) << e.path();
}

}  // namespace
