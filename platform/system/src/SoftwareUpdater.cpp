/*
 * Answers update requests without installing anything: it records the time of a check, logs it,
 * and leaves updating to the package manager. The base class asks an optional delegate for the
 * feed address and for permission; the logging updater adds a stored and a built-in address behind
 * the delegate's.
 */
#include "tessra/system/SoftwareUpdater.h"

#include <tessra/logging/Logger.h>

namespace tessra::system {
namespace {

logging::Logger updaterLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("SoftwareUpdater"));
}

// The scheduling delay of the automatic checks (a day).
constexpr std::chrono::seconds automaticCheckDelay { 24 * 60 * 60 };

} // namespace

QString SoftwareUpdater::feedURLString()
{
    if (delegate_) {
        if (std::optional<QString> url = delegate_->feedURLString(*this)) {
            return *url;
        }
    }
    return {};
}

// With no delegate there is nobody to refuse, so a default result with no error put in it comes
// back.
foundation::Result<void> SoftwareUpdater::mayPerform(UpdateCheckKind kind)
{
    return delegate_ ? delegate_->mayPerformUpdateCheck(*this, kind) : foundation::Result<void>();
}

LoggingSoftwareUpdater::LoggingSoftwareUpdater(QString builtInFeedURL, QString storedFeedURL)
    : builtIn_(std::move(builtInFeedURL))
    , stored_(std::move(storedFeedURL))
{
}

void LoggingSoftwareUpdater::start()
{
    if (automatic_ && delegate()) {
        delegate()->willScheduleUpdateCheck(*this, automaticCheckDelay);
    }
    TESSRA_LOG_INFO(updaterLogger(), "start()",
        QStringLiteral("[SoftwareUpdater] started, automatic checks ")
            + (automatic_ ? QStringLiteral("on") : QStringLiteral("off")));
}

foundation::Result<void> LoggingSoftwareUpdater::checkForUpdates()
{
    foundation::Result<void> allowed = mayPerform(UpdateCheckKind::userInitiated);
    if (!allowed) {
        TESSRA_LOG_INFO(updaterLogger(), "checkForUpdates()",
            QStringLiteral("[SoftwareUpdater] check refused: ") + allowed.error().localizedDescription());
        return allowed;
    }
    // Reached only when the check was allowed, so a refused one leaves the earlier time in place.
    lastCheck_ = QDateTime::currentDateTimeUtc();
    TESSRA_LOG_INFO(updaterLogger(), "checkForUpdates()",
        QStringLiteral("[SoftwareUpdater] no update: the system's package manager updates this program"));
    return allowed;
}

std::optional<QString> LoggingSoftwareUpdater::clearFeedURLFromUserDefaults()
{
    if (stored_.isEmpty()) {
        return std::nullopt;
    }
    // Hands out the old address and empties the member in one step, so a second call returns
    // nullopt.
    return std::exchange(stored_, QString());
}

QString LoggingSoftwareUpdater::feedURLString()
{
    // The order is delegate, stored, built-in. An empty string from the delegate counts as no
    // answer and falls through.
    const QString fromDelegate = SoftwareUpdater::feedURLString();
    if (!fromDelegate.isEmpty()) {
        return fromDelegate;
    }
    return stored_.isEmpty() ? builtIn_ : stored_;
}

} // namespace tessra::system
