/*
 * Builds one log line by appending an optional time stamp, the bracketed level, thread and source
 * position, and the text, keeping no state between calls.
 */
#include "tessra/classic_app_shared/LogFormatter.h"

namespace tessra::classic_app {

LogFormatter::LogFormatter(bool disabledTimestamp, const logging::LogSystem& system)
    : disabledTimestamp_(disabledTimestamp)
    , system_(system)
{
}

QString LogFormatter::format(const logging::LogMessage& message) const
{
    QString line;
    if (!disabledTimestamp_) {
        line = logging::formatTimestamp(message.timestamp) + QLatin1Char(' ');
    }
    line += QStringLiteral("[") + logging::levelLetter(message.level) + QStringLiteral("] [") + message.threadLabel
        + QStringLiteral("] [") + message.fileName() + QLatin1Char(':') + QString::number(message.location.line);
    // The level is read anew for each line. Only equality with Debug drops the function, so the
    // Verbose level still shows it.
    if (system_.level() != logging::Level::Debug) {
        line += QLatin1Char(' ')
            + (message.location.function.isEmpty() ? QStringLiteral("NO FUNCTION") : message.location.function);
    }
    line += QStringLiteral("] ") + message.text + QLatin1Char(' ');
    return line;
}

} // namespace tessra::classic_app
