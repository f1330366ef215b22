// Page loads in one shared view: the view of the program, a benchmark that
// loads one address again and again (the first load warms the view, the web
// process and whatever serves the address), and the main that starts a
// display of its own like the tests and skips without one.
#pragma once
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "web_test.h"

namespace qv::bench {

inline std::unique_ptr<qv::test::WebHost>& PageHost() {
    static std::unique_ptr<qv::test::WebHost> host;
    return host;
}

inline void LoadEach(benchmark::State& state, const std::string& url) {
    auto& host = PageHost();
    if (!host) {
        state.SkipWithError("no display");
        return;
    }
    if (!host->Load(url)) {
        state.SkipWithError(("no load of " + url).c_str());
        return;
    }
    for (auto _ : state) {
        if (!host->Load(url)) {
            state.SkipWithError("a load failed");
            break;
        }
    }
}

// makeSite runs before the view exists, with COM up.
inline int RunPageBenchmarks(int argc, char** argv, const std::function<void()>& makeSite) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    makeSite();
    if (desktop.missing().empty() && qv::test::InitGtk()) PageHost() = std::make_unique<qv::test::WebHost>();
    benchmark::RunSpecifiedBenchmarks();
    PageHost().reset();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qv::bench
