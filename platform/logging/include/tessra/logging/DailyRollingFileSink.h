#pragma once

#include "tessra/logging/Sink.h"

#include <QDate>
#include <QFile>
#include <QString>

#include <chrono>
#include <deque>

namespace tessra::logging {

// Writes lines to "<baseName>-yyyy-MM-dd.log" in `directory`, one file per local
// calendar day of the messages' time stamps; a day's file that reaches
// `maxFileSize` goes on in "<baseName>-yyyy-MM-dd.1.log", ".2.log" and so on.
// After each change of file only the newest `maxFiles` of its files are kept,
// so the log never takes more than about maxFiles x maxFileSize. The day comes
// from the message, so a log system with an injected time source drives the
// rolling.
//
// A flood of one message is counted, not written each time: a message equal
// to one of the last few written (level, place and text) less than a second
// after it is held back, and one line "(repeated N more times) <text>" says
// how many were, when the message comes again later, leaves those few or the
// sink is flushed.
//
// An unwritable directory loses lines, never the program: lastError() says why,
// and the next message tries again.
class DailyRollingFileSink final : public LineSink {
public:
    static constexpr int defaultMaxFiles = 7;
    static constexpr qint64 defaultMaxFileSize = 1024 * 1024;
    static constexpr std::chrono::milliseconds repeatPeriod { 1000 };
    static constexpr std::size_t recentMessages = 16;

    DailyRollingFileSink(QString directory, QString baseName, std::shared_ptr<const Formatter> formatter = nullptr,
        Level threshold = Level::Verbose, int maxFiles = defaultMaxFiles, qint64 maxFileSize = defaultMaxFileSize);

    QString directory() const { return m_directory; }
    int maxFiles() const { return m_maxFiles; }
    qint64 maxFileSize() const { return m_maxFileSize; }
    // The path for a given day and part (whether or not it exists).
    QString filePath(const QDate& day, int part = 0) const;
    // Empty until a line was written; then the file of the last message.
    QString currentFilePath() const;
    QString lastError() const;

    void flush() override;
    // Removes every file of the sink (a sign-out takes the account's traces);
    // the next line starts a new file.
    void removeFiles();

protected:
    void writeLine(const LogMessage& message, const QByteArray& line) override;

private:
    struct Recent {
        QString key;
        Clock::time_point writtenAt;
        qint64 heldBack = 0;
        LogMessage last;
    };

    void writeNow(const LogMessage& message, const QByteArray& line);
    void writeHeldBack(Recent& recent);
    bool openFor(const QDate& day, int part);
    int lastPartOf(const QDate& day) const;
    void removeOldFiles();

    const QString m_directory;
    const QString m_baseName;
    const int m_maxFiles;
    const qint64 m_maxFileSize;
    mutable std::mutex m_stateMutex; // guards the getters against the delivery thread
    QFile m_file;
    QDate m_day;
    int m_part = 0;
    QString m_lastError;
    std::deque<Recent> m_recent; // oldest first
};

} // namespace tessra::logging
