// A D-Bus service written in a test: objects exported on the session bus
// from a thread of its own, so the code under test may call it synchronously.
//
//   qv::test::BusService s;
//   s.Export("/org/x", kIntrospection, [](const std::string& member, GVariant* args) { ... });
//   ASSERT_TRUE(s.Own("org.x"));
//
// A handler gets "Method" or "Get:Property" and returns the reply (a tuple
// for a method, the value for a property); null leaves a call unanswered.
#pragma once
#include <gio/gio.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class BusService {
public:
    using Handler = std::function<GVariant*(const std::string& member, GVariant* args)>;
    BusService();  // on DBUS_SESSION_BUS_ADDRESS
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;
    bool connected() const { return conn_ != nullptr; }
    GDBusConnection* connection() const { return conn_; }
    bool Export(const std::string& path, const std::string& introspection, Handler handler);
    bool Own(const std::string& name);
    bool Emit(const std::string& path, const std::string& iface, const std::string& signal, GVariant* args);
    // Runs fn on the service's thread and waits for it.
    void Run(const std::function<void()>& fn);

    struct Object;
private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::vector<std::unique_ptr<Object>> objects_;
};

// Calls a method from this thread and iterates its default main context
// until the answer, so that objects served on that context can answer;
// null on error or after timeoutMs.
GVariant* CallPumping(GDBusConnection* conn, const char* dest, const char* path, const char* iface,
                      const char* method, GVariant* args, int timeoutMs = 5000);

// Iterates the default main context until pred() holds or ms pass.
bool PumpUntil(const std::function<bool()>& pred, unsigned ms);

}  // namespace qv::test
