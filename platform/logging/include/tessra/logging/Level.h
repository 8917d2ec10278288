#pragma once

#include <QChar>
#include <QString>

#include <optional>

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

// The level a name of levelName() stands for, in any case; none for another text.
std::optional<Level> levelNamed(const QString& name);

// The threshold a log system starts with: the level named by the environment
// variable TESSRA_LOG_LEVEL when it names one; otherwise info in release builds
// (debug lines cost a noticeable share of a busy program's time) and verbose in
// debug builds.
Level defaultLevel();

} // namespace tessra::logging
