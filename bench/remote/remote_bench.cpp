// Cross-process calls: a call with two BSTR arguments to the hub in the
// test surrogate against a bare Unix-socket request/response of the same
// bytes, each from one thread and from four, and creating the object out of
// process (the test surrogate's class object: no component host's creation
// wait).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include "com/object.h"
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

// Request: header + oid, iid, slot, mask + two BSTR values ("hello", "world");
// answer: header + hr, flag, one BSTR "helloworld", error flag.
constexpr size_t kRequest = 12 + 8 + 16 + 2 + 4 + 2 * (2 + 4 + 10);
constexpr size_t kReply = 12 + 4 + 1 + 2 + 4 + 20 + 1;

void BM_RemoteCallTwoBstrs(benchmark::State& state) {
    IRemoteHub* hub = W().hub.get();
    BSTR a = SysAllocString(u"hello"), b = SysAllocString(u"world");
    for (auto _ : state) {
        BSTR r = nullptr;
        if (hub->Concat(a, b, &r) != S_OK) state.SkipWithError("call failed");
        SysFreeString(r);
    }
    state.SetItemsProcessed(state.iterations());  // calls per second
    SysFreeString(a);
    SysFreeString(b);
}
BENCHMARK(BM_RemoteCallTwoBstrs)->UseRealTime();
BENCHMARK(BM_RemoteCallTwoBstrs)->Threads(4)->UseRealTime();

bool Full(int fd, void* p, size_t n, bool write) {
    auto* c = static_cast<char*>(p);
    while (n) {
        ssize_t k = write ? ::send(fd, c, n, MSG_NOSIGNAL) : ::recv(fd, c, n, 0);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void BM_BareSocketSameBytes(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t p = fork();
    if (p == 0) {
        // Only its own end: another thread's pair held here would never see its end.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != sv[1]) close(fd);
        char req[kRequest], rep[kReply] = {};
        while (Full(sv[1], req, sizeof req, false) && Full(sv[1], rep, sizeof rep, true)) {}
        _exit(0);
    }
    close(sv[1]);
    char req[kRequest] = {}, rep[kReply];
    for (auto _ : state)
        if (!Full(sv[0], req, sizeof req, true) || !Full(sv[0], rep, sizeof rep, false)) state.SkipWithError("echo failed");
    state.SetItemsProcessed(state.iterations());
    close(sv[0]);
    waitpid(p, nullptr, 0);
}
BENCHMARK(BM_BareSocketSameBytes)->UseRealTime();
BENCHMARK(BM_BareSocketSameBytes)->Threads(4)->UseRealTime();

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
