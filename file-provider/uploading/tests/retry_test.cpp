// The back-off of the part requests, on a manual clock.
#include "tessra/file_provider_uploading/Retry.h"

#include <tessra/foundation/Clock.h>
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

namespace tessra::file_provider::uploading {
namespace {

using namespace std::chrono_literals;
using common::HTTPStatusCode;
using common::ZazizoruError;
using foundation::ManualClock;
using foundation::Task;
using foundation::TaskError;

// One scripted result of an attempt: ok gives a value and the others throw, so a list of these
// fixes in advance how a whole run of the retry goes.
enum class Answer { ok, status403, status429, status500, noETag, transport };

// The throw happens inside a coroutine, so the failure travels through the task to whoever awaits
// it.
Task<QString> answer(Answer kind)
{
    switch (kind) {
    case Answer::ok:
        co_return QStringLiteral("etag");
    case Answer::status403:
        throw TaskError(ZazizoruError::withStatus(HTTPStatusCode::forbidden).toError());
    case Answer::status429:
        throw TaskError(ZazizoruError::withStatus(HTTPStatusCode::tooManyRequests).toError());
    case Answer::status500:
        throw TaskError(ZazizoruError::withStatus(HTTPStatusCode::internalServerError).toError());
    case Answer::noETag:
        throw TaskError(ZazizoruError::missingETag().toError());
    case Answer::transport:
        // This failure carries no HTTP status. The transport case expects the same code, -1005, at
        // the end, so the retry has to hand on the last error unchanged.
        throw TaskError(foundation::Error::withDescription(QStringLiteral("NSURLErrorDomain"), -1005, QStringLiteral("lost")));
    }
    // Not reached for the six enumerators. A value outside them would otherwise flow off the end
    // of a coroutine that has to return a value, which is undefined behaviour.
    co_return QString();
}

// The manual clock, noting how long each scheduled wait is.
class RecordingClock final : public foundation::Clock {
public:
    WallTime now() const override { return manual.now(); }
    TimePoint monotonicNow() const override { return manual.monotonicNow(); }
    // Manual time stands still between advances, so deadline minus now is the exact delay asked
    // for, such as 500 ms. The lock covers only the note and is released before the call is
    // forwarded.
    EventId schedule(TimePoint deadline, std::function<void()> callback) override
    {
        {
            const std::lock_guard lock(mutex);
            waits.push_back(deadline - manual.monotonicNow());
        }
        return manual.schedule(deadline, std::move(callback));
    }
    bool cancel(EventId event) override { return manual.cancel(event); }

    ManualClock manual;
    std::mutex mutex;
    // Filled under the mutex from whichever thread schedules. The fixture reads it without the
    // lock, but only once the task has finished.
    std::vector<Duration> waits;
};

class RetryTest : public ::testing::Test {
protected:
    QStringList errorLines() { return logs.sink().texts(logging::Level::Error); }

    // Runs the retry over the scripted answers, moving the clock through
    // each wait as it is scheduled; gives the waits seen and the outcome.
    struct Run {
        std::vector<std::chrono::nanoseconds> waits;
        int calls = 0;
        std::optional<QString> value;
        std::optional<foundation::Error> error;
    };
    // The task holds the local clock by reference, so this returns only after the handle reports
    // that it has finished.
    Run run(int maxAttempts, std::vector<Answer> answers)
    {
        RecordingClock clock;
        // Shared rather than local to the lambda, because the operation is copied into a
        // std::function and the count is still read here after the run.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto handle = foundation::spawn([this, &clock, maxAttempts, answers, calls]() -> Task<QString> {
            std::function<Task<QString>()> operation = [answers, calls]() {
                // The counter picks the answer for this attempt. One attempt more than the script
                // allows makes at() throw std::out_of_range, so a surplus call cannot pass
                // unnoticed.
                const int index = calls->fetch_add(1);
                return answer(answers.at(static_cast<std::size_t>(index)));
            };
            auto retried = retry<QString>(maxAttempts, 0.5, 2.0, operation, logger, clock);
            co_return co_await std::move(retried);
        });
        Run result;
        while (!handle.isFinished()) {
            // The attempts run one after another, so at most one wait is pending. An hour is far
            // beyond the longest wait expected here, 4 s, so one advance ends it.
            if (clock.manual.scheduledCount() == 1) {
                clock.manual.advance(1h);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        result.waits = clock.waits;
        try {
            result.value = handle.wait();
        } catch (const TaskError& error) {
            result.error = error.error();
        }
        result.calls = calls->load();
        return result;
    }

    logging::Logger logger { QStringLiteral("test"), QStringLiteral("PartUploader") };
    LogCapture logs;
};

TEST_F(RetryTest, RepeatsWhatMayPassAndStopsOnClientErrors)
{
    using namespace std::chrono;
    // The delay starts at 0.5 s and doubles: 0.5, 1, 2, 4. Five attempts have only four gaps, so
    // no wait follows the last one.
    const std::vector<nanoseconds> fourWaits { 500ms, 1s, 2s, 4s };
    struct Case {
        const char* name;
        int maxAttempts;
        std::vector<Answer> answers;
        int calls;
        std::vector<nanoseconds> waits;
        std::optional<int> errorCode; // none: success
        int retryLines;
        int finalLines;
    };
    const int statusCode = static_cast<int>(ZazizoruError::Kind::status);
    const int missing = static_cast<int>(ZazizoruError::Kind::missingETag);
    // A retry line belongs to a failure that another attempt follows: five 500s give 5 calls but 4
    // lines, and a single attempt gives none. Only the 403 writes the final line, and it neither
    // waits nor repeats.
    const std::vector<Case> cases {
        { "403 is final", 5, { Answer::status403 }, 1, {}, statusCode, 0, 1 },
        { "429 four times, then success", 5,
            { Answer::status429, Answer::status429, Answer::status429, Answer::status429, Answer::ok }, 5,
            fourWaits, std::nullopt, 4, 0 },
        { "500 five times", 5,
            { Answer::status500, Answer::status500, Answer::status500, Answer::status500, Answer::status500 }, 5,
            fourWaits, statusCode, 4, 0 },
        { "transport failure five times", 5,
            { Answer::transport, Answer::transport, Answer::transport, Answer::transport, Answer::transport }, 5,
            fourWaits, -1005, 4, 0 },
        { "no ETag is retried", 5, { Answer::noETag, Answer::noETag, Answer::ok }, 3, { 500ms, 1s }, std::nullopt,
            2, 0 },
        { "no ETag to the end", 2, { Answer::noETag, Answer::noETag }, 2, { 500ms }, missing, 1, 0 },
        { "one attempt", 1, { Answer::status500 }, 1, {}, statusCode, 0, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture's sink serves the whole table, so lines of the case before would be counted
        // again.
        logs.sink().clear();
        const Run outcome = run(test.maxAttempts, test.answers);
        EXPECT_EQ(outcome.calls, test.calls);
        EXPECT_EQ(outcome.waits, test.waits);
        if (test.errorCode) {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->code(), *test.errorCode);
        } else {
            EXPECT_EQ(outcome.value, QStringLiteral("etag"));
        }
        const QStringList lines = errorLines();
        EXPECT_EQ(lines.filter(QStringLiteral("❌️ Retry attempt #")).size(), test.retryLines) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("❌️ Non-retryable client error (403): ")).size(), test.finalLines);
        // The retry lines have to come first among the errors and be numbered from 1 in the order
        // of the attempts.
        for (int line = 0; line < test.retryLines; ++line) {
            EXPECT_TRUE(lines.at(line).startsWith(QStringLiteral("❌️ Retry attempt #%1 failed: ").arg(line + 1)));
        }
    }
}

// With zero or a negative limit the operation is never called; the empty script would throw on a
// first call. The error has to come from the retry itself.
TEST_F(RetryTest, NoAttemptsIsTheGeneralError)
{
    for (const int maxAttempts : { 0, -3 }) {
        const Run outcome = run(maxAttempts, {});
        EXPECT_EQ(outcome.calls, 0);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain(), common::zazizoruErrorDomain);
        EXPECT_EQ(outcome.error->code(), static_cast<int>(ZazizoruError::Kind::general));
    }
}

TEST_F(RetryTest, ACancelledTaskGoesOnWithoutWaiting)
{
    ManualClock clock;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto handle = foundation::spawn([this, &clock, calls]() -> Task<QString> {
        std::function<Task<QString>()> operation = [calls]() {
            // Calls 0, 1 and 2 fail and call 3 succeeds, which makes the four calls expected
            // below.
            return answer(calls->fetch_add(1) < 3 ? Answer::status500 : Answer::ok);
        };
        auto retried = retry<QString>(5, 0.5, 2.0, operation, logger, clock);
        co_return co_await std::move(retried);
    });
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    // Ends exactly the first wait. The clock is not moved again, so only the cancellation can end
    // the second and third waits.
    clock.advance(500ms);
    // Now in the second wait (1 s): cancelling ends it and every later one.
    while (calls->load() < 2 || clock.scheduledCount() == 0) {
        // Both conditions are needed: the second attempt has been made, and its wait is already on
        // the clock when the cancellation comes.
        std::this_thread::sleep_for(1ms);
    }
    handle.cancel();
    ASSERT_TRUE(handle.waitFor(5s)) << "the cancelled waits ended at once";
    EXPECT_EQ(handle.wait(), QStringLiteral("etag"));
    EXPECT_EQ(calls->load(), 4);
    // A cancelled wait has to take its event off the clock too, not just wake the task.
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

} // namespace
} // namespace tessra::file_provider::uploading
