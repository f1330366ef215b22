// The memory of the device list page loaded again and again: the launcher
// QVPU with the browser's entry showing the content package's device list
// (the build's own QVPUContent.zip), the page reloaded by a script sent to
// its window; the resident size of its web process and of the launcher
// after 50, 100 and 400 loads. The floor, in the same program: a minimal
// WebKitGTK program (this one started again as one) reloading the same
// page from the package's entries extracted with unzip. Both sides run
// alternately, three rounds; QV_WEBMEM_LOADS sets the last count.
// Starts a display of its own; skips without.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "bench_root.h"
#include "component_host.h"
#include "desktop.h"
#include "registry/registry.h"
#include "ui/ui.h"

extern char** environ;

namespace {

const char kPageEntry[] = "devicelist.htm";
const char kFloorSwitch[] = "--qv-floor=";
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

struct Site {
    std::string zip, folder;
    bool ok = false;
};

const Site& MakeSite() {
    static Site site = [] {
        const auto& root = qv::bench::ProgramRoot({"qvluObjects", "qvxml", "qvluDispatch", "qvluUtils", "qvluBrowser", "qvliZivStream",
                                                    "qvliUrlProto", "qvluDevData", "qvliArchives", "qvliPortMap", "qvliDevContent"});
        Site s{qv::test::BuildDir() + "/content/QVPUContent.zip", root.path() + "/site"};
        int code = -1;
        qv::test::RunCommand("mkdir -p '" + s.folder + "' && cd '" + s.folder + "' && unzip -qo '" + s.zip + "'", &code);
        s.ok = code == 0 && qv::test::RegisterComponentHost();
        // The browser's permission check writes into the launcher's folder.
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        std::u16string run = qv::ToUtf16(qv::test::BinDir() + "/QVPU");
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
        return s;
    }();
    return site;
}

bool gHaveDisplay = false;

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (qv::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 20000)) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- resident sizes ------------------------------------------------------------------------

// VmRSS of pid in MB, 0 when it is gone.
double RssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The parent and command name of every process.
std::map<pid_t, std::pair<pid_t, std::string>> Processes() {
    std::map<pid_t, std::pair<pid_t, std::string>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        pid_t ppid = std::atoi(stat.c_str() + close + 4);
        out[pid] = {ppid, stat.substr(open + 1, close - open - 1)};
    }
    closedir(d);
    return out;
}

// The resident size of the web processes below pid, in MB.
double WebProcessesMb(pid_t pid) {
    auto all = Processes();
    double mb = 0;
    for (auto& [p, info] : all) {
        if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
        for (pid_t up = info.first; up > 1; up = all.count(up) ? all[up].first : 0)
            if (up == pid) {
                mb += RssMb(p);
                break;
            }
    }
    return mb;
}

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

struct FloorRun {
    WebKitWebView* view;
    int fd, loads = 0, next = 0;
    std::vector<int> counts;
};

void OnFloorLoad(WebKitWebView* view, WebKitLoadEvent e, gpointer p) {
    auto* run = static_cast<FloorRun*>(p);
    if (e != WEBKIT_LOAD_FINISHED) return;
    if (run->loads++ == run->counts[run->next]) {
        // The web process is the UI process's child: the parent reads both.
        if (write(run->fd, "L", 1) != 1) _exit(3);
        char go = 0;
        if (read(run->fd, &go, 1) != 1) _exit(3);
        if (++run->next == static_cast<int>(run->counts.size())) {
            gtk_main_quit();
            return;
        }
    }
    webkit_web_view_reload(view);
}

// The minimal program: one window, one view, the file URL reloaded; at each
// count it writes a byte to fd and waits for one back.
int FloorMain(const std::string& url, int fd) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    FloorRun run{WEBKIT_WEB_VIEW(view), fd, 0, 0, Counts()};
    g_signal_connect(view, "load-changed", G_CALLBACK(OnFloorLoad), &run);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_main();
    _exit(0);
}

bool RunFloor(Sizes* sizes) {
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) return false;
    pid_t pid = Spawn({qv::test::SelfPath(), kFloorSwitch + std::string("file://") + MakeSite().folder + "/" + kPageEntry,
                       std::to_string(p[1])});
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

struct Spread {
    double median, min, max;
};
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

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

int main(int argc, char** argv) {
    if (argc == 3 && strncmp(argv[1], kFloorSwitch, strlen(kFloorSwitch)) == 0)
        return FloorMain(argv[1] + strlen(kFloorSwitch), atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MakeSite();
    gHaveDisplay = desktop.missing().empty();
    benchmark::RunSpecifiedBenchmarks();
    qv::test::EndComponentHosts();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}
