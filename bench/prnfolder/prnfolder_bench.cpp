// A printers-folder pass over store-backend queues (first argument), some
// of them (second argument) on addresses where nothing answers. An
// unreachable queue costs one resolver time-out (1 s here: the MAC lookup's
// two silent attempts of 500 ms); the pass resolves queues side by side, so
// they do not add up. "cpu_per_queue" is the process's CPU time (all
// threads) per queue and pass, in milliseconds. The installation key and the
// empty map are made before the timed passes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>
#include "PortMap.h"
#include "PrintersFolderReader.h"
#include "base/strconv.h"
#include "com/com.h"
#include "com/owners.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

void SetDword(const char16_t* path, const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

constexpr DWORD kTimeoutMs = 1000;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_PrintersFolderPass(benchmark::State& state) {
    qv::test::ScopedRoot root;
    for (const char* m : {"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                          "qvliDevList", "qvliPortMap", "QvWfdMatchFixture", "qvliSvcFinder", "qvliPortLookup"})
        if (!qv::test::RegisterModule(m)) return state.SkipWithError("register failed");
    if (chdir(root.path().c_str()) != 0) return state.SkipWithError("chdir failed");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    const char16_t* scan = u"SOFTWARE\\Corvanne\\qvNetScan";
    SetDword(scan, u"Port", ntohs(a.sin_port));
    SetDword(scan, u"Timeout", kTimeoutMs / 2);
    SetDword(scan, u"Retries", 0);
    SetDword(u"SOFTWARE\\Corvanne\\QVB BiDi Port Resolver", u"Timeout", kTimeoutMs);
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const char16_t store[] = u"store";
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(store), sizeof store);
    RegCloseKey(k);
    const int queues = static_cast<int>(state.range(0)), unreachable = static_cast<int>(state.range(1));
    for (int i = 0; i < queues; ++i) {
        std::u16string num = qv::ToUtf16(std::to_string(i + 1));
        qv::spool::StoreQueue q;
        q.name = u"Queue " + num;
        q.driver = u"Plotara T1200";
        if (i < unreachable) {
            q.port = u"IP_127.0.1." + num;
            qv::spool::StoreAddTcpPort(q.port, 1, 9100, u"", u"127.0.1." + num);
        } else {
            char port[16];
            snprintf(port, sizeof port, "USB%03d", i + 1);
            q.port = qv::ToUtf16(port);
        }
        qv::spool::StoreAddQueue(q);
    }
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        qv::ComPtr<IPortMap> map;
        if (FAILED(map.CoCreateInstance(PROGID_PortMap, CLSCTX_INPROC_SERVER))) return state.SkipWithError("no port map");
        map.reset();
        CoUninitialize();
    }
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        prnfolder::PrintersFolderReader reader;
        reader.GetPrintersFolderContents(false);
    }
    state.counters["cpu_per_queue"] = (ProcessCpuSeconds() - cpu) * 1000 / (static_cast<double>(state.iterations()) * queues);
    close(fd);
}
BENCHMARK(BM_PrintersFolderPass)
    ->Args({5, 0})
    ->Args({50, 0})
    ->Args({50, 10})
    ->Args({200, 0})
    ->Args({500, 0})
    ->Args({500, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
