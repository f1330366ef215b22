// A bound table of 1,000 records of 10 fields against the same table built by
// a plain script from an array (the floor), in one view, each timed in the
// page from its start to its last row laid out. Needs Xvfb (it starts one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "binding_page.h"
#include "webview.h"

namespace {

qv::test::WebViewHarness* gWeb = nullptr;

const char kPage[] = R"js(
const kCols = Array.from({length: 10}, (_, c) => 'f' + c);
window.data = rows(1000, r => kCols.map(c => c + '-' + r));
window.big = new Fake(kCols, data);
function bound() {
  const t = document.createElement('table');
  t.setAttribute('datasrc', '#dso');
  t.innerHTML = '<tbody><tr>' + kCols.map(c => '<td datafld=' + c + '></td>').join('') + '</tr></tbody>';
  window.done = undefined;
  const t0 = performance.now();
  document.body.appendChild(t);
  // Runs after the binding's mutation callback, which the append queued first.
  queueMicrotask(() => {
    if (t.tBodies[0].rows.length !== 1000 || t.tBodies[0].rows[999].cells[9].textContent !== 'f9-1000') return;
    window.script = performance.now() - t0;
    void t.offsetHeight;
    window.done = performance.now() - t0;
  });
}
function plain() {
  window.done = undefined;
  const t0 = performance.now();
  const t = document.createElement('table'), body = document.createElement('tbody');
  for (const row of data) {
    const tr = document.createElement('tr');
    for (const v of row) { const td = document.createElement('td'); td.textContent = v; tr.appendChild(td); }
    body.appendChild(tr);
  }
  t.appendChild(body);
  document.body.appendChild(t);
  window.script = performance.now() - t0;
  void t.offsetHeight;
  window.done = performance.now() - t0;
}
function clear() { document.querySelectorAll('table').forEach(t => t.remove()); big.listeners = []; }
)js";

// Runs build() in the page and answers the milliseconds it measured to the
// table laid out; scriptMs: those before the layout.
double TimeInPage(const char* build, double& scriptMs) {
    gWeb->Eval("clear()");
    gWeb->Eval(std::string(build) + "()");
    std::string ms;
    qv::test::WebViewHarness::PumpUntil(
        [&] {
            ms = gWeb->Eval("window.done").value_or("undefined");
            return ms != "undefined";
        },
        5000);
    if (ms == "undefined") return -1;
    scriptMs = std::stod(gWeb->Eval("window.script").value_or("0"));
    return std::stod(ms);
}

void Run(benchmark::State& state, const char* build) {
    double script = 0;
    for (auto _ : state) {
        double scriptMs = 0;
        double ms = TimeInPage(build, scriptMs);
        script += scriptMs;
        if (ms < 0) {
            state.SkipWithError("the table was not rendered");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    // The building alone, the layout left out: where binding and floor differ.
    state.counters["script_ms"] = benchmark::Counter(script, benchmark::Counter::kAvgIterations);
}

void BM_BoundTable(benchmark::State& state) { Run(state, "bound"); }
void BM_PlainTableFloor(benchmark::State& state) { Run(state, "plain"); }
BENCHMARK(BM_PlainTableFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_BoundTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    qv::test::Desktop desktop(qv::test::kDisplay);
    if (!desktop.missing().empty() || !qv::test::InitGtk()) {
        std::fprintf(stderr, "qvwebbind_bench: no display: %s\n", desktop.missing().c_str());
        return 0;
    }
    {
        qv::test::WebViewHarness web;
        qv::test::InjectBindingScript(web.view());
        std::string page = "<!DOCTYPE html><body><div id=dso></div><script>";
        page.append(qv::test::kFakeProvider).append(kPage).append("source('dso', {'': big});</script>");
        if (!web.LoadHtml(page, "http://bind.bench/")) {
            std::fprintf(stderr, "qvwebbind_bench: %s\n", web.error().c_str());
            return 1;
        }
        gWeb = &web;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        gWeb = nullptr;
    }
    return 0;
}
