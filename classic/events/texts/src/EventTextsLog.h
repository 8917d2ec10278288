/*
 * Provides the one logger the event texts share, built on the first call.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_event_texts {

inline const logging::Logger& eventTextsLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("events"));
    return logger;
}

} // namespace tessra::classic_event_texts
