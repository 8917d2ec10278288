/*
 * Supplies the comments logger, built on first use and shared by later callers.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_events {

inline const logging::Logger& eventsLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("comments"));
    return logger;
}

} // namespace tessra::classic_events
