// What the web layer's tests and bench share: a shown window holding a
// qv::web::View with its events recorded, loads that wait for the main
// frame, and pages zipped with the zip tool.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "com/com.h"
#include "web/web.h"
#include "webview.h"

namespace qv::test {

// The script's value in view's page as JSON, or "!" and the error.
inline std::string EvalIn(qv::web::View& view, const std::string& code, int timeoutMs = 15000) {
    bool done = false;
    std::string out;
    view.ExecScript(code, [&](bool ok, const std::string& r) {
        out = ok ? r : "!" + r;
        done = true;
    });
    if (!WebViewHarness::PumpUntil([&] { return done; }, timeoutMs)) return "!time-out";
    return out;
}
// Waits until the script's value is JSON true.
inline bool WaitIn(qv::web::View& view, const std::string& condition, int timeoutMs = 15000) {
    return WebViewHarness::PumpUntil([&] { return EvalIn(view, condition, timeoutMs) == "true"; }, timeoutMs);
}

// A PNG image of w x h pixels of one colour.
inline std::string Png(int w, int h) {
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pix, 0x3366ccff);
    gchar* buf = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pix, &buf, &size, "png", nullptr, nullptr);
    std::string bytes(buf, size);
    g_free(buf);
    g_object_unref(pix);
    return bytes;
}

class WebHost {
public:
    explicit WebHost(const qv::web::Options& options = {}, const char* caption = "Host Caption") {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), caption);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        view_ = new qv::web::View(GTK_CONTAINER(window_), options);
        gtk_widget_show_all(window_);
        auto& e = view_->events();
        e.navigationComplete = [this](const std::string& url, bool main) {
            (main ? mainDone : frameDone).push_back(url);
        };
        e.loadFailed = [this](const qv::web::LoadError& err) { failures.push_back(err); };
        e.closeRequested = [this] { closes++; };
    }
    ~WebHost() {
        delete view_;
        gtk_widget_destroy(window_);
        WebViewHarness::PumpUntil([] { return false; }, 20);
    }
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    qv::web::View& view() { return *view_; }
    GtkWidget* window() const { return window_; }

    // Navigates and waits for the main frame's completion; false on a
    // failure (the last one in failures) or time-out.
    bool Load(const std::string& url, int timeoutMs = 20000) {
        // What an earlier load still reports is not this one's.
        WebViewHarness::PumpUntil([&] { return !webkit_web_view_is_loading(view_->webView()); }, timeoutMs);
        size_t done = mainDone.size(), failed = failures.size();
        view_->Navigate(url);
        bool ended = WebViewHarness::PumpUntil(
            [&] { return mainDone.size() > done && !webkit_web_view_is_loading(view_->webView()); }, timeoutMs);
        return ended && failures.size() == failed;
    }
    std::string Eval(const std::string& code, int timeoutMs = 15000) { return EvalIn(*view_, code, timeoutMs); }
    bool WaitFor(const std::string& condition, int timeoutMs = 15000) { return WaitIn(*view_, condition, timeoutMs); }

    std::vector<std::string> mainDone, frameDone;
    std::vector<qv::web::LoadError> failures;
    int closes = 0;

private:
    GtkWidget* window_ = nullptr;
    qv::web::View* view_ = nullptr;
};

// Skips without a display; the test thread is in the multithreaded
// apartment as a host's is.
class WebTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        com_ = true;
    }
    void TearDown() override {
        if (com_) CoUninitialize();
        WebViewTest::TearDown();
    }
    // Writes files below folder and zips the folder's content to zip.
    static void Zip(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& zip) {
        for (const auto& f : files) ASSERT_TRUE(WriteFile(folder + "/" + f.first, f.second)) << f.first;
        int code = -1;
        std::string out = RunCommand("cd '" + folder + "' && zip -qr '" + zip + "' .", &code);
        ASSERT_EQ(0, code) << out;
    }

private:
    bool com_ = false;
};

}  // namespace qv::test
