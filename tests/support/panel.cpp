/*
 * Runs a real panel and its configuration daemon as child processes in a temporary folder, and
 * lets a test see and use what the panel shows. The Panel constructor writes the configuration,
 * then starts the daemon and the panel; the destructor stops them in reverse and removes the
 * folder. Screen reads pixels from a screenshot, while Click, Key and ShownWindow each open a
 * short-lived X connection of their own. SniItem talks over D-Bus to an item, by the service name
 * that Panel::Item finds at the watcher.
 */
#include "panel.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bus_service.h"

extern char** environ;

namespace qv::test {
namespace {

constexpr char kConfigDaemon[] = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
constexpr char kPanelProgram[] = "/usr/bin/xfce4-panel";

// One panel along the top edge holding the notification area alone.
constexpr char kPanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

// Starts args with the XDG folders below folder, its output into log, in a
// process group of its own that is told to end when the test's thread ends,
// so that a test killed by its time-out leaves no panel behind.
pid_t Start(const std::vector<std::string>& args, const std::string& folder, const std::string& log) {
    // Everything the child needs is built before the fork: in the child of a process with several
    // threads, allocating memory could hang on a lock that another thread held.
    std::vector<std::string> env;
    // Nor the sanitizer's runtime that a test preloads for its own children
    // (WebKit's processes): the panel is not ours, and under it never comes up.
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "XDG_", 4) != 0 && strncmp(*e, "SESSION_MANAGER=", 16) != 0 && strncmp(*e, "LD_PRELOAD=", 11) != 0 &&
            strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    // For a folder /t this gives XDG_CONFIG_HOME=/t/CONFIG, and XDG_RUNTIME_DIR=/t/RUNTIME, the
    // one name that ends in _DIR.
    for (const char* kind : {"CONFIG", "CACHE", "DATA", "RUNTIME"})
        env.push_back(std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR=" : "_HOME=") + folder + "/" + kind);
    // These point into the strings of args and env, so neither may change from here to execve.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork, for the child to compare with.
    const pid_t parent = getpid();
    pid_t pid = fork();
    // The parent's way out, with -1 when the fork failed.
    if (pid != 0) return pid;
    // The child: only calls that are safe after fork.
    setpgid(0, 0);
    // This covers a parent that dies from now on. One that died between fork and this call is
    // caught by the next line, where getppid no longer gives the same process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // The daemon and the panel write to the same log; O_APPEND keeps them from overwriting each
    // other's lines.
    int in = open("/dev/null", O_RDONLY), out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached when execve failed. _exit leaves the parent's exit handlers and its copied stdio
    // buffers alone, which exit would run and flush a second time.
    _exit(127);
}

// SIGTERM to the process group, SIGKILL after 5 s.
void Stop(pid_t& pid) {
    // Needed for more than tidiness: kill with -0 would signal the test's own process group, and
    // with -(-1) process 1.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    // 100 rounds of 50 ms make the 5 s.
    for (int i = 0; i < 100; ++i) {
        // waitpid also reaps the child. With pid at -1 afterwards, a second Stop does nothing.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(50000);
    }
    kill(-pid, SIGKILL);
    // May block, but not for long: SIGKILL cannot be caught or ignored.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Takes over the reply of a Properties.Get, a tuple around a variant, and returns the value
// inside, which the caller has to unref. Null passes through, so a failed call can be handed in
// directly.
GVariant* Unboxed(GVariant* reply) {
    if (!reply) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    g_variant_unref(reply);
    return v;
}

// Writes one menu node and, by recursion, those below it. A checked entry "Mute" at depth 2 with
// toggle type "checkmark" and state 1 becomes two spaces and then "Mute [checkmark on]".
void Layout(GVariant* node, int depth, std::string* out, std::map<std::string, int32_t>* ids) {
    gint32 id;
    GVariant* props;
    GVariant* children;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    // Depth 0 is the menu's root, which is no entry and gets no line.
    if (depth > 0) {
        // A lookup leaves its variable alone when the property is missing, so these are the
        // defaults: an entry that says nothing is enabled and has no toggle. The strings found are
        // borrowed from props, which therefore is released last.
        const char *label = "", *type = "", *toggle = "", *display = "";
        gboolean enabled = TRUE;
        gint32 state = 0;
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "toggle-type", "&s", &toggle);
        g_variant_lookup(props, "toggle-state", "i", &state);
        g_variant_lookup(props, "children-display", "&s", &display);
        g_variant_lookup(props, "enabled", "b", &enabled);
        *out += std::string(2 * (depth - 1), ' ') + (g_strcmp0(type, "separator") == 0 ? "---" : label);
        if (!enabled) *out += " [off]";
        if (*toggle) *out += std::string(" [") + toggle + (state == 1 ? " on]" : "]");
        if (*display) *out += std::string(" [") + display + "]";
        *out += "\n";
        // With equal labels the entry visited last wins.
        if (ids) (*ids)[label] = id;
    }
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* child;
    // Each round hands over a new reference to the unpacked child, released after the recursion.
    while (g_variant_iter_next(&it, "v", &child)) {
        Layout(child, depth + 1, out, ids);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

void SplitService(const std::string& service, std::string* name, std::string* path) {
    // ":1.42/menu/item" splits into ":1.42" and "/menu/item". A service without a slash is a bare
    // bus name, and the item is then at the standard path.
    size_t slash = service.find('/');
    *name = service.substr(0, slash);
    *path = slash == std::string::npos ? "/StatusNotifierItem" : service.substr(slash);
}

}  // namespace

// Each early return leaves its reason in missing_. The destructor copes with any of these states,
// as the process ids start at -1 and folder_ is empty until the folder exists.
Panel::Panel() {
    if (access(kPanelProgram, X_OK) != 0 || access(kConfigDaemon, X_OK) != 0) {
        missing_ = "xfce4-panel is not installed (scripts/setup installs it for tests)";
        return;
    }
    if (!getenv("DISPLAY") || !getenv("DBUS_SESSION_BUS_ADDRESS")) {
        missing_ = "no display or session bus for the panel";
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "qv-panel-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    if (!mkdtemp(dir.data())) {
        missing_ = "no folder for the panel";
        return;
    }
    folder_ = dir;
    for (const char* kind : {"CONFIG", "CACHE", "DATA", "RUNTIME"}) std::filesystem::create_directories(folder_ + "/" + kind);
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(folder_ + "/RUNTIME", std::filesystem::perms::owner_all);
    const std::string channels = folder_ + "/CONFIG/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(channels);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon starts.
    std::ofstream(channels + "/xfce4-panel.xml") << kPanelConfig;
    const std::string log = folder_ + "/panel.log";
    // The daemon goes first, for the panel to find its configuration. If it cannot be forked,
    // panel_ stays at -1 and the check below reports that too.
    config_ = Start({kConfigDaemon}, folder_, log);
    // No window manager: the panel need not wait for one.
    if (config_ > 0) panel_ = Start({kPanelProgram, "--disable-wm-check"}, folder_, log);
    // Tells of a failed fork. A program that ends after it shows in WaitForHost running out of
    // time, with Log() for the reason.
    if (panel_ <= 0) missing_ = "the panel did not start";
}

Panel::~Panel() {
    // The panel first, as it uses the daemon, and the folder once both have ended.
    Stop(panel_);
    Stop(config_);
    if (!folder_.empty()) {
        // With an error_code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

std::string Panel::Log() const {
    std::ifstream in(folder_ + "/panel.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Panel::WaitForHost(unsigned ms) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool up = PumpUntil(
        [&] {
            // NO_AUTO_START keeps the question itself from launching a watcher through the bus.
            // Until one is there the call fails and v is null, which counts as not up yet.
            GVariant* v = Unboxed(g_dbus_connection_call_sync(
                bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), nullptr,
                G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
            bool host = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
            if (v) g_variant_unref(v);
            // Spaces the tries 100 ms apart, so that they do not flood the bus.
            if (!host) g_usleep(100000);
            return host;
        },
        ms);
    g_object_unref(bus);
    return up;
}

uint32_t Panel::UnshownColour(const std::string& image) const {
    // One take for all the colours, so that they are judged against the same moment.
    const Screen now = Screen::Take();
    for (uint32_t c : Colours(image))
        if (now.Count(c, 12, 0, kHeight) == 0) return c;
    // Also the answer when Colours could read nothing from the file.
    return 0;
}

std::string Panel::Item(const std::string& part, unsigned ms) const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return {};
    std::string found;
    PumpUntil(
        [&] {
            GVariant* v = Unboxed(CallPumping(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                              "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")));
            // Checked first, because iterating over a value of another type with "&s" would be an
            // error.
            if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
                GVariantIter it;
                g_variant_iter_init(&it, v);
                const char* s;
                // s is borrowed from v, so a match is copied into found before v is released.
                while (found.empty() && g_variant_iter_next(&it, "&s", &s))
                    if (std::string(s).find(part) != std::string::npos) found = s;
            }
            if (v) g_variant_unref(v);
            return !found.empty();
        },
        ms);
    g_object_unref(bus);
    return found;
}

Screen Screen::Take() {
    Screen s;
    // A folder for each take, so that takes running side by side do not share a file.
    char dir[] = "/tmp/qv-screen-XXXXXX";
    // On this and later failures the Screen keeps its width and height of 0, in which Count finds
    // nothing and Centre returns false.
    if (!mkdtemp(dir)) return s;
    const std::string file = std::string(dir) + "/root.png";
    const std::string command = "import -window root " + file + " 2>/dev/null";
    if (system(command.c_str()) == 0) {
        if (GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
            s.width = gdk_pixbuf_get_width(p);
            s.height = gdk_pixbuf_get_height(p);
            // The image may have three or four channels and padded rows, so pixels are found by n
            // and stride and not by a fixed size.
            const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
            const guchar* px = gdk_pixbuf_read_pixels(p);
            s.rgb.reserve(static_cast<size_t>(s.width) * s.height);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    const guchar* c = px + y * stride + x * n;
                    // The bytes 12, 34, 56 (hex) become 0x123456.
                    s.rgb.push_back(static_cast<uint32_t>(c[0]) << 16 | c[1] << 8 | c[2]);
                }
            g_object_unref(p);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return s;
}

int Screen::Count(uint32_t colour, int tolerance, int top, int bottom) const {
    // Each channel is compared by itself: with tolerance 12 a channel of 0x80 accepts 0x74 to
    // 0x8C.
    auto near = [&](uint32_t a, int shift) { return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <= tolerance; };
    int n = 0;
    // Clamped to the picture, so a bottom beyond the last row is harmless and an empty range
    // counts 0.
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = rgb[static_cast<size_t>(y) * width + x];
            if (near(c, 16) && near(c, 8) && near(c, 0)) ++n;
        }
    return n;
}

bool Screen::Centre(uint32_t colour, int tolerance, int top, int bottom, int* x, int* y) const {
    // The centre is the mean of the coordinates, rounded down: matches at x 10, 11 and 14 give 35
    // / 3 = 11. For a ring or scattered pixels it can be a point that does not match itself.
    long sx = 0, sy = 0, n = 0;
    auto near = [&](uint32_t a, int shift) { return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <= tolerance; };
    for (int r = std::max(top, 0); r < std::min(bottom, height); ++r)
        for (int c = 0; c < width; ++c) {
            uint32_t p = rgb[static_cast<size_t>(r) * width + c];
            if (near(p, 16) && near(p, 8) && near(p, 0)) sx += c, sy += r, ++n;
        }
    // *x and *y are left as they were.
    if (!n) return false;
    *x = static_cast<int>(sx / n);
    *y = static_cast<int>(sy / n);
    return true;
}

bool Screen::Changed(const Screen& before, int* left, int* top, int* right, int* bottom) const {
    // Screens of different sizes cannot be compared pixel by pixel; the box is then not written.
    if (before.width != width || before.height != height) return false;
    *left = width, *top = height, *right = -1, *bottom = -1;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (rgb[static_cast<size_t>(r) * width + c] != before.rgb[static_cast<size_t>(r) * width + c]) {
                *left = std::min(*left, c), *right = std::max(*right, c);
                *top = std::min(*top, r), *bottom = std::max(*bottom, r);
            }
    // right started at -1 and stays there when nothing differs. The edges are inclusive, so the
    // box is right - left + 1 wide.
    return *right >= 0;
}

bool Click(int x, int y, int button) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int event, error, major, minor;
    bool ok = XTestQueryExtension(d, &event, &error, &major, &minor);
    if (ok) {
        // Screen -1 means the one the pointer is on.
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        // The server must have handled the move before the press. The pause gives the window below
        // time to notice the pointer, and the one further down makes press and release two
        // separate moments.
        XSync(d, False);
        usleep(100000);
        XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
        XSync(d, False);
        usleep(50000);
        XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return ok;
}

bool Key(int x, int y, unsigned long keysym) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    usleep(100000);
    // 0 when no key of the keyboard gives this keysym; nothing is pressed then and the result is
    // false. No modifier is sent, so the keysyms of "a" and "A" press the same key in the same
    // way.
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code) {
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XSync(d, False);
        usleep(30000);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return code != 0;
}

bool ShownWindow(const std::string& title, WindowBox* box) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    // Lists the direct children of the root, which the application's own windows are while no
    // window manager puts frames around them.
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            // The title must match exactly. A window may vanish between the listing and this call,
            // so its attributes count only if the query succeeded.
            if (XFetchName(d, children[i], &name) && name && title == name && XGetWindowAttributes(d, children[i], &a) &&
                a.map_state == IsViewable && a.width > 0 && a.height > 0) {
                Window child = 0;
                // Translates the window's origin into root coordinates, the ones Click and Key
                // take.
                XTranslateCoordinates(d, children[i], root, 0, 0, &box->x, &box->y, &child);
                box->width = a.width;
                box->height = a.height;
                found = true;
            }
            // Xlib allocated the name, whether it matched or not.
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

std::vector<uint32_t> Colours(const std::string& file) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!p) return {};
    std::map<uint32_t, int> counts;
    const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    const bool alpha = gdk_pixbuf_get_has_alpha(p);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(p); ++x) {
            const guchar* c = px + y * stride + x * n;
            // Partly transparent pixels are left out, as on the screen they mix with what is
            // behind them and would not show this colour.
            if (!alpha || c[3] == 0xFF) ++counts[static_cast<uint32_t>(c[0]) << 16 | c[1] << 8 | c[2]];
        }
    g_object_unref(p);
    std::vector<std::pair<int, uint32_t>> byCount;
    // Negated counts make the ascending sort put the most used first: 9 red and 5 green pixels
    // sort as -9, -5. Equal counts go by the lower colour value, so the order is the same on each
    // run.
    for (const auto& [colour, count] : counts) byCount.emplace_back(-count, colour);
    std::sort(byCount.begin(), byCount.end());
    std::vector<uint32_t> out;
    for (const auto& c : byCount) out.push_back(c.second);
    return out;
}

bool WriteIcon(const std::string& file, uint32_t colour, int size) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (!p) return false;
    // The fill colour is RRGGBBAA: 0x3366CC becomes 0x3366CCFF, fully opaque.
    gdk_pixbuf_fill(p, colour << 8 | 0xFF);
    bool ok = gdk_pixbuf_save(p, file.c_str(), "ico", nullptr, nullptr);
    g_object_unref(p);
    return ok;
}

GVariant* SniItem::Property(const char* name) const {
    std::string bus, path;
    SplitService(service_, &bus, &path);
    return Unboxed(CallPumping(bus_, bus.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name)));
}

std::string SniItem::Text(const char* name) const {
    GVariant* v = Property(name);
    // The two markers let a failed comparison show whether the item was silent or sent another
    // type.
    if (!v) return "<no answer>";
    // An object path is accepted too, since MenuPath reads the Menu property through here.
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<not a string>";
    g_variant_unref(v);
    return s;
}

std::string SniItem::MenuPath() const { return Text("Menu"); }

std::string SniItem::Menu(std::map<std::string, int32_t>* ids) const {
    std::string bus, path;
    SplitService(service_, &bus, &path);
    // Parent 0 is the root, depth -1 the whole tree, and an empty list of names asks for every
    // property.
    GVariant* layout = CallPumping(bus_, bus.c_str(), MenuPath().c_str(), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return "<no answer>";
    // Child 0 of the reply is the layout's revision, child 1 the root node.
    GVariant* root = g_variant_get_child_value(layout, 1);
    std::string text;
    // Adds to *ids without clearing it, so a map used again keeps the labels of earlier calls.
    Layout(root, 0, &text, ids);
    g_variant_unref(root);
    g_variant_unref(layout);
    return text;
}

bool SniItem::Call(const char* method) const {
    std::string bus, path;
    SplitService(service_, &bus, &path);
    GVariant* r = CallPumping(bus_, bus.c_str(), path.c_str(), "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0));
    if (r) g_variant_unref(r);
    // True means that a reply came, even an empty one. Only the pointer is compared here, as the
    // reply is already released.
    return r != nullptr;
}

bool SniItem::MenuEvent(int32_t id, const char* event) const {
    std::string bus, path;
    SplitService(service_, &bus, &path);
    // The arguments are the entry, the event's name, its data (an unused 0 in a variant) and a
    // timestamp of 0.
    GVariant* r = CallPumping(bus_, bus.c_str(), MenuPath().c_str(), "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    return r != nullptr;
}

}  // namespace qv::test
