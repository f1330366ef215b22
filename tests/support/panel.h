// A real panel on the rig's desktop (desktop.h): xfce4-panel with only its
// notification-area plugin (which hosts status-notifier items and is the
// session's StatusNotifierWatcher), on a configuration daemon and in
// folders of its own, so that panels of tests side by side never meet.
//
//   qv::test::Panel panel;
//   if (!panel.missing().empty()) GTEST_SKIP() << panel.missing();
//   ASSERT_TRUE(panel.WaitForHost(30000));
//   qv::test::Screen shot = qv::test::Screen::Take();
//
// The status-notifier item as a host reads it: SniItem.
#pragma once
#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::test {

class Panel {
public:
    Panel();
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    // Empty while it runs; else why not (no xfce4-panel, no desktop).
    const std::string& missing() const { return missing_; }
    // Until the panel's watcher is on the bus with its host registered.
    bool WaitForHost(unsigned ms);
    // The service (as SniItem takes it) of the first item registered with
    // the panel's watcher whose name holds `part`; empty when none comes within ms.
    std::string Item(const std::string& part, unsigned ms) const;
    // A colour of the image file that the panel does not show yet (so its
    // pixels there are the image's), 0 when every one already shows.
    uint32_t UnshownColour(const std::string& image) const;
    // What the panel and its configuration daemon wrote, for a failure's message.
    std::string Log() const;
    // The panel's place on the screen (its top edge, full width).
    int height() const { return kHeight; }
    static constexpr int kHeight = 32;

private:
    std::string folder_, missing_;
    pid_t config_ = -1, panel_ = -1;
};

// The root window's pixels (through ImageMagick's `import`), RGB. A take
// blocks its thread for a while: waiting for this process's own windows to
// draw, take the screen off the loop's thread, or the views starve.
struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, rows from the top
    static Screen Take();
    // Pixels in the rows [top, bottom) within `tolerance` of colour on every channel.
    int Count(uint32_t colour, int tolerance, int top, int bottom) const;
    // The middle of those pixels; false when there are none.
    bool Centre(uint32_t colour, int tolerance, int top, int bottom, int* x, int* y) const;
    // The box around the pixels that differ from `before`'s; false when none do.
    bool Changed(const Screen& before, int* left, int* top, int* right, int* bottom) const;
};

// A real click of the mouse button (1 left, 3 right) at (x, y) of the
// screen, through the X server's test extension.
bool Click(int x, int y, int button);
// A real press of the key (an X keysym) with the pointer at (x, y): the
// window there takes it.
bool Key(int x, int y, unsigned long keysym);

// A top-level window of the display (whichever process made it), where it shows.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};
// The shown top-level window titled `title`: false while there is none.
bool ShownWindow(const std::string& title, WindowBox* box);

// The colours of an image file's opaque pixels (0xRRGGBB), the most used
// first, read by GdkPixbuf; empty when it cannot be read.
std::vector<uint32_t> Colours(const std::string& file);
// Writes a width x height icon file (.ico) of one colour.
bool WriteIcon(const std::string& file, uint32_t colour, int size);

// A status-notifier item as a host reads it, by the bus name it registered.
class SniItem {
public:
    SniItem(GDBusConnection* bus, std::string service) : bus_(bus), service_(std::move(service)) {}
    // The property's value (to unref), or null.
    GVariant* Property(const char* name) const;
    std::string Text(const char* name) const;
    // The menu as text, one line an entry: "label [flags]", nested ones
    // indented, "---" a separator; the ids by label into *ids.
    std::string Menu(std::map<std::string, int32_t>* ids = nullptr) const;
    // A host's call on the item ("Activate", "ContextMenu", ...) with (0, 0).
    bool Call(const char* method) const;
    // A host's event on a menu entry ("clicked", "opened", ...).
    bool MenuEvent(int32_t id, const char* event) const;

private:
    std::string MenuPath() const;
    GDBusConnection* bus_;
    std::string service_;
};

}  // namespace qv::test
