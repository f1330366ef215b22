// WM_COPYDATA sent to a window of another process and answered, against a
// bare Unix-socket round trip of the same bytes (the floor); a post and its
// delivery on one thread.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "qvtest.h"
#include "ui/ui.h"

namespace {

// A stream socket may hand over fewer bytes than asked for, so this keeps reading until n bytes
// have arrived. End of file and a read error both give false, even partway through; n of 0 gives
// true without a read.
bool ReadAll(int fd, void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n) {
        ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void BM_CopyDataToAnotherProcess(benchmark::State& state) {
    std::string prog = qv::test::BinDir() + "/qvuitestpeer";
    char* argv[] = {prog.data(), const_cast<char*>("QvBenchPeer"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("no peer");
        return;
    }
    HWND h = nullptr;
    // The peer creates its window some time after the spawn returns, so this polls by the class
    // name passed to it, for at most 1000 times 5 ms, about 5 seconds.
    for (int i = 0; i < 1000 && !(h = FindWindowW(u"QvBenchPeer", nullptr)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<char> bytes(static_cast<size_t>(state.range(0)), 'x');
    COPYDATASTRUCT cds{7, static_cast<DWORD>(bytes.size()), bytes.data()};
    for (auto _ : state) {
        // SendMessageW returns only once the other process has answered, so each iteration is a
        // full round trip; 14 is the result that counts as success.
        if (SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 14) {
            state.SkipWithError("no answer");
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_CopyDataToAnotherProcess)->Arg(64)->Arg(4096);

// The same bytes to a process that answers 8 bytes: what a socket costs.
void BM_SocketRoundTripFloor(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must drop its copy of the parent's end, or its read would never see end of
        // file and the parent's waitpid would hang.
        close(sv[0]);
        // Bounds the payload at 1 MiB, since the length read from the socket is used unchecked;
        // the arguments below, 64 and 4096, fit.
        std::vector<char> buf(1 << 20);
        uint32_t n;
        while (ReadAll(sv[1], &n, sizeof n) && ReadAll(sv[1], buf.data(), n)) {
            uint64_t answer = 14;
            if (write(sv[1], &answer, sizeof answer) != sizeof answer) break;
        }
        // Leaves without running the exit handlers and stdio flushing inherited from the benchmark
        // process.
        _exit(0);
    }
    close(sv[1]);
    // A length in host byte order, then the payload: for an argument of 64 that is 68 bytes, sent
    // in one write.
    std::vector<char> msg(4 + static_cast<size_t>(state.range(0)), 'x');
    uint32_t n = static_cast<uint32_t>(state.range(0));
    memcpy(msg.data(), &n, 4);
    for (auto _ : state) {
        uint64_t answer = 0;
        if (write(sv[0], msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()) || !ReadAll(sv[0], &answer, sizeof answer)) {
            state.SkipWithError("socket");
            break;
        }
    }
    // Closing comes before the wait: the end of file is what ends the child's loop.
    close(sv[0]);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_SocketRoundTripFloor)->Arg(64)->Arg(4096);

void BM_PostAndDeliverOnOneThread(benchmark::State& state) {
    WNDCLASSW wc{};
    // Static, so that the window procedure can count without a capture; a lambda with captures
    // would not convert to a function pointer.
    static long delivered = 0;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER) ++delivered;
        return DefWindowProcW(h, m, w, l);
    };
    wc.lpszClassName = u"QvBenchHere";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, u"QvBenchHere", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    MSG m;
    for (auto _ : state) {
        PostMessageW(h, WM_USER, 0, 0);
        // The message was posted on this same thread, so it is already queued and a non-blocking
        // peek finds it.
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            state.SkipWithError("not delivered");
            break;
        }
        DispatchMessageW(&m);
    }
    DestroyWindow(h);
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_PostAndDeliverOnOneThread);

}  // namespace

int main(int argc, char** argv) {
    qv::test::ScopedRoot root;  // a window directory of its own, removed afterwards
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
