/*
 * Starts the authenticator's logging on a log system local to the test and reads back what
 * arrived, from daily files in a temporary folder or from a capturing sink. Records are flushed
 * before they are read, since a file or sink may lag behind the calls that log. The last test
 * starts no logging and looks only at how the log folder is derived from the environment.
 */
#include <tessra/authenticator/Logger.h>

#include <tessra/logging/CaptureSink.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

foundation::BundleInfo bundle(const char* json)
{
    return foundation::BundleInfo::fromJson(json).value();
}

// Empty parts are dropped so that the final newline does not count as a line. A file that cannot
// be opened marks the test as failed and yields no lines.
QStringList lines(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(AuthenticatorLoggerTest, BannerGoesToDailyFilesOfWhichSevenAreKept)
{
    QTemporaryDir dir;
    logging::LogSystem system;
    // The time source below reads this variable by reference, so assigning to it moves the log to
    // another day.
    QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    system.setTimeSource(
        [&now] { return logging::Clock::time_point(std::chrono::milliseconds(now.toMSecsSinceEpoch())); });
    Logger::startUp(bundle(R"({"CFBundleShortVersionString": "2.4", "CFBundleVersion": "108"})"),
        { .system = &system, .directory = dir.path(), .osVersion = "Debian 12" });
    const logging::Logger logger(system, programName, "Test");
    TESSRA_LOG_DEBUG(logger, "", "not written");
    system.flush();

    const QString first = QDir(dir.path()).filePath("TessraAuthenticator-2026-03-01.log");
    const QStringList banner = lines(first);
    ASSERT_EQ(banner.size(), 5); // the debug line is not written
    EXPECT_TRUE(banner[1].endsWith(" " + QString(61, '*')));
    EXPECT_TRUE(banner[2].endsWith("] macOS: Debian 12"));
    EXPECT_TRUE(banner[3].endsWith("] TESSRA Authenticator: 2.4 (108)"));
    // The framework's default line form.
    EXPECT_TRUE(banner[3].startsWith("2026-03-01 12:00:00.000 [I] [")) << banner[3].toStdString();
    EXPECT_TRUE(banner[3].contains("[TessraAuthenticator/Logger]")) << banner[3].toStdString();

    // Eight more days after 1 March make nine daily files, 1 to 9 March. Keeping seven drops the
    // two oldest, which leaves 3 to 9 March.
    for (int day = 1; day <= 8; ++day) {
        now = now.addDays(1);
        TESSRA_LOG_INFO(logger, "", QStringLiteral("day %1").arg(day));
    }
    system.flush();
    const QStringList files = QDir(dir.path()).entryList({ "TessraAuthenticator-*.log" }, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 7);
    EXPECT_EQ(files.back(), "TessraAuthenticator-2026-03-09.log");
    EXPECT_EQ(files.front(), "TessraAuthenticator-2026-03-03.log");
    system.reset();
}

TEST(AuthenticatorLoggerTest, MissingVersionKeysShowAsDashes)
{
    QTemporaryDir dir;
    logging::LogSystem system;
    auto capture = std::make_shared<logging::CaptureSink>();
    system.addSink(capture);
    Logger::startUp(bundle(R"({"CFBundleVersion": "108"})"), { .system = &system, .directory = dir.path(), .osVersion = {} });
    system.flush();
    // The short version is absent and becomes a dash, while the build number that is present still
    // shows.
    EXPECT_EQ(capture->count(logging::Level::Info, "TESSRA Authenticator: - (108)"), 1);
    EXPECT_EQ(capture->texts(logging::Level::Info).size(), 5);
    system.reset();
}

TEST(AuthenticatorLoggerTest, LogFolderFollowsTheStateHome)
{
    // The variable belongs to the whole process, so its value is written back at the end for tests
    // that run later.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-home");
    EXPECT_EQ(logDirectory(), "/tmp/state-home/TessraAuthenticator/logs");
    // The XDG rules accept only absolute paths, so a relative value is ignored and the default
    // under the home folder applies.
    qputenv("XDG_STATE_HOME", "relative");
    EXPECT_EQ(logDirectory(), QDir::homePath() + "/.local/state/TessraAuthenticator/logs");
    qputenv("XDG_STATE_HOME", saved);
}

} // namespace
} // namespace tessra::authenticator
