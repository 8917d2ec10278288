#include "tessra/logging/Level.h"

namespace tessra::logging {

QChar levelLetter(Level level)
{
    switch (level) {
    case Level::Error:
        return QLatin1Char('E');
    case Level::Warning:
        return QLatin1Char('W');
    case Level::Info:
        return QLatin1Char('I');
    case Level::Debug:
        return QLatin1Char('D');
    case Level::Verbose:
        return QLatin1Char('V');
    }
    return QLatin1Char('U');
}

QString levelName(Level level)
{
    switch (level) {
    case Level::Error:
        return QStringLiteral("error");
    case Level::Warning:
        return QStringLiteral("warning");
    case Level::Info:
        return QStringLiteral("info");
    case Level::Debug:
        return QStringLiteral("debug");
    case Level::Verbose:
        return QStringLiteral("verbose");
    }
    return QStringLiteral("unknown");
}

} // namespace tessra::logging
