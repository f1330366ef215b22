// Inside qvui.so: what a window has as a frame (its rectangle, show state,
// icons and menu bar) and, for a GTK window, its widgets.
#pragma once
#include <gtk/gtk.h>
#include <atomic>
#include <mutex>
#include "ui/ui-private.h"

namespace qv::ui::detail {

struct WindowFrame {
    std::mutex mu;  // guards the data up to `gtk`, read from any thread
    RECT rect{};    // screen pixels (a child's: its parent's client pixels)
    bool minimized = false, maximized = false;
    HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
    HMENU menu = nullptr;
    int barHeight = 0;
    std::atomic<bool> gtk{false};  // set once at creation: the window has widgets
    // The window's thread only.
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;  // the box of bar and container
    GtkWidget* bar = nullptr;
    GtkWidget* container = nullptr;
    RECT asked{};              // the geometry last asked of GTK
    int64_t askedUntilMs = 0;  // GTK's reports that differ are stale until then
    bool destroying = false;
    bool inMenuLoop = false;
};

// GTK is initialised and this is the UI thread.
bool GtkReady();
// GTK was initialised (any thread may ask).
bool GtkStarted();
// The GTK window of w when the caller is w's thread, else null.
GtkWidget* OwnGtk(Window& w);
// The menu bar's height in the client area (0 without a menu).
int BarHeight(WindowFrame& f);

// menu.cpp
// Builds w's GTK menu bar from its menu (UI thread).
void BuildMenuBar(Window& w);
// w's menu goes with w.
void DropWindowMenu(Window& w);

}  // namespace qv::ui::detail
