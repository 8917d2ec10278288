/*
 * Supplies the program's loggers and sets up where their output goes. Start-up attaches a standard
 * error sink and a daily rolling file sink to a log system, then writes a banner with the system
 * and program versions.
 */
#include "tessra/authenticator/Logger.h"

#include <tessra/logging/DailyRollingFileSink.h>
#include <tessra/logging/LogPaths.h>
#include <tessra/logging/SpdlogSink.h>

#include <QDir>
#include <QSysInfo>

namespace tessra::authenticator {

QString logDirectory()
{
    return logging::programLogDirectory(programName);
}

// Always bound to the shared log system, so a different system given to startUp does not receive
// what these loggers write.
logging::Logger componentLogger(const QString& component)
{
    return logging::Logger(logging::LogSystem::shared(), programName, component);
}

// Every call adds two more sinks to the chosen system, so a second call on the same system would
// attach duplicates.
void Logger::startUp(const foundation::BundleInfo& bundle, LoggerOptions options)
{
    logging::LogSystem& system = options.system ? *options.system : logging::LogSystem::shared();
    system.addSink(logging::makeStandardErrorSink(nullptr, logging::Level::Info));
    const QString directory = options.directory.isEmpty() ? logDirectory() : options.directory;
    system.addSink(std::make_shared<logging::DailyRollingFileSink>(directory, programName, nullptr,
        logging::Level::Info, logging::DailyRollingFileSink::defaultMaxFiles));

    const QString osVersion = options.osVersion.isEmpty()
        ? QStringLiteral("%1 (%2 %3)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(),
              QSysInfo::kernelVersion())
        : options.osVersion;
    const QString stars(61, QLatin1Char('*'));
    const logging::Logger logger(system, programName, QStringLiteral("Logger"));
    const QString lines[] = {
        QString(),
        stars,
        QStringLiteral("macOS: ") + osVersion,
        QStringLiteral("TESSRA Authenticator: %1 (%2)")
            .arg(bundle.shortVersion().value_or(QStringLiteral("-")), bundle.version().value_or(QStringLiteral("-"))),
        stars,
    };
    for (const QString& line : lines) {
        TESSRA_LOG_INFO(logger, "startUp()", line);
    }
}

} // namespace tessra::authenticator
