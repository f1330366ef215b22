/*
 * Puts a test's handlers on the session bus. The constructor starts a thread that owns a private
 * main context and connection, and Export registers each handler there through Run, so that GDBus
 * calls OnCall and OnGet on that thread. Handlers therefore run concurrently with the test and
 * must guard state they share with it. Export before Own, so a client that waits for the name
 * finds the objects present. CallPumping and PumpUntil work on the caller's side, with the default
 * main context.
 */
#include "bus_service.h"

#include <chrono>
#include <future>

namespace qv::test {

// GDBus holds this object's raw address as user data, so it stays on the heap at one address until
// its ids are unregistered.
struct BusService::Object {
    Handler handler;
    GDBusNodeInfo* info = nullptr;
    std::vector<guint> ids;
    std::vector<GDBusMethodInvocation*> unanswered;
};

namespace {

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
            GDBusMethodInvocation* invocation, gpointer data) {
    auto* o = static_cast<BusService::Object*>(data);
    GVariant* reply = o->handler(method, args);
    // Returning a value consumes the invocation; with no reply the invocation is kept, and the
    // caller waits until its own time-out.
    if (reply) g_dbus_method_invocation_return_value(invocation, reply);
    else o->unanswered.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
}

GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                gpointer data) {
    auto* o = static_cast<BusService::Object*>(data);
    GVariant* v = o->handler(std::string("Get:") + property, nullptr);
    // Unlike a method, a property read is always answered: GDBus needs the error set whenever the
    // getter returns null.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return v;
}

// With no setter here, GDBus passes a write to a writable property to OnCall as the method "Set".
const GDBusInterfaceVTable kVTable = {&OnCall, &OnGet, nullptr, {}};

}  // namespace

BusService::BusService() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<GDBusConnection*> made;
    std::string addr = address;
    thread_ = std::thread([this, addr, &made] {
        // Pushed before connecting, so that the connection's own events are also delivered to this
        // context.
        g_main_context_push_thread_default(context_);
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            addr.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        made.set_value(c);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    // Waits for the connection attempt, which keeps the captured promise alive; a failed attempt
    // leaves null here while the loop still runs.
    conn_ = made.get_future().get();
}

BusService::~BusService() {
    if (thread_.joinable()) {
        // Unregistering on the service thread means no handler can be running while its object is
        // taken down. Run returns only once the loop has dispatched the job, so the quit that
        // follows cannot come before the loop starts and be lost.
        Run([this] {
            for (auto& o : objects_) {
                for (guint id : o->ids) g_dbus_connection_unregister_object(conn_, id);
                for (auto* inv : o->unanswered) g_object_unref(inv);
                if (o->info) g_dbus_node_info_unref(o->info);
            }
            if (conn_) {
                g_dbus_connection_close_sync(conn_, nullptr, nullptr);
                g_object_unref(conn_);
            }
        });
        g_main_loop_quit(loop_);
        thread_.join();
    }
    if (loop_) g_main_loop_unref(loop_);
    if (context_) {
        // Callbacks still queued for the closed connection.
        while (g_main_context_iteration(context_, FALSE)) {}
        g_main_context_unref(context_);
    }
}

void BusService::Run(const std::function<void()>& fn) {
    std::promise<void> done;
    struct Job { const std::function<void()>* fn; std::promise<void>* done; } job{&fn, &done};
    // From another thread this queues the job for the loop; from a handler, already on the service
    // thread, it runs at once, so the wait below does not deadlock.
    g_main_context_invoke(context_, [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        (*j->fn)();
        j->done->set_value();
        return G_SOURCE_REMOVE;
    }, &job);
    done.get_future().wait();
}

bool BusService::Export(const std::string& path, const std::string& introspection, Handler handler) {
    if (!conn_) return false;
    auto o = std::make_unique<Object>();
    o->handler = std::move(handler);
    bool ok = true;
    Object* raw = o.get();
    // GDBus delivers an object's calls to the context that is thread-default at registration,
    // hence the hop to the service thread.
    Run([&] {
        o->info = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
        if (!o->info) { ok = false; return; }
        for (GDBusInterfaceInfo** i = o->info->interfaces; i && *i; ++i) {
            guint id = g_dbus_connection_register_object(conn_, path.c_str(), *i, &kVTable, raw, nullptr, nullptr);
            if (!id) ok = false;
            else o->ids.push_back(id);
        }
    });
    // Kept even on failure: with two interfaces of which one is refused, the other stays
    // registered and the destructor needs its id.
    objects_.push_back(std::move(o));
    return ok;
}

bool BusService::Own(const std::string& name) {
    if (!conn_) return false;
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    // A second Own of a name this connection already holds gets a different code, and so gives
    // false.
    return code == 1;  // primary owner
}

bool BusService::Emit(const std::string& path, const std::string& iface, const std::string& signal, GVariant* args) {
    // True means the signal was accepted for sending, not that a listener received it.
    return conn_ && g_dbus_connection_emit_signal(conn_, nullptr, path.c_str(), iface.c_str(), signal.c_str(), args,
                                                  nullptr);
}

GVariant* CallPumping(GDBusConnection* conn, const char* dest, const char* path, const char* iface,
                      const char* method, GVariant* args, int timeoutMs) {
    struct Result { bool done = false; GVariant* value = nullptr; } result;
    // The answer arrives on the calling thread's thread-default context, so call this where that
    // is the default context PumpUntil iterates. The caller owns the returned value.
    g_dbus_connection_call(conn, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
                           [](GObject* source, GAsyncResult* res, gpointer p) {
                               auto* r = static_cast<Result*>(p);
                               r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                               r->done = true;
                           },
                           &result);
    // The call's own time-out ends the wait; the margin covers its delivery.
    PumpUntil([&] { return result.done; }, static_cast<unsigned>(timeoutMs) + 2000);
    return result.value;
}

bool PumpUntil(const std::function<bool()>& pred, unsigned ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        // Checked after pred, so a condition met by the last iteration still counts, and ms of 0
        // tests pred once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

}  // namespace qv::test
