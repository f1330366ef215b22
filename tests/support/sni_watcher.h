// A status-notifier watcher of the test's on the session bus: it takes
// every item's registration and keeps the names items registered with.
//
//   qv::test::SniWatcher watcher;
//   ASSERT_TRUE(watcher.Start());
//   ... EXPECT_TRUE(WaitUntil([&] { return watcher.registered() > 0; }, 30000));
#pragma once
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <vector>
#include "bus_service.h"

namespace qv::test {

inline const char kStatusNotifierWatcherXml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>)";

class SniWatcher {
public:
    // Exports the watcher and owns its name; false when either failed.
    bool Start() {
        return service_.Export("/StatusNotifierWatcher", kStatusNotifierWatcherXml,
                               [this](const std::string& m, GVariant* args) -> GVariant* {
                                   if (m == "RegisterStatusNotifierItem") {
                                       const char* item = nullptr;
                                       g_variant_get(args, "(&s)", &item);
                                       std::lock_guard l(mu_);
                                       items_.push_back(item ? item : "");
                                       return g_variant_new("()");
                                   }
                                   if (m == "RegisterStatusNotifierHost") return g_variant_new("()");
                                   if (m == "Get:RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                                   if (m == "Get:IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                                   if (m == "Get:ProtocolVersion") return g_variant_new_int32(0);
                                   return nullptr;
                               }) &&
               service_.Own("org.kde.StatusNotifierWatcher");
    }
    int registered() const {
        std::lock_guard l(mu_);
        return static_cast<int>(items_.size());
    }
    // The name (a path or a bus name) the last item registered with; empty before one did.
    std::string lastItem() const {
        std::lock_guard l(mu_);
        return items_.empty() ? std::string() : items_.back();
    }
    GDBusConnection* connection() const { return service_.connection(); }

private:
    mutable std::mutex mu_;
    std::vector<std::string> items_;
    BusService service_;
};

}  // namespace qv::test
