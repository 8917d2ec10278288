/*
 * Drives coroutine tasks, task groups and an asynchronous semaphore through sleeping,
 * cancellation, errors and contention. Spawned tasks run apart from the test thread, which steers
 * them with atomics, their handles and a ManualClock that moves only when advanced. Hence the
 * recurring order: spawn, wait until the sleeps are registered with the clock, advance or cancel,
 * then wait on the handle, which returns the result or rethrows the task's error. The lambdas
 * capture locals by reference, so a test has to wait for its tasks before those locals go out of
 * scope.
 */
#include "tessra/foundation/AsyncSemaphore.h"
#include "tessra/foundation/ElasticPool.h"
#include "tessra/foundation/Task.h"
#include "tessra/foundation/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace tessra::foundation;

namespace {

// What a sleeping task ended with.
enum class Outcome { Slept, Cancelled, StillSleeping };

// The bounded wait comes first, so that a sleep that never ends is reported as StillSleeping
// instead of blocking the test in wait(). Once the task has ended, wait() only tells a normal end
// from a CancellationError; another kind of error passes through to the test.
Outcome outcomeOf(const TaskHandle<void>& handle)
{
    if (!handle.waitFor(5s))
        return Outcome::StillSleeping;
    try {
        handle.wait();
        return Outcome::Slept;
    } catch (const CancellationError&) {
        return Outcome::Cancelled;
    }
}

TEST(TaskTest, SleepEndsOnTheClockOrAtOnceOnCancellation)
{
    struct Case {
        const char* name;
        Clock::Duration sleep;
        Clock::Duration advance;
        bool cancelBefore;
        bool cancelDuring;
        Outcome expected;
    };
    const Case cases[] = {
        { "advanced past the deadline", 180s, 180s, false, false, Outcome::Slept },
        { "cancelled while sleeping", 180s, 10s, false, true, Outcome::Cancelled },
        { "cancelled before sleeping", 180s, 0s, true, false, Outcome::Cancelled },
        { "zero sleep", 0s, 0s, false, false, Outcome::Slept },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // The gate starts open unless the case cancels before the sleep. A closed gate keeps the
        // task yielding until the cancellation is set, so that sleepFor is entered by a task
        // already cancelled.
        std::atomic<bool> gate { !c.cancelBefore };
        auto handle = spawn([&clock, &gate, sleep = c.sleep]() -> Task<void> {
            while (!gate.load())
                co_await yield();
            co_await sleepFor(sleep, clock);
        });
        if (c.cancelBefore) {
            handle.cancel();
            gate = true;
        } else if (c.sleep > 0s) {
            // The advance below must not overtake the task: a sleep registered after it would
            // count its 180 s from the later time and never end. The zero sleep is left out, as it
            // need not register with the clock at all.
            ASSERT_TRUE(clock.waitUntilScheduled(1));
        }
        clock.advance(c.advance);
        if (c.cancelDuring) {
            EXPECT_FALSE(handle.waitFor(20ms)) << "a short advance must not end the sleep";
            handle.cancel();
        }
        EXPECT_EQ(outcomeOf(handle), c.expected);
        EXPECT_EQ(clock.scheduledCount(), 0u) << "a cancelled sleep withdraws its clock event";
    }
}

TEST(TaskTest, SleepNotAdvancedFarEnoughKeepsSleeping)
{
    ManualClock clock;
    auto handle = spawn([&clock]() -> Task<void> { co_await sleepFor(10s, clock); });
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    clock.advance(9s);
    EXPECT_FALSE(handle.waitFor(20ms));
    // 9 s and 1 s make exactly the 10 s asked for, so reaching the deadline is enough; the clock
    // need not pass it.
    clock.advance(1s);
    EXPECT_EQ(outcomeOf(handle), Outcome::Slept);
}

Task<int> doubled(int value)
{
    co_await yield();
    co_return value * 2;
}

TEST(TaskTest, AwaitedTasksShareTheCancellationOfTheirTask)
{
    std::atomic<bool> release { false };
    auto handle = spawn([&release]() -> Task<std::string> {
        const int value = co_await doubled(21);
        while (!release.load())
            co_await yield();
        // Same task: the cancellation shows in awaited code too.
        auto inner = []() -> Task<bool> { co_return isCurrentTaskCancelled(); };
        const bool cancelled = co_await inner();
        co_return std::to_string(value) + (cancelled ? " cancelled" : " running");
    });
    // Cancelling only sets a state that the task can ask for. Neither yield() nor the awaited
    // doubled() throws because of it, so the task still runs to its end and returns 42 with the
    // suffix, whether the cancellation lands before or after doubled() finishes.
    handle.cancel();
    release = true;
    EXPECT_EQ(handle.wait(), "42 cancelled");
}

TEST(TaskTest, ErrorsReachTheAwaiterAndTheHandle)
{
    auto failing = []() -> Task<int> {
        co_await yield();
        throw TaskError(Error(QStringLiteral("Test"), 7));
    };
    auto handle = spawn([failing]() -> Task<int> {
        try {
            co_return co_await failing();
        } catch (const TaskError& error) {
            co_return static_cast<int>(error.error().code());
        }
    });
    EXPECT_EQ(handle.wait(), 7);

    auto direct = spawn(failing);
    EXPECT_THROW(direct.wait(), TaskError);
    // Awaiting another task's handle rethrows its error.
    auto awaiting = spawn([direct]() -> Task<bool> {
        try {
            co_await direct;
        } catch (const TaskError&) {
            co_return true;
        }
        co_return false;
    });
    EXPECT_TRUE(awaiting.wait());
}

TEST(TaskTest, CallbackOperationsBecomeAwaitable)
{
    struct Case {
        const char* name;
        Result<int> answer;
        int expected;
    };
    // The error row expects the error's own code back as the task's result: the Result passed to
    // the callback turns into a TaskError at the co_await, and the catch block returns its code,
    // -1005.
    const Case cases[] = {
        { "value", Result<int>(5), 5 },
        { "error", Result<int>(Error(QStringLiteral("NSFileProviderErrorDomain"), -1005)), -1005 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = spawn([answer = c.answer]() -> Task<int> {
            // Named first: GCC 12 miscompiles a lambda temporary inside a
            // co_await expression.
            auto answered = awaitResult<int>([answer](std::function<void(Result<int>)> done) {
                // Answered from another thread, as platform callbacks are.
                std::thread([done, answer] { done(answer); }).detach();
            });
            try {
                co_return co_await std::move(answered);
            } catch (const TaskError& error) {
                co_return static_cast<int>(error.error().code());
            }
        });
        EXPECT_EQ(handle.wait(), c.expected);
    }
}

TEST(TaskGroupTest, ResultsComeInCompletionOrder)
{
    ManualClock clock;
    auto handle = spawn([&clock]() -> Task<std::vector<int>> {
        auto grouped = withTaskGroup<int>([&clock](TaskGroup<int>& group) -> Task<std::vector<int>> {
            // Added as 3, 1, 2 but due after 1, 2 and 3 seconds, so the order of completion
            // differs from the order of adding and the test can tell them apart.
            for (int seconds : { 3, 1, 2 }) {
                group.add([&clock, seconds]() -> Task<int> {
                    co_await sleepFor(std::chrono::seconds(seconds), clock);
                    co_return seconds;
                });
            }
            std::vector<int> order;
            // next() yields an empty optional once no child is left, which ends the loop; a
            // child's result, even 0, would be a filled optional and keep it going.
            while (auto value = co_await group.next())
                order.push_back(*value);
            co_return order;
        });
        co_return co_await std::move(grouped);
    });
    // All three sleeps have to be counted from the same clock time. A child registered after the
    // first advance would be due a second later and could change the order.
    ASSERT_TRUE(clock.waitUntilScheduled(3));
    for (int step = 0; step < 3; ++step) {
        clock.advance(1s);
        // Let the finished child reach the group before the next one ends.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(handle.wait(), (std::vector<int> { 1, 2, 3 }));
}

TEST(TaskGroupTest, CancellationReachesEveryChild)
{
    struct Case {
        const char* name;
        bool cancelOwningTask; // else the group's own cancelAll()
    };
    for (const Case c : { Case { "owning task cancelled", true }, Case { "group cancelAll", false } }) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        std::atomic<int> cancelledChildren { 0 };
        auto handle = spawn([&, cancelGroup = !c.cancelOwningTask]() -> Task<int> {
            TaskGroup<void> group;
            for (int i = 0; i < 5; ++i) {
                group.add([&]() -> Task<void> {
                    try {
                        co_await sleepFor(1h, clock);
                    } catch (const CancellationError&) {
                        // The child swallows its cancellation after counting it, so it ends
                        // normally and waitForAll has no error to pass on. The only error the
                        // owning task counts comes from the child added later.
                        ++cancelledChildren;
                    }
                });
            }
            if (cancelGroup) {
                // The group is cancelled only when all five children are asleep, so the
                // cancellation has to wake sleeps under way. The other case gets the same
                // condition from waitUntilScheduled in the test thread.
                while (clock.scheduledCount() < 5)
                    co_await yield();
                group.cancelAll();
            }
            co_await group.waitForAll();
            // A child added to a cancelled group starts cancelled.
            group.add([&]() -> Task<void> {
                checkCancellation();
                co_return;
            });
            int errors = 0;
            try {
                co_await group.next();
            } catch (const CancellationError&) {
                ++errors;
            }
            co_return errors;
        });
        if (c.cancelOwningTask) {
            ASSERT_TRUE(clock.waitUntilScheduled(5));
            handle.cancel();
        }
        // The result is 1 in both cases: a group stays cancelled after waitForAll, so the late
        // child throws in checkCancellation() and next() rethrows that.
        EXPECT_EQ(handle.wait(), 1);
        EXPECT_EQ(cancelledChildren.load(), 5);
        EXPECT_EQ(clock.scheduledCount(), 0u);
    }
}

TEST(TaskGroupTest, ABodyThatThrowsStillWaitsForItsChildren)
{
    ManualClock clock;
    std::atomic<bool> childEnded { false };
    auto handle = spawn([&]() -> Task<void> {
        auto grouped = withTaskGroup<void>([&](TaskGroup<void>& group) -> Task<void> {
            group.add([&]() -> Task<void> {
                try {
                    // Nobody advances the clock here, so the one-hour sleep can end only by
                    // cancellation. That the test finishes at all shows that an error leaving the
                    // body cancels the children before they are waited for.
                    co_await sleepFor(1h, clock);
                } catch (const CancellationError&) {
                }
                childEnded = true;
            });
            throw TaskError(Error(QStringLiteral("Test"), 1));
            // Never reached, but needed: without a co_return the lambda would be no coroutine, and
            // the throw would leave the call itself instead of being stored in the returned Task.
            co_return;
        });
        co_await std::move(grouped);
    });
    EXPECT_THROW(handle.wait(), TaskError);
    EXPECT_TRUE(childEnded.load()) << "the group waits for its child before the error goes on";
}

TEST(AsyncSemaphoreTest, WaitersAreServedInArrivalOrderAndCancellationDoesNotWakeThem)
{
    AsyncSemaphore semaphore(1);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<TaskHandle<void>> handles;
    auto holder = spawn([&]() -> Task<void> { co_await semaphore.acquire(); });
    // The holder ends without releasing. The slot is not tied to the task that took it, so it
    // stays taken until the test thread releases it below.
    holder.wait();
    EXPECT_EQ(semaphore.availableSlots(), 0);
    for (int i = 0; i < 3; ++i) {
        handles.push_back(spawn([&, i]() -> Task<void> {
            co_await semaphore.acquire();
            {
                std::lock_guard lock(mutex);
                // A cancelled task records its number negated. Task 1 is the one cancelled, since
                // for task 0 the sign would not show.
                order.push_back(isCurrentTaskCancelled() ? -i : i);
            }
            semaphore.release();
        }));
        // The next task is spawned only when this one is queued, which makes the arrival order 0,
        // 1, 2 certain even though tasks may run on several threads.
        while (semaphore.waiterCount() < static_cast<std::size_t>(i + 1))
            std::this_thread::yield();
    }
    handles[1].cancel();
    EXPECT_FALSE(handles[1].waitFor(20ms)) << "a cancelled waiter still waits for its slot";
    EXPECT_EQ(semaphore.waiterCount(), 3u);
    // One release is enough for all three: each waiter gives the slot on when it is done, 0 to 1
    // to 2, and the last release leaves the one free slot checked at the end.
    semaphore.release();
    for (auto& handle : handles)
        handle.wait();
    EXPECT_EQ(order, (std::vector<int> { 0, -1, 2 }));
    EXPECT_EQ(semaphore.availableSlots(), 1);
}

TEST(AsyncSemaphoreTest, TenThousandWaitersOnFourSlotsHoldNoThreads)
{
    constexpr int taskCount = 10'000;
    ManualClock clock;
    AsyncSemaphore semaphore(4);
    std::atomic<int> inside { 0 };
    std::atomic<int> mostInside { 0 };
    std::atomic<int> done { 0 };
    std::vector<TaskHandle<void>> handles;
    handles.reserve(taskCount);
    for (int i = 0; i < taskCount; ++i) {
        handles.push_back(spawn([&]() -> Task<void> {
            co_await semaphore.acquire();
            const int now = ++inside;
            int seen = mostInside.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // when this task has stored its value or another has stored one at least as high. With
            // now = 3 and seen = 2, a rival storing 4 first ends it without a write.
            while (now > seen && !mostInside.compare_exchange_weak(seen, now)) { }
            co_await sleepFor(1s, clock);
            // Has to come before release(): otherwise the next task could enter and count itself
            // while this one is still counted, giving 5 with only four slots.
            --inside;
            semaphore.release();
            ++done;
        }));
    }
    std::size_t mostWorkers = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    // One advance frees the sleeping holders, four at most, so 10,000 tasks need at least 2,500
    // rounds. Waiting for four sleepers keeps the rounds full; near the end fewer may be left, and
    // then an empty waiting queue is the sign to advance. The time limit uses the steady clock
    // because the manual one stands still between advances.
    while (done.load() < taskCount && std::chrono::steady_clock::now() < giveUp) {
        // Four holders sleep on the clock while the others wait as continuations.
        if (clock.scheduledCount() == 4 || (clock.scheduledCount() > 0 && semaphore.waiterCount() == 0))
            clock.advance(1s);
        mostWorkers = std::max(mostWorkers, globalQueue().workerCount());
        std::this_thread::yield();
    }
    for (auto& handle : handles)
        handle.wait();
    EXPECT_EQ(done.load(), taskCount);
    EXPECT_EQ(mostInside.load(), 4);
    EXPECT_EQ(semaphore.availableSlots(), 4);
    // The bound depends on the machine: 8 hardware threads allow 2 * 8 + 4 = 20 workers. The added
    // 4 keeps it above zero where hardware_concurrency() is unknown and returns 0.
    EXPECT_LE(mostWorkers, 2 * std::thread::hardware_concurrency() + 4)
        << "waiting tasks must not hold pool workers";
}

} // namespace
