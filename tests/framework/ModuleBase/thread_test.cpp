// The worker thread: start, signalled stop, the stop that comes before the
// procedure has begun, a procedure that ignores the stop, the properties by
// number, an exception out of the procedure, and destruction while running.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include "CPThread.h"
#include "com/com.h"
#include "common/Logging.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set by a thread_local's destructor, which runs as the worker thread
// exits: once it is set after the owner's call, no thread was left behind.
struct ExitMark {
    std::atomic<bool>* mark = nullptr;
    ~ExitMark() {
        if (mark) mark->store(true);
    }
};
thread_local ExitMark tExitMark;

// A worker that does its work in steps and returns as soon as it is asked to.
CPThread::Procedure Cooperative(std::atomic<bool>& exited, int32_t result) {
    return [&exited, result](CPThread& t) {
        tExitMark.mark = &exited;
        while (t.State() != -1) t.WaitForStop(5s);
        return result;
    };
}

long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST(WorkerThread, StartsRunsAndStopsOnTheSignal) {
    std::atomic<bool> exited{false};
    std::atomic<HRESULT> apartment{S_OK};
    std::atomic<uint32_t> tid{0};
    CPThread t([&](CPThread& self) {
        tExitMark.mark = &exited;
        tid = GetCurrentThreadId();
        apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // refused: already multithreaded
        while (self.State() != -1) self.WaitForStop(5s);
        return self.Result() + 1;
    });
    // Never started: nothing to stop, nothing changes.
    EXPECT_EQ(S_OK, t.Stop(10));
    EXPECT_EQ(0, t.State());
    EXPECT_FALSE(t.HasThread());

    t.SetResult(41);
    ASSERT_EQ(S_OK, t.Start());
    EXPECT_EQ(E_FAIL, t.Start()) << "a second start while running";
    EXPECT_NE(0u, t.ThreadId());
    EXPECT_NE(GetCurrentThreadId(), t.ThreadId());
    const auto deadline = Clock::now() + 5s;
    while (t.State() != 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(1, t.State());
    EXPECT_FALSE(t.Wait(20ms)) << "the procedure does not end by itself";

    const auto before = Clock::now();
    EXPECT_EQ(S_OK, t.Stop(10));
    EXPECT_LT(Millis(Clock::now() - before), 900) << "the stop is signalled, not waited out";
    EXPECT_TRUE(exited);
    EXPECT_EQ(0, t.State());
    EXPECT_EQ(0u, t.ThreadId());
    EXPECT_FALSE(t.HasThread());
    EXPECT_EQ(42, t.Result());
    EXPECT_EQ(RPC_E_CHANGED_MODE, apartment.load());

    // Once back at idle it starts again, on a new thread.
    exited = false;
    ASSERT_EQ(S_OK, t.Start());
    EXPECT_EQ(S_OK, t.Stop(10));
    EXPECT_TRUE(exited);
    EXPECT_EQ(43, t.Result());
}

TEST(WorkerThread, AStopRightAfterTheStartIsNotLost) {
    // The stop may come before the procedure has begun; it must still hold.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> exited{false};
        CPThread t(Cooperative(exited, 3));
        ASSERT_EQ(S_OK, t.Start());
        ASSERT_EQ(S_OK, t.Stop(50)) << "round " << round;
        EXPECT_TRUE(exited) << "round " << round;
        EXPECT_EQ(0, t.State());
        EXPECT_EQ(3, t.Result());
    }
}

TEST(WorkerThread, AProcedureThatEndsByItselfIsWaitedFor) {
    std::atomic<bool> exited{false};
    CPThread t([&](CPThread&) {
        tExitMark.mark = &exited;
        return 9;
    });
    ASSERT_EQ(S_OK, t.Start());
    EXPECT_TRUE(t.Wait(5s));
    EXPECT_TRUE(exited);
    EXPECT_EQ(9, t.Result());
    EXPECT_EQ(0, t.State());
    EXPECT_EQ(S_OK, t.Stop(0));
    ASSERT_EQ(S_OK, t.Start()) << "a finished thread is reaped by the next start";
    EXPECT_TRUE(t.Wait(5s));
}

TEST(WorkerThread, AStopThatIsNotHeededInTimeFailsAndStands) {
    std::atomic<bool> release{false};
    std::atomic<bool> exited{false};
    CPThread t([&](CPThread&) {
        tExitMark.mark = &exited;
        while (!release) std::this_thread::sleep_for(1ms);
        return 1;
    });
    ASSERT_EQ(S_OK, t.Start());
    const auto before = Clock::now();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TIMEOUT), t.Stop(1));
    EXPECT_GE(Millis(Clock::now() - before), 90);
    EXPECT_EQ(-1, t.State()) << "the request stands";
    EXPECT_TRUE(t.HasThread());
    EXPECT_FALSE(exited);
    EXPECT_EQ(E_FAIL, t.Start());
    release = true;
    EXPECT_TRUE(t.Wait(5s));
    EXPECT_TRUE(exited);
    EXPECT_EQ(0, t.State());
    EXPECT_EQ(1, t.Result());
}

TEST(WorkerThread, DestructionWhileRunningLeavesNoThread) {
    struct Case {
        const char* name;
        bool heedsStop;
    };
    for (const Case& c : {Case{"cooperative", true}, Case{"ignores the stop for a while", false}}) {
        std::atomic<bool> exited{false};
        std::atomic<bool> running{false};
        auto t = std::make_unique<CPThread>([&, c](CPThread& self) {
            tExitMark.mark = &exited;
            running = true;
            if (c.heedsStop) {
                while (self.State() != -1) self.WaitForStop(5s);
            } else {
                // Longer than the one-second wait of the destructor's stop.
                const auto until = Clock::now() + 1300ms;
                while (Clock::now() < until) std::this_thread::sleep_for(5ms);
            }
            return 0;
        });
        ASSERT_EQ(S_OK, t->Start());
        while (!running) std::this_thread::sleep_for(1ms);
        t.reset();
        EXPECT_TRUE(exited) << c.name;
    }
    // And one that is never started.
    CPThread idle(nullptr);
    EXPECT_EQ(E_FAIL, idle.Start()) << "no procedure, no thread";
    EXPECT_FALSE(idle.HasThread());
}

TEST(WorkerThread, ThePropertiesByNumber) {
    std::atomic<bool> exited{false};
    CPThread t(Cooperative(exited, 8));
    for (int id : {CPThread::kState, CPThread::kThreadId, CPThread::kHandle}) {
        EXPECT_EQ(0, t.GetProperty(id)) << "idle, property " << id;
        EXPECT_THROW(t.PutProperty(id, 1), int) << "read-only property " << id;
    }
    for (int id : {0, 5, -1}) {
        EXPECT_THROW(t.GetProperty(id), int) << "unknown property " << id;
        EXPECT_THROW(t.PutProperty(id, 1), int) << "unknown property " << id;
    }
    t.PutProperty(CPThread::kResult, 7);
    EXPECT_EQ(7, t.GetProperty(CPThread::kResult));
    EXPECT_EQ(7, t.Result());

    ASSERT_EQ(S_OK, t.Start());
    const auto deadline = Clock::now() + 5s;
    while (t.State() != 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(1, t.GetProperty(CPThread::kState));
    EXPECT_NE(0, t.GetProperty(CPThread::kThreadId));
    EXPECT_EQ(static_cast<intptr_t>(t.ThreadId()), t.GetProperty(CPThread::kThreadId));
    EXPECT_NE(0, t.GetProperty(CPThread::kHandle)) << "a handle while the thread runs";
    EXPECT_EQ(S_OK, t.Stop(10));
    EXPECT_TRUE(exited);
    for (int id : {CPThread::kState, CPThread::kThreadId, CPThread::kHandle}) EXPECT_EQ(0, t.GetProperty(id)) << id;
    EXPECT_EQ(8, t.GetProperty(CPThread::kResult));
}

class WorkerThreadLog : public qv::test::RootTest {};

TEST_F(WorkerThreadLog, AnExceptionEndsTheThreadInOrder) {
    const std::string log = root() + "/thread.log";
    ASSERT_NE(0u, LogOpen(1, LOG_SINK_FILE, log.c_str(), 0));
    std::atomic<bool> exited{false};
    CPThread t([&](CPThread&) -> int32_t {
        tExitMark.mark = &exited;
        throw std::runtime_error("broken");
    });
    t.SetResult(5);
    ASSERT_EQ(S_OK, t.Start());
    EXPECT_TRUE(t.Wait(5s));
    LogClose();
    EXPECT_TRUE(exited);
    EXPECT_EQ(0, t.State());
    EXPECT_EQ(5, t.Result()) << "the result keeps the value from before the run";
    EXPECT_NE(std::string::npos,
              qv::test::ReadFile(log).find("CPThread::ThreadProc: error thread procedure threw an exception - terminating!!!"));
}

}  // namespace
