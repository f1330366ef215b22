// The memory of the device list page loaded again and again: the launcher
// QVPU with the browser's entry showing the content package's device list
// (the build's own QVPUContent.zip), the page reloaded by a script sent to
// its window; the resident size of its web process and of the launcher
// after 50, 100 and 400 loads. The floor: a minimal WebKitGTK program
// (minimal_webview, a program of its own linking only the system's
// libraries) reloading the same page from the package's entries extracted
// with unzip. Both sides run alternately, three rounds; QV_WEBMEM_LOADS
// sets the last count.
// Starts a display of its own; skips without.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "bench_launcher.h"
#include "bench_process.h"
#include "ui/ui.h"


namespace {

const char kPageEntry[] = "devicelist.htm";
constexpr int kRounds = 3;

int LastCount() {
    const char* s = std::getenv("QV_WEBMEM_LOADS");
    int n = s ? std::atoi(s) : 0;
    return n >= 100 ? n : 400;
}
std::vector<int> Counts() {
    std::vector<int> c{50, 100};
    if (LastCount() > 100) c.push_back(LastCount());
    return c;
}

const qv::bench::LauncherSite& MakeSite() { return qv::bench::DeviceListSite(); }

bool gHaveDisplay = false;

using qv::bench::End;
using qv::bench::RssMb;
using qv::bench::Spawn;

// The resident size of the web processes below pid, in MB.
double WebProcessesMb(pid_t pid) { return qv::bench::BelowMb(pid, "WebKitWebProces"); }

// One run's sizes at each count: {web, ui}.
using Sizes = std::vector<std::pair<double, double>>;

// ---- our side: the launcher ------------------------------------------------------------------

// Sends script to the page of window w.
void Send(HWND w, const std::u16string& script) {
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.data())};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
}

// Waits for pred, asking every 20 ms: each question is a script the page runs.
bool Await(const std::function<bool()>& pred, unsigned ms) {
    for (unsigned waited = 0; !pred(); waited += 20) {
        if (waited >= ms) return false;
        usleep(20000);
    }
    return true;
}

// Whether the page of w has its document complete (a script marks it in the title).
bool Complete(HWND w, const std::u16string& mark) {
    Send(w, u"if (document.readyState == 'complete') document.title = '" + mark + u"';");
    return FindWindowW(u"QVPU:qvwebmem", mark.c_str()) == w;
}

bool RunOurs(Sizes* sizes) {
    const std::string params = "--params=qvpuzip:///" + MakeSite().zip + "/" + kPageEntry + " id=qvwebmem";
    pid_t pid = Spawn({qv::test::BinDir() + "/QVPU", "--dllname=qvluBrowser", "--entry=QVPBrowserRunDllEntry", params});
    HWND w = nullptr;
    bool ok = pid > 0 && Await([&] { return (w = FindWindowW(u"QVPU:qvwebmem", nullptr)) && Complete(w, u"qv-0"); }, 30000);
    const std::vector<int> counts = Counts();
    for (int n = 1, next = 0; ok && next < static_cast<int>(counts.size()); ++n) {
        const std::u16string mark = u"qv-" + qv::ToUtf16(std::to_string(n));
        Send(w, u"location.reload();");
        ok = Await([&] { return Complete(w, mark); }, 30000);
        if (std::getenv("QV_WEBMEM_VERBOSE") && n % 10 == 0)
            std::fprintf(stderr, "load %d: web %.1f MB, ui %.1f MB\n", n, WebProcessesMb(pid), RssMb(pid));
        if (ok && n == counts[next]) {
            sizes->emplace_back(WebProcessesMb(pid), RssMb(pid));
            ++next;
        }
    }
    End(pid);
    return ok;
}

// ---- the floor ------------------------------------------------------------------------------

bool RunFloor(Sizes* sizes) {
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) return false;
    pid_t pid = Spawn(qv::bench::MinimalWebView("file://" + MakeSite().folder + "/" + kPageEntry, p[1], Counts()));
    close(p[1]);
    bool ok = pid > 0;
    for (size_t i = 0; ok && i < Counts().size(); ++i) {
        char c = 0;
        ok = read(p[0], &c, 1) == 1;
        if (ok) sizes->emplace_back(WebProcessesMb(pid), RssMb(pid));
        ok = ok && write(p[0], "G", 1) == 1;
    }
    close(p[0]);
    End(pid);
    return ok;
}

// ---- the comparison ---------------------------------------------------------------------------

using qv::bench::Spread;
Spread Of(std::vector<double> v) { return qv::bench::SpreadOf(std::move(v)); }

void BM_DeviceListReloadedAgainstMinimalProgram(benchmark::State& state) {
    if (!gHaveDisplay || !MakeSite().ok) {
        state.SkipWithError("no display or no content package");
        return;
    }
    const std::vector<int> counts = Counts();
    std::vector<Sizes> ours, floor;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            Sizes a, b;
            if (!RunOurs(&a) || !RunFloor(&b)) {
                state.SkipWithError("a page did not load");
                return;
            }
            ours.push_back(a);
            floor.push_back(b);
        }
    }
    auto column = [](const std::vector<Sizes>& runs, size_t at, bool web) {
        std::vector<double> v;
        for (const Sizes& s : runs) v.push_back(web ? s[at].first : s[at].second);
        return v;
    };
    auto growth = [&](const std::vector<Sizes>& runs, bool web) {
        std::vector<double> v;
        for (const Sizes& s : runs) v.push_back((web ? s.back().first - s.front().first : s.back().second - s.front().second));
        return v;
    };
    for (size_t i = 0; i < counts.size(); ++i)
        for (bool web : {true, false}) {
            Spread o = Of(column(ours, i, web)), f = Of(column(floor, i, web));
            const std::string name = std::string(web ? "web" : "ui") + "@" + std::to_string(counts[i]);
            state.counters["ours_" + name + "_MB"] = o.median;
            state.counters["floor_" + name + "_MB"] = f.median;
            std::fprintf(stderr, "%-8s ours %.1f MB (%.1f..%.1f)  floor %.1f MB (%.1f..%.1f)\n", name.c_str(), o.median, o.min, o.max,
                         f.median, f.min, f.max);
        }
    for (bool web : {true, false}) {
        Spread o = Of(growth(ours, web)), f = Of(growth(floor, web));
        const std::string name = std::string(web ? "web" : "ui") + "_growth_" + std::to_string(counts.front()) + "_to_" +
                                 std::to_string(counts.back());
        state.counters["ours_" + name + "_MB"] = o.median;
        state.counters["floor_" + name + "_MB"] = f.median;
        std::fprintf(stderr, "%s: ours %+.1f MB (%+.1f..%+.1f)  floor %+.1f MB (%+.1f..%+.1f)\n", name.c_str(), o.median, o.min, o.max,
                     f.median, f.min, f.max);
    }
}

BENCHMARK(BM_DeviceListReloadedAgainstMinimalProgram)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return qv::bench::LauncherBenchMain(argc, argv, &gHaveDisplay); }
