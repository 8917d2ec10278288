/*
 * Gives the metadata operations and their manager one shared logger, built on first use.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_actions {

inline const logging::Logger& metadataLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("MetadataOperation"));
    return logger;
}

} // namespace tessra::classic_actions
