// The timer queue: order, periods, cancel and re-arm from outside and from a
// callback itself, and a stop while a callback runs.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include "common/TimerQueue.h"
#include "qvtest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::TimerQueue;

// What the callbacks ran, in order.
struct Trace {
    // Callbacks add from the queue's thread while the test reads from its own, so both sides take
    // this lock.
    std::mutex lock;
    std::string text;
    void Add(char c) {
        std::lock_guard g(lock);
        text += c;
    }
    std::string Get() {
        // The text is copied out under the lock, so the caller can compare it while callbacks go
        // on adding.
        std::lock_guard g(lock);
        return text;
    }
    // Goes through Get, which takes the lock; it must not be called with the lock held, as
    // std::mutex is not recursive.
    size_t Size() { return Get().size(); }
};

TEST(TimerQueue, RunsByDueTimeAndTiesInScheduleOrder) {
    // Declared before the queue so that it is destroyed after it: the queue's destructor joins its
    // thread, and no callback can then reach a dead trace.
    Trace t;
    TimerQueue q;
    // Scheduled in the order c, a, b with delays of 40, 10 and 25 ms, so running in the order of
    // the calls would give a different text.
    q.Schedule(40ms, [&] { t.Add('c'); });
    q.Schedule(10ms, [&] { t.Add('a'); });
    q.Schedule(25ms, [&] { t.Add('b'); });
    // Due together: in the order scheduled.
    const auto when = 60ms;
    q.Schedule(when, [&] { t.Add('d'); });
    q.Schedule(when, [&] { t.Add('e'); });
    // The 5000 ms is only a limit for a slow machine; the wait ends as soon as the fifth letter is
    // in.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return t.Size() == 5; }, 5000));
    EXPECT_EQ("abcde", t.Get());
}

TEST(TimerQueue, APeriodicTimerRepeatsUntilCancelled) {
    std::atomic<int> runs{0};
    TimerQueue q;
    // Taken before the timer is scheduled, so the measured time cannot come out shorter than the
    // timer's own.
    const auto start = Clock::now();
    const TimerQueue::Id id = q.Schedule(5ms, [&] { ++runs; }, 10ms);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return runs >= 3; }, 5000));
    // The first run is due after 5 ms and the next two after 10 ms more each: 5 + 10 + 10 = 25.
    EXPECT_GE(Clock::now() - start, 25ms) << "the period lies between runs";
    EXPECT_TRUE(q.Cancel(id));
    // Read after Cancel has returned, when no run can be under way, so the count is final. The 40
    // ms sleep that follows would hold four more periods.
    const int seen = runs;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(seen, runs.load()) << "no run after the cancel returned";
    EXPECT_FALSE(q.Cancel(id)) << "gone";
    EXPECT_FALSE(q.Rearm(id, 1ms));
}

TEST(TimerQueue, ACancelledOrReArmedOneShot) {
    Trace t;
    TimerQueue q;
    const auto cancelled = q.Schedule(30ms, [&] { t.Add('x'); });
    const auto later = q.Schedule(5ms, [&] { t.Add('b'); });
    q.Schedule(25ms, [&] { t.Add('a'); });
    EXPECT_TRUE(q.Cancel(cancelled));
    // The new delay replaces the 5 ms and counts from this call, which puts 'b' behind the 25 ms
    // of 'a'.
    EXPECT_TRUE(q.Rearm(later, 50ms));  // now after 'a'
    ASSERT_TRUE(qv::test::WaitUntil([&] { return t.Size() == 2; }, 5000));
    // Leaves time for a stray extra letter; the cancelled timer's 30 ms have long passed by now.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ("ab", t.Get());
    EXPECT_FALSE(q.Rearm(later, 1ms)) << "a one-shot that ran is gone";
}

TEST(TimerQueue, ACallbackCancelsOrReArmsItself) {
    TimerQueue q;
    // A periodic timer that cancels itself on its third run.
    std::atomic<int> periodic{0};
    TimerQueue::Id self = 0;
    // The timer can fire before Schedule's result has been stored in self. The callback spins on
    // this flag, and since the flag is atomic, seeing it true also makes the plain id readable
    // without a race.
    std::atomic<bool> idSet{false};
    self = q.Schedule(
        20ms,
        [&] {
            while (!idSet) std::this_thread::yield();
            if (++periodic == 3) {
                // Runs inside the timer's own callback, so Cancel must not wait for that callback
                // to end; it would wait for itself.
                EXPECT_TRUE(q.Cancel(self));
            }
        },
        2ms);
    idSet = true;
    // A one-shot that re-arms itself twice, and a periodic one moved far away.
    std::atomic<int> oneShot{0};
    TimerQueue::Id again = 0;
    std::atomic<bool> againSet{false};
    again = q.Schedule(1ms, [&] {
        while (!againSet) std::this_thread::yield();
        // Runs one and two re-arm the timer and the third does not, which makes three in all.
        // Re-arming works because a one-shot is still known to the queue while its callback runs.
        if (++oneShot < 3) {
            EXPECT_TRUE(q.Rearm(again, 2ms));
        }
    });
    againSet = true;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return periodic == 3 && oneShot == 3; }, 5000));
    // Fifteen of the 2 ms periods, enough for an unwanted fourth run to show.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(3, periodic.load());
    EXPECT_EQ(3, oneShot.load());
    EXPECT_FALSE(q.Cancel(self));
    EXPECT_FALSE(q.Rearm(again, 1ms));
}

TEST(TimerQueue, CancelWaitsForARunningCallback) {
    std::atomic<bool> inside{false}, cancelling{false}, finished{false};
    TimerQueue q;
    // The callback runs until well after the cancel has begun, however
    // loaded the machine is.
    const auto id = q.Schedule(0ms, [&] {
        inside = true;
        qv::test::WaitUntil([&] { return cancelling.load(); }, 5000);
        // Holds the callback well past the moment the cancel is called, so a Cancel that did not
        // wait would return with finished still false.
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    ASSERT_TRUE(qv::test::WaitUntil([&] { return inside.load(); }, 5000));
    cancelling = true;
    // True although the callback has already begun: the timer still existed when it was cancelled.
    EXPECT_TRUE(q.Cancel(id));
    EXPECT_TRUE(finished) << "the cancel returned before the callback";
}

TEST(TimerQueue, StopWaitsForARunningCallbackAndDropsTheRest) {
    std::atomic<bool> inside{false}, finished{false}, other{false};
    auto q = std::make_unique<TimerQueue>();
    // Occupies the queue's thread for 30 ms, so the second timer falls due at 10 ms but cannot run
    // before the stop drops it.
    q->Schedule(0ms, [&] {
        inside = true;
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    q->Schedule(10ms, [&] { other = true; });
    ASSERT_TRUE(qv::test::WaitUntil([&] { return inside.load(); }, 5000));
    q->Stop();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(other);
    // Used again, it starts its thread again.
    std::atomic<bool> after{false};
    // The queue has no final stopped state: scheduling is enough to bring it back.
    q->Schedule(1ms, [&] { after = true; });
    EXPECT_TRUE(qv::test::WaitUntil([&] { return after.load(); }, 5000));
    q.reset();  // the destructor joins a queue that waits for nothing
}

TEST(TimerQueue, ACallbackThatStopsItsQueue) {
    std::atomic<int> runs{0};
    std::atomic<bool> other{false};
    TimerQueue q;
    q.Schedule(1ms, [&] {
        // Called on the queue's own thread, where waiting for the running callback would never
        // end. The count goes up only after the call, so reaching 1 shows that Stop returned.
        q.Stop();
        ++runs;
    }, 1ms);
    q.Schedule(30ms, [&] { other = true; });
    ASSERT_TRUE(qv::test::WaitUntil([&] { return runs == 1; }, 5000));
    // Longer than the 30 ms of the other timer and many times the 1 ms period, so either would
    // show if it had outlived the stop.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1, runs.load()) << "its own period ended with the stop";
    EXPECT_FALSE(other);
    std::atomic<bool> after{false};
    q.Schedule(0ms, [&] { after = true; });
    EXPECT_TRUE(qv::test::WaitUntil([&] { return after.load(); }, 5000));
}

}  // namespace
