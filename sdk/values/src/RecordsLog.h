#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::values {

// The records' logger, which the coercion warnings go to.
inline const logging::Logger& recordsLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("records"));
    return logger;
}

} // namespace tessra::values
