// A page of 200 KB to load-finished in the same view: from a secured
// archive through "qvpusam:" (the archive protocol handler, opened by the
// handle its first page gave) against the same page by file URL, the floor.
// Starts a display of its own like the tests; skips without one.
#include <benchmark/benchmark.h>

#include <memory>

#include "IArchives.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "bench_root.h"
#include "com/owners.h"
#include "web_test.h"

namespace {

struct Site {
    std::string folder, sam, handle;
};

constexpr char kToken[] = "bench-Token";

// 200 KB of table rows.
std::string Page() {
    std::string page = "<html><head><title>bench</title></head><body><table>";
    for (int i = 0; page.size() < 200 * 1024 - 32; ++i)
        page += "<tr><td>job " + std::to_string(i) + "</td><td>queued for the printer</td></tr>\n";
    return page + "</table></body></html>";
}

const Site& MakeSite() {
    static Site site = [] {
        const auto& root = qv::bench::ProgramRoot({"qvluBrowser", "qvliArchives"});
        Site s{root.path() + "/site", root.path() + "/site.sam", ""};
        qv::test::WriteFile(s.folder + "/index.htm", Page());
        qv::test::WriteFile(s.folder + "/handle.htm", "<!ENTITY SecurityToken 'x'><p/>");
        qv::ComPtr<ISecuredArchive> archive;
        if (FAILED(archive.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER))) return s;
        archive->put_archive(qv::Bstr(qv::ToUtf16(s.sam)));
        archive->put_authorizationToken(qv::Bstr(qv::ToUtf16(kToken)));
        archive->CreateArchive(qv::Bstr(qv::ToUtf16(s.folder)), qv::Bstr(u",images,"), VARIANT_TRUE);
        archive.reset();
        // The page's address names the archive by the handle the handler
        // hands out for the token, never by the token itself.
        qv::ComPtr<IArchiveProtocolHandler> handler;
        qv::Bstr text;
        if (SUCCEEDED(handler.CoCreateInstance(CLSID_ArchiveProtocolHandler, CLSCTX_INPROC_SERVER)) &&
            handler->GetItem(qv::Bstr(qv::ToUtf16("qvpusam://" + s.sam + ":" + kToken + "/handle.htm")), 0, text.put()) == S_OK) {
            // The item's bytes, as the handler carries them in the string.
            std::string got(reinterpret_cast<const char*>(text.get()), SysStringByteLen(text.get()));
            size_t at = got.find("qvh-");
            if (at != std::string::npos) s.handle = got.substr(at, got.find('\'', at) - at);
        }
        return s;
    }();
    return site;
}

std::unique_ptr<qv::test::WebHost>& Host() {
    static std::unique_ptr<qv::test::WebHost> host;
    return host;
}

void LoadEach(benchmark::State& state, const std::string& url) {
    auto& host = Host();
    if (!host) {
        state.SkipWithError("no display");
        return;
    }
    if (!host->Load(url)) {  // warms the view, the process and the archive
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

void BM_PageFromSecuredArchive(benchmark::State& state) {
    const Site& s = MakeSite();
    if (s.handle.empty()) {
        state.SkipWithError("no secured archive");
        return;
    }
    LoadEach(state, "qvpusam://" + s.sam + ":" + s.handle + "/index.htm");
}
void BM_PageFromFileUrl(benchmark::State& state) { LoadEach(state, "file://" + MakeSite().folder + "/index.htm"); }
BENCHMARK(BM_PageFromSecuredArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFromFileUrl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MakeSite();
    if (desktop.missing().empty() && qv::test::InitGtk()) Host() = std::make_unique<qv::test::WebHost>();
    benchmark::RunSpecifiedBenchmarks();
    Host().reset();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}
