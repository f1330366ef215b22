// The command action's run of a small program, by ProgID as the actions
// engine calls it and waited for, against the floor: posix_spawn of the same
// program and waitpid.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "IActionTypeHandler.h"
#include "MiscActionsClasses.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "fs/fs.h"
#include "qvtest.h"

extern char** environ;

namespace {

class Rig {
public:
    Rig() {
        program_ = qv::fs::LocalAppDataFolder() + "/bench-true";
        ok_ = qv::test::RegisterModule("qvpsSolutions") && qv::test::RegisterModule("qvpsMiscActions") &&
              system(("mkdir -p '" + qv::fs::LocalAppDataFolder() + "' && cp /bin/true '" + program_ + "'").c_str()) == 0 &&
              SUCCEEDED(qv::CreateByProgId(u"DIZORAZU.Action", action_)) &&
              SUCCEEDED(qv::CreateByProgId(u"DIZORAZU.Solution", solution_));
        if (!ok_) return;
        qv::ComPtr<IParameters> list;
        qv::ComPtr<IParameter> p;
        qv::ComPtr<IValues> values;
        ok_ = SUCCEEDED(action_->get_Parameters(list.put())) && SUCCEEDED(qv::CreateByProgId(u"DIZORAZU.Parameter", p)) &&
              SUCCEEDED(p->put_Name(qv::Bstr(u"Command").get())) && SUCCEEDED(p->get_Values(values.put())) &&
              SUCCEEDED(values->Add(qv::Bstr(qv::ToUtf16(program_)).get())) && SUCCEEDED(list->Add(p.get()));
    }
    bool ok() const { return ok_; }
    const std::string& program() const { return program_; }
    IAction* action() { return action_.get(); }
    ISolution* solution() { return solution_.get(); }

private:
    qv::test::ScopedRoot root_;
    std::string program_;
    bool ok_ = false;
    qv::ComPtr<IAction> action_;
    qv::ComPtr<ISolution> solution_;
};

Rig& TheRig() {
    static Rig r;
    return r;
}

void BM_CommandAction(benchmark::State& state) {
    Rig& r = TheRig();
    if (!r.ok()) return state.SkipWithError("the rig could not be made");
    qv::Bstr app(u"Bench");
    for (auto _ : state) {
        qv::ComPtr<IActionTypeHandler> h;
        if (FAILED(qv::CreateByProgId(VIPROGID_AHCommand, h)) ||
            h->Execute(app.get(), nullptr, r.action(), r.solution()) != S_OK)
            return state.SkipWithError("the command failed");
    }
}
BENCHMARK(BM_CommandAction)->Unit(benchmark::kMicrosecond);

void BM_PosixSpawnFloor(benchmark::State& state) {
    Rig& r = TheRig();
    if (!r.ok()) return state.SkipWithError("the rig could not be made");
    char* argv[] = {const_cast<char*>(r.program().c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            status != 0)
            return state.SkipWithError("the program failed");
    }
}
BENCHMARK(BM_PosixSpawnFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
