// The device manager's events (libudev's monitor) as device changes.
#include <gio/gio.h>
#include <glib-unix.h>
#include <libudev.h>
#include <cstring>
#include <mutex>
#include "sysevents.h"

namespace qv::desk {
namespace {

gboolean OnDevice(gint, GIOCondition, gpointer data) {
    auto* monitor = static_cast<udev_monitor*>(data);
    udev_device* d = udev_monitor_receive_device(monitor);
    if (!d) return G_SOURCE_CONTINUE;
    const char* action = udev_device_get_action(d);
    const char* node = udev_device_get_devnode(d);
    // Only what has a node: a device's other entries (its interfaces, its
    // drivers binding) would repeat one plug many times.
    if (action && node && (strcmp(action, "add") == 0 || strcmp(action, "remove") == 0))
        BroadcastDeviceChange({strcmp(action, "add") == 0, node});
    udev_device_unref(d);
    return G_SOURCE_CONTINUE;
}

bool StartMonitor() {
    udev* u = udev_new();
    if (!u) return false;
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    if (!monitor || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udev_monitor_unref(monitor);
        udev_unref(u);
        return false;
    }
    // Kept for the process's life, as the source reading it.
    GSource* source = g_unix_fd_source_new(udev_monitor_get_fd(monitor), G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(OnDevice), monitor, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    g_source_unref(source);
    return true;
}

}  // namespace

bool WatchDevices() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = StartMonitor(); });
    return started;
}

}  // namespace qv::desk
