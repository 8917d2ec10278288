/*
 * Builds loggers that share one fixed first argument and differ by category.
 */
#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_app {

inline logging::Logger classicLogger(const QString& category)
{
    return logging::Logger(QStringLiteral("TessraOSX"), category);
}

} // namespace tessra::classic_app
