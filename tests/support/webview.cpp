/*
 * Drives a WebKit view synchronously for tests by turning the default GLib main loop until a
 * signal or asynchronous callback has left its mark. Loads go through RunLoad, which watches a
 * counter raised by the load-changed handler, while Eval and Snapshot wait on a heap record that
 * their callback fills. The waits go through PumpUntil, so other main-loop work, including a
 * page's own navigations, advances during them. The environment that WebKit's child processes
 * inherit is set before GTK starts, hence InitGtk comes first. Failures come back as return
 * values, with load and script errors kept in error_.
 */
#include "webview.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace qv::test {
namespace {

// An empty QV_TEST_ARTIFACTS counts as unset. The fallback is the folder of the running
// executable, or the current directory when the /proc link cannot be read.
std::string ArtifactsFolder() {
    if (const char* dir = getenv("QV_TEST_ARTIFACTS"); dir && *dir) return dir;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

// Under the sanitizers our web extension (and the runtime it links) needs
// the address sanitizer's runtime loaded first in WebKit's web process too;
// WebKit's own allocations there are not ours to check for leaks.
void PrepareWebProcess() {
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    // dladdr gives the path of the loaded object that holds the symbol, so the preload names the
    // same runtime this process uses.
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname) {
        setenv("LD_PRELOAD", info.dli_fname, 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
#endif
}

}  // namespace

bool InitGtk() {
    // The static initialiser runs once and keeps its result, so a failed start is remembered and
    // not retried. The variables have to be set before a web process is spawned, because a child
    // copies the environment at its start.
    static bool ok = [] {
        AllowWebKitWithoutSandbox();
        PrepareWebProcess();
        // Xvfb has no GPU: WebKit's DMA-BUF renderer would find no device.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        // Unlike gtk_init, this reports a missing display instead of ending the program, which
        // lets WebViewTest skip.
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ok;
}

WebViewHarness::WebViewHarness(WebKitWebContext* context) {
    InitGtk();
    // Either branch leaves the harness holding one reference, so the destructor can unref without
    // knowing whose context it was.
    context_ = context ? WEBKIT_WEB_CONTEXT(g_object_ref(context)) : webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    // The container takes over the view's floating reference. The window therefore owns the view,
    // and destroying the window is enough to release it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
}

WebViewHarness::~WebViewHarness() {
    // The snapshot needs a live view, so it comes before the teardown. The handlers go next, since
    // they carry this harness as their data and must not run once it is gone.
    SaveSnapshotIfFailed();
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    // Let the view's teardown reach the web process before the next test.
    PumpUntil([] { return false; }, 20);
}

void WebViewHarness::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebViewHarness*>(self)->loadsFinished_++;
}

gboolean WebViewHarness::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    auto* h = static_cast<WebViewHarness*>(self);
    // Only noted here: RunLoad goes on waiting for the finish event that WebKit sends after a
    // failure, then reports false.
    h->loadFailed_ = true;
    h->error_ = std::string("load of ") + (uri ? uri : "?") + " failed: " + (error ? error->message : "?");
    return FALSE;
}

// The predicate is tested before the deadline, so a condition that already holds succeeds even
// with a time-out of 0. The deadline is checked only between iterations, so a slow callback, or a
// predicate that pumps the loop itself, can overrun it.
bool WebViewHarness::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Never block: a wake-up may not come, and the deadline must hold.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

bool WebViewHarness::RunLoad(int timeoutMs) {
    // Compares a count and not a flag, so finishes of earlier loads do not satisfy this wait: with
    // 2 counted on entry, it ends at 3.
    int before = loadsFinished_;
    bool done = PumpUntil([&] { return loadsFinished_ > before; }, timeoutMs);
    if (!done) {
        error_ = "no load-finished within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    return !loadFailed_;
}

// Only finishes dispatched after this call count. If the navigation already ended while Eval was
// pumping the loop, this waits for another one or times out.
bool WebViewHarness::WaitLoaded(int timeoutMs) {
    loadFailed_ = false;
    error_.clear();
    return RunLoad(timeoutMs);
}

bool WebViewHarness::LoadUri(const std::string& uri, int timeoutMs) {
    loadFailed_ = false;
    error_.clear();
    int before = loadsFinished_;
    webkit_web_view_load_uri(view_, uri.c_str());
    loadsFinished_ = before;
    return RunLoad(timeoutMs);
}

bool WebViewHarness::LoadHtml(const std::string& html, const std::string& baseUri, int timeoutMs) {
    loadFailed_ = false;
    error_.clear();
    webkit_web_view_load_html(view_, html.c_str(), baseUri.c_str());
    return RunLoad(timeoutMs);
}

std::optional<std::string> WebViewHarness::Eval(const std::string& js, int timeoutMs) {
    struct Call {
        bool done = false;
        bool abandoned = false;
        std::optional<std::string> value;
        std::string error;
    };
    auto* call = new Call;  // outlives a time-out: the callback may still come
    webkit_web_view_evaluate_javascript(
        view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                c->error = error ? error->message : "evaluation failed";
                g_clear_error(&error);
            } else {
                // JSON has no undefined, so it gets a word of its own. Other values are
                // serialised: 1+1 gives 2, and a string keeps its JSON quotes.
                if (jsc_value_is_undefined(value)) {
                    c->value = "undefined";
                } else {
                    char* json = jsc_value_to_json(value, 0);
                    c->value = json ? json : "null";
                    g_free(json);
                }
                g_object_unref(value);
            }
            c->done = true;
            // Exactly one side frees the record: this callback after a time-out, otherwise Eval.
            // Both run on the thread that pumps the loop, so the flags need no lock.
            if (c->abandoned) delete c;
        },
        call);
    if (!PumpUntil([&] { return call->done; }, timeoutMs)) {
        call->abandoned = true;  // the late callback frees it
        error_ = "no answer within " + std::to_string(timeoutMs) + " ms";
        return std::nullopt;
    }
    std::optional<std::string> value = call->value;
    if (!value) error_ = call->error;
    delete call;
    return value;
}

bool WebViewHarness::Snapshot(const std::string& path) {
    struct Shot {
        bool done = false;
        bool abandoned = false;
        cairo_surface_t* surface = nullptr;
    };
    auto* shot = new Shot;  // outlives a time-out: the callback may still come
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
            if (s->abandoned) {
                if (s->surface) cairo_surface_destroy(s->surface);
                delete s;
            }
        },
        shot);
    if (!PumpUntil([&] { return shot->done; }, 5000)) {
        shot->abandoned = true;
        return false;
    }
    // A null surface means that WebKit gave no picture. The finish call hands over ownership of a
    // surface, so it is destroyed whether or not the PNG could be written.
    bool ok = shot->surface && cairo_surface_write_to_png(shot->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    if (shot->surface) cairo_surface_destroy(shot->surface);
    delete shot;
    return ok;
}

void WebViewHarness::SaveSnapshotIfFailed() {
    if (!::testing::Test::HasFailure()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return;
    // Counts across the whole process, not per test: if A.X saves first and B.Y second, the files
    // are A.X.1.png and B.Y.2.png.
    static int serial = 0;
    std::string path = ArtifactsFolder() + "/" + info->test_suite_name() + "." + info->name() + "." +
                       std::to_string(++serial) + ".png";
    if (Snapshot(path)) printf("snapshot of the failing view: %s\n", path.c_str());
}

void WebViewTest::SetUp() {
    DesktopTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before GTK is touched.
    if (IsSkipped()) return;
    if (!InitGtk()) GTEST_SKIP() << "GTK could not open the display";
}

// The widget must be realized, as it has no GdkWindow to put in the event before that. The
// hardware code is taken from the first keymap entry that yields keyval and stays 0 if there is
// none.
void SendKey(GtkWidget* widget, guint keyval, guint state) {
    guint16 code = 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->key.keyval = keyval;
        e->key.state = state;
        e->key.hardware_keycode = code;
        // gdk_event_free drops a reference to the event's window, so each event needs one of its
        // own. Without it the widget's window would lose a reference with every key.
        e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        e->any.send_event = TRUE;
        gdk_event_set_device(e, keyboard);
        gtk_widget_event(widget, e);
        gdk_event_free(e);
    }
}

}  // namespace qv::test
