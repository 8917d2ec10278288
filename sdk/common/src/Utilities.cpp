/*
 * Small stand-alone helpers that measure a file, cut a byte count into part ranges, turn dates
 * into text and write log lines. The log functions all pass through one private write, which asks
 * the logger whether the level is enabled before it builds the source location. Nothing here keeps
 * state of its own.
 */
#include "tessra/common/Utilities.h"

#include <tessra/values/QRVValueTransformer.h>

#include <QFileInfo>
#include <QLocale>

namespace tessra::common {

std::optional<std::int64_t> fileSize(const QString& path)
{
    const QFileInfo info(path);
    // A missing path or a directory yields no value, so callers can tell it from an empty file,
    // which yields 0.
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return info.size();
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges(std::int64_t total, std::int64_t partSize)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    if (total <= 0) {
        return result;
    }
    // Without a usable part size the whole total becomes one range; a step of 0 would never
    // advance the loop.
    if (partSize < 1) {
        partSize = total;
    }
    for (std::int64_t offset = 0; offset < total; offset += partSize) {
        result.emplace_back(offset, std::min(partSize, total - offset));
        // A total of 10 with parts of 4 gives (0, 4), (4, 4) and (8, 2). Leaving here, before
        // offset grows once more, keeps that addition from overflowing when total is near the
        // 64-bit limit.
        if (total - offset <= partSize) {
            break;
        }
    }
    return result;
}

QString ISO8601String(const QDateTime& date)
{
    return values::QRVValueTransformer::iso8601DateFormatter().stringFromDate(date);
}

QString mediumString(const QDateTime& date)
{
    if (!date.isValid()) {
        return {};
    }
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

namespace {
void write(const logging::Logger& logger, logging::Level level, const QString& message, const QString& source,
    const QString& function, int line)
{
    if (logger.isEnabled(level)) {
        logger.log(level, logging::SourceLocation { source, line, function }, message);
    }
}
} // namespace

void info(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line)
{
    write(logger, logging::Level::Info, message, source, function, line);
}

void debug(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line)
{
    write(logger, logging::Level::Debug, message, source, function, line);
}

void error(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line)
{
    write(logger, logging::Level::Error, message, source, function, line);
}

// The log has no level above error; a fault is logged as one.
void fault(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line)
{
    write(logger, logging::Level::Error, message, source, function, line);
}

} // namespace tessra::common
