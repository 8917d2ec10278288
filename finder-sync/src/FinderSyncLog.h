#pragma once

#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::finder_sync {

logging::Logger finderSyncLogger(const QString& category);

// The extension's log: the classic line form without timestamps, at the info
// level, to the system log only.
void setUpFinderSyncLogging();

} // namespace tessra::finder_sync
