// One page from the scripted peer on loopback through HTTP::GetRequest (over
// the data-stream facade and the stream client), beside libcurl fetching
// the same page from the same server, chunked and with Content-Length, from
// 500 KB to 5 MB.
#include <benchmark/benchmark.h>
#include <string>
#include "httpprocess.h"
#include "net/http.h"
#include "peer.h"
#include "qvtest.h"

namespace {

class Setup {
public:
    Setup() {
        // Stops at the first failure, so the peer is started only when both modules are
        // registered; ok_ then tells the benchmarks whether to run.
        ok_ = qv::test::RegisterModule("qvliDataStream") && qv::test::RegisterModule("qvliZivStream") &&
              qv::test::StartScriptedPeer(peer_);
    }
    ~Setup() {
        peer_.Stop();
    }
    bool ok() const { return ok_; }
    int port() const { return peer_.port(); }

private:
    // Declared before peer_, so the root is ready when the constructor registers modules and
    // outlasts the peer.
    qv::test::ScopedRoot root_;
    qv::test::PeerProcess peer_;
    bool ok_ = false;
};

Setup& TheSetup() {
    static Setup s;
    return s;
}

// Path(true, 500000) gives "/big-chunked?n=500000"; n is also the body size that Engine and Curl
// demand of the answer.
std::string Path(bool chunked, long n) { return std::string(chunked ? "/big-chunked" : "/big-length") + "?n=" + std::to_string(n); }

void Engine(benchmark::State& state, bool chunked) {
    Setup& s = TheSetup();
    if (!s.ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    std::string stream = "TCP~127.0.0.1~" + std::to_string(s.port());
    for (auto _ : state) {
        // A new request for each iteration, so connecting is part of the measured time.
        HTTP::GetRequest r;
        if (!r.connect(stream) || !r.request(Path(chunked, state.range(0)))) {
            state.SkipWithError("request failed");
            return;
        }
        // Starts at 1 to count the final call too, the one that returns false: three calls
        // returning true and then one false make 4 reads.
        long reads = 1;
        while (r.process()) ++reads;
        // Overwritten in each iteration, so the report shows the count of the last one.
        state.counters["reads"] = static_cast<double>(reads);
        if (!r.success() || r.getDataSize() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("bad answer");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // Gives the body size as N, which the Complexity(oN) in SIZES needs to fit time against size.
    state.SetComplexityN(state.range(0));
}

void Curl(benchmark::State& state, bool chunked) {
    Setup& s = TheSetup();
    if (!s.ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    qv::net::HttpRequest rq;
    rq.url = "http://127.0.0.1:" + std::to_string(s.port()) + Path(chunked, state.range(0));
    for (auto _ : state) {
        qv::net::HttpResponse rs;
        // The size check keeps a truncated page from passing as a fast one, as in Engine.
        if (!qv::net::PerformHttp(rq, rs, nullptr) || rs.body.size() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_EngineChunked(benchmark::State& s) { Engine(s, true); }
void BM_CurlChunked(benchmark::State& s) { Curl(s, true); }
void BM_EngineLength(benchmark::State& s) { Engine(s, false); }
void BM_CurlLength(benchmark::State& s) { Curl(s, false); }

// Starts with an arrow because it continues the expression that BENCHMARK(...) leaves open. All
// four benchmarks share it, so that engine and curl are measured at the same sizes.
#define SIZES ->Arg(500000)->Arg(1000000)->Arg(2000000)->Arg(5000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_EngineChunked) SIZES;
BENCHMARK(BM_CurlChunked) SIZES;
BENCHMARK(BM_EngineLength) SIZES;
BENCHMARK(BM_CurlLength) SIZES;

}  // namespace

BENCHMARK_MAIN();
