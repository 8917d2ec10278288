/*
 * Exercises a retrying object whose waits run on a manually advanced clock, so the delays cost no
 * real time. FlakyTask fails a set number of times and records the count, clock time and queue
 * label of its attempts. On the main thread create returns only once the outcome is settled, so a
 * second thread has to advance the clock meanwhile. Off the main thread create returns while
 * attempts are still pending, and the test thread advances the clock itself. Handlers are attached
 * after create and still get the outcome.
 */
#include <tessra/classic_util/Retry.h>

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/QueueLabel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tessra::classic_util;
using tessra::foundation::ManualClock;
using namespace std::chrono_literals;

namespace {

// Fails with "failure <n>" for the first `failures` attempts, then succeeds.
struct FlakyTask {
    explicit FlakyTask(int failures, ManualClock* clock = nullptr)
        : failures(failures)
        , clock(clock)
    {
    }

    // The returned closure keeps a pointer to this object, so the FlakyTask must outlive every
    // attempt, including those that run later on another queue.
    Retry::Task task()
    {
        return [this] {
            std::lock_guard lock(mutex);
            // Raised before the comparison, so the number is that of the current attempt: with
            // failures = 2, attempts 1 and 2 throw and attempt 3 succeeds.
            ++calls;
            if (clock)
                times.push_back(clock->monotonicNow());
            labels.push_back(tessra::foundation::currentQueueLabel());
            if (calls <= failures)
                throw std::runtime_error("failure " + std::to_string(calls));
        };
    }

    int failures;
    ManualClock* clock;
    // Guards the records below, since attempts may run on a different thread from the one that
    // reads them.
    std::mutex mutex;
    int calls = 0;
    std::vector<ManualClock::TimePoint> times;
    std::vector<QString> labels;
};

// Retry::Error holds an exception pointer, so the text can be read only by throwing it again. An
// exception not derived from std::exception would pass through this handler.
std::string message(const Retry::Error& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    }
}

// Advances the clock past each of `count` sleeps or scheduled attempts as it begins.
std::thread advancer(ManualClock& clock, int count, ManualClock::Duration step)
{
    return std::thread([&clock, count, step] {
        for (int i = 0; i < count; ++i) {
            // A false result means nothing got scheduled, so the thread ends early and the join in
            // the test can still return.
            if (!clock.waitUntilScheduled(1))
                return;
            clock.advance(step);
        }
    });
}

} // namespace

TEST(RetryOnMainThread, SucceedsAtOnce)
{
    ManualClock clock;
    FlakyTask flaky(0);
    auto retry = Retry::create(30, Retry::Strategy::delay(2), flaky.task(), clock);
    EXPECT_EQ(flaky.calls, 1);
    bool errorCalled = false;
    bool finallyCalled = false;
    // The task has already succeeded when these are attached: the finally handler still runs at
    // once, and the error handler is left out.
    retry->onError([&](const Retry::Error&) { errorCalled = true; })->onFinally([&] { finallyCalled = true; });
    EXPECT_FALSE(errorCalled);
    EXPECT_TRUE(finallyCalled);
}

TEST(RetryOnMainThread, DelayBetweenAttemptsThenGivesUp)
{
    ManualClock clock;
    const auto start = clock.monotonicNow();
    FlakyTask flaky(100, &clock);
    // Has to start before create, which blocks this thread during its waits. Three attempts have
    // two waits between them, hence a count of 2.
    std::thread advancing = advancer(clock, 2, 100ms);
    auto retry = Retry::create(3, Retry::Strategy::delay(0.1), flaky.task(), clock);
    advancing.join();
    ASSERT_EQ(flaky.calls, 3);
    // A delay of 0.1 is in seconds, so the attempts fall at 0, 100 and 200 ms.
    EXPECT_EQ(flaky.times, (std::vector { start, start + 100ms, start + 200ms }));
    EXPECT_EQ(flaky.labels, (std::vector<QString>(3, QStringLiteral("main"))));

    std::vector<std::string> events;
    retry->onError([&](const Retry::Error& error) { events.push_back(message(error)); })->onFinally([&] {
        events.push_back("finally");
    });
    // Only the error of the last attempt is reported, and it arrives before the finally handler.
    EXPECT_EQ(events, (std::vector<std::string> { "failure 3", "finally" }));
}

TEST(RetryOnMainThread, AttemptCounts)
{
    const struct {
        const char* name;
        // Counts the first attempt too: with 4 allowed and 3 failures, the fourth call succeeds
        // and no error is reported. Zero and negative values behave like 1.
        qint64 maxAttempts;
        int failures;
        int expectedCalls;
        bool givesUp;
    } cases[] = {
        { "no attempts allowed still runs the first", 0, 5, 1, true },
        { "negative maximum", -3, 5, 1, true },
        { "one attempt", 1, 5, 1, true },
        { "succeeds on the last attempt", 4, 3, 4, false },
        { "gives up after the maximum", 30, 1000, 30, true },
    };
    ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyTask flaky(c.failures);
        // Immediate: no sleep, so nothing needs the clock advanced.
        auto retry = Retry::create(c.maxAttempts, Retry::Strategy::immediate(), flaky.task(), clock);
        EXPECT_EQ(flaky.calls, c.expectedCalls);
        bool gaveUp = false;
        retry->onError([&](const Retry::Error&) { gaveUp = true; });
        EXPECT_EQ(gaveUp, c.givesUp);
    }
    // The clock is shared by the cases, so one wait left behind by any of them would show here.
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST(RetryOnMainThread, CustomStrategySeesAttemptsAndItsLastWait)
{
    ManualClock clock;
    const auto start = clock.monotonicNow();
    std::vector<std::pair<qint64, std::optional<double>>> calls;
    // The first argument is 0 after the first failure, and the second is the wait this strategy
    // returned last time. It answers 0.5 s, then 1.0 s, then no value, which ends the retrying
    // after three attempts although ten are allowed.
    const auto strategy = Retry::Strategy::custom([&](qint64 attempts, std::optional<double> last) {
        calls.emplace_back(attempts, last);
        return attempts < 2 ? std::optional<double>(0.5 * (attempts + 1)) : std::nullopt;
    });
    FlakyTask flaky(100, &clock);
    std::thread releasing([&] {
        // The second wait is scheduled only after the first is released and attempt 2 has failed,
        // so each advance must be preceded by its own wait for the schedule.
        ASSERT_TRUE(clock.waitUntilScheduled(1));
        clock.advance(500ms);
        ASSERT_TRUE(clock.waitUntilScheduled(1));
        clock.advance(1000ms);
    });
    auto retry = Retry::create(10, strategy, flaky.task(), clock);
    releasing.join();
    EXPECT_EQ(flaky.calls, 3);
    EXPECT_EQ(flaky.times, (std::vector { start, start + 500ms, start + 1500ms }));
    EXPECT_EQ(
        calls, (std::vector<std::pair<qint64, std::optional<double>>> { { 0, std::nullopt }, { 1, 0.5 }, { 2, 1.0 } }));
    std::string finalError;
    retry->onError([&](const Retry::Error& error) { finalError = message(error); });
    EXPECT_EQ(finalError, "failure 3");
}

TEST(RetryOnMainThread, CustomGivingUpAtOnceMakesTheFirstErrorFinal)
{
    ManualClock clock;
    FlakyTask flaky(100);
    // The strategy overrules the maximum of 30: no value on its first call means no second
    // attempt.
    auto retry = Retry::create(30,
        Retry::Strategy::custom([](qint64, std::optional<double>) { return std::optional<double>(); }), flaky.task(),
        clock);
    EXPECT_EQ(flaky.calls, 1);
    std::string finalError;
    retry->onError([&](const Retry::Error& error) { finalError = message(error); });
    EXPECT_EQ(finalError, "failure 1");
}

TEST(RetryOffMainThread, LaterAttemptsRunOnTheRetryQueue)
{
    ManualClock clock;
    const auto start = clock.monotonicNow();
    FlakyTask flaky(2, &clock);
    std::promise<std::vector<std::string>> done;
    std::vector<std::string> events; // written on the retry queue only
    // A plain thread stands for a caller off the main thread. Its first attempt runs right there,
    // which is why the first label is empty.
    std::thread creator([&] {
        auto retry = Retry::create(5, Retry::Strategy::delay(2), flaky.task(), clock);
        retry->onError([&](const Retry::Error& error) { events.push_back(message(error)); })->onFinally([&] {
            events.push_back("finally");
            done.set_value(events);
        });
        // The caller drops its reference: the scheduled attempts keep the object alive.
    });
    // Joining before the clock moves shows that create does not wait for the later attempts. It
    // also ensures the handlers are in place before attempt 2 can run.
    creator.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clock.waitUntilScheduled(1));
        clock.advance(2s);
    }
    // The promise may already be fulfilled by now; the future still receives the stored value.
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<std::string> { "finally" }));

    // The later attempts wrote these records on the retry queue, so they are read under the same
    // lock.
    std::lock_guard lock(flaky.mutex);
    EXPECT_EQ(flaky.calls, 3);
    EXPECT_EQ(flaky.times, (std::vector { start, start + 2s, start + 4s }));
    EXPECT_EQ(
        flaky.labels, (std::vector<QString> { QString(), QStringLiteral("RetryQueue"), QStringLiteral("RetryQueue") }));
}

TEST(RetryOffMainThread, HandlersRegisteredWhileRunningGetTheFinalError)
{
    ManualClock clock;
    FlakyTask flaky(100);
    std::promise<std::vector<std::string>> done;
    std::vector<std::string> events;
    std::thread creator([&] {
        // The returned object is a temporary, gone at the end of this statement, yet both handlers
        // must still be called after the third attempt.
        Retry::create(3, Retry::Strategy::delay(1), flaky.task(), clock)
            ->onError([&](const Retry::Error& error) { events.push_back(message(error)); })
            ->onFinally([&] {
                events.push_back("finally");
                // Hands over a copy of the events, so the test thread never reads the vector that
                // the retry queue writes.
                done.set_value(events);
            });
    });
    creator.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clock.waitUntilScheduled(1));
        clock.advance(1s);
    }
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<std::string> { "failure 3", "finally" }));
}
