/*
 * Checks the counter that limits retries and sets the pause before each: how many failures it
 * takes, how the pause grows, and how the figures are written in messages. Failures go in through
 * increment(), and delay() then works from the count reached so far.
 */
#include <tessra/classic_upload/RetryCounter.h>

#include <gtest/gtest.h>

using namespace tessra::classic_upload;
using tessra::foundation::Error;

namespace {

TEST(RetryCounter, HundredRetriesThenMaximumRetriesUntilReset)
{
    RetryCounter counter;
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(counter.limit(), 100);
    for (int i = 0; i < 100; ++i) {
        counter.increment(std::nullopt);
    }
    EXPECT_EQ(counter.count(), 100);
    const Error last = Error::withDescription(QStringLiteral("UploadError"), 6, QStringLiteral("cannot read file"));
    try {
        // The error passed with the failure that breaks the limit travels inside the exception and
        // ends up in its message.
        counter.increment(last);
        FAIL() << "the 101st failure must throw";
    } catch (const MaximumRetriesError& error) {
        EXPECT_EQ(error.limit(), 100);
        ASSERT_TRUE(error.error().has_value());
        EXPECT_EQ(*error.error(), last);
        EXPECT_EQ(error.errorDescription(), "maximum retries exceeded (100) last error: cannot read file");
        const Error asError = error.toError();
        EXPECT_EQ(asError.localizedDescription(), error.errorDescription());
        ASSERT_NE(asError.underlyingError(), nullptr);
    }
    // The count goes up before the exception is thrown, so it keeps rising with each further
    // failure until reset().
    EXPECT_EQ(counter.count(), 101);
    EXPECT_THROW(counter.increment(std::nullopt), MaximumRetriesError);
    EXPECT_EQ(counter.count(), 102);

    counter.reset();
    EXPECT_NO_THROW(counter.increment(std::nullopt));
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(MaximumRetriesError(std::nullopt, 100).errorDescription(), "maximum retries exceeded (100)");
}

TEST(RetryCounter, DelaysAndMessages)
{
    struct Case {
        int count;
        std::int64_t jitter;
        double delay;
        const char* message;
    };
    // The delay is 1.1 to the power of the count plus the jitter in thousandths, capped at 180 s.
    // Count 1 with jitter 423 gives 1.1 + 0.423 = 1.523; count 54 still stays below the cap, while
    // 1.1^55 is about 189 and is cut.
    const Case cases[] = {
        { 1, 423, 1.523, "1 / 100 retry after 1.523 seconds" },
        { 2, 0, 1.2100000000000002, "2 / 100 retry after 1.2100000000000002 seconds" },
        { 1, 1000, 2.1, "1 / 100 retry after 2.1 seconds" },
        { 55, 0, 180.0, "55 / 100 retry after 180.0 seconds" },
        { 54, 1000, 172.87194770116267, "54 / 100 retry after 172.87194770116267 seconds" },
        { 120, 1000, 180.0, "120 / 100 retry after 180.0 seconds" },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.count);
        RetryCounter counter;
        counter.setJitterSource([jitter = row.jitter] { return jitter; });
        for (int i = 0; i < row.count; ++i) {
            try {
                // Rows above 100 break the limit on purpose; the exception is dropped because the
                // count rises all the same.
                counter.increment(std::nullopt);
            } catch (const MaximumRetriesError&) {
            }
        }
        const double delay = counter.delay();
        EXPECT_DOUBLE_EQ(delay, row.delay);
        EXPECT_EQ(counter.message(delay), row.message);
    }
}

TEST(RetryCounter, SecureJitterStaysInItsRange)
{
    RetryCounter counter;
    counter.increment(std::nullopt);
    bool varied = false;
    const double first = counter.delay();
    for (int i = 0; i < 200; ++i) {
        // Every call draws a new jitter of 0 to 1 s, so after one failure the delay lies between
        // 1.1 and 2.1.
        const double delay = counter.delay();
        EXPECT_GE(delay, 1.1);
        EXPECT_LE(delay, 2.1);
        varied = varied || delay != first;
    }
    EXPECT_TRUE(varied);
}

TEST(RetryCounter, ShortestDecimalAlwaysHasAPoint)
{
    EXPECT_EQ(shortestDecimal(180.0), "180.0");
    EXPECT_EQ(shortestDecimal(2.0), "2.0");
    EXPECT_EQ(shortestDecimal(1.523), "1.523");
    // 1.1 * 1.1 is not exactly 1.21 in binary floating point, and the text has to show the digits
    // that read back as the same value.
    EXPECT_EQ(shortestDecimal(1.1 * 1.1 * 1000.0 / 1000.0), "1.2100000000000002");
}

} // namespace
