/*
 * Checks the exact text of formatted lines and of the start-up banner. The formatter test compares
 * whole strings, so it first fixes the time zone, the locale and the message and varies only
 * level, function and options. The banner test runs the real start-up into a temporary folder and
 * reads the file back, after removing the parts that change from run to run.
 */
#include <tessra/classic_app_shared/LogFormatter.h>
#include <tessra/classic_app_shared/LogStartUp.h>
#include <tessra/logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace tessra;
using namespace tessra::classic_app;
using logging::Level;

namespace {

// Nine hours east of UTC, without needing the time-zone database.
class JapanTime {
public:
    JapanTime()
        : saved_(qgetenv("TZ"))
    {
        // POSIX counts the offset in TZ as hours to add to reach UTC, so -9 lies east of it.
        // tzset() makes the C library take up the new value.
        qputenv("TZ", "JST-9");
        tzset();
    }
    ~JapanTime()
    {
        // qgetenv() gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing, so each state is restored as it was.
        if (saved_.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", saved_);
        }
        tzset();
    }

private:
    QByteArray saved_;
};

logging::LogMessage message(Level level, QString function)
{
    logging::LogMessage m;
    m.level = level;
    m.text = QStringLiteral("Write to file: x");
    // A full path, so that the expected lines also show that only the file name is printed.
    m.location = { QStringLiteral("/src/classic/app/src/AppDataMigrator.cpp"), 42, std::move(function) };
    m.threadLabel = QStringLiteral("main");
    // 2023-11-14 22:13:20.123 UTC
    m.timestamp = logging::Clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    return m;
}

} // namespace

TEST(LogFormatter, LinesFollowTheClassicFormat)
{
    // Moves the message's 22:13:20.123 UTC nine hours on, to 07:13:20.123 of the next day, as the
    // expected lines have it.
    const JapanTime zone;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // a locale with its own digits

    struct Case {
        const char* name;
        Level level;
        QString function;
        bool disabledTimestamp;
        Level systemLevel;
        QString expected;
    };
    // Stands for a level that matches no single flag, so its letter must be U.
    const auto flag32 = static_cast<Level>(32);
    const std::vector<Case> cases {
        { "info", Level::Info, "save()", false, Level::Verbose,
            "2023-11-15 07:13:20.123 [I] [main] [AppDataMigrator.cpp:42 save()] Write to file: x " },
        { "no function", Level::Info, "", false, Level::Verbose,
            "2023-11-15 07:13:20.123 [I] [main] [AppDataMigrator.cpp:42 NO FUNCTION] Write to file: x " },
        { "flag 32", flag32, "save()", false, Level::Info,
            "2023-11-15 07:13:20.123 [U] [main] [AppDataMigrator.cpp:42 save()] Write to file: x " },
        { "no timestamp", Level::Error, "save()", true, Level::Verbose,
            "[E] [main] [AppDataMigrator.cpp:42 save()] Write to file: x " },
        { "level exactly debug", Level::Warning, "save()", false, Level::Debug,
            "2023-11-15 07:13:20.123 [W] [main] [AppDataMigrator.cpp:42] Write to file: x " },
    };
    for (const Case& c : cases) {
        // A new log system for each case keeps one case's level from reaching the next.
        logging::LogSystem system;
        system.setLevel(c.systemLevel);
        const LogFormatter formatter(c.disabledTimestamp, system);
        EXPECT_EQ(formatter.format(message(c.level, c.function)), c.expected) << c.name;
    }
    // The default locale belongs to the whole process, so later tests would otherwise inherit the
    // Arabic one.
    QLocale::setDefault(QLocale::c());
}

TEST(LoggerStartUp, WritesTheBannerToTheDailyFileAtInfo)
{
    struct Case {
        const char* name;
        foundation::Dictionary bundle;
        QString versionLine;
    };
    const std::vector<Case> cases {
        { "versions",
            { { "CFBundleShortVersionString", foundation::Value("2.4.0") },
                { "CFBundleVersion", foundation::Value("241") } },
            "[I] [main] [LogStartUp.cpp:LINE startUp()] TESSRA macOS: 2.4.0 (241) " },
        { "no build version", { { "CFBundleShortVersionString", foundation::Value("2.4.0") } },
            "[E] [main] [LogStartUp.cpp:LINE startUp()] [Logger] CFBundleShortVersionString or CFBundleVersion is nil " },
    };
    for (const Case& c : cases) {
        // A new folder and log system for each case, so that one file with one banner is expected
        // every time.
        QTemporaryDir dir;
        logging::LogSystem system;
        Logger::startUp({ &system, dir.path() + "/logs/", QString(), foundation::BundleInfo(c.bundle) });
        // The file is read right after this, so the lines must have been written out by then.
        system.flush();

        const QStringList files = QDir(dir.path() + "/logs").entryList({ "TessraOSX-*.log" }, QDir::Files);
        ASSERT_EQ(files.size(), 1) << c.name;
        QFile file(dir.path() + "/logs/" + files.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // Without time stamps and line numbers, the banner reads the same every run.
        for (QString& line : lines) {
            // The time stamp takes 23 characters and the blank after it one, so 24 are cut.
            // Replacing the line number lets the source move without breaking the test.
            line = line.mid(24).replace(QRegularExpression(":\\d+ "), ":LINE ");
        }
        const QString stars = QString(61, '*');
        // Two rows of asterisks, the system line and the version or error line make four.
        ASSERT_EQ(lines.size(), 4) << c.name << ": the debug line reaches no file\n" << lines.join('\n').toStdString();
        EXPECT_EQ(lines[0], "[I] [main] [LogStartUp.cpp:LINE startUp()] " + stars + " ") << c.name;
        EXPECT_TRUE(lines[1].startsWith("[I] [main] [LogStartUp.cpp:LINE startUp()] macOS: ")) << c.name;
        EXPECT_EQ(lines[2], c.versionLine) << c.name;
        EXPECT_EQ(lines[3], lines[0]) << c.name;
    }
}
