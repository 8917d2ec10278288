#pragma once

#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::classic_volumes {

// The logger of one component; messages carry their own "[Component]" tag
// as the classic client's log lines do.
logging::Logger volumesLogger(const QString& component);

} // namespace tessra::classic_volumes
