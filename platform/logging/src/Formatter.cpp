/*
 * Turns one message into a single line of text: local time with milliseconds, level letter and
 * thread label first, then the labels, the source place and the text. Line breaks pass through
 * unchanged here; LineSink::consume escapes them afterwards.
 */
#include "tessra/logging/Formatter.h"

#include <QDateTime>

namespace tessra::logging {

QString LogMessage::fileName() const
{
    const QString& path = location.file;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; "a/b.cpp" gives 1,
    // and mid(2) is "b.cpp".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString formatTimestamp(Clock::time_point timestamp)
{
    const auto milliseconds
        = std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString DefaultFormatter::format(const LogMessage& message) const
{
    QString line = formatTimestamp(message.timestamp);
    line += QStringLiteral(" [") + levelLetter(message.level) + QStringLiteral("] [") + message.threadLabel
        + QStringLiteral("] ");
    // One filled label is enough for the bracket, so an empty category leaves "[net/] ".
    if (!message.subsystem.isEmpty() || !message.category.isEmpty())
        line += QLatin1Char('[') + message.subsystem + QLatin1Char('/') + message.category + QStringLiteral("] ");
    line += QLatin1Char('[') + message.fileName() + QLatin1Char(':') + QString::number(message.location.line);
    if (!message.location.function.isEmpty())
        line += QLatin1Char(' ') + message.location.function;
    line += QStringLiteral("] ") + message.text;
    return line;
}

} // namespace tessra::logging
