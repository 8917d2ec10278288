#pragma once

#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::classic_auth {

// The logger of one component of the sign-in; messages carry their own
// "[Component]" tag as the classic client's log lines do.
logging::Logger authLogger(const QString& component);

} // namespace tessra::classic_auth
