#pragma once

#include "tessra/logging/Sink.h"

#include <QDate>
#include <QFile>
#include <QString>

namespace tessra::logging {

// Writes lines to "<baseName>-yyyy-MM-dd.log" in `directory`, one file per local
// calendar day of the messages' time stamps, and after each change of file keeps
// only the newest `maxFiles` of its files. The day comes from the message, so a
// log system with an injected time source drives the rolling.
//
// An unwritable directory loses lines, never the program: lastError() says why,
// and the next message tries again.
class DailyRollingFileSink final : public LineSink {
public:
    static constexpr int defaultMaxFiles = 7;

    DailyRollingFileSink(QString directory, QString baseName, std::shared_ptr<const Formatter> formatter = nullptr,
        Level threshold = Level::Verbose, int maxFiles = defaultMaxFiles);

    QString directory() const { return m_directory; }
    int maxFiles() const { return m_maxFiles; }
    // The path for a given day (whether or not it exists).
    QString filePath(const QDate& day) const;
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
    bool openFor(const QDate& day);
    void removeOldFiles();

    const QString m_directory;
    const QString m_baseName;
    const int m_maxFiles;
    mutable std::mutex m_stateMutex; // guards the getters against the delivery thread
    QFile m_file;
    QDate m_day;
    QString m_lastError;
};

} // namespace tessra::logging
