/*
 * Maps levels to letters and names, reads a name back into a level, and picks the level to start
 * with. levelNamed compares with what levelName returns, so both directions agree.
 */
#include "tessra/logging/Level.h"

#include <QtGlobal>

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
    // Reached by a value outside the enumerators, such as static_cast<Level>(32).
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

std::optional<Level> levelNamed(const QString& name)
{
    // A level missing from this list cannot be chosen by name.
    for (const Level level : { Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Verbose }) {
        if (name.compare(levelName(level), Qt::CaseInsensitive) == 0)
            return level;
    }
    return std::nullopt;
}

Level defaultLevel()
{
    // An unset variable reads as an empty string, matches no name and leaves the choice to the
    // build type below.
    if (const auto chosen = levelNamed(qEnvironmentVariable("TESSRA_LOG_LEVEL").trimmed()))
        return *chosen;
#ifdef NDEBUG
    return Level::Info;
#else
    return Level::Verbose;
#endif
}

} // namespace tessra::logging
