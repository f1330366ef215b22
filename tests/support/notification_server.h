// A desktop notification server of the test's on the session bus: it keeps
// every Notify it is sent and can answer with the server's signals.
//
//   qv::test::NotificationServer notes;
//   ASSERT_TRUE(notes.Start());
//   ... EXPECT_TRUE(WaitUntil([&] { return !notes.Notes().empty(); }, 10000));
#pragma once
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <vector>
#include "bus_service.h"

namespace qv::test {

// Answer unpacks and replies by these signatures, so a change here needs the same change there:
// Notify takes (susssasa{sv}i) and returns (u).
inline const char kNotificationsXml[] = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// What the server was sent by one Notify.
struct Note {
    std::string app, icon, title, body;
    // The flat list as sent, a key and its label in turn, so one button makes two entries.
    std::vector<std::string> actions;
    int timeout = 0;
};

class NotificationServer {
public:
    // Exports the server and owns its name; false when either failed.
    bool Start() {
        // The object is exported before the name is asked for, so a client that sees the name
        // finds the object behind it. The callback holds this, so the server has to outlive its
        // use.
        return service_.Export("/org/freedesktop/Notifications", kNotificationsXml,
                               [this](const std::string& m, GVariant* args) { return Answer(m, args); }) &&
               service_.Own("org.freedesktop.Notifications");
    }
    std::vector<Note> Notes() {
        std::lock_guard l(mu_);
        // A copy made under the lock, which the caller can read while further notes arrive.
        return notes_;
    }
    // Sends one of the server's signals (ActionInvoked, NotificationClosed).
    bool Emit(const std::string& signal, GVariant* args) {
        // The arguments follow the signal's declaration: (us) with id and action key for
        // ActionInvoked, (uu) for NotificationClosed. The id is the one Notify returned.
        return service_.Emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal, args);
    }

private:
    GVariant* Answer(const std::string& m, GVariant* args) {
        if (m == "GetCapabilities") {
            const char* caps[] = {"actions", "body"};
            // The outer g_variant_new takes over the new array's floating reference, so nothing is
            // left to release.
            return g_variant_new("(@as)", g_variant_new_strv(caps, 2));
        }
        if (m == "GetServerInformation") return g_variant_new("(ssss)", "fake", "qv", "1", "1.2");
        // Acknowledged only: the note stays in notes_, which keeps the ids matching their
        // positions.
        if (m == "CloseNotification") return g_variant_new("()");
        if (m != "Notify") return nullptr;
        const char *app, *icon, *title, *body;
        guint32 replaces;
        GVariantIter* actions;
        GVariant* hints;
        gint32 timeout;
        // With & the strings point into args and are not freed; the iterator and the hints are
        // owned here and must be released.
        g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
        Note n{app, icon, title, body, {}, timeout};
        const char* a;
        while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        std::lock_guard l(mu_);
        notes_.push_back(n);
        // The count after the push is the id, so the first note gets 1 and id n is Notes()[n - 1].
        // The lock is still held, so no other Notify can take the same number.
        return g_variant_new("(u)", static_cast<guint32>(notes_.size()));
    }

    BusService service_;
    std::mutex mu_;
    std::vector<Note> notes_;
};

}  // namespace qv::test
