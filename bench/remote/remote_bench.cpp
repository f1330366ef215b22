// Cross-process calls: a call with two BSTR arguments to the hub in the
// test surrogate against a bare Unix-socket request/response of the same
// bytes, each from one thread and from four, the same with 5,000 characters
// per argument, and creating the object out of process (the test
// surrogate's class object: no component host's creation wait).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include "com/object.h"
#include "bound_socket.h"
#include "qvtest.h"
#include "remote_itf.h"
#include "sync/sync.h"

namespace {

struct World {
    std::unique_ptr<qv::test::ScopedRoot> root;
    qv::ComPtr<IRemoteHub> hub;
    World() {
        root = std::make_unique<qv::test::ScopedRoot>();
        if (!qv::test::RegisterModule("QvRemoteFixture")) std::abort();
        if (FAILED(CoCreateInstance(CLSID_QvRemoteHub, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteHub, hub.put_void()))) std::abort();
    }
    ~World() {
        hub.reset();
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"QvTestSurrogateStop");
        SetEvent(stop);
        CloseHandle(stop);
    }
};
World& W() {
    static World w;
    return w;
}

// Request: header + oid, iid, slot, mask + two BSTR values of n characters
// ("hello", "world": 5); answer: header + hr, flag, one BSTR of both, error flag.
constexpr size_t RequestBytes(size_t n) { return 12 + 8 + 16 + 2 + 4 + 2 * (2 + 4 + 2 * n); }
constexpr size_t ReplyBytes(size_t n) { return 12 + 4 + 1 + 2 + 4 + 4 * n + 1; }

// Two BSTRs of state.range(0) characters each (0: "hello" and "world").
BSTR Arg(int64_t chars, const char16_t* small) {
    if (!chars) return SysAllocString(small);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    for (int64_t i = 0; i < chars; ++i) b[i] = static_cast<char16_t>(u'a' + i % 26);
    return b;
}

void BM_RemoteCallTwoBstrs(benchmark::State& state) {
    IRemoteHub* hub = W().hub.get();
    BSTR a = Arg(state.range(0), u"hello"), b = Arg(state.range(0), u"world");
    for (auto _ : state) {
        BSTR r = nullptr;
        if (hub->Concat(a, b, &r) != S_OK) state.SkipWithError("call failed");
        SysFreeString(r);
    }
    state.SetItemsProcessed(state.iterations());  // calls per second
    SysFreeString(a);
    SysFreeString(b);
}
BENCHMARK(BM_RemoteCallTwoBstrs)->Arg(0)->UseRealTime();
BENCHMARK(BM_RemoteCallTwoBstrs)->Arg(0)->Threads(4)->UseRealTime();
BENCHMARK(BM_RemoteCallTwoBstrs)->Arg(5000)->UseRealTime();

using qv::test::Full;

void BM_BareSocketSameBytes(benchmark::State& state) {
    size_t chars = state.range(0) ? static_cast<size_t>(state.range(0)) : 5;
    std::vector<char> req(RequestBytes(chars)), rep(ReplyBytes(chars));
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t p = fork();
    if (p == 0) {
        // Only its own end: another thread's pair held here would never see its end.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != sv[1]) close(fd);
        while (Full(sv[1], req.data(), req.size(), false) && Full(sv[1], rep.data(), rep.size(), true)) {}
        _exit(0);
    }
    close(sv[1]);
    for (auto _ : state)
        if (!Full(sv[0], req.data(), req.size(), true) || !Full(sv[0], rep.data(), rep.size(), false))
            state.SkipWithError("echo failed");
    state.SetItemsProcessed(state.iterations());
    close(sv[0]);
    waitpid(p, nullptr, 0);
}
BENCHMARK(BM_BareSocketSameBytes)->Arg(0)->UseRealTime();
BENCHMARK(BM_BareSocketSameBytes)->Arg(0)->Threads(4)->UseRealTime();
BENCHMARK(BM_BareSocketSameBytes)->Arg(5000)->UseRealTime();

void BM_CreateOutOfProcess(benchmark::State& state) {
    W();
    for (auto _ : state) {
        qv::ComPtr<IRemoteHub> h;
        if (FAILED(CoCreateInstance(CLSID_QvRemoteHub, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteHub, h.put_void())))
            state.SkipWithError("creation failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateOutOfProcess)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
