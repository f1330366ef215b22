// A page of 200 KB to load-finished in the same view: from a secured
// archive through "qvpusam:" (the archive protocol handler, opened by the
// handle its first page gave) against the same page by file URL, the floor.
// Starts a display of its own like the tests; skips without one.
#include <benchmark/benchmark.h>


#include "IArchives.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "bench_pages.h"
#include "bench_root.h"
#include "com/owners.h"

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

using qv::bench::LoadEach;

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

int main(int argc, char** argv) { return qv::bench::RunPageBenchmarks(argc, argv, [] { MakeSite(); }); }
