/*
 * Checks timers, delayed tasks, sleeps and timed waits against a clock moved by hand, then repeats
 * the timing cases on the real clock. With the manual clock a firing passes through two stages:
 * advancing time posts it to a queue, and the queue then runs the handler. The tests therefore
 * drain the queue before they read a count. The real-clock tests poll for progress instead, since
 * exact counts there depend on thread scheduling.
 */
#include "tessra/foundation/Clock.h"
#include "tessra/foundation/DispatchGroup.h"
#include "tessra/foundation/DispatchQueue.h"
#include "tessra/foundation/DispatchTimer.h"
#include "tessra/foundation/Semaphore.h"
#include "tessra/testing/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tessra::foundation;
using namespace std::chrono_literals;

namespace {

// Timers hold references to the queue and the clock, so tests create them as locals in the test
// body, which are destroyed before these members.
struct TimerFixture : ::testing::Test {
    ManualClock clock;
    DispatchQueue queue { QStringLiteral("test.timer") };
    std::atomic<int> fired { 0 };

    // Advances the clock, then lets the queue run what the firings posted.
    void advance(Clock::Duration by)
    {
        // The order matters: the empty sync() waits behind the tasks posted by the advance, so the
        // handlers have run when this returns.
        clock.advance(by);
        queue.sync([] {});
    }
};

} // namespace

TEST_F(TimerFixture, RepeatingTimerFiresOncePerWholeInterval)
{
    DispatchTimer timer(
        queue, [&] { ++fired; }, clock);
    timer.schedule(180s, 180s, 10s);
    advance(179s);
    EXPECT_EQ(fired.load(), 0) << "no firing before the first interval";
    advance(1s);
    EXPECT_EQ(fired.load(), 1);
    // Crosses the deadlines at 360, 540 and 720 s. The timer skips deadlines that are already past
    // when it fires, so a total of 4 needs the clock to stand at each deadline in turn; a single
    // jump to 720 s would give one firing here, not three.
    advance(540s);
    EXPECT_EQ(fired.load(), 4) << "one firing per interval passed, none dropped";
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(TimerFixture, CancelStopsFurtherFiringsAlsoOneAlreadyPosted)
{
    DispatchTimer timer(
        queue, [&] { ++fired; }, clock);
    timer.schedule(10s, 10s);
    advance(20s);
    ASSERT_EQ(fired.load(), 2);

    // Hold the queue so that the next firing is posted but not yet run.
    Semaphore hold(0);
    queue.async([&] { hold.wait(); });
    // Advances the clock directly, because the fixture's advance() would wait for the queue that
    // the semaphore is holding. The firing due at 30 s is posted with the old generation, which
    // cancel() then makes stale.
    clock.advance(10s);
    timer.cancel();
    hold.signal();
    advance(100s);
    EXPECT_EQ(fired.load(), 2);
    EXPECT_FALSE(timer.isScheduled());
    EXPECT_EQ(clock.scheduledCount(), 0U);
}

TEST_F(TimerFixture, ScheduleAgainRestartsTheCountdownAndOneShotFiresOnce)
{
    DispatchTimer timer(
        queue, [&] { ++fired; }, clock);
    timer.schedule(180s, 180s);
    advance(170s);
    timer.schedule(180s, 180s); // a second start restarts the countdown
    advance(170s);
    EXPECT_EQ(fired.load(), 0);
    advance(10s);
    EXPECT_EQ(fired.load(), 1);

    DispatchTimer oneShot(
        queue, [&] { fired += 100; }, clock);
    oneShot.schedule(5s);
    advance(1000s);
    // The repeating timer was restarted at 170 s and first fired at 350 s. The next 1000 s cover
    // 530, 710, 890, 1070 and 1250 s, which makes five more firings, and the one-shot adds its 100
    // once.
    EXPECT_EQ(fired.load(), 1 + 5 + 100);
    EXPECT_FALSE(oneShot.isScheduled());
}

TEST_F(TimerFixture, DestroyingTheTimerCancelsIt)
{
    {
        DispatchTimer timer(
            queue, [&] { ++fired; }, clock);
        timer.schedule(1s, 1s);
    }
    advance(10s);
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(TimerFixture, AfterRunsTheTaskOnceTheDelayHasPassed)
{
    std::vector<int> order;
    // Submitted in reverse order of delay, so the expected result shows that deadlines decide the
    // order, not submission.
    queue.asyncAfter(
        2s, [&] { order.push_back(2); }, clock);
    after(
        1s, queue, [&] { order.push_back(1); }, clock);
    advance(999ms);
    EXPECT_TRUE(order.empty());
    advance(2s);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
}

TEST(ManualClock, SleepReturnsWhenTheTestAdvancesTime)
{
    ManualClock clock;
    std::atomic<bool> woke { false };
    const auto start = clock.monotonicNow();
    std::thread sleeper([&] {
        clock.sleepFor(180s);
        woke = true;
    });
    // Time may move only once the sleeper has registered; otherwise its deadline would be counted
    // from the later time and join() would never return.
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    clock.advance(179s);
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(woke.load());
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.monotonicNow() - start, 180s);
}

TEST(ManualClock, WallTimeMovesWithMonotonicTime)
{
    ManualClock clock;
    const auto wall = clock.now();
    clock.advance(3600s);
    EXPECT_EQ(clock.now() - wall, 3600s);
    clock.setWallTime(wall);
    EXPECT_EQ(clock.now(), wall);
}

TEST(ManualClock, TimedWaitsTimeOutOnlyWhenTimeIsAdvanced)
{
    ManualClock clock;
    // Must precede the semaphore and the group, which store their clock when constructed.
    ScopedDefaultClock useManual(clock);
    Semaphore semaphore(0);
    DispatchGroup group;
    group.enter();
    std::atomic<int> results { 0 };
    std::thread waiter([&] {
        if (!semaphore.waitFor(30s)) {
            results += 1;
        }
        if (!group.waitFor(30s)) {
            results += 10;
        }
    });
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    clock.advance(30s);
    // The group's wait starts after the semaphore's has timed out, so it registers its own
    // deadline, at 60 s.
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    clock.advance(30s);
    waiter.join();
    EXPECT_EQ(results.load(), 11);
    group.leave();
    // With the count at zero the condition already holds, so even a zero timeout reports success.
    EXPECT_TRUE(group.waitFor(0s));
}

TEST(SystemClock, DelaysAndSleepsFollowRealTime)
{
    auto& clock = SystemClock::shared();
    const auto start = clock.monotonicNow();
    clock.sleepFor(20ms);
    EXPECT_GE(clock.monotonicNow() - start, 20ms);

    std::atomic<bool> ran { false };
    mainQueue().asyncAfter(
        10ms, [&] { ran = true; }, clock);
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return ran.load(); }));

    DispatchQueue queue(QStringLiteral("test.real-timer"));
    std::atomic<int> fired { 0 };
    DispatchTimer timer(
        queue, [&] { ++fired; }, clock);
    timer.schedule(1ms, 1ms);
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return fired.load() >= 3; }));
    timer.cancel();
    queue.sync([] {}); // a handler already running ends before `fired` goes
}

TEST(SystemClock, ACancelledTimerPostsNothingToItsQueueOnceTheCancelReturns)
{
    // The clock's thread may be firing while the owner cancels: once cancel()
    // returns, the queue may go, and nothing may be posted to it any more.
    auto& clock = SystemClock::shared();
    for (int round = 0; round < 3000; ++round) { // the window is short: many rounds find it
        auto queue = std::make_unique<DispatchQueue>(QStringLiteral("test.cancel-race"));
        // A handler already running may still finish after cancel(): the count outlives the round.
        const auto fired = std::make_shared<std::atomic<int>>(0);
        auto timer = std::make_unique<DispatchTimer>(*queue, [fired] { ++*fired; }, clock);
        // With no delay, schedule() posts the first firing itself; the 100 us repeats then come
        // from the clock and can overlap the cancel below.
        timer->schedule(0ms, 100us);
        while (fired->load() == 0) {
            std::this_thread::yield();
        }
        timer->cancel();
        // The queue goes before the timer on purpose: the timer's destructor cancels again, which
        // touches its state but not the queue.
        queue.reset();
        timer.reset();
    }
}
