/*
 * Hands desktop and network requests to GIO's synchronous calls. Those that can fail pass their
 * GError through one helper, which turns it into a bool and an optional text.
 */
#include "desk/shell.h"

#include <gio/gio.h>

namespace qv::desk {

namespace {
// Owns e and frees it, whether or not the caller wants the reason. The message is copied before
// that, and *error stays untouched on success.
bool Done(gboolean ok, GError* e, std::string* error) {
    if (!ok && error) *error = e ? e->message : "failed";
    if (e) g_error_free(e);
    return ok;
}
}  // namespace

bool OpenUri(const std::string& uri, std::string* error) {
    GError* e = nullptr;
    return Done(g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e), e, error);
}

bool MoveToTrash(const std::string& path, std::string* error) {
    GFile* f = g_file_new_for_path(path.c_str());
    GError* e = nullptr;
    const gboolean ok = g_file_trash(f, nullptr, &e);
    g_object_unref(f);
    return Done(ok, e, error);
}

bool NetworkAvailable() { return g_network_monitor_get_network_available(g_network_monitor_get_default()); }

bool CanReach(const std::string& host, uint16_t port) {
    GSocketConnectable* where = g_network_address_new(host.c_str(), port);
    GError* e = nullptr;
    const gboolean ok = g_network_monitor_can_reach(g_network_monitor_get_default(), where, nullptr, &e);
    g_object_unref(where);
    return Done(ok, e, nullptr);
}

}  // namespace qv::desk
