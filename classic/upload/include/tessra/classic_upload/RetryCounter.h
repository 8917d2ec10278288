#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace tessra::classic_upload {

// Thrown once a job has used up its retries; carries the failure that was
// being counted.
class MaximumRetriesError : public std::exception {
public:
    static inline const QString domain = QStringLiteral("MaximumRetriesError");

    MaximumRetriesError(std::optional<foundation::Error> error, std::int64_t limit);

    const std::optional<foundation::Error>& error() const { return error_; }
    std::int64_t limit() const { return limit_; }

    // "maximum retries exceeded (<limit>)[ last error: <description>]"
    QString errorDescription() const;
    // Domain "MaximumRetriesError", code 1, the description, the last error
    // as the underlying error.
    foundation::Error toError() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    std::optional<foundation::Error> error_;
    std::int64_t limit_;
    QByteArray what_;
};

// The retry budget of a file upload job: 100 counted failures, then
// MaximumRetriesError until reset(); a growing back-off delay between them.
class RetryCounter {
public:
    // Draws the jitter in milliseconds, 0 to 1000 inclusive.
    using JitterSource = std::function<std::int64_t()>;

    RetryCounter();
    RetryCounter(const RetryCounter&) = delete;
    RetryCounter& operator=(const RetryCounter&) = delete;

    std::int64_t count() const;
    std::int64_t limit() const;

    // Counts one failure; throws MaximumRetriesError when the count passes
    // the limit (the count stays above it).
    void increment(const std::optional<foundation::Error>& lastError);
    void reset();

    // (1.1^count × 1000 + jitter) ms, at most 180000 ms, in seconds; every
    // reading draws a new jitter.
    double delay() const;
    // "<count> / <limit> retry after <delay> seconds"
    QString message(double delay) const;

    // Tests fix the jitter; the default draws from the system's secure source.
    void setJitterSource(JitterSource source);

private:
    mutable std::mutex mutex_;
    std::int64_t count_ = 0;
    std::int64_t limit_ = 100;
    JitterSource jitter_;
};

// The shortest text that reads back as the same double, always with a
// decimal point: "1.2100000000000002", "180.0".
QString shortestDecimal(double value);

} // namespace tessra::classic_upload
