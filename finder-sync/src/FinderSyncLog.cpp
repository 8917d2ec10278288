/*
 * Gives the extension's code its loggers, all on one shared log system, and sets that system up
 * with a level and a system log sink; loggers made before or after the set-up use the same system.
 */
#include "FinderSyncLog.h"

#include <tessra/classic_app_shared/LogFormatter.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/SpdlogSink.h>

namespace tessra::finder_sync {

logging::Logger finderSyncLogger(const QString& category)
{
    return logging::Logger(logging::LogSystem::shared(), QStringLiteral("com.harrowfield.TessraOSX.FinderSync"), category);
}

void setUpFinderSyncLogging()
{
    logging::LogSystem& system = logging::LogSystem::shared();
    system.setLevel(logging::Level::Info);
    system.addSink(logging::makeSystemLogSink(QStringLiteral("TessraFinderSync"),
        std::make_shared<classic_app::LogFormatter>(true, system), logging::Level::Info));
}

} // namespace tessra::finder_sync
