/*
 * Appends lines to per-day log files, rolling and pruning them as it goes. writeLine() looks for
 * the message among the recent ones and either counts it or hands it to writeNow(), which chooses
 * the file by the message's day and the size so far. Files are opened in openFor() alone, which
 * prunes after each success. Held-back counts come out through writeHeldBack(), again by way of
 * writeNow(). The private helpers that touch the file or the recent list expect m_stateMutex to be
 * held and do not lock it.
 */
#include "tessra/logging/DailyRollingFileSink.h"

#include <tessra/foundation/OwnerOnly.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace tessra::logging {
namespace {

// The date is the local one: 23:30 UTC on 6 May belongs to 7 May in a zone two hours ahead.
QDate localDay(Clock::time_point timestamp)
{
    const auto milliseconds
        = std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).date();
}

// What makes two messages the same line but for the time.
QString repeatKey(const LogMessage& message)
{
    // The separators keep neighbouring fields apart, so "a" with "bc" and "ab" with "c" give
    // different keys. The thread label is part of the key: the same text from two threads is not a
    // repeat.
    return QString::number(static_cast<int>(message.level)) + QLatin1Char('\x1f') + message.subsystem
        + QLatin1Char('\x1f') + message.category + QLatin1Char('\x1f') + message.location.file + QLatin1Char(':')
        + QString::number(message.location.line) + QLatin1Char('\x1f') + message.location.function
        + QLatin1Char('\x1f') + message.threadLabel + QLatin1Char('\x1f') + message.text;
}

} // namespace

DailyRollingFileSink::DailyRollingFileSink(QString directory, QString baseName,
    std::shared_ptr<const Formatter> formatter, Level threshold, int maxFiles, qint64 maxFileSize)
    : LineSink(std::move(formatter), threshold)
    , m_directory(std::move(directory))
    , m_baseName(std::move(baseName))
    , m_maxFiles(std::max(1, maxFiles))
    , m_maxFileSize(std::max<qint64>(1, maxFileSize))
{
}

QString DailyRollingFileSink::filePath(const QDate& day, int part) const
{
    return QDir(m_directory)
        .filePath(m_baseName + QLatin1Char('-') + day.toString(QStringLiteral("yyyy-MM-dd"))
            + (part > 0 ? QLatin1Char('.') + QString::number(part) : QString()) + QStringLiteral(".log"));
}

// Also empty after a failed open, which leaves the file closed.
QString DailyRollingFileSink::currentFilePath() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_file.isOpen() ? m_file.fileName() : QString();
}

QString DailyRollingFileSink::lastError() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_lastError;
}

void DailyRollingFileSink::flush()
{
    const std::lock_guard lock(m_stateMutex);
    // The entries stay in the list with their counts at zero, so a repeat within the period is
    // still held back after a flush.
    for (Recent& recent : m_recent)
        writeHeldBack(recent);
    if (m_file.isOpen())
        m_file.flush();
}

void DailyRollingFileSink::removeFiles()
{
    const std::lock_guard lock(m_stateMutex);
    m_file.close();
    m_day = QDate();
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(m_baseName) + QStringLiteral("-\\d{4}-\\d{2}-\\d{2}\\.log")));
    const QDir directory(m_directory);
    for (const QString& name : directory.entryList(QDir::Files)) {
        if (pattern.match(name).hasMatch())
            QFile::remove(directory.filePath(name));
    }
}

void DailyRollingFileSink::writeLine(const LogMessage& message, const QByteArray& line)
{
    const std::lock_guard lock(m_stateMutex);
    const QString key = repeatKey(message);
    const auto same = std::find_if(m_recent.begin(), m_recent.end(), [&key](const Recent& recent) { return recent.key == key; });
    if (same != m_recent.end()) {
        // The period runs from the last written line, not from the last repeat, so a steady flood
        // still shows about once a second. With equal messages at 0, 400, 900 and 1200 ms, the
        // first is written, two are counted, and the fourth writes "(repeated 2 more times)" and
        // then itself.
        if (message.timestamp - same->writtenAt < repeatPeriod) {
            ++same->heldBack;
            same->last = message;
            return;
        }
        writeHeldBack(*same);
        // The entry is added again at the back below, which makes it the newest.
        m_recent.erase(same);
    }
    writeNow(message, line);
    m_recent.push_back({ key, message.timestamp, 0, {} });
    if (m_recent.size() > recentMessages) {
        // The oldest entry leaves the list here, so its count has to be written now or it would be
        // lost.
        writeHeldBack(m_recent.front());
        m_recent.pop_front();
    }
}

void DailyRollingFileSink::writeHeldBack(Recent& recent)
{
    if (recent.heldBack == 0)
        return;
    // The copy keeps the time stamp of the last repeat, so the summary goes into the file of that
    // message's day.
    LogMessage summary = recent.last;
    summary.text = QStringLiteral("(repeated %1 more times) ").arg(recent.heldBack) + summary.text;
    recent.heldBack = 0;
    // The summary does not come through consume(), so it is formatted and escaped here.
    writeNow(summary, escapeLineBreaks(formatter()->format(summary)).toUtf8());
}

void DailyRollingFileSink::writeNow(const LogMessage& message, const QByteArray& line)
{
    const QDate day = localDay(message.timestamp);
    // Starting at the last part present lets a restarted program continue that file instead of
    // going back to a full one.
    if ((day != m_day || !m_file.isOpen()) && !openFor(day, lastPartOf(day)))
        return;
    QByteArray terminated = line;
    terminated += '\n';
    // With a limit of 100 and 90 bytes in the file, a line of 10 makes 101 with its terminator and
    // opens the next part. An empty file takes a line of any length, so an oversized line cannot
    // roll forever.
    if (m_file.size() > 0 && m_file.size() + terminated.size() > m_maxFileSize && !openFor(day, m_part + 1))
        return;
    if (m_file.write(terminated) != terminated.size())
        m_lastError = m_file.errorString();
}

int DailyRollingFileSink::lastPartOf(const QDate& day) const
{
    // The earlier parts may be pruned already: the highest one present counts.
    const QString prefix = QFileInfo(filePath(day)).completeBaseName() + QLatin1Char('.');
    int part = 0;
    for (const QString& name : QDir(m_directory).entryList({ prefix + QStringLiteral("*.log") }, QDir::Files)) {
        bool ok = false;
        // Cuts the number out between the prefix and the four characters of ".log"; a name with
        // other text there is skipped.
        const int number = name.mid(prefix.size(), name.size() - prefix.size() - 4).toInt(&ok);
        if (ok && number > part)
            part = number;
    }
    return part;
}

bool DailyRollingFileSink::openFor(const QDate& day, int part)
{
    m_file.close();
    // The day stays invalid until an open succeeds, so after a failure the next message tries
    // again.
    m_day = QDate();
    // Logs name the user's files and addresses: the owner's alone.
    if (!foundation::OwnerOnly::makeFolder(m_directory)) {
        m_lastError = QStringLiteral("cannot create the log directory ") + m_directory;
        return false;
    }
    m_file.setFileName(filePath(day, part));
    // Unbuffered: each line reaches the file at once, so a crash loses nothing written before it.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_lastError = m_file.errorString();
        return false;
    }
    // A file of an earlier version keeps its content but not its wider mode.
    foundation::OwnerOnly::restrictFile(m_file.fileName());
    m_day = day;
    m_part = part;
    m_lastError.clear();
    removeOldFiles();
    return true;
}

void DailyRollingFileSink::removeOldFiles()
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(m_baseName) + QStringLiteral("-(\\d{4}-\\d{2}-\\d{2})(?:\\.(\\d{1,6}))?\\.log")));
    const QDir directory(m_directory);
    // By day, then by part: the newest files are last.
    std::vector<std::pair<std::pair<QString, int>, QString>> files;
    for (const QString& name : directory.entryList(QDir::Files)) {
        if (const QRegularExpressionMatch match = pattern.match(name); match.hasMatch())
            files.push_back({ { match.captured(1), match.captured(2).toInt() }, name });
    }
    // ISO dates sort correctly as text, and the part is compared as a number, so 10 follows 9. A
    // file without a part number counts as part 0.
    std::sort(files.begin(), files.end());
    const QString current = QFileInfo(m_file.fileName()).fileName();
    // With 9 files and a limit of 7, indexes 0 and 1 go. Adding on the left avoids an unsigned
    // underflow when there are fewer files than the limit.
    for (std::size_t index = 0; index + static_cast<std::size_t>(m_maxFiles) < files.size(); ++index) {
        // A message with an old time stamp can make an old day's file the current one, which must
        // not be removed while it is open.
        if (files[index].second != current)
            QFile::remove(directory.filePath(files[index].second));
    }
}

} // namespace tessra::logging
