/*
 * Checks that a text is a web address and, if it is, hands it to the desktop by starting xdg-open,
 * without waiting for the outcome.
 */
#include "OutsideBrowser.h"

#include <glib.h>

#include <string>
#include "base/strconv.h"

namespace browser {

bool IsWebAddress(std::u16string_view url) {
    if (!qv::StartsWithNoCaseAscii(url, u"http://") && !qv::StartsWithNoCaseAscii(url, u"https://")) return false;
    for (char16_t c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

bool OpenInOutsideBrowser(std::u16string_view url) {
    if (!IsWebAddress(url)) return false;
    std::string address = qv::ToUtf8(url);
    // No shell: the address is the program's one argument.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), address.data(), nullptr};
    GError* error = nullptr;
    // True means that the program was started, not that a page was opened. Because the address
    // must begin with http, xdg-open cannot take it for an option.
    gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return started;
}

}  // namespace browser
