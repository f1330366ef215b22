// The colour centre from its command line to its first page loaded: QVCC
// with the printer choice's action ("main"), from the spawn to the page's
// document complete, seen by a script sent to the page's window (the
// program is ended after each run). The floor, in the same program: the
// browser shell (the launcher with the browser's entry) opening the same
// static page of the same package, from its spawn to document complete.
// Both run on the installation's registration (scripts/register-modules)
// in a root of their own. Starts a display of its own; skips without.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "bench_process.h"
#include "common/PlatformServices.h"
#include "component_host.h"
#include "desktop.h"
#include "qvtest.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

bool gReady = false;

using qv::bench::End;
using qv::bench::Spawn;

// Whether the window of the class has its page complete (marked in its title).
bool Complete(const char16_t* cls) {
    HWND w = FindWindowW(cls, nullptr);
    if (!w) return false;
    std::u16string script = u"if (document.readyState == 'complete' && document.body) document.title = 'qv-bench-loaded';";
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data));
    return FindWindowW(cls, u"qv-bench-loaded") == w;
}

void Measure(benchmark::State& state, std::vector<std::string> argv, const char16_t* cls) {
    if (!gReady) {
        state.SkipWithError("no display or no installation");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t pid = Spawn(argv);
        const bool loaded = pid > 0 && qv::test::WaitUntil([&] { return Complete(cls); }, 30000);
        const auto end = Clock::now();
        End(pid);
        qv::test::WaitUntil([&] { return FindWindowW(cls, nullptr) == nullptr; }, 5000);
        if (!loaded) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_ColourCentreToFirstPage(benchmark::State& state) {
    Measure(state, {qv::test::BinDir() + "/QVCC", "-", "en-us", "main"}, u"QVPU:QVVellmar");
}

void BM_BrowserShellToSamePage(benchmark::State& state) {
    char* folder = GetPluginFolderFromRegistry();
    const std::string page = std::string("qvpusam:///") + (folder ? folder : "") + "qvcc.zip/vellmar/deviceSelectNoPrinter.html";
    free(folder);
    Measure(state, {qv::test::BinDir() + "/QVPU", "--dllname=qvluBrowser", "--entry=QVPBrowserRunDllEntry", "--params=" + page + " id=qvbench"},
            u"QVPU:qvbench");
}

BENCHMARK(BM_ColourCentreToFirstPage)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
BENCHMARK(BM_BrowserShellToSamePage)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay | qv::test::kSessionBus);
    qv::test::ScopedRoot root;
    int code = -1;
    qv::test::RunCommand("bash '" + qv::test::SourceDir() + "/scripts/register-modules' '" + qv::test::BuildDir() + "' >/dev/null 2>&1",
                         &code);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    gReady = desktop.missing().empty() && code == 0;
    benchmark::RunSpecifiedBenchmarks();
    qv::test::EndComponentHosts();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}
