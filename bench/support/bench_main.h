// main() of a benchmark program: the benchmarks the command line names, or
// first the child entry it asks for, in programs that start children of
// their own. run() runs them: Run, or what starts their surroundings, calls
// Run and gives the exit code.
#pragma once
#include <benchmark/benchmark.h>
#include <functional>
#include "qvtest.h"

namespace qv::bench {

inline int Run() {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int Benchmarks(int argc, char** argv, const std::function<int()>& run = Run) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    return run();
}

inline int ChildOrBenchmarks(int argc, char** argv, const std::function<int()>& run = Run) {
    int code = 0;
    if (qv::test::RunChildIfAsked(argc, argv, &code)) return code;
    return Benchmarks(argc, argv, run);
}

}  // namespace qv::bench
