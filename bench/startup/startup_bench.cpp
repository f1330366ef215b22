// The start of a program of ours that lists the print queues
// (startup_listqueues) against lpstat -v, both asking the same private
// scheduler with 50 queues (and with 2, the argument): the CPU time (user +
// system, from wait4) of one run of each, and the shared objects and symbol
// relocations of its start (the loader's own counts, which a busy machine
// does not blur). lpstat -v is the floor; "ratio" is ours over it. Skips when
// lpstat or cupsd is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include "cupsd_peer.h"
#include "qvtest.h"

extern char** environ;

namespace {

// One private scheduler, registry root and pair of programs for every run.
struct Setup {
    qv::test::ScopedRoot root;
    qv::test::CupsdPeer cupsd;
    std::string error;
    std::vector<std::string> lpstat;
    std::vector<std::string> ours;
    int queues = 0;

    Setup() {
        lpstat = {"lpstat", "-v"};
        std::string self = qv::test::SelfPath();
        ours = {self.substr(0, self.rfind('/')) + "/startup_listqueues"};
        cupsd.Start(&error);
    }
    // Adds or removes queues until the scheduler has n, half of them on a
    // network port and half on USB.
    bool Queues(int n) {
        std::string output;
        for (; queues < n; ++queues) {
            std::string name = "Plotara_" + std::to_string(queues);
            std::string uri = queues % 2 ? "usb://Corvanne/Plotara%20T1200?serial=" + std::to_string(queues)
                                         : "socket://127.0.0.1:" + std::to_string(9 + queues);
            if (!cupsd.AddQueue(name, uri, "Plotara T1200", &output)) break;
        }
        for (; queues > n; --queues)
            if (cupsd.Run({"lpadmin", "-x", "Plotara_" + std::to_string(queues - 1)}, &output) != 0) break;
        if (queues != n) error = "lpadmin failed: " + output;
        return queues == n;
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// Runs argv (argv[0] looked up on PATH) with extra environment entries, its
// standard error to errorFile and its output to outputFile; its CPU
// milliseconds, or -1 when it did not run or failed.
double RunCpuMs(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                const std::string& errorFile = "/dev/null", const std::string& outputFile = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// What the loader reports for one run of argv: the shared objects it maps,
// dlopen'ed ones included ("generating link map"), and the symbol
// relocations it resolves ("final number of relocations"). False when the
// run failed.
bool LoaderCounts(const std::vector<std::string>& argv, const std::string& folder, int* objects, long* relocations) {
    std::string log = folder + "/loader.log";
    if (RunCpuMs(argv, {"LD_DEBUG=files,statistics"}, log) < 0) return false;
    std::string text = qv::test::ReadFile(log);
    *objects = 0;
    for (size_t at = text.find("generating link map"); at != std::string::npos;
         at = text.find("generating link map", at + 1))
        ++*objects;
    const std::string total = "final number of relocations:";
    size_t at = text.find(total);
    *relocations = at == std::string::npos ? -1 : std::atol(text.c_str() + at + total.size());
    return true;
}

// Each iteration runs lpstat -v, then ours; the time is ours, the counters
// give the floor beside it, so a load that changes under the run shifts both.
// The argument is the number of queues.
void BM_ListQueuesStart(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.error.empty() || !setup.Queues(static_cast<int>(state.range(0))))
        return state.SkipWithError(setup.error.c_str());
    // The first run of ours makes the registry's database.
    if (RunCpuMs(setup.lpstat) < 0) return state.SkipWithError("lpstat -v failed (is lpstat installed?)");
    const std::string listed = setup.root.path() + "/listed.txt";
    if (RunCpuMs(setup.ours, {}, "/dev/null", listed) < 0) return state.SkipWithError("startup_listqueues failed");
    std::string text = qv::test::ReadFile(listed);
    if (std::count(text.begin(), text.end(), '\n') != state.range(0))
        return state.SkipWithError("startup_listqueues did not list every queue");
    double floorMs = 0, oursMs = 0;
    for (auto _ : state) {
        double lpstat = RunCpuMs(setup.lpstat);
        double ours = RunCpuMs(setup.ours);
        if (lpstat < 0 || ours < 0) {
            state.SkipWithError("a program failed");
            break;
        }
        floorMs += lpstat;
        oursMs += ours;
        state.SetIterationTime(ours / 1e3);
    }
    int objects[2] = {};
    long relocations[2] = {};
    if (!LoaderCounts(setup.lpstat, setup.root.path(), &objects[0], &relocations[0]) ||
        !LoaderCounts(setup.ours, setup.root.path(), &objects[1], &relocations[1]))
        return state.SkipWithError("a program failed");
    double n = static_cast<double>(state.iterations());
    state.counters["lpstat_ms"] = floorMs / n;
    state.counters["ratio"] = floorMs > 0 ? oursMs / floorMs : 0;
    state.counters["objects"] = objects[1];
    state.counters["lpstat_objects"] = objects[0];
    state.counters["relocs"] = static_cast<double>(relocations[1]);
    state.counters["lpstat_relocs"] = static_cast<double>(relocations[0]);
}
BENCHMARK(BM_ListQueuesStart)->Arg(50)->Arg(2)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
