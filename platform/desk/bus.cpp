// Calls on the session bus, each bounded by a short time-out.
#include <gio/gio.h>
#include "desk-private.h"
#include "screensaver.h"

namespace qv::desk::detail {
namespace {

// One call on a connection of our own, not the shared one: a dead address
// must not leave the process's session connection broken for later users.
// The reply (to unref), or null when there is no bus or no answer in time.
GVariant* SessionCall(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                      const GVariantType* replyType, int timeoutMs) {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, replyType,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

bool BoolReply(GVariant* reply) {
    if (!reply) return false;
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    g_variant_unref(reply);
    return b;
}

}  // namespace

bool SessionBusHasName(const char* name, int timeoutMs) {
    return BoolReply(SessionCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), timeoutMs));
}

}  // namespace qv::desk::detail

namespace qv::desk {

bool ScreenSaverActive(int timeoutMs) {
    return detail::BoolReply(detail::SessionCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                 "org.freedesktop.ScreenSaver", "GetActive", nullptr,
                                                 G_VARIANT_TYPE("(b)"), timeoutMs));
}

}  // namespace qv::desk
