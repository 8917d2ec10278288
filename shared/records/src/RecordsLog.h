#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_records {

// The logger of the records: coercion warnings and refused entries.
inline const logging::Logger& recordsLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("records"));
    return logger;
}

} // namespace tessra::classic_records
