/*
 * Counts retries against a limit and works out how long to pause before the next one; the waiting
 * itself is left to the caller. increment() throws once the limit is passed, and delay() grows
 * with the count until it reaches a cap. mutex_ guards the count, the limit and the jitter source.
 */
#include <tessra/classic_upload/RetryCounter.h>

#include <tessra/security/SecureRandom.h>

#include <array>
#include <charconv>
#include <cmath>

namespace tessra::classic_upload {

namespace {

// Without jitter the cap takes effect from count 55, as 1.1 to the 54th gives about 172 seconds
// and to the 55th about 189.
constexpr double maximumDelayMilliseconds = 180000.0;

std::int64_t secureJitter()
{
    // The generator practically never fails; no jitter is then the safe answer.
    return security::randomInRange(0, 1000).value_or(0);
}

} // namespace

// errorDescription() reads error_ and limit_, so both must be initialised before what_; the order
// of declaration in the class decides that.
MaximumRetriesError::MaximumRetriesError(std::optional<foundation::Error> error, std::int64_t limit)
    : error_(std::move(error))
    , limit_(limit)
    , what_(errorDescription().toUtf8())
{
}

QString MaximumRetriesError::errorDescription() const
{
    QString text = QStringLiteral("maximum retries exceeded (%1)").arg(limit_);
    if (error_) {
        text += QStringLiteral(" last error: ") + error_->localizedDescription();
    }
    return text;
}

foundation::Error MaximumRetriesError::toError() const
{
    foundation::Error error = foundation::Error::withDescription(domain, 1, errorDescription());
    return error_ ? error.withUnderlyingError(*error_) : error;
}

RetryCounter::RetryCounter()
    : jitter_(secureJitter)
{
}

std::int64_t RetryCounter::count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

std::int64_t RetryCounter::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

// With a limit of 3 the first three calls return and the fourth throws. The count stays above the
// limit, so further calls throw too until reset().
void RetryCounter::increment(const std::optional<foundation::Error>& lastError)
{
    std::int64_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        if (count_ <= limit_) {
            return;
        }
        limit = limit_;
    }
    throw MaximumRetriesError(lastError, limit);
}

void RetryCounter::reset()
{
    std::lock_guard lock(mutex_);
    count_ = 0;
}

double RetryCounter::delay() const
{
    std::int64_t count = 0;
    JitterSource jitter;
    {
        std::lock_guard lock(mutex_);
        count = count_;
        // Copied out so that the source runs without the lock and could use this counter itself.
        jitter = jitter_;
    }
    // Count 0 gives 1000 ms and count 10 about 2594 ms; with a jitter of 400 the latter returns
    // about 2.994 seconds.
    const double base = std::pow(1.1, static_cast<double>(count)) * 1000.0;
    const double milliseconds = std::min(base + static_cast<double>(jitter()), maximumDelayMilliseconds);
    return milliseconds / 1000.0;
}

QString RetryCounter::message(double delay) const
{
    std::lock_guard lock(mutex_);
    return QStringLiteral("%1 / %2 retry after %3 seconds").arg(count_).arg(limit_).arg(shortestDecimal(delay));
}

void RetryCounter::setJitterSource(JitterSource source)
{
    std::lock_guard lock(mutex_);
    // An empty source restores the default, so delay() has a function to call.
    jitter_ = source ? std::move(source) : JitterSource(secureJitter);
}

// Gives the shortest digits that read back as the same value, with ".0" added to whole numbers: 2
// becomes "2.0", 1.5 stays "1.5". Exponent forms, infinity and NaN are left as they are.
QString shortestDecimal(double value)
{
    std::array<char, 64> buffer {};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = error == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data()) : QString::number(value);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace tessra::classic_upload
