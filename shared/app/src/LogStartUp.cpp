/*
 * Attaches the sinks to the chosen log system and then writes a banner through that same system.
 * The sinks come first because the banner is logged like any other message and would otherwise not
 * reach them. Nothing here looks for earlier sinks, so each call adds new ones.
 */
#include "tessra/classic_app_shared/LogStartUp.h"

#include "tessra/classic_app_shared/LogFormatter.h"

#include <tessra/logging/DailyRollingFileSink.h>
#include <tessra/logging/LogPaths.h>
#include <tessra/logging/Logger.h>
#include <tessra/logging/SpdlogSink.h>

#include <QDir>
#include <QSysInfo>

namespace tessra::classic_app {

void Logger::startUp(const Options& options)
{
    logging::LogSystem& system = *options.system;
    const QString directory = options.logDirectory.isEmpty()
        ? logging::programLogDirectory(QStringLiteral("TessraOSX"))
        : options.logDirectory;

    if (!options.systemLogIdentifier.isEmpty()) {
        system.addSink(logging::makeSystemLogSink(
            options.systemLogIdentifier, std::make_shared<LogFormatter>(false, system), logging::Level::Info));
    }
    system.addSink(std::make_shared<logging::DailyRollingFileSink>(directory, QStringLiteral("TessraOSX"),
        std::make_shared<LogFormatter>(false, system), logging::Level::Info,
        logging::DailyRollingFileSink::defaultMaxFiles));

    const logging::Logger logger(system, QStringLiteral("TessraOSX"), QStringLiteral("Logger"));
    const QString asterisks(61, QLatin1Char('*'));
    TESSRA_LOG_INFO(logger, "startUp()", asterisks);
    // The label is fixed text; the names and the version after it come from the running system.
    TESSRA_LOG_INFO(logger, "startUp()",
        QStringLiteral("macOS: ") + QSysInfo::prettyProductName() + QStringLiteral("; ") + QSysInfo::kernelType()
            + QLatin1Char(' ') + QSysInfo::kernelVersion());
    const std::optional<QString> shortVersion = options.bundle.shortVersion();
    const std::optional<QString> version = options.bundle.version();
    // Both values are needed. If either is missing, an error line takes the place of the version
    // line, so the banner keeps its length.
    if (shortVersion && version) {
        TESSRA_LOG_INFO(logger, "startUp()",
            QStringLiteral("TESSRA macOS: ") + *shortVersion + QStringLiteral(" (") + *version + QLatin1Char(')'));
    } else {
        TESSRA_LOG_ERROR(
            logger, "startUp()", QStringLiteral("[Logger] CFBundleShortVersionString or CFBundleVersion is nil"));
    }
    // Reaches neither sink attached above, since both start at Info.
    TESSRA_LOG_DEBUG(logger, "startUp()", QStringLiteral("DEBUG build version"));
    TESSRA_LOG_INFO(logger, "startUp()", asterisks);
}

} // namespace tessra::classic_app
