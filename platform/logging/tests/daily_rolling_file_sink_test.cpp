/*
 * Checks the daily log file sink from the outside: a test logs through a real LogSystem, flushes,
 * and then looks at the files on disk. The flush has to come before any look at the files, because
 * a separate thread writes them. The date comes from a clock variable that the tests move by hand,
 * so days pass without waiting. Each test works in its own temporary folder.
 */
#include "tessra/logging/DailyRollingFileSink.h"
#include "tessra/logging/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessra::logging;

// Found by gtest through argument-dependent lookup, so it has to stay in the global namespace,
// where QString lives.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Members are destroyed in reverse order: system joins its delivery thread, which first drains the
// queue, while scratch still exists for the last writes. The logger points at system and must be
// declared after it.
class DailyRollingFileSinkTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    // Neither of the two folders exists yet, so both have to be made on the way to the first file.
    QString logDirectory = scratch.filePath(QStringLiteral("Logs/TessraOSX"));
    // Noon leaves room for the small steps some tests take without crossing midnight.
    QDateTime clock { QDate(2024, 12, 28), QTime(12, 0) };
    LogSystem system;
    Logger logger = system.logger(QStringLiteral("s"), QStringLiteral("c"));
    std::shared_ptr<DailyRollingFileSink> sink
        = std::make_shared<DailyRollingFileSink>(logDirectory, QStringLiteral("TessraOSX"), nullptr, Level::Info);

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // LogSystem::log reads the time on the calling thread, so a message keeps the clock value
        // of its call even if the clock moves before delivery.
        system.setTimeSource(
            [this] { return Clock::time_point(std::chrono::milliseconds(clock.toMSecsSinceEpoch())); });
        system.addSink(sink);
    }

    QStringList logFiles() const
    {
        // The names carry year, month and day in that order, so sorting by name is sorting by
        // date. A missing folder gives an empty list.
        return QDir(logDirectory).entryList({ QStringLiteral("TessraOSX-*.log") }, QDir::Files, QDir::Name);
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, so checking that a text is absent means
        // something only beside a check that finds another.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(DailyRollingFileSinkTest, OneFilePerDayAndSevenKept)
{
    // Ten days from 28 December with seven files kept: those of 28, 29 and 30 December have to go.
    for (int day = 0; day < 10; ++day) {
        TESSRA_LOG_INFO(logger, "f()", QStringLiteral("day %1 first").arg(day));
        TESSRA_LOG_DEBUG(logger, "f()", QStringLiteral("filtered"));
        TESSRA_LOG_WARNING(logger, "f()", QStringLiteral("day %1 second").arg(day));
        system.flush();
        clock = clock.addDays(1);
    }

    // Days 3 to 9 of the run: 2024-12-31 to 2025-01-06, across the year's end.
    EXPECT_EQ(logFiles(),
        (QStringList { "TessraOSX-2024-12-31.log", "TessraOSX-2025-01-01.log", "TessraOSX-2025-01-02.log",
            "TessraOSX-2025-01-03.log", "TessraOSX-2025-01-04.log", "TessraOSX-2025-01-05.log",
            "TessraOSX-2025-01-06.log" }));
    const QByteArray last = contents(sink->currentFilePath());
    // The clock already stands at 7 January, but the path still names the day of the last message
    // written.
    EXPECT_EQ(sink->currentFilePath(), sink->filePath(QDate(2025, 1, 6)));
    EXPECT_EQ(last.count('\n'), 2);
    // The label "main" relies on a QCoreApplication living on the test's thread; otherwise
    // currentThreadLabel falls back to the thread id.
    EXPECT_TRUE(last.contains("[I] [main] [s/c] [daily_rolling_file_sink_test.cpp:"));
    EXPECT_TRUE(last.contains("day 9 first\n"));
    EXPECT_TRUE(last.contains("day 9 second\n"));
    EXPECT_FALSE(last.contains("filtered"));
}

TEST_F(DailyRollingFileSinkTest, OlderFilesFromEarlierRunsArePrunedOthersUntouched)
{
    QDir().mkpath(logDirectory);
    const QStringList leftovers { "TessraOSX-2023-01-01.log", "TessraOSX-2024-06-15.log", "TessraOSX-2024-12-01.log",
        "TessraOSX-2024-12-10.log", "TessraOSX-2024-12-20.log", "TessraOSX-2024-12-25.log", "TessraOSX-2024-12-26.log",
        "TessraOSX-2024-12-27.log" };
    for (const auto& name : leftovers + QStringList { "notes.txt", "TessraOSX-old.log" }) {
        QFile file(QDir(logDirectory).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("today"));
    system.flush();

    // Eight dated leftovers and today's file make nine, so the two oldest go. The limit counts
    // files, not days: 1 December is 27 days back and stays. "TessraOSX-old.log" matches the
    // listing pattern but has no date, so it is neither counted nor removed.
    EXPECT_EQ(logFiles(),
        (QStringList { "TessraOSX-2024-12-01.log", "TessraOSX-2024-12-10.log", "TessraOSX-2024-12-20.log",
            "TessraOSX-2024-12-25.log", "TessraOSX-2024-12-26.log", "TessraOSX-2024-12-27.log",
            "TessraOSX-2024-12-28.log", "TessraOSX-old.log" }));
    EXPECT_TRUE(QFile::exists(QDir(logDirectory).filePath(QStringLiteral("notes.txt"))));
}

TEST_F(DailyRollingFileSinkTest, SameDayAppendsToTheExistingFile)
{
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("first run"));
    system.flush();
    // The flush must come first: sinks are looked up at delivery, so a line still queued here
    // would miss the removed sink.
    system.removeAllSinks();
    // A second sink on the same folder and name plays the part of the next program run.
    auto again = std::make_shared<DailyRollingFileSink>(logDirectory, QStringLiteral("TessraOSX"));
    system.addSink(again);
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("second run"));
    system.flush();
    const QByteArray text = contents(again->currentFilePath());
    EXPECT_TRUE(text.contains("first run\n"));
    EXPECT_TRUE(text.contains("second run\n"));
    EXPECT_EQ(logFiles().size(), 1);
}

TEST_F(DailyRollingFileSinkTest, FilesAndFoldersAreTheOwnersAlone)
{
    const auto mode = [](const QString& path) {
        struct stat status = {};
        // The mask keeps the permission bits and drops the file type; a failed stat gives 0, which
        // matches none of the expected modes.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    // Made fresh under a permissive umask: every folder on the way and the file.
    const mode_t previous = ::umask(022);
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("fresh"));
    // The umask belongs to the whole process and the file is made on the delivery thread, so the
    // flush has to finish before the old mask returns. Under 022 the usual modes would be 0755 and
    // 0644, so 0700 and 0600 show that the sink narrows them itself.
    system.flush();
    ::umask(previous);
    EXPECT_EQ(mode(scratch.filePath(QStringLiteral("Logs"))), 0700u);
    EXPECT_EQ(mode(logDirectory), 0700u);
    EXPECT_EQ(mode(sink->currentFilePath()), 0600u);

    // What an earlier version left (0755 folder, 0644 file) is narrowed, its lines kept.
    system.removeAllSinks();
    ASSERT_EQ(::chmod(QFile::encodeName(logDirectory).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(sink->currentFilePath()).constData(), 0644), 0);
    auto again = std::make_shared<DailyRollingFileSink>(logDirectory, QStringLiteral("TessraOSX"));
    system.addSink(again);
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("again"));
    system.flush();
    EXPECT_EQ(mode(logDirectory), 0700u);
    EXPECT_EQ(mode(again->currentFilePath()), 0600u);
    EXPECT_TRUE(contents(again->currentFilePath()).contains("fresh\n"));
}

TEST_F(DailyRollingFileSinkTest, UnwritableDirectoryLosesLinesNotTheProgram)
{
    // A regular file where the log folder's parent should be: no one can create the folder.
    QFile blocker(scratch.filePath(QStringLiteral("Library")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    system.removeAllSinks();
    auto blocked = std::make_shared<DailyRollingFileSink>(
        scratch.filePath(QStringLiteral("Library/Logs")), QStringLiteral("TessraOSX"));
    system.addSink(blocked);
    TESSRA_LOG_ERROR(logger, "f()", QStringLiteral("lost"));
    TESSRA_LOG_ERROR(logger, "f()", QStringLiteral("lost again"));
    system.flush();
    // No file could be opened, so the path is empty and the reason is kept in lastError until a
    // write succeeds.
    EXPECT_TRUE(blocked->currentFilePath().isEmpty());
    EXPECT_FALSE(blocked->lastError().isEmpty());

    // Once the folder can be made, the next message gets through.
    QFile::remove(blocker.fileName());
    TESSRA_LOG_ERROR(logger, "f()", QStringLiteral("written"));
    system.flush();
    EXPECT_EQ(blocked->currentFilePath(), blocked->filePath(QDate(2024, 12, 28)));
    EXPECT_TRUE(blocked->lastError().isEmpty());
}

TEST_F(DailyRollingFileSinkTest, AFullFileGoesOnInTheNextPartAndTheCountStaysCapped)
{
    system.removeAllSinks();
    // The last two arguments are the number of files kept and the size limit of each in bytes.
    auto small = std::make_shared<DailyRollingFileSink>(
        logDirectory, QStringLiteral("TessraOSX"), nullptr, Level::Info, 3, 1000);
    system.addSink(small);
    // Each line different, so none is held back; about 100 bytes each.
    for (int index = 0; index < 60; ++index) {
        TESSRA_LOG_INFO(logger, "f()", QStringLiteral("line %1 ").arg(index, 3, 10, QLatin1Char('0')) + QString(30, u'x'));
    }
    system.flush();
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    qint64 total = 0;
    for (const QString& name : files) {
        const qint64 size = QFileInfo(QDir(logDirectory).filePath(name)).size();
        EXPECT_LE(size, 1000) << name.toStdString();
        total += size;
    }
    // At about 120 bytes a line, eight lines fill a part, and 60 lines make seven full parts and
    // one of four lines. The three kept hold about 960 + 960 + 480 = 2400 bytes.
    EXPECT_GT(total, 2000);
    EXPECT_EQ(QFileInfo(small->currentFilePath()).fileName(), files.last());
    EXPECT_TRUE(contents(small->currentFilePath()).contains("line 059 "));
    EXPECT_FALSE(contents(QDir(logDirectory).filePath(files.first())).contains("line 000 ")) << "the oldest part went";

    // The next run goes on in the last part, and a new day starts without one.
    system.removeAllSinks();
    auto next = std::make_shared<DailyRollingFileSink>(logDirectory, QStringLiteral("TessraOSX"), nullptr, Level::Info, 3, 1000);
    system.addSink(next);
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("next run"));
    system.flush();
    // The day's first file has one dot in its name, a later part two, so this shows the new sink
    // did not go back to the first name.
    EXPECT_EQ(QFileInfo(next->currentFilePath()).fileName().count('.'), 2) << next->currentFilePath().toStdString();
    clock = clock.addDays(1);
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("tomorrow"));
    system.flush();
    EXPECT_EQ(next->currentFilePath(), next->filePath(clock.date()));
    // The new day's file pushes out the oldest part: parts count towards the same limit as days.
    EXPECT_EQ(logFiles().size(), 3);
}

TEST_F(DailyRollingFileSinkTest, AFloodOfOneLineIsCountedNotWritten)
{
    // Three lines over and over, as each call of a flood writes them.
    for (int call = 0; call < 1000; ++call) {
        TESSRA_LOG_INFO(logger, "open()", QStringLiteral("open"));
        TESSRA_LOG_INFO(logger, "open()", QStringLiteral("url: tessra://host/a"));
        TESSRA_LOG_WARNING(logger, "open()", QStringLiteral("mismatch"));
        // A thousand steps of one millisecond keep the calls of the loop within one second, the
        // span in which repeats are counted.
        clock = clock.addMSecs(1);
    }
    TESSRA_LOG_INFO(logger, "other()", QStringLiteral("something else"));
    system.flush();
    QByteArray text = contents(sink->currentFilePath());
    // Three first lines, three lines with a count and "something else" make seven.
    EXPECT_EQ(text.count('\n'), 7) << text.toStdString();
    // A line with a count ends in ") open", so this pattern finds only the lines written plainly.
    EXPECT_EQ(text.count("] open\n"), 1);
    EXPECT_TRUE(text.contains("] (repeated 999 more times) open\n"));
    EXPECT_TRUE(text.contains("] (repeated 999 more times) url: tessra://host/a\n"));
    EXPECT_TRUE(text.contains("[W] [main] [s/c] [daily_rolling_file_sink_test.cpp:"));
    EXPECT_TRUE(text.contains("] (repeated 999 more times) mismatch\n"));

    // A second later the line is written again, after the count of what came between.
    for (int call = 0; call < 3; ++call) {
        TESSRA_LOG_INFO(logger, "open()", QStringLiteral("open"));
    }
    clock = clock.addSecs(2);
    TESSRA_LOG_INFO(logger, "open()", QStringLiteral("open"));
    system.flush();
    text = contents(sink->currentFilePath());
    // One from the flood, one for the first of the three calls a second after it, and one after
    // two more seconds. The other two calls appear only as the count.
    EXPECT_EQ(text.count("] open\n"), 3) << text.toStdString();
    EXPECT_TRUE(text.contains("] (repeated 2 more times) open\n")) << "a second on: written once, then counted";
}

TEST_F(DailyRollingFileSinkTest, RemovingTheFilesKeepsOthersAndTheNextLineStartsAFreshFile)
{
    QDir().mkpath(logDirectory);
    QFile other(QDir(logDirectory).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    for (int day = 0; day < 2; ++day) {
        TESSRA_LOG_INFO(logger, "f()", QStringLiteral("searched for the report"));
        system.flush();
        clock = clock.addDays(1);
    }
    ASSERT_EQ(logFiles().size(), 2);
    // The sink stays in the system here; the flush in the loop leaves nothing queued that could
    // bring the old lines back.
    sink->removeFiles();
    EXPECT_TRUE(logFiles().isEmpty());
    // The listing pattern does not cover notes.txt, so it needs a check of its own.
    EXPECT_TRUE(other.exists()) << "only the sink's own files";

    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("signed out"));
    system.flush();
    // The clock moved on to 30 December, so this one file belongs to a day not written before.
    ASSERT_EQ(logFiles().size(), 1);
    const QByteArray fresh = contents(sink->currentFilePath());
    EXPECT_TRUE(fresh.contains("signed out"));
    EXPECT_FALSE(fresh.contains("report"));
}
