// The launcher from its start to the device list page's load: QVPU with the
// browser's entry and the page of the content package (the build's own
// QVPUContent.zip), from the spawn to the page's document complete, seen
// by a script sent to the page's window (the launcher is ended after
// each run). The floor: a minimal WebKitGTK program (minimal_webview, a
// program of its own linking only the system's libraries) showing the same
// page from the package's entries extracted with unzip, by file URL, from
// its spawn to its view's load-finished. Starts a display of its own;
// skips without.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "bench_launcher.h"
#include "bench_process.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPageEntry[] = "devicelist.htm";

const qv::bench::LauncherSite& MakeSite() { return qv::bench::DeviceListSite(); }

bool gHaveDisplay = false;

using qv::bench::Spawn;

bool Reaped(pid_t pid, unsigned ms) {
    if (qv::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, ms)) return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Whether the page of window w has its document complete: a script marks it
// in the title, which the window list then shows.
bool Complete(HWND w) {
    std::u16string script = u"if (document.readyState == 'complete') document.title = 'qv-bench-loaded';";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(u"QVPU:qvbench", u"qv-bench-loaded") == w;
}

// ---- the launcher ---------------------------------------------------------------------

void BM_LauncherToDeviceListLoaded(benchmark::State& state) {
    if (!gHaveDisplay || !MakeSite().ok) {
        state.SkipWithError("no display or no content package");
        return;
    }
    const std::string params = "--params=qvpuzip:///" + MakeSite().zip + "/" + kPageEntry + " id=qvbench";
    for (auto _ : state) {
        const auto start = Clock::now();
        pid_t pid = Spawn({qv::test::BinDir() + "/QVPU", "--dllname=qvluBrowser", "--entry=QVPBrowserRunDllEntry", params});
        HWND w = nullptr;
        const bool loaded = pid > 0 && qv::test::WaitUntil([&] { return (w = FindWindowW(u"QVPU:qvbench", nullptr)) && Complete(w); }, 30000);
        const auto end = Clock::now();
        // The run ends untimed; the device list's window does not always close on WM_CLOSE.
        if (pid > 0) kill(pid, SIGTERM);
        if (pid > 0) Reaped(pid, 20000);
        if (!loaded) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// ---- the floor ------------------------------------------------------------------------

void BM_MinimalWebKitProgramToLoaded(benchmark::State& state) {
    if (!gHaveDisplay || !MakeSite().ok) {
        state.SkipWithError("no display or no content package");
        return;
    }
    const std::string url = "file://" + MakeSite().folder + "/" + kPageEntry;
    for (auto _ : state) {
        int p[2];
        if (pipe(p) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const auto start = Clock::now();
        pid_t pid = Spawn(qv::bench::MinimalWebView(url, p[1]));
        close(p[1]);
        char c = 0;
        const bool loaded = pid > 0 && read(p[0], &c, 1) == 1;
        const auto end = Clock::now();
        close(p[0]);
        const bool ended = pid > 0 && Reaped(pid, 20000);
        if (!loaded || !ended) {
            state.SkipWithError("the floor's page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

BENCHMARK(BM_LauncherToDeviceListLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
BENCHMARK(BM_MinimalWebKitProgramToLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) { return qv::bench::LauncherBenchMain(argc, argv, &gHaveDisplay); }
