// The browser view over one WebKitWebView: commands, navigation policy,
// events, script dialogs through the dialog provider, printing, finding and
// the key filter.
#include <cups/cups.h>
#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/strconv.h"
#include "ui/dialogs.h"
#include "web-private.h"
#include "web/web.h"
#include "webext/host.h"

namespace qv::web {
namespace {

// Reports each subframe's load to the host, from a world pages cannot reach.
constexpr char kWorld[] = "qvweb";
// The same name stands as a literal inside kFrameScript, registers the handler and forms the
// signal detail in View's constructor. All three must agree, or subframe loads go unreported.
constexpr char kFrameChannel[] = "qvFrameLoaded";
// The top frame returns at once because OnLoadChanged reports it. A subframe sends its address
// when its load event fires, or straight away when the document is already complete, since that
// event would not come again.
constexpr char kFrameScript[] = R"((function () {
  if (window === window.top) return;
  function send() { try { window.webkit.messageHandlers.qvFrameLoaded.postMessage(String(location.href)); } catch (e) {} }
  if (document.readyState === 'complete') send(); else window.addEventListener('load', send);
})();)";

// Callbacks that may come after the view is gone find it through this.
struct Alive {
    // Set to null first thing in ~View. A callback that locks its weak pointer must still test
    // this, because the block can outlive the view for a moment.
    View* view;
};

// Building a std::string from null is undefined, and WebKit returns null for such things as a
// title not yet known, a missing frame name or the address before the first load.
std::string Str(const char* s) { return s ? s : ""; }

}  // namespace

// The filter OnKey uses when the host sets none. F5 is blocked with any modifiers, N and F only
// with Ctrl. The keyval is lowered first, so Ctrl+Shift+N, which arrives as a capital N, is
// blocked like Ctrl+N.
bool BlockedByDefault(const KeyPress& key) {
    if (key.keyval == GDK_KEY_F5) return true;
    if (!(key.modifiers & GDK_CONTROL_MASK)) return false;
    unsigned k = gdk_keyval_to_lower(key.keyval);
    return k == GDK_KEY_n || k == GDK_KEY_f;
}

// State and signal handlers of one View. The handlers are static because GLib calls them as plain
// functions, with the View as user data. Being nested in View, they may reach its private members.
struct View::Impl {
    explicit Impl(View* v) : alive(std::make_shared<Alive>(Alive{v})) {}
    std::shared_ptr<Alive> alive;
    // Passed to each script and snapshot call of this view and cancelled only in ~View. A
    // cancelled call still completes later, with G_IO_ERROR_CANCELLED, and its callback then stays
    // silent.
    GCancellable* cancellable = g_cancellable_new();
    unsigned opened = 0;  // windows the current document opened
    // Only compared by address in OnCreate and never followed, so it need not outlive the opener.
    View* opener = nullptr;
    bool openerPending = false;  // made for a new window, not yet handed over
    // The committed document may navigate to the close page: only a page of
    // a local scheme may load one, never the empty document before the
    // first commit nor a web or printer page.
    bool localDocument = false;
    // Set by Close(). It is cleared when the close signal arrives, when the user chooses to stay
    // on the page, or by TryClose().
    bool closing = false;  // Close() asked WebKit's own close
    // At most one callback waits here. A second Find before the answer replaces it, and the first
    // one is then not called.
    std::function<void(unsigned)> findDone;

    // Find starts a count and a search, and either may answer first: the count with a number, a
    // failed search with 0 through OnNotFound. The first answer takes the callback, later ones
    // find it empty and return.
    static void OnCounted(WebKitFindController*, guint count, gpointer p) {
        View* v = Of(p);
        if (!v->impl_->findDone) return;
        // Moved out and cleared before the call, so that the callback may start another Find and
        // its new callback is not wiped afterwards.
        auto done = std::move(v->impl_->findDone);
        v->impl_->findDone = nullptr;
        done(count);
    }
    static void OnNotFound(WebKitFindController* f, gpointer p) { OnCounted(f, 0, p); }

    static View* Of(gpointer p) { return static_cast<View*>(p); }

    // Asks the host before a navigation or a new window goes ahead. TRUE means the decision was
    // settled here by ignoring it, FALSE leaves it to WebKit, which goes on with the load or
    // raises "create" for a new window.
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
        View* v = Of(p);
        // Response decisions also arrive by this signal, but they carry no navigation action, so
        // they must leave before the cast below.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationRequest r;
        r.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        r.url = Str(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        r.target = Str(webkit_navigation_action_get_frame_name(action));
        r.userGesture = webkit_navigation_action_is_user_gesture(action);
        r.redirect = webkit_navigation_action_is_redirect(action);
        r.modifiers = webkit_navigation_action_get_modifiers(action);
        r.button = webkit_navigation_action_get_mouse_button(action);
        // A shift-click that asks for a new window is refused.
        if (r.newWindow && (r.modifiers & GDK_SHIFT_MASK) && r.button == 1) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // With no handler set every request passes. A handler refuses by returning false.
        if (v->events_.navigationStarting && !v->events_.navigationStarting(r)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;  // WebKit's own handling
    }

    // Gives WebKit the widget for a page's new window, or null to refuse it. The host makes the
    // view in its newWindow handler, with this view as options.opener. The request leaves
    // redirect, modifiers and button at their defaults, so that handler cannot rely on them.
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
        View* v = Of(p);
        NavigationRequest r;
        r.newWindow = true;
        r.url = Str(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        r.target = Str(webkit_navigation_action_get_frame_name(action));
        r.userGesture = webkit_navigation_action_is_user_gesture(action);
        // The count is taken before the new window is added: with a limit of 2, the calls at 0 and
        // 1 pass and the third, at 2, is refused. A newly committed document starts again at 0.
        if (v->impl_->opened >= v->options_.maxOpenedWindows) {
            std::string why = "the page has opened " + std::to_string(v->impl_->opened) + " windows, the most it may";
            g_message("qvweb: new window for %s refused: %s", r.url.c_str(), why.c_str());
            if (v->events_.refused) v->events_.refused(r.url, why);
            return nullptr;
        }
        View* made = v->events_.newWindow ? v->events_.newWindow(r) : nullptr;
        if (!made) return nullptr;
        // WebKit needs the returned view to be related to the one that asked, and the constructor
        // sets that up only for options.opener. The pending flag also stops a host from handing
        // over the same view twice.
        if (made->impl_->opener != v || !made->impl_->openerPending) {
            g_message("qvweb: new window for %s refused: the host's view was not made for it", r.url.c_str());
            return nullptr;
        }
        made->impl_->openerPending = false;
        // Counted only once the view is handed over, so refused attempts do not use up the limit.
        v->impl_->opened++;
        return GTK_WIDGET(made->view_);
    }

    // The window properties are read here and not in OnCreate, because WebKit has filled them in
    // by the time it asks for the window to be shown.
    static void OnReadyToShow(WebKitWebView* view, gpointer p) {
        View* v = Of(p);
        if (!v->events_.readyToShow) return;
        WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
        WindowFeatures f;
        GdkRectangle g{};
        webkit_window_properties_get_geometry(props, &g);
        f.x = g.x;
        f.y = g.y;
        f.width = g.width;
        f.height = g.height;
        f.toolbar = webkit_window_properties_get_toolbar_visible(props);
        f.menubar = webkit_window_properties_get_menubar_visible(props);
        f.statusbar = webkit_window_properties_get_statusbar_visible(props);
        f.scrollbars = webkit_window_properties_get_scrollbars_visible(props);
        f.locationbar = webkit_window_properties_get_locationbar_visible(props);
        f.resizable = webkit_window_properties_get_resizable(props);
        f.fullscreen = webkit_window_properties_get_fullscreen(props);
        v->events_.readyToShow(f);
    }

    // Commit is the moment the new document replaces the old one, so per-document state is reset
    // there and not at the start of a load, which may still fail and leave the old page in place.
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
        View* v = Of(p);
        if (event == WEBKIT_LOAD_COMMITTED) {
            v->impl_->opened = 0;
            // A scheme that cannot be read counts as not local, so Close() then takes WebKit's own
            // close.
            const char* scheme = g_uri_peek_scheme(webkit_web_view_get_uri(view));
            v->impl_->localDocument =
                scheme && webkit_security_manager_uri_scheme_is_local(
                              webkit_web_context_get_security_manager(webkit_web_view_get_context(view)), scheme);
        }
        // True marks the top document, where OnFrameLoaded passes false. WebKit also sends the
        // finished event after a failed load, so the host can get loadFailed and then
        // navigationComplete for the same navigation.
        if (event == WEBKIT_LOAD_FINISHED && v->events_.navigationComplete)
            v->events_.navigationComplete(Str(webkit_web_view_get_uri(view)), true);
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
        View* v = Of(p);
        if (v->events_.loadFailed) {
            LoadError e;
            e.url = Str(uri);
            if (error) {
                e.message = Str(error->message);
                e.domain = error->domain;
                e.code = error->code;
            }
            v->events_.loadFailed(e);
        }
        // No error page of WebKit's: its own load would read as a second
        // navigation; the host shows what it wants.
        return TRUE;
    }

    // Receives what kFrameScript posts. Anything but a string is dropped, and the handler is
    // registered only in the script's own world.
    static void OnFrameLoaded(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
        View* v = Of(p);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!v->events_.navigationComplete || !jsc_value_is_string(value)) return;
        char* url = jsc_value_to_string(value);
        v->events_.navigationComplete(Str(url), false);
        // The string from jsc_value_to_string belongs to the caller. Str has copied it, so it can
        // go.
        g_free(url);
    }

    static void OnTitle(GObject*, GParamSpec*, gpointer p) {
        View* v = Of(p);
        if (v->events_.titleChanged) v->events_.titleChanged(v->Title());
    }

    // The signal has two sources. After Close() on a page that is not local, it means the unload
    // handling is over and the close page can be loaded. Otherwise the page, or TryClose(), asks
    // to close and the host decides.
    static void OnClose(WebKitWebView*, gpointer p) {
        View* v = Of(p);
        if (v->impl_->closing) {
            // Let go: the close page follows as for a page's own navigation.
            v->impl_->closing = false;
            webkit_web_view_load_uri(v->view_, kClosePage);
            return;
        }
        if (v->events_.closeRequested) v->events_.closeRequested();
    }

    static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
        View* v = Of(p);
        // No script runs in its document any more, so the close page cannot
        // be reached from it: WebKit's own close lets go of a page without a
        // process.
        v->impl_->localDocument = false;
        if (!v->events_.processGone) return;
        // Any reason other than the two named ones is reported as a crash.
        ProcessGone gone = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessGone::OutOfMemory
                           : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? ProcessGone::Terminated
                                                                             : ProcessGone::Crashed;
        v->events_.processGone(gone);
    }

    static void OnResponsive(GObject*, GParamSpec*, gpointer p) {
        View* v = Of(p);
        if (v->events_.responsiveChanged) v->events_.responsiveChanged(v->Responsive());
    }

    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer p) {
        View* v = Of(p);
        // The mask drops Caps Lock, Num Lock and the mouse buttons, so a filter sees only real
        // accelerator modifiers and can compare them directly.
        KeyPress k{event->keyval, event->state & gtk_accelerator_get_default_mod_mask()};
        // A host filter replaces the default entirely. One that wants to keep the usual blocked
        // keys must call BlockedByDefault itself.
        bool block = v->events_.keyFilter ? v->events_.keyFilter(k) : BlockedByDefault(k);
        // TRUE ends the signal before WebKit's own key handler, so neither WebKit nor the page
        // sees the key.
        return block ? TRUE : FALSE;
    }

    // The host window's title: the caption of every script dialog.
    static std::u16string Caption(View* v) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v->view_));
        // A view not yet placed in a window has itself or a bare container as top level, which
        // gives an empty caption.
        const char* title = GTK_IS_WINDOW(top) ? gtk_window_get_title(GTK_WINDOW(top)) : nullptr;
        return qv::ToUtf16(Str(title));
    }

    // MessageBoxW returns only when the user has answered, so alerts, confirms and leave questions
    // are settled before this returns. TRUE keeps WebKit from showing its own dialog as well.
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
        View* v = Of(p);
        std::string message = Str(webkit_script_dialog_get_message(dialog));
        std::u16string text = qv::ToUtf16(message);
        std::u16string caption = Caption(v);
        HWND owner = v->options_.dialogOwner;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(
                dialog, MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND) == IDOK);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: {
            std::u16string ask = u"Are you sure you want to leave this page?";
            // The page's own text is added only when there is one: "Unsaved" gives the question,
            // an empty line, then "Unsaved".
            if (!text.empty()) ask += u"\n\n" + text;
            const bool leave = MessageBoxW(owner, ask.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND) == IDOK;
            // A close the page refused is over: a later close signal is the page's own.
            if (!leave) v->impl_->closing = false;
            webkit_script_dialog_confirm_set_confirmed(dialog, leave);
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            std::string answer;
            bool given = v->events_.prompt &&
                         v->events_.prompt(message, Str(webkit_script_dialog_prompt_get_default_text(dialog)), &answer);
            // Without an answer the page gets null, as for a cancelled prompt.
            if (given) {
                webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
            } else {
                // Closed unanswered, after the signal: the page gets null.
                webkit_script_dialog_ref(dialog);
                // The idle call holds its own reference to the dialog and touches nothing of the
                // view, so it may run after the view is destroyed.
                g_idle_add(
                    [](gpointer d) -> gboolean {
                        auto* sd = static_cast<WebKitScriptDialog*>(d);
                        webkit_script_dialog_close(sd);
                        webkit_script_dialog_unref(sd);
                        return G_SOURCE_REMOVE;
                    },
                    dialog);
            }
            break;
        }
        }
        return TRUE;
    }
};

// The content manager is prepared first, because it can be given to a web view only at
// construction. Signals are connected before the widget enters its parent, so no event of the
// first load is missed.
View::View(GtkContainer* parent, const Options& options) : options_(options), impl_(new Impl(this)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new_for_world(kFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // A handler exists only in the world it is registered for. It must be the world of
    // kFrameScript, which otherwise finds no qvFrameLoaded to post to.
    webkit_user_content_manager_register_script_message_handler_in_world(content, kFrameChannel, kWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kFrameChannel).c_str(),
                     G_CALLBACK(Impl::OnFrameLoaded), this);
    if (options.opener) {
        // A view for a page's new window shares its opener's web process.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.opener->view_,
                                             "user-content-manager", content, nullptr));
        // OnCreate checks these two before it hands the view to WebKit.
        impl_->opener = options.opener;
        impl_->openerPending = true;
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(), "user-content-manager",
                                             content, nullptr));
    }
    g_object_unref(content);
    // A new widget has a floating reference that the container would take over. Sinking it here
    // gives View a reference of its own, released in ~View, so view_ stays valid even if the
    // parent lets the widget go first.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Scripts may open windows without a user gesture; the limit lies in OnCreate and in the
    // host's answer.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The stores' schemes are local (see Context): they load from each
    // other and from local files, and pages of one scheme and store script
    // each other's frames, as local files do. No page scripts another
    // origin's frames: a local file reaches no store page, a store page no
    // web page.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // A page's COM objects are let go when the next document replaces it,
    // so a page kept for Back would come back without them: Back loads it anew.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(Impl::OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(Impl::OnCreate), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(Impl::OnReadyToShow), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Impl::OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Impl::OnLoadFailed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(Impl::OnTitle), this);
    g_signal_connect(view_, "close", G_CALLBACK(Impl::OnClose), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Impl::OnTerminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(Impl::OnResponsive), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(Impl::OnKey), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(Impl::OnScriptDialog), this);
    WebKitFindController* find = webkit_web_view_get_find_controller(view_);
    g_signal_connect(find, "counted-matches", G_CALLBACK(Impl::OnCounted), this);
    g_signal_connect(find, "failed-to-find-text", G_CALLBACK(Impl::OnNotFound), this);
    gtk_container_add(parent, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

// Callbacks are cut off before the widget is released. Others, such as a running print operation,
// may hold the web view longer than this object, and no handler may then be called with a dead
// View.
View::~View() {
    impl_->alive->view = nullptr;
    g_cancellable_cancel(impl_->cancellable);
    g_object_unref(impl_->cancellable);
    g_signal_handlers_disconnect_by_data(view_, this);
    // The find controller and the content manager are objects of their own, so disconnecting from
    // the web view does not cover their handlers.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(view_), this);
    if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_))
        g_signal_handlers_disconnect_by_data(content, this);
    GtkWidget* w = GTK_WIDGET(view_);
    // Removal drops the parent's reference; the one taken in the constructor keeps the widget
    // alive until the unref below.
    if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
    g_object_unref(view_);
}

void View::Navigate(const std::string& url) {
    WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
    // Requests that are not HTTP have no headers, and null is returned for them. For the others,
    // caches are told to check with the server before they answer.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        soup_message_headers_replace(headers, "Cache-Control", "no-cache");
        soup_message_headers_replace(headers, "Pragma", "no-cache");
    }
    webkit_web_view_load_request(view_, request);
    g_object_unref(request);
}

void View::Stop() { webkit_web_view_stop_loading(view_); }

void View::Reload(unsigned level) {
    // Levels 0 to 2 reload normally, 3 and above skip the cache.
    if (level >= 3) webkit_web_view_reload_bypass_cache(view_);
    else webkit_web_view_reload(view_);
}

std::string View::Url() const { return Str(webkit_web_view_get_uri(view_)); }
std::string View::Title() const { return Str(webkit_web_view_get_title(view_)); }

// Runs code in the page's own world, so it sees the page's globals. The result comes later as
// JSON: 1+1 gives "2", and the string a gives "a" with its quotes. A failure gives false and the
// error text. Nothing is reported once the view is destroyed.
void View::ExecScript(const std::string& code, ScriptDone done) {
    auto* call = new ScriptDone(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr, impl_->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the callback allocated above, so it is freed on every path, also when it
            // is not called.
            std::unique_ptr<ScriptDone> d(static_cast<ScriptDone*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // Cancellation comes only from ~View, so the callback's owner may be gone too. It must
            // be read before the error is freed.
            bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            std::string text;
            bool ok = value != nullptr;
            if (value) {
                // JSON has no form for undefined, so it is named here. Other values JSON cannot
                // express come back as null and are reported as "null".
                if (jsc_value_is_undefined(value)) {
                    text = "undefined";
                } else {
                    char* json = jsc_value_to_json(value, 0);
                    text = json ? json : "null";
                    g_free(json);
                }
                g_object_unref(value);
            } else {
                text = error ? Str(error->message) : "the script failed";
            }
            if (error) g_error_free(error);
            if (!gone && *d) (*d)(ok, text);
        },
        call);
}

bool PrinterExists(const std::string& name) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (dest) cupsFreeDests(1, dest);
    return dest != nullptr;
}

// The callback gets the visible region, or null when the snapshot failed. The surface is released
// as soon as the callback returns, so one that keeps it must take its own reference.
void Snapshot(WebKitWebView* view, GCancellable* cancellable, std::function<void(cairo_surface_t*)> done) {
    auto* call = new std::function<void(cairo_surface_t*)>(std::move(done));
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(cairo_surface_t*)>> d(static_cast<std::function<void(cairo_surface_t*)>*>(data));
            GError* error = nullptr;
            cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            if (!gone && *d) (*d)(image);
            if (image) cairo_surface_destroy(image);
        },
        call);
}

// The full qualification is needed: inside the class the plain name finds this member and not the
// free function.
void View::Snapshot(SnapshotDone done) { qv::web::Snapshot(view_, impl_->cancellable, std::move(done)); }

// Starts printing and reports once through done. A named printer wins over pdfFile; with neither,
// no printer is set here. With job.dialog the call waits for the user's choice in the dialog.
void View::Print(const PrintJob& job, PrintDone done) {
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    GtkPrintSettings* settings = gtk_print_settings_new();
    if (!job.pdfFile.empty() && job.printer.empty()) {
        // GTK's file printer writes the PDF.
        gtk_print_settings_set_printer(settings, "Print to File");
        // The setting takes a URI, not a path. pdfFile has to be absolute, since g_filename_to_uri
        // gives null for a relative one and a null value leaves the setting out.
        char* uri = g_filename_to_uri(job.pdfFile.c_str(), nullptr, nullptr);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    } else if (!job.printer.empty()) {
        gtk_print_settings_set_printer(settings, job.printer.c_str());
    }
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);

    // Outlives this call and may outlive the view, so it holds the view's block weakly. Both
    // signal handlers share it, but only the "finished" connection frees it, when that closure is
    // destroyed with the operation.
    struct Job {
        std::weak_ptr<Alive> alive;
        PrintDone done;
        std::string error;
        bool answered = false;
    };
    auto* state = new Job{impl_->alive, std::move(done), {}, false};
    // Only keeps the text. WebKit emits "finished" after "failed", and the answer is given there,
    // so a failure is not reported twice.
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                         static_cast<Job*>(data)->error = error ? Str(error->message) : "printing failed";
                     }),
                     state);
    g_signal_connect_data(
        op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
            auto* s = static_cast<Job*>(data);
            auto alive = s->alive.lock();
            // An empty error text is what marks success. Nothing is reported if the view went away
            // while the job ran.
            if (!s->answered && alive && alive->view && s->done) s->done(s->error.empty(), s->error);
            s->answered = true;
        }),
        state, [](gpointer data, GClosure*) { delete static_cast<Job*>(data); }, G_CONNECT_DEFAULT);
    if (job.dialog) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
        WebKitPrintOperationResponse r = webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
        // A cancelled dialog starts no print job, so the answer is given here. The state is still
        // valid, because the reference to the operation is dropped only at the end.
        if (r == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL && !state->answered) {
            state->answered = true;
            if (state->done) state->done(false, "the print dialog was cancelled");
        }
    } else {
        webkit_print_operation_print(op);
    }
    // The operation keeps itself until it has finished.
    g_object_unref(op);
}

// Highlights matches and moves to the first one. With a callback the matches are also counted,
// without a limit, and a text that is not found reports 0.
void View::Find(const std::string& text, const FindOptions& options, std::function<void(unsigned)> done) {
    WebKitFindController* find = webkit_web_view_get_find_controller(view_);
    guint32 flags = WEBKIT_FIND_OPTIONS_NONE;
    if (!options.caseSensitive) flags |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (options.backwards) flags |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    if (options.wrap) flags |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    // Stored before either call, since the answering signals look for it here.
    impl_->findDone = std::move(done);
    if (impl_->findDone) webkit_find_controller_count_matches(find, text.c_str(), flags, G_MAXUINT);
    webkit_find_controller_search(find, text.c_str(), flags, G_MAXUINT);
}

void View::FindNext() { webkit_find_controller_search_next(webkit_web_view_get_find_controller(view_)); }

void View::FindFinish() { webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_)); }

// Leads to the close page by one of two ways: a local document is sent there by script, any other
// goes through WebKit's close and then OnClose. In both the page's beforeunload question can still
// keep it open.
void View::Close() {
    if (!impl_->localDocument) {
        // This document could not load the close page (WebKit refuses it
        // and stops the load under way, leaving an empty window): WebKit's
        // own close runs the unload handling instead.
        impl_->closing = true;
        webkit_web_view_try_close(view_);
        return;
    }
    // From our own world: the page's scripts cannot stand in the way but by
    // refusing to be left.
    std::string code = std::string("location.href = '") + kClosePage + "'";
    webkit_web_view_evaluate_javascript(view_, code.c_str(), static_cast<gssize>(code.size()), kWorld, nullptr,
                                        impl_->cancellable, nullptr, nullptr);
}

// Runs the unload handling and leaves the outcome to the host through closeRequested. Clearing the
// flag keeps an earlier Close() from turning this signal into a load of the close page.
void View::TryClose() {
    impl_->closing = false;
    webkit_web_view_try_close(view_);
}

// The end of the process comes back through OnTerminated, as ProcessGone::Terminated and not as a
// crash.
void View::Terminate() { webkit_web_view_terminate_web_process(view_); }

void View::SetExternal(IDispatch* external) { qv::webext::SetExternal(view_, external); }

bool View::Responsive() const { return webkit_web_view_get_is_web_process_responsive(view_); }

}  // namespace qv::web
