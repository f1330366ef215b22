// The browser application from its start (the object made, Run called) to
// its first page's load event, against the floor: a plain GTK window with a
// WebKit view of its own showing the same page from a file URL, in the same
// program. Both pages mark their load event in their title; each start
// makes a new window and view. Starts a display of its own; skips without.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "QVPCtrls.h"
#include "bench_root.h"
#include "com/owners.h"
#include "registry/registry.h"
#include "ui/ui.h"
#include "webview.h"

namespace {

using Clock = std::chrono::steady_clock;

// The title reads "start" until the onload handler turns it to "loaded", so a title change to
// "loaded" marks the same moment for the application and for the plain view.
const char kPage[] = "<html><head><title>start</title></head><body><h1>Printers</h1>"
                     "<script>window.onload = function () { document.title = 'loaded'; };</script></body></html>";

struct Site {
    std::string folder, zip;
};

// The site is built once, on the first call; later calls return the same paths. main calls it
// before the benchmarks run, so no measured start pays for the zip or the registry value.
const Site& MakeSite() {
    static Site site = [] {
        const auto& root = qv::bench::ProgramRoot({"qvluBrowser", "qvliZivStream", "qvliUrlProto"});
        Site s{root.path() + "/site", root.path() + "/site.zip"};
        qv::test::WriteFile(s.folder + "/index.htm", kPage);
        // Zipping from inside the folder puts index.htm at the top of the archive, where the
        // application's command line looks for it, right after the zip's path.
        qv::test::RunCommand("cd '" + s.folder + "' && zip -qr '" + s.zip + "' .");
        // The permission check writes into the launcher's folder.
        qv::test::WriteFile(root.path() + "/bin/.keep", "");
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        std::u16string run = qv::ToUtf16(root.path() + "/bin/qvpu.exe");
        // The size is in bytes and counts the closing null: a path of 20 characters is stored as
        // (20 + 1) * 2 = 42 bytes.
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        return s;
    }();
    return site;
}

bool gHaveDisplay = false;

// ---- the application: its window found at the window list's first message -----------

struct AppRun {
    Clock::time_point loaded;
    bool seen = false;
    HHOOK hook = nullptr;
};
AppRun gRun;

// The clock is read before the window is destroyed, so closing it is not measured. The seen flag
// lets the first "loaded" title through and no later one, so the time is not overwritten and the
// window is destroyed once per start.
void OnTitle(GObject* window, GParamSpec*, gpointer hwnd) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    if (gRun.seen || !title || std::string(title) != "loaded") return;
    gRun.loaded = Clock::now();
    gRun.seen = true;
    DestroyWindow(static_cast<HWND>(hwnd));
}

// A message with no window handle was posted to the thread itself; that one tells that the
// browser's window can be looked up. The window is found by its class name, and its top-level GTK
// window is watched for title changes, with the window handle passed to OnTitle.
LRESULT Watch(int code, WPARAM wParam, LPARAM lParam) {
    auto* m = reinterpret_cast<MSG*>(lParam);
    if (code >= 0 && m && !m->hwnd && m->message == WM_USER + eActive)
        if (HWND w = FindWindowW(u"QVPU:bench", nullptr))
            if (GtkWidget* box = qv::ui::FrameContainer(w))
                g_signal_connect(gtk_widget_get_toplevel(box), "notify::title", G_CALLBACK(OnTitle), w);
    return CallNextHookEx(gRun.hook, code, wParam, lParam);
}

void BM_BrowserApplicationToLoaded(benchmark::State& state) {
    if (!gHaveDisplay) {
        state.SkipWithError("no display");
        return;
    }
    qv::Bstr command(qv::ToUtf16("qvpuzip://" + MakeSite().zip + "/index.htm id=bench"));
    // The hook covers this thread only and serves all iterations, so the application has to pump
    // its messages on the thread that calls Run.
    gRun.hook = SetWindowsHookExW(WH_GETMESSAGE, &Watch, nullptr, GetCurrentThreadId());
    for (auto _ : state) {
        // Without this reset, OnTitle would ignore the new start's title, and the check after Run
        // would pass with the previous start's time.
        gRun.seen = false;
        // The clock starts before the object is made, so its creation counts as part of the start.
        auto start = Clock::now();
        qv::ComPtr<IBrowserApplication> app;
        if (FAILED(app.CoCreateInstance(CLSID_BrowserApplication, CLSCTX_ALL))) {
            state.SkipWithError("no application object");
            break;
        }
        app->Run(command, nullptr);
        if (!gRun.seen) {
            state.SkipWithError("the page did not load");
            break;
        }
        // The time ends at the title change, not at Run's return: loaded after 400 ms with Run
        // back after 450 ms is reported as 0.4 s.
        state.SetIterationTime(std::chrono::duration<double>(gRun.loaded - start).count());
    }
    // Both failures leave the loop by break, so the hook is removed on those paths too.
    UnhookWindowsHookEx(gRun.hook);
}

// ---- the floor ---------------------------------------------------------------------------

void OnFloorTitle(WebKitWebView* view, GParamSpec*, gpointer done) {
    const char* title = webkit_web_view_get_title(view);
    if (title && std::string(title) == "loaded") *static_cast<bool*>(done) = true;
}

void BM_PlainWebViewToLoaded(benchmark::State& state) {
    if (!gHaveDisplay) {
        state.SkipWithError("no display");
        return;
    }
    const std::string url = "file://" + MakeSite().folder + "/index.htm";
    for (auto _ : state) {
        bool done = false;
        auto start = Clock::now();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        GtkWidget* view = webkit_web_view_new();
        // The handler writes into this iteration's done flag; the view is destroyed before the
        // flag goes out of scope.
        g_signal_connect(view, "notify::title", G_CALLBACK(OnFloorTitle), &done);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        bool ok = qv::test::WebViewHarness::PumpUntil([&] { return done; }, 15000);
        auto loaded = Clock::now();
        // Destroying the window takes its view with it. It comes after the clock is read and
        // before the result is checked, so a failed start leaves no window behind either.
        gtk_widget_destroy(window);
        if (!ok) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
    }
}

BENCHMARK(BM_BrowserApplicationToLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_PlainWebViewToLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MakeSite();
    // The checks run from left to right and stop at the first failure, so GTK is not initialised
    // when the desktop lacks something. Both benchmarks then skip themselves and the program still
    // returns 0.
    gHaveDisplay = desktop.missing().empty() && qv::test::InitGtk() && qv::ui::FramesHaveDisplay();
    benchmark::RunSpecifiedBenchmarks();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}
