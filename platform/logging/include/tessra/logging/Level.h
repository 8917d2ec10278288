#pragma once

#include <QChar>
#include <QString>

namespace tessra::logging {

// Message levels as flags, so that a level threshold is also a set of flags:
// "info" lets error, warning and info through (mask 7), "debug" adds debug (15).
enum class Level : unsigned {
    Error = 1,
    Warning = 2,
    Info = 4,
    Debug = 8,
    Verbose = 16,
};

constexpr unsigned flag(Level level)
{
    return static_cast<unsigned>(level);
}

// The flags a threshold lets through: every level up to and including it.
constexpr unsigned levelMask(Level threshold)
{
    return (flag(threshold) << 1) - 1;
}

// True when a message of `level` passes a filter set to `threshold`.
constexpr bool passes(Level level, Level threshold)
{
    return (flag(level) & levelMask(threshold)) != 0;
}

// "E", "W", "I", "D", "V"; "U" for a value that is no single known flag.
QChar levelLetter(Level level);

// "error", "warning", "info", "debug", "verbose"; "unknown" otherwise.
QString levelName(Level level);

} // namespace tessra::logging
