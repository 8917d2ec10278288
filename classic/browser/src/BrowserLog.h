/*
 * Gives the browser sources one logger, built on first use and then shared.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_browser {

inline const logging::Logger& browserLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("browser"));
    return logger;
}

} // namespace tessra::classic_browser
