// The worker thread: start, stop and wake, a stop while the procedure waits,
// a wait on a kernel event, a bounded join, a thread that stops itself, a
// detached one, and the destructor's join. The pool: its bound, its stop
// and its hold.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include "base/strconv.h"
#include "com/object.h"
#include "common/WorkerThread.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::WorkerPool;
using qv::WorkerThread;
using Woken = WorkerThread::Woken;

// Closes the handle on every way out of a test, including a failed ASSERT. It is built in place
// and must not be copied, since both copies would close the same handle. A null handle is skipped.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

TEST(WorkerThread, StartsWakesAndStops) {
    WorkerThread w;
    EXPECT_FALSE(w.Joinable());
    EXPECT_FALSE(w.Running());
    EXPECT_FALSE(w.StopRequested());
    // Having no thread counts as already joined, so even a zero timeout succeeds.
    EXPECT_TRUE(w.Join(0ms)) << "nothing to join";

    std::atomic<int> wakes{0};
    // The wait answers true for a stop as well as for a wake, so the procedure asks again before
    // it counts; otherwise the final stop would add one to wakes.
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
        while (!c.StopRequested())
            if (c.WaitForStopOrWake(WorkerThread::kForever) && !c.StopRequested()) ++wakes;
    }));
    EXPECT_TRUE(w.Joinable());
    EXPECT_TRUE(w.Running());
    // The second start is refused and leaves the first run alone, as the wakes below still reach
    // it.
    EXPECT_FALSE(w.Start([](WorkerThread::Control&) {})) << "a second start while it runs";
    EXPECT_FALSE(w.Join(20ms)) << "it does not end by itself";

    w.Wake();
    // The first wake is seen to be counted before the next is sent, so the two cannot be taken as
    // one.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return wakes == 1; }, 5000));
    w.Wake();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return wakes == 2; }, 5000));

    const auto before = Clock::now();
    // Requests the stop and joins. The procedure is in a wait without a timeout, so this would
    // hang if the request did not end that wait.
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
        // -1 means not answered yet, so the test can wait for the result and still tell a false
        // from no answer.
        std::atomic<int> answer{-1};
        std::atomic<bool> waiting{false};
        WorkerThread w;
        ASSERT_TRUE(w.Start([&](WorkerThread::Control& ctl) {
            waiting = true;
            // Where a wake or stop is expected the timeout is far off, so that it cannot be the
            // cause; the timeout case uses a short one.
            answer = ctl.WaitForStopOrWake(c.wake || c.stop ? 5s : 30ms) ? 1 : 0;
            // Keeps the procedure alive after its answer until the test requests the stop.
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

// The event is set by another handle, as another process would; one that
// is set before the wait ends it at once.
TEST(WorkerThread, AnEventWaitEndsByTimeoutEventOrStop) {
    // The rows cover each way the wait can end and, with the last, which one wins when stop and
    // event are both there.
    struct Case {
        const char* name;
        bool named, setBefore, setWhile, stop;
        Woken woken;
        bool eventLeftSet;  // auto-reset: the wait takes the event only when it ends by it
    };
    for (const Case& c : {Case{"timeout", false, false, false, false, Woken::kTimeout, false},
                          Case{"set while waiting", false, false, true, false, Woken::kEvent, false},
                          Case{"named, set while waiting", true, false, true, false, Woken::kEvent, false},
                          Case{"set before", false, true, false, false, Woken::kEvent, false},
                          Case{"stop while waiting", false, false, false, true, Woken::kStop, false},
                          Case{"stop wins over a set event", true, true, false, true, Woken::kStop, true}}) {
        SCOPED_TRACE(c.name);
        // The process id and the round make each name unique. Under a name already in use,
        // CreateEventW would open the existing event, with whatever state it has.
        static int round = 0;
        const std::u16string name = qv::ToUtf16("qvworker-" + std::to_string(getpid()) + "-" + std::to_string(++round));
        // The two FALSE arguments make it auto-reset and initially unset: one successful wait
        // takes the signal.
        Handle event{CreateEventW(nullptr, FALSE, FALSE, c.named ? name.c_str() : nullptr)};
        ASSERT_TRUE(event.h);
        // A second handle to the same event, with just the access that SetEvent needs. An unnamed
        // event cannot be opened this way, so it is set through its own handle.
        Handle other{c.named ? OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()) : nullptr};
        HANDLE setter = c.named ? other.h : event.h;
        ASSERT_TRUE(setter);
        if (c.setBefore) SetEvent(setter);

        // False only for the last row, where both flags are set. The worker is then held back
        // until the event and the stop request are both in place, so the wait finds the two
        // together.
        std::atomic<bool> waiting{false}, release{!c.stop || !c.setBefore};
        std::atomic<int> answer{-1};
        WorkerThread w;
        ASSERT_TRUE(w.Start([&](WorkerThread::Control& ctl) {
            while (!release) std::this_thread::sleep_for(1ms);
            waiting = true;
            // Only the timeout row waits briefly; elsewhere the 5 s are long enough that ending
            // early proves another cause.
            const bool quick = c.woken == Woken::kTimeout;
            answer = static_cast<int>(ctl.WaitForStopOrEvent(event.h, quick ? 30ms : 5s));
        }));
        // Order matters: the request goes in first and only then is the worker let into its wait.
        if (c.stop && c.setBefore) {
            w.RequestStop();
            release = true;
        }
        ASSERT_TRUE(qv::test::WaitUntil([&] { return waiting.load(); }, 5000));
        if (c.setWhile) SetEvent(setter);
        if (c.stop && !c.setBefore) w.RequestStop();
        const auto before = Clock::now();
        ASSERT_TRUE(w.Join(5s));
        // 2 s lies well below the 5 s timeout, so the join shows that the wait was ended early and
        // did not run out.
        EXPECT_LT(Clock::now() - before, 2s);
        EXPECT_EQ(static_cast<int>(c.woken), answer.load());
        // A wait of zero only polls. It succeeds if the signal is still there, as when the stop
        // won, and fails if the worker's wait took it.
        EXPECT_EQ(c.eventLeftSet, WaitForSingleObject(event.h, 0) == WAIT_OBJECT_0);
    }
    // A handle that is no event ends the wait at once.
    std::atomic<int> answer{-1};
    WorkerThread w;
    // Joined within 1 s although the wait was given 5 s, so the failure has to come back at once
    // and not after the timeout.
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& ctl) { answer = static_cast<int>(ctl.WaitForStopOrEvent(nullptr, 5s)); }));
    ASSERT_TRUE(w.Join(1s));
    EXPECT_EQ(static_cast<int>(Woken::kFailed), answer.load());
}

TEST(WorkerThread, AWakeWhileWorkingEndsTheNextWaitAtOnce) {
    std::atomic<bool> working{false}, release{false};
    std::atomic<int> answer{-1};
    WorkerThread w;
    ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
        working = true;
        while (!release) std::this_thread::sleep_for(1ms);
        // Both answers go into one number: 1 for the first wait and 0 for the second give 10. A
        // wake that was not used up would give 11, and a lost one 0.
        answer = c.WaitForStopOrWake(5s) ? 1 : 0;
        answer = answer * 10 + (c.WaitForStopOrWake(20ms) ? 1 : 0);  // the wake was taken
    }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return working.load(); }, 5000));
    // Sent before release, while the thread is certainly not waiting yet, so the wake has to be
    // remembered.
    w.Wake();
    release = true;
    EXPECT_TRUE(w.Join(5s));
    EXPECT_EQ(10, answer.load());
}

TEST(WorkerThread, AStopRightAfterTheStartIsNotLost) {
    // Whether the request comes before or after the thread reaches its procedure depends on
    // timing, so it is tried many times. A start that cleared a request already made would leave
    // the wait without an end, and the join would time out.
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
    // This procedure never looks at the stop request, so the join cannot succeed until release is
    // set.
    ASSERT_TRUE(w.Start([&](WorkerThread::Control&) {
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    w.RequestStop();
    const auto before = Clock::now();
    // A failed join gives nothing up: the object still owns the thread, as the checks below show,
    // and can join it later.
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
    // The flag is held by shared pointer and captured by value, so the thread keeps it alive by
    // itself. It is set last, after the final use of anything owned by the test.
    ASSERT_TRUE(w->Start([&, done, self = w.get()](WorkerThread::Control& c) {
        // A thread cannot join itself, so here Stop only makes the request and lets the thread go.
        // The control object stays usable afterwards.
        self->Stop();  // from its own thread: no join
        stopped = c.StopRequested();
        done->store(true);
    }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return done->load(); }, 5000));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(w->Joinable());
    // Nothing is left to join, so the destructor has no thread to wait for.
    w.reset();
}

// The owner goes at once; the thread sees the stop, and holds the module
// (and what its procedure holds) until the procedure returns.
TEST(WorkerThread, ADetachedThreadHoldsTheModuleUntilItsProcedureReturns) {
    // Compared with the count at the start and not with zero, so locks held elsewhere do not
    // matter.
    const long locks = qv::ModuleLockCount();
    auto held = std::make_shared<int>(0);
    std::atomic<bool> release{false}, sawStop{false};
    {
        WorkerThread w;
        // held is captured by value, so the procedure has its own reference, and the use count
        // tells whether the procedure still exists.
        ASSERT_TRUE(w.Start([&, held](WorkerThread::Control& c) {
            while (!release) std::this_thread::sleep_for(1ms);
            sawStop = c.StopRequested();
        }));
        w.Detach();
        EXPECT_FALSE(w.Joinable());
    }
    EXPECT_EQ(locks + 1, qv::ModuleLockCount());
    // One reference is the test's and one the thread's, though the WorkerThread object is already
    // gone.
    EXPECT_EQ(2, held.use_count());
    release = true;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::ModuleLockCount() == locks; }, 5000));
    // Checked as soon as the lock count has dropped: what the procedure holds must be released
    // before the module lock, as destroying it may still run code of the module.
    EXPECT_EQ(1, held.use_count());
    EXPECT_TRUE(sawStop);
}

TEST(WorkerThread, TheDestructorStopsAndJoins) {
    std::atomic<bool> returned{false};
    {
        WorkerThread w;
        ASSERT_TRUE(w.Start([&](WorkerThread::Control& c) {
            c.WaitForStop(WorkerThread::kForever);
            // Without a join the block would be left during this sleep, and returned would still
            // be false.
            std::this_thread::sleep_for(20ms);  // still busy as the owner goes
            returned = true;
        }));
    }
    EXPECT_TRUE(returned);
}

// Twenty items on three workers: each runs once, no more than three at a
// time, on threads that each begin and end once; the pool's end joins them.
TEST(WorkerPool, RunsEveryItemOnAtMostItsWorkersAndJoins) {
    std::mutex lock;
    std::multiset<int> ran;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0}, peak{0}, begun{0}, ended{0}, started{0};
    {
        // The second member wraps a worker's whole life: serve() takes items until the worker is
        // to end, so begun and ended count threads and not items.
        WorkerPool pool({3, [&](const std::function<void()>& serve) {
                             ++begun;
                             serve();
                             ++ended;
                         }});
        for (int i = 0; i < 20; ++i) {
            // Submit answers whether it started a new worker, so the sum over twenty calls is the
            // number of threads started.
            started += pool.Submit([&, i] {
                const int now = ++running;
                // Raises peak to now without a lock. If another item changes peak in between, the
                // exchange fails and reloads p: with now = 3 and p going from 1 to 2 it tries
                // again, and with p already 3 it stops.
                for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
                }
                std::this_thread::sleep_for(5ms);
                --running;
                std::lock_guard l(lock);
                ran.insert(i);
                threads.insert(std::this_thread::get_id());
            });
            EXPECT_LE(pool.Workers(), 3u);
        }
        ASSERT_TRUE(qv::test::WaitUntil([&] { std::lock_guard l(lock); return ran.size() == 20; }, 10000));
        EXPECT_EQ(3, started.load());
        EXPECT_EQ(3u, pool.Workers()) << "idle workers wait for the next item";
    }
    // The multiset would keep a second run of an item, so twenty entries with twenty different
    // values mean that each item ran once.
    EXPECT_EQ(20u, std::set<int>(ran.begin(), ran.end()).size());
    EXPECT_LE(peak.load(), 3);
    EXPECT_EQ(3u, threads.size());
    EXPECT_EQ(3, begun.load());
    // Read after the pool is destroyed: the third increment is certain only because the destructor
    // joins its workers.
    EXPECT_EQ(3, ended.load());
}

// A stop drops what is queued at once; the busy worker ends after its item,
// and a later item runs the pool again.
TEST(WorkerPool, AStopDropsQueuedItemsAndTheBusyWorkerEndsAfterItsItem) {
    std::atomic<bool> busy{false}, release{false};
    std::atomic<int> ran{0};
    auto queued = std::make_shared<int>(0);
    // One worker and an empty wrapper, so a single busy item blocks all that are queued behind it.
    WorkerPool pool({1, {}});
    ASSERT_TRUE(pool.Submit([&] {
        busy = true;
        while (!release) std::this_thread::sleep_for(1ms);
        ++ran;
    }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return busy.load(); }, 5000));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(pool.Submit([&, queued] { ++ran; })) << "one worker at most";
    // Each queued item holds a copy: five plus the test's own. This makes the dropping of items
    // visible without running them.
    EXPECT_EQ(6, queued.use_count());

    const auto before = Clock::now();
    // The timeout bounds only the wait for the worker. The queue is emptied even when the answer
    // is false, as the use count below shows.
    EXPECT_FALSE(pool.Stop(50ms)) << "the worker is busy";
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_EQ(1, queued.use_count()) << "the queued items are dropped";
    release = true;
    // Without a timeout it waits until the worker is gone. The count of one then shows that the
    // busy item was finished and none of the queued ones ran.
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(1, ran.load());
    EXPECT_EQ(0u, pool.Workers());

    // True again because no worker is left and a new one has to be started.
    EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return ran == 2; }, 5000));
}

// A worker's start waits for the stop: the stop ends that wait at once, and
// the item it would have taken is dropped.
TEST(WorkerPool, TheStopEndsAWorkersStartWait) {
    std::atomic<int> ran{0};
    std::atomic<bool> waiting{false};
    // The wrapper needs the pool while the pool is still being built, so it goes through a
    // pointer. The pointer is set before the first Submit, and so before a worker can read it.
    WorkerPool* self = nullptr;
    WorkerPool pool({1, [&](const std::function<void()>& serve) {
                         waiting = true;
                         self->WaitForStop(WorkerThread::kForever);
                         // Reached only after the stop has been requested; serve() then returns
                         // without running the waiting item, which keeps ran at 0.
                         serve();
                     }});
    self = &pool;
    ASSERT_TRUE(pool.Submit([&] { ++ran; }));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return waiting.load(); }, 5000));
    const auto before = Clock::now();
    // Has no timeout, so it would hang here if the stop did not reach the wrapper's wait.
    EXPECT_TRUE(pool.Stop());
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_EQ(0, ran.load());
}

TEST(WorkerPool, APausedPoolHoldsItsItemsUntilResumed) {
    std::atomic<int> ran{0};
    WorkerPool pool({2, {}});
    // Paused before the first item goes in, so none can slip through.
    pool.Pause();
    EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    // Both submits start a worker even though the pool is paused: the pause holds back the items,
    // not the threads.
    EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(2u, pool.Workers());
    pool.Resume();
    ASSERT_TRUE(qv::test::WaitUntil([&] { return ran == 2; }, 5000));
}

}  // namespace
