// The notification-area icon: one icon per object, its tip, the menu the
// user opens on it and balloons, with the user's actions as callbacks.
//
// Back ends: a StatusNotifierItem (the menu exported beside it for the host
// to draw, balloons as desktop notifications) and a recording one that keeps
// what would be shown as data (for tests and machines without a desktop).
// CreateTrayIcon picks: TrayBackend::Auto reads QV_TRAY_BACKEND
// ("recording", "indicator"), and without it takes the indicator only when
// the session bus has a StatusNotifierWatcher.
//
// Every call and every callback happens on the thread that runs GLib's
// default main context (the UI thread).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::desk {

// One entry of the icon's menu; submenu entries nest.
struct MenuEntry {
    std::string id;  // reported by TrayEvents::menuChosen
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    bool isDefault = false;  // run by a primary activation of the icon
    std::vector<MenuEntry> submenu;
};

enum class BalloonKind { None, Info, Warning, Error };

struct Balloon {
    std::string title;
    std::string text;
    BalloonKind kind = BalloonKind::None;
    unsigned timeoutMs = 0;  // 0: the desktop's own time-out
};

// Why a balloon went away.
enum class BalloonEnd { TimedOut, Dismissed, Replaced };

// The icon's look: an image file (absolute path) or a named theme icon.
struct IconLook {
    std::string icon;
    std::string tip;
};

struct TrayEvents {
    std::function<void()> activate;     // primary activation (click, double click)
    std::function<void()> contextMenu;  // the user opens the menu
    std::function<void()> balloonShown;
    std::function<void()> balloonClicked;
    std::function<void(BalloonEnd)> balloonClosed;
    std::function<void(const std::string& id)> menuChosen;
    // A host opened or closed the menu it draws: the top one (id empty) or an entry's submenu.
    std::function<void(const std::string& id, bool open)> menuOpened;
};

enum class TrayBackend { Auto, Indicator, Recording };

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Shows the icon (NIM_ADD); false when the desktop refused it.
    virtual bool Add(const IconLook& look) = 0;
    // Changes icon and tip of a shown icon (NIM_MODIFY); false when not shown.
    virtual bool Modify(const IconLook& look) = 0;
    // Removes the icon and any balloon (NIM_DELETE); the object may Add again.
    virtual void Delete() = 0;
    virtual bool shown() const = 0;
    // The menu the user gets on the icon from now on.
    virtual void SetMenu(const std::vector<MenuEntry>& menu) = 0;
    // Shows a balloon in place of any earlier one; false when not shown.
    virtual bool ShowBalloon(const Balloon& balloon) = 0;
    virtual TrayBackend backend() const = 0;
};

// A new icon whose name on the desktop is id (letters, digits, "-", "_").
std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, TrayEvents events,
                                         TrayBackend backend = TrayBackend::Auto);

// What a recording icon holds, for tests; the user's actions are driven
// through it (Activate, OpenMenu, Choose, ...), calling the icon's events.
class RecordedTray {
public:
    virtual ~RecordedTray() = default;
    virtual bool shown() const = 0;
    virtual IconLook look() const = 0;
    virtual std::vector<MenuEntry> menu() const = 0;
    // Every balloon shown, oldest first.
    virtual std::vector<Balloon> balloons() const = 0;
    virtual void Activate() = 0;
    virtual void OpenMenu() = 0;
    // Chooses the enabled entry with that id (false when there is none).
    virtual bool Choose(const std::string& id) = 0;
    virtual void ClickBalloon() = 0;
    virtual void CloseBalloon(BalloonEnd why) = 0;
};

// The live recording icon of that id in this process, or null.
std::shared_ptr<RecordedTray> FindRecordedTray(const std::string& id);

}  // namespace qv::desk
