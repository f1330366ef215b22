// The login manager's session, sleep and shutdown signals as window messages.
#include "sysevents.h"
#include <gio/gio.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>
#include "base/strconv.h"

namespace qv::desk {
namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
// Limit for one blocking call. Finding the session makes up to three in a row, so the main context
// can be held for 6 s.
constexpr int kCallMs = 2000;
// Limit for each window, not for the whole round, as SendTo serves them one after another.
constexpr UINT kSendMs = 5000;

// Guards gRegistered, gSessionPath and gActive. It is released before any message is sent, because
// a window procedure may register or unregister, which takes it again.
std::mutex gMu;
std::vector<HWND> gRegistered;
std::string gSessionPath;
int gActive = -1;  // the session's last Active, -1 unknown
std::atomic<bool> gEnded{false};

void SendTo(const std::vector<HWND>& windows, UINT msg, WPARAM wParam, LPARAM lParam) {
    for (HWND w : windows) {
        DWORD_PTR r = 0;
        // Checked just before each send, since the handler of an earlier window may have destroyed
        // a later one.
        if (IsWindow(w)) SendMessageTimeoutW(w, msg, wParam, lParam, SMTO_ABORTIFHUNG, kSendMs, &r);
    }
}

// The windows that asked and still exist (one destroyed unasked leaves here).
std::vector<HWND> Registered() {
    std::lock_guard l(gMu);
    std::erase_if(gRegistered, [](HWND w) { return !IsWindow(w); });
    return gRegistered;
}

// The enumeration can include other processes' windows, so each is compared by process id. The
// lambda captures nothing, as a plain function pointer is needed, and gets the vector through its
// LPARAM.
std::vector<HWND> OwnTopLevels() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == static_cast<DWORD>(getpid())) reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// A shutdown and the removal of the session may both be reported; exchange returns the old value,
// so just the first of them ends the session.
void EndOnce() {
    if (!gEnded.exchange(true)) qv::ui::EndSession();
}

void OnManager(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* args, gpointer) {
    const std::string s = signal;
    // The type is checked first because g_variant_get requires arguments that match its format.
    if ((s == "PrepareForSleep" || s == "PrepareForShutdown") && g_variant_is_of_type(args, G_VARIANT_TYPE("(b)"))) {
        gboolean before = FALSE;
        g_variant_get(args, "(b)", &before);
        if (s == "PrepareForShutdown") {
            // The signal comes with true before the shutdown and false when it is over or called
            // off; the latter needs nothing.
            if (before) EndOnce();
        } else if (before) {
            SendTo(OwnTopLevels(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        } else {
            SendTo(OwnTopLevels(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
            // The windows are listed again, so one created or destroyed while the first message
            // was handled is taken into account.
            SendTo(OwnTopLevels(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        }
    } else if (s == "SessionRemoved" && g_variant_is_of_type(args, G_VARIANT_TYPE("(so)"))) {
        const char* path = nullptr;
        // "&" borrows the path from args, so it is not freed; the null skips the session's id.
        g_variant_get(args, "(&s&o)", nullptr, &path);
        bool ours;
        {
            std::lock_guard l(gMu);
            // While the session is unknown the path is empty, and no removal counts as ours.
            ours = !gSessionPath.empty() && gSessionPath == path;
        }
        if (ours) EndOnce();
    }
}

// Only a change counts: the manager may repeat the value.
void ActiveIs(bool active) {
    {
        std::lock_guard l(gMu);
        // With gActive 1, another true sends nothing and a false sends WTS_CONSOLE_DISCONNECT.
        // From -1 the first report counts as a change.
        if (gActive == static_cast<int>(active)) return;
        gActive = active;
    }
    SendTo(Registered(), WM_WTSSESSION_CHANGE, active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT, 0);
}

void OnSession(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* signal, GVariant* args, gpointer) {
    const std::string s = signal;
    if (s == "Lock" || s == "Unlock") {
        // Sent for each signal, without comparing to an earlier lock state.
        SendTo(Registered(), WM_WTSSESSION_CHANGE, s == "Lock" ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, 0);
        return;
    }
    // The subscription filters by neither interface nor signal name, so whatever the session
    // object emits arrives here and is sorted out by these checks.
    if (s != "PropertiesChanged" || g_strcmp0(iface, "org.freedesktop.DBus.Properties") != 0 ||
        !g_variant_is_of_type(args, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const char* of = nullptr;
    GVariant* changed = nullptr;
    // The strings are borrowed, but "@a{sv}" gives a new reference, released below.
    g_variant_get(args, "(&s@a{sv}@as)", &of, &changed, nullptr);
    gboolean active = FALSE;
    // When Active is not among the changed properties the lookup fails and the known state stays.
    if (g_strcmp0(of, kSession) == 0 && g_variant_lookup(changed, "Active", "b", &active)) ActiveIs(active);
    g_variant_unref(changed);
}

// Blocks for up to kCallMs and returns a reference the caller must release, or null on an error, a
// timeout or a reply of another type. The flag keeps the call from starting the login manager.
GVariant* Call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
               const char* type) {
    return g_dbus_connection_call_sync(bus, kLogin, path, iface, method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, nullptr);
}

// The session of this process: by its pid, else by XDG_SESSION_ID; empty when the manager knows none.
std::string OwnSession(GDBusConnection* bus) {
    GVariant* r = Call(bus, kManagerPath, kManager, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)");
    const char* id = g_getenv("XDG_SESSION_ID");
    if (!r && id && *id) r = Call(bus, kManagerPath, kManager, "GetSession", g_variant_new("(s)", id), "(o)");
    if (!r) return {};
    const char* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    // Copied because the borrowed path dies with r.
    std::string out = path;
    g_variant_unref(r);
    return out;
}

// 0 means no subscription. Used by the name watch's callbacks alone, which run on one thread's
// context, so gMu does not cover it.
guint gSessionWatch = 0;

void ForgetSession(GDBusConnection* bus) {
    if (gSessionWatch) g_dbus_connection_signal_unsubscribe(bus, gSessionWatch);
    gSessionWatch = 0;
    std::lock_guard l(gMu);
    gSessionPath.clear();
    gActive = -1;
}

// The manager came (or came back): find the session again and watch it.
void OnLoginAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
    // Drops the watch made for the manager's earlier run, so that one session signal is not
    // handled twice.
    ForgetSession(bus);
    const std::string path = OwnSession(bus);
    if (path.empty()) return;
    {
        std::lock_guard l(gMu);
        gSessionPath = path;
    }
    // Subscribed before Active is read, so a change in between is not lost: its signal waits in
    // the main context until this function returns, and ActiveIs then compares it with the value
    // stored below.
    gSessionWatch = g_dbus_connection_signal_subscribe(bus, kLogin, nullptr, nullptr, path.c_str(), nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSession, nullptr, nullptr);
    // Also the round trip after which the bus has the match above.
    GVariant* r = Call(bus, path.c_str(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kSession, "Active"), "(v)");
    if (!r) return;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
        std::lock_guard l(gMu);
        // Fills in an unknown state without telling the windows, since the starting value is not a
        // change.
        if (gActive < 0) gActive = g_variant_get_boolean(v);
    }
    g_variant_unref(v);
    g_variant_unref(r);
}

void OnLoginVanished(GDBusConnection* bus, const gchar*, gpointer) {
    // GIO passes a null connection when the bus connection itself has closed.
    if (bus) ForgetSession(bus);
}

void WatchLogin() {
    const char* address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address) address = "unix:path=/run/dbus/system_bus_socket";
    // A connection of its own, not GIO's shared one. The message bus flag makes it register with
    // the bus, without which it could not exchange messages there.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return;
    // Kept for the process's life; its signals come on this thread's context.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Matched by the manager's well-known name, so this subscription goes on working after the
    // manager restarts, unlike the session's, which is renewed each time.
    g_dbus_connection_signal_subscribe(bus, kLogin, kManager, nullptr, kManagerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       OnManager, nullptr, nullptr);
    // The manager may start, or start again, after this process.
    g_bus_watch_name_on_connection(bus, kLogin, G_BUS_NAME_WATCHER_FLAGS_NONE, OnLoginAppeared, OnLoginVanished, nullptr,
                                   nullptr);
}

}  // namespace
}  // namespace qv::desk

extern "C" BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags) {
    using namespace qv::desk;
    if (!IsWindow(hwnd) || flags != NOTIFY_FOR_THIS_SESSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard l(gMu);
        // A window is stored once however often it registers, so one unregistration removes it.
        if (std::find(gRegistered.begin(), gRegistered.end(), hwnd) == gRegistered.end()) gRegistered.push_back(hwnd);
    }
    static std::once_flag once;
    // Runs after the window is stored, so the first signal finds it. The watches stay on when the
    // last window unregisters, and a failed login watch does not keep the device watch from
    // starting.
    std::call_once(once, [] {
        WatchLogin();
        WatchDevices();
    });
    return TRUE;
}

extern "C" BOOL WTSUnregisterSessionNotification(HWND hwnd) {
    using namespace qv::desk;
    // Does not ask whether the window still exists; a destroyed one that Registered has already
    // dropped gives FALSE.
    std::lock_guard l(gMu);
    auto it = std::find(gRegistered.begin(), gRegistered.end(), hwnd);
    if (it == gRegistered.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gRegistered.erase(it);
    return TRUE;
}

namespace qv::desk {

void BroadcastDeviceChange(const DeviceChange& change) {
    std::u16string name = qv::ToUtf16(change.node);
    // Room for the fixed part, the name and its terminator: "/dev/sdb1" needs 28 + (9 + 1) * 2 =
    // 48 bytes. The vector starts zeroed, so the reserved field and class GUID are zero.
    std::vector<unsigned char> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR));
    auto* d = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    d->dbcc_size = static_cast<DWORD>(record.size());
    d->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The name runs past the declared one-character array, as the record's size says.
    auto* out = reinterpret_cast<WCHAR*>(record.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    SendTo(OwnTopLevels(), WM_DEVICECHANGE, change.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
           reinterpret_cast<LPARAM>(d));
}

}  // namespace qv::desk
