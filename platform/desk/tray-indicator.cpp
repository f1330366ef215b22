// The StatusNotifierItem icon, spoken over GDBus: the item and its menu
// (com.canonical.dbusmenu) on a connection of the icon's own, so that its
// bus name goes when the icon goes and hosts drop it; balloons are desktop
// notifications.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include "desk-private.h"

namespace qv::desk {
namespace {

// Puts a tray icon on the session bus as two objects, the item and its menu, both served by one
// vtable with OnCall and OnGet. Add opens the connection, registers the objects and watches for a
// watcher; OnWatcher then announces the icon. Modify and SetMenu store the new state first and
// then emit signals, since hosts answer a signal by reading values back. bus_ marks the icon as
// shown, and Delete undoes Add but keeps the menu. Replies to hosts go out before the owner's
// callbacks run, because a callback may change the menu or the balloon.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// Add takes the interfaces by position, item first and menu second, so their order must stay.
// GDBus checks a call's argument types against this text before OnCall sees it, which is why the
// handlers unpack arguments without checks of their own.
constexpr char kXml[] = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
</interface>
<interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
    <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
  </method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
    <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
  </method>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
</interface>
</node>)xml";

// Parsed on first use and kept for the life of the process, since registered objects go on using
// it.
GDBusNodeInfo* Interfaces() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    return info;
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
    // The list and its strings both belong to the caller.
    g_list_free_full(caps, g_free);
    return has;
}

// A menu label: "_" marks a mnemonic in dbusmenu, so a plain one is doubled.
std::string Label(const std::string& text) {
    // The label save_as goes out as save__as, which hosts show with one underscore.
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// The item's image as the protocol carries it: width, height, ARGB32 in
// network byte order.
GVariant* Pixmap(GdkPixbuf* p) {
    // A null image gives an empty array, which is also how the item says that it has no overlay or
    // attention image.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (p) {
        const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), n = gdk_pixbuf_get_n_channels(p);
        const int stride = gdk_pixbuf_get_rowstride(p);
        const bool alpha = gdk_pixbuf_get_has_alpha(p);
        const guchar* px = gdk_pixbuf_read_pixels(p);
        std::string bytes;
        bytes.reserve(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows can be padded, so a row begins at y * stride, not at y * w * n.
                const guchar* s = px + y * stride + x * n;
                // GdkPixbuf stores red, green, blue, alpha; alpha moves to the front. A pixel 10,
                // 20, 30 with alpha 128 goes out as 128, 10, 20, 30, and an image without alpha
                // gets 255 there.
                bytes += static_cast<char>(alpha ? s[3] : 0xFF);
                bytes.append(reinterpret_cast<const char*>(s), 3);
            }
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", w, h, data);
    }
    return g_variant_builder_end(&b);
}

// One entry of the exported menu; id 0 is the root.
struct Node {
    MenuEntry entry;  // without its submenu, which is `children`
    std::vector<gint32> children;
};

// The entry's dbusmenu properties, every one always present so that a
// change is a new value, never a removal.
GVariant* Properties(const Node& n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    const MenuEntry& e = n.entry;
    if (e.separator) {
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(Label(e.text).c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
        if (e.checked) {
            g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(1));
        }
        if (!n.children.empty()) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&b);
}

// The entries in dbusmenu's numbering: depth first, from 1.
void Flatten(const std::vector<MenuEntry>& entries, gint32 parent, std::vector<Node>& nodes) {
    // nodes must already hold the parent. An id is the entry's index in nodes, so A with children
    // B and C, followed by D, gives 1, 2, 3 and 4, with the root holding 1 and 4 and A holding 2
    // and 3.
    for (const auto& e : entries) {
        const auto id = static_cast<gint32>(nodes.size());
        // The parent is reached by index, not by a kept reference, because push_back and the
        // recursion can move the vector's storage.
        nodes[parent].children.push_back(id);
        Node n;
        n.entry = e;
        n.entry.submenu.clear();
        nodes.push_back(std::move(n));
        Flatten(e.submenu, id, nodes);
    }
}

// The same tree shape: each id has the same children and kind.
bool SameShape(const std::vector<Node>& a, const std::vector<Node>& b) {
    // While the shapes match, ids that hosts already know still name the same places in the tree,
    // so SetMenu can send changed properties alone.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].children != b[i].children || a[i].entry.separator != b[i].entry.separator) return false;
    return true;
}

// Shared by the icons of the process, so that each successful connection in Add gets a bus name of
// its own.
std::atomic<unsigned> gItems{0};

class IndicatorTray final : public TrayIcon {
public:
    // The root exists from the start, so a host can ask for the layout before SetMenu was called.
    IndicatorTray(const std::string& id, TrayEvents events) : id_(id), events_(std::move(events)) { nodes_.resize(1); }
    ~IndicatorTray() override {
        // Delete removes the PNG first, as g_rmdir works on an empty folder only.
        Delete();
        if (!iconDir_.empty()) g_rmdir(iconDir_.c_str());
    }

    bool Add(const IconLook& look) override {
        if (bus_) return Modify(look);
        // A private connection is opened by address; g_bus_get_sync would hand out the one shared
        // by the whole process, which Delete could not close without cutting off its other users.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return false;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus_) return false;
        // The set handler is null because the XML declares the properties read-only.
        static const GDBusInterfaceVTable vtable{&OnCall, &OnGet, nullptr, {}};
        GDBusNodeInfo* info = Interfaces();
        // The object goes in as plain data with no destroy notice, so Delete must unregister it
        // before the icon dies.
        itemObject_ = g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
        menuObject_ = g_dbus_connection_register_object(bus_, kMenuPath, info->interfaces[1], &vtable, this, nullptr, nullptr);
        // The first icon of process 4242 becomes org.kde.StatusNotifierItem-4242-1. OnWatcher
        // sends this name, so it is set before the watch begins.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++gItems);
        ownId_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr, nullptr);
        // A watcher that starts later (a panel started after the icon) is told too.
        watchId_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &OnWatcher, nullptr, this, nullptr);
        // The icon needs both objects; Delete takes back whatever was set up so far.
        if (!itemObject_ || !menuObject_) {
            Delete();
            return false;
        }
        Apply(look);
        return true;
    }

    bool Modify(const IconLook& look) override {
        if (!bus_) return false;
        // The new look must be stored before the signals, which carry no values and make hosts
        // read the properties again.
        Apply(look);
        Emit(kItemPath, kItemInterface, "NewIcon", nullptr);
        Emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
        Emit(kItemPath, kItemInterface, "NewTitle", nullptr);
        return true;
    }

    // A second call finds no balloon and no bus and does nothing. Watch, name and objects go
    // before the connection they live on. nodes_ is kept, so a later Add shows the same menu.
    void Delete() override {
        CloseBalloon();
        if (!bus_) return;
        if (watchId_) g_bus_unwatch_name(watchId_);
        if (ownId_) g_bus_unown_name(ownId_);
        if (itemObject_) g_dbus_connection_unregister_object(bus_, itemObject_);
        if (menuObject_) g_dbus_connection_unregister_object(bus_, menuObject_);
        watchId_ = ownId_ = itemObject_ = menuObject_ = 0;
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_clear_object(&bus_);
        // Drops the pixbuf and its PNG; the folder stays for a later Add.
        SetImage(nullptr);
    }

    bool shown() const override { return bus_ != nullptr; }

    void SetMenu(const std::vector<MenuEntry>& menu) override {
        std::vector<Node> nodes(1);
        Flatten(menu, 0, nodes);
        const bool same = SameShape(nodes, nodes_);
        std::vector<Node> old = std::move(nodes_);
        nodes_ = std::move(nodes);
        // Without a bus the menu is just stored, and hosts get it after Add.
        if (!bus_) return;
        if (!same) {
            // A new revision with parent 0 tells hosts to fetch the whole tree again.
            Emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0));
            return;
        }
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a(ia{sv})"));
        bool any = false;
        // The root has fixed properties and is left out. Equal shapes mean equal sizes, so old[i]
        // exists.
        for (size_t i = 1; i < nodes_.size(); ++i) {
            // Properties returns a floating reference; sinking it gives this loop one to compare
            // and then release, while the builder takes its own.
            GVariant* now = g_variant_ref_sink(Properties(nodes_[i]));
            GVariant* was = g_variant_ref_sink(Properties(old[i]));
            if (!g_variant_equal(now, was)) {
                g_variant_builder_add(&changed, "(i@a{sv})", static_cast<gint32>(i), now);
                any = true;
            }
            g_variant_unref(now);
            g_variant_unref(was);
        }
        // The builder is ended even when nothing changed; the unused result is floating, so it is
        // sunk and freed below.
        GVariant* props = g_variant_builder_end(&changed);
        if (any)
            Emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated", g_variant_new("(@a(ia{sv})@a(ias))", props, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
        else
            g_variant_unref(g_variant_ref_sink(props));
    }

    bool ShowBalloon(const Balloon& b) override {
        if (!bus_) return false;
        // libnotify is set up once per process, so a later icon's notifications go out under the
        // name given first.
        if (!notify_is_initted() && !notify_init(id_.c_str())) return false;
        // Closed without an event here; Replaced is reported below, once the new notification is
        // up.
        bool replaced = CloseBalloon();
        NotifyNotification* n = notify_notification_new(b.title.c_str(), b.text.c_str(), IconName(b.kind));
        // A timeout of 0 leaves the time to the server.
        notify_notification_set_timeout(n, b.timeoutMs ? static_cast<gint>(b.timeoutMs) : NOTIFY_EXPIRES_DEFAULT);
        // Without this capability no action is added and a click is not reported. The key
        // "default" is the one servers use for a click on the notification itself.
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
        // Set before the callbacks, which may call ShowBalloon or Delete and so need to find the
        // current balloon here.
        note_ = n;
        if (replaced && events_.balloonClosed) events_.balloonClosed(BalloonEnd::Replaced);
        if (events_.balloonShown) events_.balloonShown();
        return true;
    }

    TrayBackend backend() const override { return TrayBackend::Indicator; }

private:
    // The look: a file is read as the platform reads icons (GdkPixbuf) and
    // sent as the pixmap and as a PNG of a theme folder of the icon's own,
    // since hosts look names up in icon themes, which hold no .ico.
    void Apply(const IconLook& look) {
        tip_ = look.tip;
        iconName_ = look.icon;
        GdkPixbuf* image = nullptr;
        // An absolute path is loaded as a file; any other text stays an icon-theme name for the
        // host to look up.
        if (!look.icon.empty() && look.icon[0] == '/') {
            // Hosts could not look up a path as a name, so it is emptied; SetImage fills it in
            // again if the PNG can be written.
            iconName_.clear();
            image = gdk_pixbuf_new_from_file(look.icon.c_str(), nullptr);
        }
        SetImage(image);
        if (image) g_object_unref(image);
    }

    // Takes its own reference, so the caller still releases its one. The previous image and PNG go
    // even when no new image follows.
    void SetImage(GdkPixbuf* image) {
        if (!pngFile_.empty()) g_unlink(pngFile_.c_str());
        pngFile_.clear();
        g_clear_object(&image_);
        if (!image) return;
        image_ = GDK_PIXBUF(g_object_ref(image));
        if (iconDir_.empty()) {
            // Made once, for the first image; g_mkdtemp fills in the X's in place. Should it fail,
            // iconDir_ stays empty and the image goes out as a pixmap alone.
            gchar* dir = g_build_filename(g_get_user_runtime_dir(), "qv-tray-XXXXXX", nullptr);
            if (g_mkdtemp(dir)) iconDir_ = dir;
            g_free(dir);
        }
        if (iconDir_.empty()) return;
        // A new name for each image: hosts keep what they found under a name.
        std::string name = "qv-tray-" + std::to_string(getpid()) + "-" + std::to_string(++images_);
        std::string file = iconDir_ + "/" + name + ".png";
        // Name and file change only after a successful save, so IconName does not point to a PNG
        // that was not written.
        if (gdk_pixbuf_save(image_, file.c_str(), "png", nullptr, nullptr)) {
            pngFile_ = file;
            iconName_ = name;
        }
    }

    // Takes over args in either case: emitting sinks a floating value, and without a bus it is
    // freed here.
    void Emit(const char* path, const char* iface, const char* signal, GVariant* args) {
        if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, path, iface, signal, args, nullptr);
        else if (args) g_variant_unref(g_variant_ref_sink(args));
    }

    // Runs each time a watcher appears on the bus, so the icon is registered again after a panel
    // restarts. No reply is awaited.
    static void OnWatcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                               nullptr);
    }

    GVariant* ItemProperty(const char* name) {
        const std::string n = name;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(id_.c_str());
        if (n == "Title") return g_variant_new_string(tip_.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        // The folder is named only while it holds a PNG; a theme icon needs no extra path.
        if (n == "IconThemePath") return g_variant_new_string(pngFile_.empty() ? "" : iconDir_.c_str());
        if (n == "IconName") return g_variant_new_string(iconName_.c_str());
        if (n == "IconPixmap") return Pixmap(image_);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return Pixmap(nullptr);
        if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", Pixmap(nullptr), tip_.c_str(), "");
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    GVariant* MenuProperty(const char* name) {
        const std::string n = name;
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name, GError** error,
                           gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        // One vtable serves both objects, so the interface name picks the property table. A null
        // from either table becomes a D-Bus error, as GDBus needs a value or an error set.
        GVariant* v = g_strcmp0(iface, kItemInterface) == 0 ? self->ItemProperty(name) : self->MenuProperty(name);
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    }

    // Ids come from the host and can stem from an earlier, longer menu.
    bool Known(gint32 id) const { return id >= 0 && static_cast<size_t>(id) < nodes_.size(); }

    // The caller must have checked id with Known. depth counts the levels below id: 0 gives the
    // entry alone, 1 adds its children without theirs, and -1 never reaches 0 on the way down, so
    // the whole subtree is sent.
    GVariant* Layout(gint32 id, int depth) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (depth != 0)
            for (gint32 c : nodes_[id].children) g_variant_builder_add(&children, "v", Layout(c, depth - 1));
        GVariant* props = id == 0 ? g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0) : Properties(nodes_[id]);
        // The root is no real entry and says only that it has a submenu. The empty dictionary made
        // above is floating, so it is sunk and freed before it is replaced.
        if (id == 0) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
            g_variant_unref(g_variant_ref_sink(props));
            props = g_variant_builder_end(&b);
        }
        return g_variant_new("(i@a{sv}@av)", id, props, g_variant_builder_end(&children));
    }

    // A host's event on an entry; what it sets off runs after the reply.
    void OnEvent(gint32 id, const std::string& what) {
        if (!Known(id)) return;
        const Node& n = nodes_[id];
        if (what == "clicked") {
            // A host working from an old layout can still report a click on an entry that is now
            // disabled or a submenu; such clicks are dropped.
            if (id == 0 || n.entry.separator || !n.entry.enabled || !n.children.empty()) return;
            std::string chosen = n.entry.id;  // the callback may replace the menu
            if (events_.menuChosen) events_.menuChosen(chosen);
        } else if (what == "opened" || what == "closed") {
            // The menu as a whole is reported with an empty id.
            std::string which = id == 0 ? std::string() : n.entry.id;
            if (events_.menuOpened) events_.menuOpened(which, what == "opened");
        }
    }

    void RunDefault() {
        // Takes the first match in depth-first order and returns right after the callback, which
        // may have replaced the nodes this loop walks.
        for (size_t i = 1; i < nodes_.size(); ++i) {
            const MenuEntry& e = nodes_[i].entry;
            if (e.isDefault && e.enabled && !e.separator && nodes_[i].children.empty()) {
                std::string chosen = e.id;
                if (events_.menuChosen) events_.menuChosen(chosen);
                return;
            }
        }
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                       GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        const std::string m = method;
        if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate" || m == "Scroll") {
            // The reply goes first, so the host is not kept waiting while the callback runs.
            // Scroll is answered and otherwise ignored.
            g_dbus_method_invocation_return_value(call, nullptr);
            if (m == "Activate" && self->events_.activate) self->events_.activate();
            if (m == "ContextMenu" && self->events_.contextMenu) self->events_.contextMenu();
            // This call has no event of its own and stands for the menu's default entry.
            if (m == "SecondaryActivate") self->RunDefault();
        } else if (m == "GetLayout") {
            gint32 parent, depth;
            // The list of wanted property names is skipped, so a host gets the full set whatever
            // it asked for.
            g_variant_get(args, "(ii@as)", &parent, &depth, nullptr);
            if (!self->Known(parent)) {
                g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such entry");
                return;
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", self->revision_, self->Layout(parent, depth)));
        } else if (m == "GetGroupProperties") {
            GVariantIter* ids;
            g_variant_get(args, "(aias)", &ids, nullptr);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id;
            // An empty id list asks for all entries. Otherwise unknown ids and the root are left
            // out of the answer without an error.
            const bool all = g_variant_iter_n_children(ids) == 0;
            if (all) {
                for (size_t i = 1; i < self->nodes_.size(); ++i)
                    g_variant_builder_add(&b, "(i@a{sv})", static_cast<gint32>(i), Properties(self->nodes_[i]));
            }
            while (!all && g_variant_iter_next(ids, "i", &id))
                if (id > 0 && self->Known(id)) g_variant_builder_add(&b, "(i@a{sv})", id, Properties(self->nodes_[id]));
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        } else if (m == "GetProperty") {
            gint32 id;
            const char* name;
            g_variant_get(args, "(i&s)", &id, &name);
            // Sunk so that it can be released below; g_variant_lookup_value returns a reference of
            // its own, which outlives the dictionary.
            GVariant* props = self->Known(id) && id > 0 ? g_variant_ref_sink(Properties(self->nodes_[id])) : nullptr;
            GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            if (props) g_variant_unref(props);
            if (v) {
                g_dbus_method_invocation_return_value(call, g_variant_new("(v)", v));
                g_variant_unref(v);
            } else {
                g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such property");
            }
        } else if (m == "Event") {
            gint32 id;
            const char* what;
            g_variant_get(args, "(i&svu)", &id, &what, nullptr, nullptr);
            // what points into args, which can be freed with the invocation once the reply is
            // sent, so it is copied first.
            std::string event = what;
            g_dbus_method_invocation_return_value(call, nullptr);
            self->OnEvent(id, event);
        } else if (m == "EventGroup") {
            std::vector<std::pair<gint32, std::string>> events;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter* it;
            g_variant_get(args, "(a(isvu))", &it);
            gint32 id;
            const char* what;
            while (g_variant_iter_next(it, "(i&svu)", &id, &what, nullptr, nullptr)) {
                // Unknown ids go back in the error list; the rest are copied and handled after the
                // reply.
                if (self->Known(id)) events.emplace_back(id, what);
                else g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(it);
            g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            // OnEvent checks the id again, since an earlier event's callback may have replaced the
            // menu.
            for (const auto& [i, e] : events) self->OnEvent(i, e);
        } else if (m == "AboutToShow") {
            // FALSE means that no refetch is needed: SetMenu announces its changes by signal.
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    // Closes the shown balloon without reporting it; true when there was one.
    bool CloseBalloon() {
        if (!note_) return false;
        // The handlers go first, or the close could come back through OnClosed as if the user or
        // server had ended it.
        g_signal_handlers_disconnect_by_data(note_, this);
        notify_notification_close(note_, nullptr);
        g_object_unref(note_);
        note_ = nullptr;
        return true;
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
        // Cleared before the callback, which may show the next balloon.
        self->note_ = nullptr;
        // The desktop notification specification gives 1 for expired, 2 for dismissed by the user
        // and 3 for closed by a call; other values count as dismissed.
        BalloonEnd why = reason == 1 ? BalloonEnd::TimedOut : reason == 3 ? BalloonEnd::Replaced : BalloonEnd::Dismissed;
        if (self->events_.balloonClosed) self->events_.balloonClosed(why);
    }

    const std::string id_;
    // A callback may be empty, so each is tested before its call.
    const TrayEvents events_;
    GDBusConnection* bus_ = nullptr;
    // Zero stands for not registered, which lets Delete undo a partial Add.
    guint itemObject_ = 0, menuObject_ = 0, ownId_ = 0, watchId_ = 0;
    std::string name_;
    std::string tip_, iconName_;
    // An owned reference, kept so that IconPixmap can be built whenever a host asks.
    GdkPixbuf* image_ = nullptr;
    // The folder lives until the destructor; the file changes with the image, and empty means
    // none.
    std::string iconDir_, pngFile_;
    unsigned images_ = 0;
    // Indexed by dbusmenu id, with the root at 0.
    std::vector<Node> nodes_;
    // Goes up only when the tree's shape changes while the icon is shown.
    guint32 revision_ = 1;
    // An owned reference to the current balloon, or null; OnClosed and CloseBalloon release it.
    NotifyNotification* note_ = nullptr;
};

}  // namespace

namespace detail {
// Nothing reaches the bus until Add is called.
std::unique_ptr<TrayIcon> MakeIndicatorTray(const std::string& id, TrayEvents events) {
    return std::make_unique<IndicatorTray>(id, std::move(events));
}
}  // namespace detail

}  // namespace qv::desk
