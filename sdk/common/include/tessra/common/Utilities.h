#pragma once

#include "tessra/common/HTTPStatusCode.h"
#include "tessra/common/Log.h"

#include <tessra/logging/Logger.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessra::common {

// The size of a regular file; none when it cannot be read.
std::optional<std::int64_t> fileSize(const QString& path);

// [offset, length) pieces of `total` bytes, each `partSize` long but the last.
// Nothing for a total of 0; a part size below 1 gives one piece.
std::vector<std::pair<std::int64_t, std::int64_t>> ranges(std::int64_t total, std::int64_t partSize);

// "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC.
QString ISO8601String(const QDateTime& date);
// A date for lists: the current locale's date in its short form and the time
// with seconds, in local time; empty for an invalid date.
QString mediumString(const QDateTime& date);

// The status of an HTTP answer code, none for a code the client does not know.
inline std::optional<HTTPStatusCode> status(int statusCode) { return httpStatusCode(statusCode); }

// Log lines whose source is a label the caller gives ("Extension",
// "Enumerator/ItemEnumerator"), not a compiler file name.
void info(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line);
void debug(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line);
void error(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line);
void fault(const logging::Logger& logger, const QString& message, const QString& source, const QString& function, int line);

} // namespace tessra::common
