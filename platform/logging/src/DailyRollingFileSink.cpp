#include "tessra/logging/DailyRollingFileSink.h"

#include <tessra/foundation/OwnerOnly.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace tessra::logging {
namespace {

QDate localDay(Clock::time_point timestamp)
{
    const auto milliseconds
        = std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).date();
}

} // namespace

DailyRollingFileSink::DailyRollingFileSink(
    QString directory, QString baseName, std::shared_ptr<const Formatter> formatter, Level threshold, int maxFiles)
    : LineSink(std::move(formatter), threshold)
    , m_directory(std::move(directory))
    , m_baseName(std::move(baseName))
    , m_maxFiles(std::max(1, maxFiles))
{
}

QString DailyRollingFileSink::filePath(const QDate& day) const
{
    return QDir(m_directory)
        .filePath(m_baseName + QLatin1Char('-') + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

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
    const QDate day = localDay(message.timestamp);
    if ((day != m_day || !m_file.isOpen()) && !openFor(day))
        return;
    QByteArray terminated = line;
    terminated += '\n';
    if (m_file.write(terminated) != terminated.size())
        m_lastError = m_file.errorString();
}

bool DailyRollingFileSink::openFor(const QDate& day)
{
    m_file.close();
    m_day = QDate();
    // Logs name the user's files and addresses: the owner's alone.
    if (!foundation::OwnerOnly::makeFolder(m_directory)) {
        m_lastError = QStringLiteral("cannot create the log directory ") + m_directory;
        return false;
    }
    m_file.setFileName(filePath(day));
    // Unbuffered: each line reaches the file at once, so a crash loses nothing written before it.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_lastError = m_file.errorString();
        return false;
    }
    // A file of an earlier version keeps its content but not its wider mode.
    foundation::OwnerOnly::restrictFile(m_file.fileName());
    m_day = day;
    m_lastError.clear();
    removeOldFiles();
    return true;
}

void DailyRollingFileSink::removeOldFiles()
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(m_baseName) + QStringLiteral("-\\d{4}-\\d{2}-\\d{2}\\.log")));
    const QDir directory(m_directory);
    QStringList names;
    for (const QString& name : directory.entryList(QDir::Files)) {
        if (pattern.match(name).hasMatch())
            names << name;
    }
    // The date format sorts by name in day order; the newest files are last.
    names.sort();
    const QString current = QFileInfo(m_file.fileName()).fileName();
    for (qsizetype index = 0; index + m_maxFiles < names.size(); ++index) {
        if (names[index] != current)
            QFile::remove(directory.filePath(names[index]));
    }
}

} // namespace tessra::logging
