/*
 * Gives the pusher code one shared logger, built on the first call.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_events {

inline const logging::Logger& pusherLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("pusher"));
    return logger;
}

} // namespace tessra::classic_events
