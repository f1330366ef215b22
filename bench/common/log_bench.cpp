// Logger cost: a suppressed message, a written one (file sink under the
// cross-process mutex), and TraceScope with logging off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include "common/PlatformServices.h"

namespace {

std::string TempRoot() {
    static std::string root = [] {
        char t[] = "/tmp/qvlogbenchXXXXXX";
        std::string r = mkdtemp(t);
        setenv("QV_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}

void Reset() {
    while (qv::log_detail::UseCount() > 0) LogClose();
}

void BM_SuppressedMessage(benchmark::State& state) {
    TempRoot();
    Reset();
    LogConfigure("debug,1");
    for (auto _ : state) LogMessage(5, "suppressed %s %d", "text", 42);
    Reset();
}
BENCHMARK(BM_SuppressedMessage);

void BM_SuppressedCallerTest(benchmark::State& state) {
    Reset();
    LogConfigure("debug,1");
    int n = 0;
    for (auto _ : state) {
        if (LogAdmits(5)) LogMessage(5, "suppressed %d", n);
        benchmark::DoNotOptimize(++n);
    }
    Reset();
}
BENCHMARK(BM_SuppressedCallerTest);

void BM_WrittenMessageToFile(benchmark::State& state) {
    std::string file = TempRoot() + "/bench.log";
    unlink(file.c_str());
    Reset();
    LogConfigure(("file," + file + ",3").c_str());
    for (auto _ : state) LogMessage(3, "written %s %d", "text", 42);
    Reset();
    unlink(file.c_str());
}
BENCHMARK(BM_WrittenMessageToFile);

void BM_WrittenMessageWideArg(benchmark::State& state) {
    std::string file = TempRoot() + "/bench2.log";
    unlink(file.c_str());
    Reset();
    LogConfigure(("file," + file + ",3").c_str());
    for (auto _ : state) LogMessage(3, "XMLDispatcher::ProcessXMLAux() %S id %d", u"{8C2F6A1E-0000-4B2A-9C3D-112233445566}", 7);
    Reset();
    unlink(file.c_str());
}
BENCHMARK(BM_WrittenMessageWideArg);

void BM_TraceScopeLoggingOff(benchmark::State& state) {
    Reset();
    for (auto _ : state) {
        TraceScope scope("Bench::Function", __LINE__, __FILE__);
        benchmark::DoNotOptimize(scope.CallId());
    }
}
BENCHMARK(BM_TraceScopeLoggingOff);

}  // namespace

namespace {
// A component's LogInit / LogEnd pair, as every object construction and
// release runs it, with the setting in the registry.
void BM_LogInitEndPair(benchmark::State& state) {
    TempRoot();
    Reset();
    HKEY k = nullptr;
    DWORD disp = 0;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp);
    const char v[] = "debug,1";
    RegSetValueExA(k, "RADIZ.Bench", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v);
    RegCloseKey(k);
    LogInit("RADIZ.Bench");  // a module-wide user, as the module's load makes
    for (auto _ : state) {
        LogInit("RADIZ.Bench");
        LogEnd();
    }
    Reset();
}
BENCHMARK(BM_LogInitEndPair);
}  // namespace

BENCHMARK_MAIN();
