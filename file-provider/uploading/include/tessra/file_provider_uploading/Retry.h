#pragma once

#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>

#include <QString>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

namespace tessra::file_provider::uploading {

// The status of a storage answer that no repetition can mend (a 4xx other
// than 429); none for everything else, which is worth another attempt.
std::optional<common::HTTPStatusCode> finalClientStatus(const std::exception_ptr& error);
QString describe(const std::exception_ptr& error);

// Runs `operation` up to `maxAttempts` times, waiting `initialDelay` seconds
// after the first failure and `multiplier` times longer after each further
// one. The waits run on `clock`; a cancelled task's waits end at once, so the
// remaining attempts follow without pause. Throws the last error, or a final
// client error at once.
template <class T>
foundation::Task<T> retry(int maxAttempts, double initialDelay, double multiplier,
    std::function<foundation::Task<T>()> operation, logging::Logger logger,
    foundation::Clock& clock = foundation::defaultClock())
{
    if (maxAttempts < 1) {
        throw foundation::TaskError(
            common::ZazizoruError::general(QStringLiteral("No attempt allowed.")).toError());
    }
    double delay = initialDelay;
    std::optional<T> value;
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto once = operation();
            value.emplace(co_await std::move(once));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            break;
        }
        if (const auto status = finalClientStatus(failure)) {
            TESSRA_LOG_ERROR(logger, "retry(maxAttempts:initialDelay:multiplier:operation:)",
                QStringLiteral("❌️ Non-retryable client error (%1): %2")
                    .arg(common::statusNumber(*status))
                    .arg(describe(failure)));
            std::rethrow_exception(failure);
        }
        if (attempt == maxAttempts - 1) {
            std::rethrow_exception(failure);
        }
        TESSRA_LOG_ERROR(logger, "retry(maxAttempts:initialDelay:multiplier:operation:)",
            QStringLiteral("❌️ Retry attempt #%1 failed: %2").arg(attempt + 1).arg(describe(failure)));
        const auto wait = foundation::Clock::Duration(static_cast<std::int64_t>(std::trunc(delay * 1e9)));
        try {
            co_await foundation::sleepFor(wait, clock);
        } catch (const foundation::CancellationError&) {
            // A cancelled task goes on to the next attempt at once.
        }
        delay *= multiplier;
    }
    // Outside the loop and its try: a co_return there is miscompiled by GCC 12.
    co_return std::move(*value);
}

} // namespace tessra::file_provider::uploading
