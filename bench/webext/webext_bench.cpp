// A page's synchronous call of a COM method through the extension (a
// wrapper's member, GetIDsOfNames once, the call through Invoke) against the
// floor, a native JavaScriptCore function in the same web process calling
// the same C++ method directly. Both report the time per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "desktop.h"
#include "qvtest.h"
#include "webext/host.h"
#include "webview.h"
#include "bench_root.h"

namespace {

// The script in RunLoop spells this count out as a literal, so the two must change together.
constexpr int kCalls = 10000;
qv::test::WebViewHarness* gWeb = nullptr;

void RunLoop(benchmark::State& state, const char* callee) {
    // s keeps just the last sum: the final pass has i = 9999 and adds 1, giving 10000, which
    // equals kCalls and is what the check below expects. One Eval covers the whole loop, so its
    // own cost is spread over 10,000 calls.
    std::string loop = std::string("(function () { var s = 0; for (var i = 0; i < 10000; i++) s = ") + callee +
                       "(i, 1); return s; })()";
    for (auto _ : state) {
        auto r = gWeb->Eval(loop);
        if (!r || *r != std::to_string(kCalls)) {
            state.SkipWithError(("the loop failed: " + r.value_or(gWeb->error())).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PageCallThroughExtension(benchmark::State& state) { RunLoop(state, "w.Add"); }
// Wall-clock time, because the calls run in the web process and this process's CPU time would miss
// them.
BENCHMARK(BM_PageCallThroughExtension)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PageCallNativeFloor(benchmark::State& state) { RunLoop(state, "qvFloor.Add"); }
BENCHMARK(BM_PageCallNativeFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    auto root = qv::bench::RootWith(qv::test::LibDir() + "/QvWebExtFixture.so");
    if (!root) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    if (!desktop.missing().empty() || !qv::test::InitGtk()) {
        std::fprintf(stderr, "no display: %s\n", desktop.missing().c_str());
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Both extensions in one folder: WebKit loads each module there.
    std::string folder = std::filesystem::temp_directory_path().string() + "/qvwebext-bench-" + std::to_string(getpid());
    // The process id in the name keeps runs at the same time apart; create_symlink throws if the
    // link already exists.
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(qv::test::LibDir() + "/webext/qvwebext.so", folder + "/qvwebext.so");
    std::filesystem::create_symlink(qv::test::BuildDir() + "/bench/webext/qvwebfloor.so", folder + "/qvwebfloor.so");
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    qv::webext::Options options;
    options.extensionsFolder = folder;
    // Stays 1 unless the benchmarks were reached, so a failed setup shows in the exit code.
    int rc = 1;
    // The context gets its extension folder before the harness creates a view on it, as WebKit
    // loads extensions when a web process starts.
    if (qv::webext::Configure(context, options)) {
        auto web = std::make_unique<qv::test::WebViewHarness>(context);
        if (web->LoadHtml("<script>var w = new ActiveXObject('QvWebExt.Widget');</script>", "qvpufile://bench/page.htm") &&
            web->Eval("typeof qvFloor.Add + typeof w.Add").value_or("") == "\"functionfunction\"") {
            // Borrowed from web, which is destroyed at the end of this block, before the context
            // is released.
            gWeb = web.get();
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
        } else {
            std::fprintf(stderr, "the page did not load: %s\n", web->error().c_str());
        }
    }
    g_object_unref(context);
    // Removes the links themselves, not the built modules they point to.
    std::filesystem::remove_all(folder);
    return rc;
}
