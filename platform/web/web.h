// The browser view: a WebKitWebView per browser control inside a GTK
// container the caller gives, on the process's one web context, whose
// schemes "qvpufile", "qvpuzip", "qvpusam" and "qvpudcs" are answered by the
// system's COM protocol handlers (HKCR "PROTOCOLS\Handler\<scheme>").
// Everything here runs on the UI thread (the one that runs GTK's main loop);
// nothing waits on the page: scripts, printing and finding answer through
// callbacks.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "base/hresult.h"
#include "com/com.h"
#include "ui/ui.h"

namespace qv::web {

// The process's web context, made on first use with the four schemes.
WebKitWebContext* Context();

// A scheme request the handler failed: the error's domain, its code the
// handler's HRESULT (also in the message as 0x%08X).
GQuark SchemeErrorQuark();

// The page the close protocol navigates to; its completion means "close".
inline constexpr const char kClosePage[] = "qvpufile:///onclose.htm";

struct NavigationRequest {
    std::string url;
    std::string target;   // the frame or window name a new window asks for
    bool newWindow = false;
    bool userGesture = false;
    bool redirect = false;
    unsigned modifiers = 0;  // GdkModifierType of the click
    unsigned button = 0;     // 1 primary, 0 none
};

// What a page asked of a window it opens (window.open's features).
struct WindowFeatures {
    int x = 0, y = 0, width = 0, height = 0;  // 0: not asked for
    bool toolbar = true, menubar = true, statusbar = true, scrollbars = true, locationbar = true;
    bool resizable = true, fullscreen = false;
};

struct LoadError {
    std::string url;
    std::string message;
    GQuark domain = 0;
    int code = 0;
};

enum class ProcessGone { Crashed, OutOfMemory, Terminated };

struct KeyPress {
    unsigned keyval = 0;     // GDK_KEY_*
    unsigned modifiers = 0;  // GdkModifierType
};

// F5, Ctrl+N and Ctrl+F: refresh, new window and find stay with the host.
bool BlockedByDefault(const KeyPress& key);

// The visible part of any web view's page (View::Snapshot, for views this
// layer did not make, such as the one inside a browser window).
void Snapshot(WebKitWebView* view, GCancellable* cancellable, std::function<void(cairo_surface_t* image)> done);

class View;

struct Events {
    // Every navigation of any frame before it starts; false cancels it.
    // Shift-clicks that ask for a new window are refused before this.
    std::function<bool(const NavigationRequest&)> navigationStarting;
    // A page asks for a new window (window.open, a link's target) and the
    // navigation was allowed. Return a View made with Options::opener = the
    // asking view (and not yet navigated) to show it, or null to refuse.
    std::function<View*(const NavigationRequest&)> newWindow;
    // A view opened for a page is ready: its features as the page asked.
    std::function<void(const WindowFeatures&)> readyToShow;
    // A refused new window beyond Options::maxOpenedWindows, and why.
    std::function<void(const std::string& url, const std::string& why)> refused;
    // A frame's document has loaded (mainFrame: the view's own).
    std::function<void(const std::string& url, bool mainFrame)> navigationComplete;
    std::function<void(const std::string& title)> titleChanged;
    std::function<void(const LoadError&)> loadFailed;
    // The page let itself be closed (window.close(), or TryClose).
    std::function<void()> closeRequested;
    std::function<void(ProcessGone)> processGone;
    // The web process stopped or started answering again.
    std::function<void(bool responsive)> responsiveChanged;
    // True blocks the key from the page; unset: BlockedByDefault.
    std::function<bool(const KeyPress&)> keyFilter;
    // A script prompt(): the answer, or false for cancelled. Unset: cancelled
    // (the dialog provider has no text question).
    std::function<bool(const std::string& message, const std::string& defaultText, std::string* answer)> prompt;
};

struct Options {
    // The view whose page asks for this one (Events::newWindow).
    View* opener = nullptr;
    // Windows the page of one document may open; more are refused.
    unsigned maxOpenedWindows = 64;
    // The owner of the script dialogs' message boxes; their caption is the
    // title of the toplevel window around the container.
    HWND dialogOwner = nullptr;
};

struct FindOptions {
    bool caseSensitive = false;
    bool backwards = false;
    bool wrap = true;
};

struct PrintJob {
    // The CUPS queue by name; empty with a file: the PDF file at that path.
    std::string printer;
    std::string pdfFile;
    // The print dialog first (the other fields preset it).
    bool dialog = false;
};

// Whether CUPS (the server CUPS_SERVER names, else the system's) has the
// queue. Asked at once, not through a page, so a caller that a page's call
// holds can answer with it.
bool PrinterExists(const std::string& name);

class View {
public:
    // The view is added to parent and shown; destroyed with this object.
    explicit View(GtkContainer* parent, const Options& options = {});
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Events& events() { return events_; }
    WebKitWebView* webView() const { return view_; }

    // Loads url, read from no cache.
    void Navigate(const std::string& url);
    void Stop();
    // Level 3 or more: bypassing every cache; below: a plain reload.
    void Reload(unsigned level = 0);
    std::string Url() const;
    std::string Title() const;

    // Runs code in the page; done gets (true, the value as JSON, "undefined"
    // for undefined) or (false, the exception's text). Never called after
    // the view is gone.
    using ScriptDone = std::function<void(bool ok, const std::string& result)>;
    void ExecScript(const std::string& code, ScriptDone done = {});

    // done gets (true, "") when the job went to the printer or file, else
    // (false, why).
    using PrintDone = std::function<void(bool ok, const std::string& error)>;
    void Print(const PrintJob& job, PrintDone done = {});

    // The visible part of the page as an image: done gets a cairo image
    // surface (released after done returns) or null when WebKit made none.
    // Never called after the view is gone.
    using SnapshotDone = std::function<void(cairo_surface_t* image)>;
    void Snapshot(SnapshotDone done);

    // Highlights the matches of text and selects the first; done gets their
    // count (0: none).
    void Find(const std::string& text, const FindOptions& options, std::function<void(unsigned)> done = {});
    void FindNext();
    void FindFinish();

    // The close protocol: the page goes to kClosePage as its own navigation,
    // so its unload handling runs and may refuse; navigationComplete with
    // kClosePage follows when it lets go. A document that may not load it
    // (none committed yet, a web page) or whose web process is gone goes
    // through WebKit's own close first.
    void Close();
    // Asks the page to close, running its unload handling: closeRequested
    // fires when it lets go; a page that refuses keeps its view.
    void TryClose();
    // Ends the web process of a page that does not answer.
    void Terminate();
    // The object this view's trusted pages see as window.external (null:
    // none); their calls are served on this thread.
    void SetExternal(IDispatch* external);
    bool Responsive() const;

private:
    struct Impl;
    friend struct Impl;
    Events events_;
    Options options_;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::web
