// Choosing the icon's back end, and the recording back end.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include "desk-private.h"

namespace qv::desk {
namespace {

// The bus answers at once whether a watcher is there; only a bus slow under
// load (a desktop starting up) takes longer, and recording then would leave
// the user without an icon or balloons for the whole session.
constexpr int kProbeTimeoutMs = 5000;

// State of one recording icon, shared by its RecordingTray (Add, Modify, ShowBalloon) and by
// whoever got it from FindRecordedTray (Choose, ClickBalloon). mu_ guards the fields and is
// released before an event is called: a callback may call back into this object, and a std::mutex
// locked twice by one thread would hang. events_ is const, so it is read without the lock.
class Recording final : public RecordedTray {
public:
    explicit Recording(TrayEvents events) : events_(std::move(events)) {}

    bool shown() const override { std::lock_guard l(mu_); return shown_; }
    IconLook look() const override { std::lock_guard l(mu_); return look_; }
    std::vector<MenuEntry> menu() const override { std::lock_guard l(mu_); return menu_; }
    std::vector<Balloon> balloons() const override { std::lock_guard l(mu_); return balloons_; }

    void Activate() override { if (events_.activate) events_.activate(); }
    void OpenMenu() override { if (events_.contextMenu) events_.contextMenu(); }
    // The result tells whether the entry could be chosen, not whether a menuChosen callback was
    // set to hear of it.
    bool Choose(const std::string& id) override {
        bool found;
        {
            std::lock_guard l(mu_);
            found = Enabled(menu_, id);
        }
        if (found && events_.menuChosen) events_.menuChosen(id);
        return found;
    }
    // TakeBalloon clears the flag first, so each balloon ends once: a CloseBalloon after a click,
    // or a second click, finds nothing up and calls no event.
    void ClickBalloon() override {
        if (!TakeBalloon()) return;
        if (events_.balloonClicked) events_.balloonClicked();
    }
    void CloseBalloon(BalloonEnd why) override {
        if (!TakeBalloon()) return;
        if (events_.balloonClosed) events_.balloonClosed(why);
    }

    // The icon's side.
    bool Add(const IconLook& look) {
        // Adding an icon already shown succeeds as well and just takes the new look.
        std::lock_guard l(mu_);
        shown_ = true;
        look_ = look;
        return true;
    }
    bool Modify(const IconLook& look) {
        std::lock_guard l(mu_);
        if (!shown_) return false;
        look_ = look;
        return true;
    }
    // Ends a balloon without calling balloonClosed. The look, the menu and the list of past
    // balloons stay readable afterwards.
    void Delete() {
        std::lock_guard l(mu_);
        shown_ = false;
        balloonUp_ = false;
    }
    void SetMenu(const std::vector<MenuEntry>& menu) { std::lock_guard l(mu_); menu_ = menu; }
    bool ShowBalloon(const Balloon& b) {
        bool replaced;
        {
            std::lock_guard l(mu_);
            if (!shown_) return false;
            // Noted under the lock, reported after it. Two calls in a row give balloonShown, then
            // balloonClosed(Replaced), then balloonShown, and balloons() holds both.
            replaced = balloonUp_;
            balloons_.push_back(b);
            balloonUp_ = true;
        }
        if (replaced && events_.balloonClosed) events_.balloonClosed(BalloonEnd::Replaced);
        if (events_.balloonShown) events_.balloonShown();
        return true;
    }

private:
    static bool Enabled(const std::vector<MenuEntry>& entries, const std::string& id) {
        for (const auto& e : entries) {
            // Skipping here also skips the submenu, so an enabled entry below a disabled parent
            // cannot be chosen. An entry that has a submenu is no choice itself, but its children
            // are searched.
            if (!e.enabled) continue;
            if (!e.separator && e.submenu.empty() && e.id == id) return true;
            if (Enabled(e.submenu, id)) return true;
        }
        return false;
    }
    bool TakeBalloon() {
        std::lock_guard l(mu_);
        bool up = balloonUp_;
        balloonUp_ = false;
        return up;
    }

    const TrayEvents events_;
    mutable std::mutex mu_;
    bool shown_ = false;
    // Whether the last of balloons_ is still up; balloons_ itself is a history that is never
    // trimmed. True only while shown_ is true, since ShowBalloon refuses a hidden icon and Delete
    // clears both.
    bool balloonUp_ = false;
    IconLook look_;
    std::vector<MenuEntry> menu_;
    std::vector<Balloon> balloons_;
};

// The live recording icons of the process, by id.
std::mutex g_recordedMu;
// Weak, so the map does not keep an icon's state alive. A second icon with the same id takes over
// the entry.
std::map<std::string, std::weak_ptr<Recording>> g_recorded;

class RecordingTray final : public TrayIcon {
public:
    RecordingTray(const std::string& id, TrayEvents events)
        : id_(id), state_(std::make_shared<Recording>(std::move(events))) {
        std::lock_guard l(g_recordedMu);
        g_recorded[id_] = state_;
    }
    ~RecordingTray() override {
        std::lock_guard l(g_recordedMu);
        auto it = g_recorded.find(id_);
        // Erases only its own entry: if a newer icon has taken the id, destroying the older one
        // must leave the newer one findable.
        if (it != g_recorded.end() && it->second.lock() == state_) g_recorded.erase(it);
    }
    bool Add(const IconLook& look) override { return state_->Add(look); }
    bool Modify(const IconLook& look) override { return state_->Modify(look); }
    void Delete() override { state_->Delete(); }
    bool shown() const override { return state_->shown(); }
    void SetMenu(const std::vector<MenuEntry>& menu) override { state_->SetMenu(menu); }
    bool ShowBalloon(const Balloon& b) override { return state_->ShowBalloon(b); }
    TrayBackend backend() const override { return TrayBackend::Recording; }

private:
    const std::string id_;
    // Shared, so a test that holds the result of FindRecordedTray can still read it after the icon
    // is destroyed.
    const std::shared_ptr<Recording> state_;
};

// An unset variable becomes an empty view, as a string_view must not be built from null. Unset and
// unknown values both give Auto, which leaves the choice to the bus probe.
TrayBackend FromEnvironment() {
    const char* v = getenv("QV_TRAY_BACKEND");
    std::string_view s = v ? v : "";
    if (s == "recording") return TrayBackend::Recording;
    if (s == "indicator") return TrayBackend::Indicator;
    return TrayBackend::Auto;
}

}  // namespace

namespace detail {
std::unique_ptr<TrayIcon> MakeRecordingTray(const std::string& id, TrayEvents events) {
    return std::make_unique<RecordingTray>(id, std::move(events));
}
}  // namespace detail

std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, TrayEvents events, TrayBackend backend) {
    // The environment is asked only for Auto, so a back end named by the caller wins over it.
    if (backend == TrayBackend::Auto) backend = FromEnvironment();
    if (backend == TrayBackend::Auto) {
        // Without a watcher nobody would show the item: record instead.
        backend = detail::SessionBusHasName("org.kde.StatusNotifierWatcher", kProbeTimeoutMs) ? TrayBackend::Indicator
                                                                                             : TrayBackend::Recording;
    }
    if (backend == TrayBackend::Indicator) {
        // events is not moved here because the recording icon below still needs it when no
        // indicator could be made. A caller that asked for Indicator can therefore get a recording
        // icon; backend() tells which.
        if (auto icon = detail::MakeIndicatorTray(id, events)) return icon;
    }
    return detail::MakeRecordingTray(id, std::move(events));
}

std::shared_ptr<RecordedTray> FindRecordedTray(const std::string& id) {
    std::lock_guard l(g_recordedMu);
    auto it = g_recorded.find(id);
    // lock() gives null when the state has already gone, the same answer as for an unknown id.
    return it == g_recorded.end() ? nullptr : it->second.lock();
}

}  // namespace qv::desk
