// A real web view for tests: a shown GTK window on the rig's display with a
// WebKitWebView in it. Loads wait for load-finished, scripts are evaluated in
// the page's main world and answer JSON. A test that fails saves the view's
// snapshot beside its log (SaveSnapshotIfFailed, called by WebViewTest).
//
//   QV_TEST_DESKTOP(qv::test::kDisplay);
//   class PageTest : public qv::test::WebViewTest {};
//   TEST_F(PageTest, Loads) { qv::test::WebViewHarness web; ASSERT_TRUE(web.LoadHtml("<p>x", "about:blank")); }
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "desktop.h"

namespace qv::test {

class WebViewHarness {
public:
    // context: null makes an ephemeral context of the harness's own.
    explicit WebViewHarness(WebKitWebContext* context = nullptr);
    ~WebViewHarness();
    WebViewHarness(const WebViewHarness&) = delete;
    WebViewHarness& operator=(const WebViewHarness&) = delete;

    WebKitWebView* view() const { return view_; }
    WebKitWebContext* context() const { return context_; }
    GtkWidget* window() const { return window_; }

    // Both run the default main context until load-finished; false on a
    // failed load or time-out, with the reason in error().
    bool LoadUri(const std::string& uri, int timeoutMs = 15000);
    bool LoadHtml(const std::string& html, const std::string& baseUri, int timeoutMs = 15000);
    // Waits for the next load-finished of a navigation the page started.
    bool WaitLoaded(int timeoutMs = 15000);
    // The value as JSON ("undefined" for undefined); nullopt on an exception
    // or time-out, with the reason in error().
    std::optional<std::string> Eval(const std::string& js, int timeoutMs = 15000);
    // Runs the default main context until pred() holds; false on time-out.
    static bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
    // Writes the view's snapshot as PNG; false when there is none.
    bool Snapshot(const std::string& path);
    const std::string& error() const { return error_; }

    // When the running test has failed: the snapshot as
    // <artifacts>/<suite>.<test>.<n>.png, where <artifacts> is
    // QV_TEST_ARTIFACTS or the test program's folder. The destructor calls it.
    void SaveSnapshotIfFailed();

private:
    bool RunLoad(int timeoutMs);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    int loadsFinished_ = 0;
    bool loadFailed_ = false;
    std::string error_;
};

// Starts GTK on the rig's display (once); false without one.
bool InitGtk();
// Hands a key press and release to widget as if GDK had read them.
void SendKey(GtkWidget* widget, guint keyval, guint state);

// A DesktopTest that also skips when GTK cannot open the display.
class WebViewTest : public DesktopTest {
protected:
    void SetUp() override;
    // Writes the pages (name, text) to a folder of the root and zips them
    // into <root>/pages.zip; *url, when asked for, is the archive's
    // "qvpuzip:" address with its closing "/".
    template <class Pages>
    void ZipPages(const Pages& pages, std::string* url = nullptr) {
        const std::string folder = MakeDir("pages");
        for (const auto& [name, text] : pages) ASSERT_TRUE(WriteFile(folder + "/" + name, text)) << name;
        int code = -1;
        const std::string out = RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/pages.zip' .", &code);
        ASSERT_EQ(0, code) << out;
        if (url) *url = "qvpuzip://" + root() + "/pages.zip/";
    }
};

}  // namespace qv::test
