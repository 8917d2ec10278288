#pragma once

#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::device {

// The logger of one component of the device registration; messages carry their own
// "[Component]" tag as the classic client's log lines do.
logging::Logger authLogger(const QString& component);

} // namespace tessra::device
