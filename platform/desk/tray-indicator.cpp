// The StatusNotifierItem icon: its menu a GTK menu exported with it, its
// balloons desktop notifications.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <mutex>
#include "desk-private.h"

namespace qv::desk {
namespace {

bool GtkReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
    return ready;
}

const char* IconName(BalloonKind k) {
    switch (k) {
    case BalloonKind::Info: return "dialog-information";
    case BalloonKind::Warning: return "dialog-warning";
    case BalloonKind::Error: return "dialog-error";
    case BalloonKind::None: break;
    }
    return nullptr;
}

bool ServerHas(const char* cap) {
    GList* caps = notify_get_server_caps();
    bool has = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), cap) == 0) has = true;
    g_list_free_full(caps, g_free);
    return has;
}

class IndicatorTray final : public TrayIcon {
public:
    IndicatorTray(const std::string& id, TrayEvents events) : id_(id), events_(std::move(events)) {}
    ~IndicatorTray() override {
        Delete();
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
    }

    bool Add(const IconLook& look) override {
        if (!indicator_) {
            indicator_ = app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!indicator_) return false;
            if (!menu_) SetMenu({});
            app_indicator_set_menu(indicator_, GTK_MENU(menu_));
            if (defaultItem_) app_indicator_set_secondary_activate_target(indicator_, defaultItem_);
        }
        Apply(look);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    bool Modify(const IconLook& look) override {
        if (!indicator_) return false;
        Apply(look);
        return true;
    }

    void Delete() override {
        CloseBalloon();
        if (!indicator_) return;
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        indicator_ = nullptr;
    }

    bool shown() const override { return indicator_ != nullptr; }

    void SetMenu(const std::vector<MenuEntry>& menu) override {
        GtkWidget* old = menu_;
        defaultItem_ = nullptr;
        menu_ = Build(menu);
        g_object_ref_sink(menu_);
        if (indicator_) {
            app_indicator_set_menu(indicator_, GTK_MENU(menu_));
            app_indicator_set_secondary_activate_target(indicator_, defaultItem_);
        }
        if (old) {
            gtk_widget_destroy(old);
            g_object_unref(old);
        }
    }

    bool ShowBalloon(const Balloon& b) override {
        if (!indicator_) return false;
        if (!notify_is_initted() && !notify_init(id_.c_str())) return false;
        bool replaced = CloseBalloon();
        NotifyNotification* n = notify_notification_new(b.title.c_str(), b.text.c_str(), IconName(b.kind));
        notify_notification_set_timeout(n, b.timeoutMs ? static_cast<gint>(b.timeoutMs) : NOTIFY_EXPIRES_DEFAULT);
        if (ServerHas("actions"))
            notify_notification_add_action(n, "default", "Open", NOTIFY_ACTION_CALLBACK(&OnClicked), this, nullptr);
        g_signal_connect(n, "closed", G_CALLBACK(&OnClosed), this);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            g_clear_error(&error);
            g_signal_handlers_disconnect_by_data(n, this);
            g_object_unref(n);
            return false;
        }
        note_ = n;
        if (replaced && events_.balloonClosed) events_.balloonClosed(BalloonEnd::Replaced);
        if (events_.balloonShown) events_.balloonShown();
        return true;
    }

    TrayBackend backend() const override { return TrayBackend::Indicator; }

private:
    struct Choice {
        IndicatorTray* tray;
        std::string id;
    };

    void Apply(const IconLook& look) {
        std::string name = look.icon;
        if (!name.empty() && name[0] == '/') {
            // A file: its folder becomes a theme folder, its stem the name.
            gchar* dir = g_path_get_dirname(name.c_str());
            gchar* base = g_path_get_basename(name.c_str());
            std::string stem = base;
            size_t dot = stem.rfind('.');
            if (dot != std::string::npos && dot > 0) stem.resize(dot);
            app_indicator_set_icon_theme_path(indicator_, dir);
            name = stem;
            g_free(dir);
            g_free(base);
        }
        app_indicator_set_icon_full(indicator_, name.c_str(), look.tip.c_str());
        app_indicator_set_title(indicator_, look.tip.c_str());
    }

    GtkWidget* Build(const std::vector<MenuEntry>& entries) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& e : entries) {
            GtkWidget* item;
            if (e.separator) {
                item = gtk_separator_menu_item_new();
            } else if (e.checked) {
                item = gtk_check_menu_item_new_with_label(e.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            } else {
                item = gtk_menu_item_new_with_label(e.text.c_str());
            }
            gtk_widget_set_sensitive(item, e.enabled);
            if (!e.separator && !e.submenu.empty()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), Build(e.submenu));
            } else if (!e.separator) {
                // Connected after the check state is set, so only the user's choice reports.
                g_signal_connect_data(item, "activate", G_CALLBACK(&OnActivate), new Choice{this, e.id},
                                      [](gpointer p, GClosure*) { delete static_cast<Choice*>(p); },
                                      GConnectFlags(0));
                if (e.isDefault && !defaultItem_) defaultItem_ = item;
            }
            gtk_widget_show(item);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        return menu;
    }

    // Closes the shown balloon without reporting it; true when there was one.
    bool CloseBalloon() {
        if (!note_) return false;
        g_signal_handlers_disconnect_by_data(note_, this);
        notify_notification_close(note_, nullptr);
        g_object_unref(note_);
        note_ = nullptr;
        return true;
    }

    static void OnActivate(GtkMenuItem*, gpointer data) {
        auto* c = static_cast<Choice*>(data);
        IndicatorTray* self = c->tray;
        std::string id = c->id;  // the callback may replace the menu
        if (self->events_.menuChosen) self->events_.menuChosen(id);
    }

    static void OnClicked(NotifyNotification*, char*, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        if (self->events_.balloonClicked) self->events_.balloonClicked();
    }

    static void OnClosed(NotifyNotification* n, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        if (n != self->note_) return;
        int reason = notify_notification_get_closed_reason(n);
        g_signal_handlers_disconnect_by_data(n, self);
        g_object_unref(n);
        self->note_ = nullptr;
        BalloonEnd why = reason == 1 ? BalloonEnd::TimedOut : reason == 3 ? BalloonEnd::Replaced : BalloonEnd::Dismissed;
        if (self->events_.balloonClosed) self->events_.balloonClosed(why);
    }

    const std::string id_;
    const TrayEvents events_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* defaultItem_ = nullptr;
    NotifyNotification* note_ = nullptr;
};

}  // namespace

namespace detail {
std::unique_ptr<TrayIcon> MakeIndicatorTray(const std::string& id, TrayEvents events) {
    if (!GtkReady()) return nullptr;
    return std::make_unique<IndicatorTray>(id, std::move(events));
}
}  // namespace detail

}  // namespace qv::desk
