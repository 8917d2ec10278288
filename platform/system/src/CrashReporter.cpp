/*
 * Turns crash events into log lines. start() keeps the options, and their presence is also the
 * mark that reporting is on; capture() drops events until then, runs the rest through the
 * beforeSend hook and logs what the hook lets through.
 */
#include "tessra/system/CrashReporter.h"

#include <tessra/logging/Logger.h>

namespace tessra::system {
namespace {

logging::Logger reporterLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("CrashReporter"));
}

} // namespace

QString crashLevelName(CrashLevel level)
{
    switch (level) {
    case CrashLevel::Debug:
        return QStringLiteral("debug");
    case CrashLevel::Info:
        return QStringLiteral("info");
    case CrashLevel::Warning:
        return QStringLiteral("warning");
    case CrashLevel::Error:
        return QStringLiteral("error");
    case CrashLevel::Fatal:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("unknown");
}

void LoggingCrashReporter::start(CrashReporterOptions options)
{
    // Logged before the move, which may leave options.release empty.
    TESSRA_LOG_INFO(reporterLogger(), "start(options:)", QStringLiteral("[CrashReporter] started for ") + options.release);
    options_ = std::move(options);
}

void LoggingCrashReporter::capture(CrashEvent event)
{
    if (!options_) {
        return; // not started: nothing leaves
    }
    if (options_->beforeSend) {
        // The hook takes the event over and returns it, perhaps changed, or returns none to drop
        // it. After the move `event` must not be read until it is assigned again below.
        std::optional<CrashEvent> passed = options_->beforeSend(std::move(event));
        if (!passed) {
            return;
        }
        event = std::move(*passed);
    }
    TESSRA_LOG_INFO(reporterLogger(), "capture(event:)",
        QStringLiteral("[CrashReporter] ") + crashLevelName(event.level) + QStringLiteral(" event \"") + event.message
            + QStringLiteral("\" fingerprint [") + event.fingerprint.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

} // namespace tessra::system
