// What the content package's tests share: the package as the build made it,
// its pages in real browser windows on the browser rig (browser_rig.h), and
// the web view inside such a window, for scripts and snapshots.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QVPCtrls.h"
#include "base/strconv.h"
#include "browser_rig.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "pixel_diff.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "web/web.h"

namespace content::test {

using qv::test::Differing;
using qv::test::Image;

// The installation's package: <build>/content/QVPUContent.zip.
inline std::string PackagePath() {
    // The content folder lies beside LibDir(): a library folder /b/lib gives
    // /b/content/QVPUContent.zip.
    return (std::filesystem::path(qv::test::LibDir()).parent_path() / "content" / "QVPUContent.zip").string();
}
inline std::string PackageUrl() { return "qvpuzip://" + PackagePath(); }

// Fixture that remembers the windows Open makes, so that a test may return early on a failed
// assertion and still leave none behind.
class PackageTest : public browser::test::RigTest {
protected:
    void SetUp() override {
        RigTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that function alone. Without
        // this line the package check would still run and could add a failure to a skipped test.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(std::filesystem::exists(PackagePath())) << PackagePath();
    }
    void TearDown() override {
        // Windows go before the rig they show on. Close is called explicitly, because clearing the
        // list drops just the references held here.
        for (auto& w : windows_) w->Close();
        windows_.clear();
        RigTest::TearDown();
    }
    // A shown browser window of the given size on the address.
    qv::ComPtr<IBrowserWindow> Open(const std::string& url, int width = 640, int height = 360) {
        // EXPECT and not ASSERT throughout, since a fatal assertion cannot return a value. The
        // caller has to check the pointer.
        qv::ComPtr<IBrowserWindow> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, w));
        if (!w) return w;
        // Kept before Create, so that TearDown also closes a window whose later calls failed.
        windows_.push_back(w);
        EXPECT_EQ(S_OK, w->Create(0, 20, 20, width, height, 0, 0));
        EXPECT_EQ(S_OK, w->put_Url(qv::Bstr(qv::ToUtf16(url))));
        EXPECT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
        return w;
    }
    static HWND Hwnd(IBrowserWindow* w) {
        // The handle travels as a 64-bit integer; it stays 0, a null HWND, if the call writes
        // nothing.
        LONGLONG h = 0;
        w->get_HWND(&h);
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    }
    // The web view inside the window's frame.
    static WebKitWebView* ViewOf(IBrowserWindow* w) {
        // Depth-first, the first view found wins. It is a std::function because the lambda calls
        // itself.
        std::function<WebKitWebView*(GtkWidget*)> find = [&](GtkWidget* widget) -> WebKitWebView* {
            if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
            if (!GTK_IS_CONTAINER(widget)) return nullptr;
            // The list is the caller's to free, the widgets in it are not.
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            WebKitWebView* found = nullptr;
            for (GList* c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data));
            g_list_free(children);
            return found;
        };
        GtkWidget* container = qv::ui::FrameContainer(Hwnd(w));
        return container ? find(container) : nullptr;
    }
    // The value of js in the window's page as JSON; nullopt on an exception or time-out.
    static std::optional<std::string> Eval(IBrowserWindow* w, const std::string& js, int timeoutMs = 10000) {
        WebKitWebView* view = ViewOf(w);
        if (!view) return std::nullopt;
        struct Call {
            bool done = false, ok = false;
            std::string value;
        };
        // Shared with the callback: Pump may time out and this function return while WebKit still
        // has its answer to deliver, and the callback then writes into a Call that is still alive.
        auto call = std::make_shared<Call>();
        webkit_web_view_evaluate_javascript(
            view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap copy passed as user data, so it is freed on every way out.
                std::unique_ptr<std::shared_ptr<Call>> c(static_cast<std::shared_ptr<Call>*>(data));
                // Null when the script threw; ok then stays false while done becomes true, which
                // ends the wait at once.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value) {
                    // JSON has no undefined, so it is answered as that bare word. A string keeps
                    // its quotes: 'abc' comes back as "abc", quotes included.
                    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    (*c)->value = json ? json : "undefined";
                    (*c)->ok = true;
                    g_free(json);
                    g_object_unref(value);
                }
                (*c)->done = true;
            },
            new std::shared_ptr<Call>(call));
        if (!Pump([&] { return call->done; }, timeoutMs) || !call->ok) return std::nullopt;
        return call->value;
    }
    // Waits until js answers want (as JSON); the last answer in *last.
    static bool WaitFor(IBrowserWindow* w, const std::string& js, const std::string& want, int timeoutMs, std::string* last = nullptr) {
        std::string seen;
        bool ok = Pump(
            [&] {
                seen = Eval(w, js, 2000).value_or("<none>");
                return seen == want;
            },
            timeoutMs);
        if (last) *last = seen;
        return ok;
    }

    // The window's snapshot; also written to png when one is named.
    static std::optional<Image> Shot(IBrowserWindow* w, const std::string& png = {}) {
        WebKitWebView* view = ViewOf(w);
        if (!view) return std::nullopt;
        // Shared with the callback for the same reason as in Eval.
        auto image = std::make_shared<std::optional<Image>>();
        auto done = std::make_shared<bool>(false);
        qv::web::Snapshot(view, nullptr, [image, done, png](cairo_surface_t* s) {
            *done = true;
            // The rows are read below as 32-bit words, which fits this format; with another one,
            // or no surface, the result stays nullopt.
            if (!s || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) return;
            // Cairo wants pending drawing flushed before the pixels are read directly.
            cairo_surface_flush(s);
            if (!png.empty()) cairo_surface_write_to_png(s, png.c_str());
            Image i;
            i.width = cairo_image_surface_get_width(s);
            i.height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            // Row by row, since the stride may be larger than width * 4 and the padding must not
            // reach pixels.
            for (int y = 0; y < i.height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
                i.pixels.insert(i.pixels.end(), row, row + i.width);
            }
            *image = std::move(i);
        });
        if (!Pump([&] { return *done; }, 10000)) return std::nullopt;
        return *image;
    }

    std::vector<qv::ComPtr<IBrowserWindow>> windows_;
};

}  // namespace content::test
