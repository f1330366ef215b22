// The tray's memory after its start: the launcher QVPU with the tray's entry
// and the build's content package, over a root registered as the
// installation registers it, on a private display and session bus with a
// real xfce4-panel hosting its icon; its resident size (and that of the
// processes it started) once its item is on the panel and its size has
// settled. The floor: a minimal StatusNotifierItem tray on the indicator
// library (minimal_tray, a program of its own linking only the system's
// libraries) with the same icon and a menu of the same four entries,
// measured the same way.
// Both sides run alternately, three rounds. Skips without a desktop or a panel.
// Each side's size is also given by kind of mapping: the heap and other
// anonymous memory (stacks, thread arenas), the build's own modules, the
// system's libraries, and every other file (named objects, caches, fonts).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "component_host.h"
#include "desktop.h"
#include "installation.h"
#include "panel.h"
#include "qvtest.h"
#include "tray_launch.h"


namespace {

const char kFloorId[] = "qvtraymemfloor";  // its item's path holds it
constexpr int kRounds = 3;

bool gReady = false;

using qv::bench::RssMb;

// The resident MB of pid by kind of mapping.
struct Kinds {
    double anon = 0, ours = 0, system = 0, other = 0;
};
Kinds KindsOf(pid_t pid) {
    Kinds k;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    const std::string build = qv::test::BuildDir() + "/";
    double* into = &k.anon;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            *into += std::atof(line.c_str() + 4) / 1024.0;
            continue;
        }
        // A mapping's first line: "from-to perms offset dev inode [path]".
        const size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash) continue;
        const size_t slash = line.find('/');
        const std::string path = slash == std::string::npos ? std::string() : line.substr(slash);
        if (path.empty()) into = &k.anon;
        else if (path.rfind(build, 0) == 0) into = &k.ours;
        else if (path.rfind("/usr/lib/", 0) == 0 || path.rfind("/lib/", 0) == 0) into = &k.system;
        else into = &k.other;
    }
    return k;
}

// Once the item (a part of its name) is on the panel: its size when it has changed by
// less than 0.5 MB over two seconds (at most 20 s), and its children's.
bool Settled(const qv::test::Panel& panel, const std::string& item, pid_t pid, double* self, double* children, Kinds* kinds) {
    if (panel.Item(item, 30000).empty()) return false;
    double last = RssMb(pid);
    for (int i = 0; i < 40; ++i) {
        usleep(500000);
        double now = RssMb(pid);
        if (i >= 3 && std::abs(now - last) < 0.5) break;
        if (i % 4 == 3) last = now;
    }
    *self = RssMb(pid);
    *children = qv::bench::BelowMb(pid);
    *kinds = KindsOf(pid);
    return *self > 0;
}

// With QV_TRAYMEM_HOLD=<s>, keeps the process that long, to look at its maps.
void Hold(const char* what, pid_t pid) {
    if (const char* hold = std::getenv("QV_TRAYMEM_HOLD")) {
        std::fprintf(stderr, "%s is process %d\n", what, pid);
        sleep(static_cast<unsigned>(std::atoi(hold)));
    }
}

// ---- the floor: a minimal tray --------------------------------------------------------------

pid_t SpawnFloor() {
    return qv::bench::Spawn({qv::test::BuildDir() + "/bench/minimal_tray", qv::test::SourceDir() + "/content/tray.ico", kFloorId});
}

// ---- the comparison ---------------------------------------------------------------------------

using qv::bench::Spread;
Spread Of(std::vector<double> v) { return qv::bench::SpreadOf(std::move(v)); }

qv::test::Panel* gPanel = nullptr;

void BM_TrayAfterStartAgainstMinimalTray(benchmark::State& state) {
    if (!gReady) {
        state.SkipWithError("no desktop, panel or installation");
        return;
    }
    std::vector<double> ours, oursChildren, floor, floorChildren, ratio;
    std::vector<Kinds> oursKinds, floorKinds;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double a = 0, ac = 0, b = 0, bc = 0;
            Kinds ak, bk;
            pid_t tray = qv::test::StartTray();
            const bool trayOk = tray > 0 && Settled(*gPanel, "StatusNotifierItem-" + std::to_string(tray) + "-", tray, &a, &ac, &ak);
            Hold("the tray", tray);
            qv::test::EndTray(tray);
            pid_t min = SpawnFloor();
            const bool floorOk = min > 0 && Settled(*gPanel, kFloorId, min, &b, &bc, &bk);
            Hold("the minimal tray", min);
            qv::bench::End(min);
            if (!trayOk || !floorOk) {
                state.SkipWithError(trayOk ? "the minimal tray's item never came" : "the tray's item never came");
                return;
            }
            ours.push_back(a);
            oursChildren.push_back(ac);
            floor.push_back(b);
            floorChildren.push_back(bc);
            ratio.push_back(a / b);
            oursKinds.push_back(ak);
            floorKinds.push_back(bk);
        }
    }
    const Spread o = Of(ours), oc = Of(oursChildren), f = Of(floor), fc = Of(floorChildren), r = Of(ratio);
    state.counters["ours_MB"] = o.median;
    state.counters["ours_children_MB"] = oc.median;
    state.counters["floor_MB"] = f.median;
    state.counters["floor_children_MB"] = fc.median;
    state.counters["ours_per_floor"] = r.median;
    std::fprintf(stderr, "tray %.1f MB (%.1f..%.1f), its children %.1f MB; minimal tray %.1f MB (%.1f..%.1f), its children %.1f MB;"
                         " ratio %.2f (%.2f..%.2f)\n",
                 o.median, o.min, o.max, oc.median, f.median, f.min, f.max, fc.median, r.median, r.min, r.max);
    auto kind = [](const std::vector<Kinds>& all, double Kinds::*part) {
        std::vector<double> v;
        for (const Kinds& k : all) v.push_back(k.*part);
        return Of(v).median;
    };
    for (const auto& [side, all] : {std::pair<const char*, const std::vector<Kinds>*>{"tray", &oursKinds}, {"minimal tray", &floorKinds}})
        std::fprintf(stderr, "%s by mapping: heap and anonymous %.1f MB, the build's modules %.1f MB, system libraries %.1f MB, other files %.1f MB\n",
                     side, kind(*all, &Kinds::anon), kind(*all, &Kinds::ours), kind(*all, &Kinds::system), kind(*all, &Kinds::other));
}

BENCHMARK(BM_TrayAfterStartAgainstMinimalTray)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::ScopedRoot root;
    qv::test::Desktop desktop(qv::test::kDisplay | qv::test::kSessionBus);
    std::unique_ptr<qv::test::Panel> panel;
    if (desktop.missing().empty()) panel = std::make_unique<qv::test::Panel>();
    const bool installed = static_cast<bool>(qv::test::Install(root.path() + "/install.log"));
    if (panel && panel->missing().empty() && panel->WaitForHost(30000) && installed) {
        qv::test::AllowWebKitWithoutSandbox();
        unsetenv("QV_TRAY_BACKEND");
        gPanel = panel.get();
        gReady = true;
    }
    benchmark::RunSpecifiedBenchmarks();
    // The trays' component host outlives them: it ends with the bench's root.
    if (installed) qv::test::EndComponentHosts();
    panel.reset();
    benchmark::Shutdown();
    return 0;
}
