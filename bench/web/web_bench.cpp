// One page with its script, style sheet and images to load-finished in the
// same view: from a zip archive through "qvpuzip:" (the archive protocol
// handler, its extraction cache warm) against the same files by file URL.
// Starts a display of its own like the tests; skips without one.
#include <benchmark/benchmark.h>



#include "bench_pages.h"
#include "bench_root.h"

namespace {

struct Site {
    std::string folder, zip;
};


const Site& MakeSite() {
    static Site site = [] {
        const auto& root = qv::bench::ProgramRoot({"qvluBrowser"});
        Site s{root.path() + "/site", root.path() + "/site.zip"};
        std::string page = "<html><head><title>bench</title><link rel=stylesheet href='style.css'>"
                           "<script src='app.js'></script></head><body><h1>Jobs</h1><table>";
        for (int i = 0; i < 200; ++i) page += "<tr><td>job " + std::to_string(i) + "</td><td>queued</td></tr>";
        page += "</table>";
        for (int i = 0; i < 8; ++i) page += "<img src='img/" + std::to_string(i) + ".png'>";
        page += "</body></html>";
        qv::test::WriteFile(s.folder + "/index.htm", page);
        qv::test::WriteFile(s.folder + "/style.css", "body{font-family:sans-serif} td{padding:2px}");
        qv::test::WriteFile(s.folder + "/app.js", "window.ready = document.title;");
        for (int i = 0; i < 8; ++i) qv::test::WriteFile(s.folder + "/img/" + std::to_string(i) + ".png", qv::test::Png(64 + i, 64));
        qv::test::RunCommand("cd '" + s.folder + "' && zip -qr '" + s.zip + "' .");
        return s;
    }();
    return site;
}

using qv::bench::LoadEach;

void BM_PageFromZipArchive(benchmark::State& state) { LoadEach(state, "qvpuzip://" + MakeSite().zip + "/index.htm"); }
void BM_PageFromFileUrl(benchmark::State& state) { LoadEach(state, "file://" + MakeSite().folder + "/index.htm"); }
BENCHMARK(BM_PageFromZipArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFromFileUrl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::RunPageBenchmarks(argc, argv, [] { MakeSite(); }); }
