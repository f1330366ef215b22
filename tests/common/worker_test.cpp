// The worker thread: start, stop and wake, a stop while the procedure waits,
// a bounded join, a thread that stops itself, and the destructor's join.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include "common/WorkerThread.h"
#include "qvtest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::WorkerThread;

TEST(WorkerThread, StartsWakesAndStops) {
    WorkerThread w;
    EXPECT_FALSE(w.Joinable());
    EXPECT_FALSE(w.Running());
    EXPECT_FALSE(w.StopRequested());
    EXPECT_TRUE(w.Join(0ms)) << "nothing to join";

    std::atomic<int> wakes{0};
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
        while (!c.StopRequested())
            if (c.WaitForStopOrWake(WorkerThread::kForever) && !c.StopRequested()) ++wakes;
    }));
    EXPECT_TRUE(w.Joinable());
    EXPECT_TRUE(w.Running());
    EXPECT_FALSE(w.Start([](WorkerThread::Control&) {})) << "a second start while it runs";
    EXPECT_FALSE(w.Join(20ms)) << "it does not end by itself";

    w.Wake();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return wakes == 1; }, 5000));
    w.Wake();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return wakes == 2; }, 5000));

    const auto before = Clock::now();
    w.Stop();
    EXPECT_LT(Clock::now() - before, 1s) << "the stop wakes the wait";
    EXPECT_FALSE(w.Joinable());
    EXPECT_FALSE(w.Running());
    EXPECT_TRUE(w.StopRequested()) << "the request stands until the next start";

    // It starts again on a fresh run.
    std::atomic<bool> sawStop{true};
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) { sawStop = c.StopRequested(); }));
    EXPECT_TRUE(w.Join(5s));
    EXPECT_FALSE(sawStop);
    EXPECT_FALSE(w.StopRequested());
}

TEST(WorkerThread, WaitsEndByTimeoutWakeOrStop) {
    struct Case {
        const char* name;
        bool wake, stop;
        bool woken;  // what WaitForStopOrWake answers
    };
    for (const Case& c : {Case{"timeout", false, false, false}, Case{"wake", true, false, true},
                          Case{"stop", false, true, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answer{-1};
        std::atomic<bool> waiting{false};
        WorkerThread w;
        ASSERT_TRUE(w.Start([&](WorkerThread::Control& ctl) {
            waiting = true;
            answer = ctl.WaitForStopOrWake(c.wake || c.stop ? 5s : 30ms) ? 1 : 0;
            ctl.WaitForStop(5s);
        }));
        ASSERT_TRUE(qv::test::WaitUntil([&] { return waiting.load(); }, 5000));
        if (c.wake) w.Wake();
        if (c.stop) w.RequestStop();
        ASSERT_TRUE(qv::test::WaitUntil([&] { return answer >= 0; }, 5000));
        EXPECT_EQ(c.woken, answer == 1);
        w.RequestStop();
        EXPECT_TRUE(w.Join(5s));
    }
}

TEST(WorkerThread, AWakeWhileWorkingEndsTheNextWaitAtOnce) {
    std::atomic<bool> working{false}, release{false};
    std::atomic<int> answer{-1};
    WorkerThread w;
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
        working = true;
        while (!release) std::this_thread::sleep_for(1ms);
        answer = c.WaitForStopOrWake(5s) ? 1 : 0;
        answer = answer * 10 + (c.WaitForStopOrWake(20ms) ? 1 : 0);  // the wake was taken
    }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return working.load(); }, 5000));
    w.Wake();
    release = true;
    EXPECT_TRUE(w.Join(5s));
    EXPECT_EQ(10, answer.load());
}

TEST(WorkerThread, AStopRightAfterTheStartIsNotLost) {
    for (int round = 0; round < 50; ++round) {
        WorkerThread w;
        ASSERT_TRUE(w.Start([](WorkerThread::Control& c) { c.WaitForStop(WorkerThread::kForever); }));
        w.RequestStop();
        ASSERT_TRUE(w.Join(5s)) << "round " << round;
    }
}

TEST(WorkerThread, ABoundedJoinLeavesABusyThreadRunning) {
    std::atomic<bool> release{false};
    WorkerThread w;
    ASSERT_TRUE(w.Start([&](WorkerThread::Control&) {
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    w.RequestStop();
    const auto before = Clock::now();
    EXPECT_FALSE(w.Join(50ms));
    EXPECT_GE(Clock::now() - before, 50ms);
    EXPECT_TRUE(w.Running());
    EXPECT_TRUE(w.Joinable());
    release = true;
    EXPECT_TRUE(w.Join(5s));
    EXPECT_FALSE(w.Joinable());
}

TEST(WorkerThread, AThreadThatStopsItselfIsDetachedAndEnds) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto w = std::make_unique<WorkerThread>();
    std::atomic<bool> stopped{false};
    ASSERT_TRUE(w->Start([&, done, self = w.get()](WorkerThread::Control& c) {
        self->Stop();  // from its own thread: no join
        stopped = c.StopRequested();
        done->store(true);
    }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return done->load(); }, 5000));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(w->Joinable());
    w.reset();
}

TEST(WorkerThread, TheDestructorStopsAndJoins) {
    std::atomic<bool> returned{false};
    {
        WorkerThread w;
        ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
            c.WaitForStop(WorkerThread::kForever);
            std::this_thread::sleep_for(20ms);  // still busy as the owner goes
            returned = true;
        }));
    }
    EXPECT_TRUE(returned);
}

}  // namespace
