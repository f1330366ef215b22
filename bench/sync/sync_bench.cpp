// Uncontended named-mutex lock/unlock (the logger takes one per line) and
// the other hot waits.
#include <benchmark/benchmark.h>

#include "qvtest.h"
#include "sync/sync.h"

// Times named mutexes and an auto-reset event through their Win32 calls, with no second thread
// contending. Handles are made outside the timed loop unless creation is what is measured, and
// main puts a root in place before any benchmark runs.
static void BM_NamedMutexLockUnlock(benchmark::State& state) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "qv_jow_logging_mutex-bench.log");
    for (auto _ : state) {
        if (WaitForSingleObject(m, 500) != WAIT_OBJECT_0) state.SkipWithError("wait failed");
        ReleaseMutex(m);
    }
    CloseHandle(m);
}
BENCHMARK(BM_NamedMutexLockUnlock);

// Waits without a time limit, so comparing it with BM_NamedMutexLockUnlock shows what the 500 ms
// timeout adds.
static void BM_NamedMutexLockUnlockInfinite(benchmark::State& state) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "QvBench.Mutex");
    for (auto _ : state) {
        WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
    }
    CloseHandle(m);
}
BENCHMARK(BM_NamedMutexLockUnlockInfinite);

static void BM_NamedMutexCreateClose(benchmark::State& state) {
    HANDLE keep = CreateMutexA(nullptr, FALSE, "QvBench.Kept");  // so each create opens a live object
    for (auto _ : state) {
        HANDLE m = CreateMutexA(nullptr, FALSE, "QvBench.Kept");
        CloseHandle(m);
    }
    CloseHandle(keep);
}
BENCHMARK(BM_NamedMutexCreateClose);

static void BM_NamedMutexFirstOpenAndLastClose(benchmark::State& state) {
    for (auto _ : state) {
        // No other handle is held, so each close drops the last reference and the next create
        // makes the object anew.
        HANDLE m = CreateMutexA(nullptr, FALSE, "QvBench.Fresh");
        CloseHandle(m);
    }
}
BENCHMARK(BM_NamedMutexFirstOpenAndLastClose);

static void BM_AutoEventSetWait(benchmark::State& state) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "QvBench.Event");
    for (auto _ : state) {
        SetEvent(e);
        // The event is already signalled, so a zero timeout suffices; the wait also resets it for
        // the next iteration.
        WaitForSingleObject(e, 0);
    }
    CloseHandle(e);
}
BENCHMARK(BM_AutoEventSetWait);

int main(int argc, char** argv) {
    // Declared first so that it outlives every handle the benchmarks open.
    qv::test::ScopedRoot root;  // objects of their own, removed afterwards
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
