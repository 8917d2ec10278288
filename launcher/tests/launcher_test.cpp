// The launcher's check on a manual clock, then the program itself on the
// private session bus, with a recording handler of the client's URL scheme.
#include "Launcher.h"

#include <tessra/classic_presence/ClassicClientPresence.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/ScopedXdgFolders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tessra::launcher {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

// Drives the launcher's check with fake callbacks and a clock that moves only when told to, so the
// three-second wait is tested without waiting. The first call covers a running client, the second
// an absent one.
TEST(LauncherTest, OpensTheClientsAddressAfterTheWaitUnlessItRuns)
{
    foundation::ManualClock clock;
    bool running = true;
    QList<QUrl> opened;
    Launcher launcher([&running] { return running; }, [&opened](const QUrl& url) { opened.append(url); }, clock);
    launcher.applicationDidFinishLaunching();
    EXPECT_TRUE(opened.isEmpty());
    // With the client running, the call must return without asking the clock for anything. Had it
    // begun a wait, it would block this thread, the only one that advances the clock.
    EXPECT_EQ(clock.scheduledCount(), 0U);

    running = false;
    // This call blocks until the clock is advanced, so it needs a thread of its own.
    std::thread check([&launcher] { launcher.applicationDidFinishLaunching(); });
    // Once the wait is scheduled, the launcher has already asked whether the client runs.
    // Advancing the clock or setting `running` earlier could change the outcome of that check.
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    // A client started by other means meanwhile gets the address all the same.
    running = true;
    // Pins the boundary: 2999 ms is still too early, and 1 ms more makes the 3000 ms of
    // waitBeforeOpening.
    clock.advance(2999ms);
    EXPECT_TRUE(opened.isEmpty());
    clock.advance(1ms);
    // Joining first means the append to `opened` is complete before the list is read.
    check.join();
    EXPECT_EQ(opened, QList<QUrl> { QUrl("tessra://launched_by/launcher") });
}

class LauncherProgramTest : public ::testing::Test {
protected:
    tessra::testing::ScopedXdgFolders xdg;
    QTemporaryDir scratch;
    // Built from `scratch`, so it must stay declared after it.
    QString record = scratch.filePath("opened");

    void SetUp() override
    {
        // This process asks too.
        qputenv("TESSRA_CLASSIC_CLIENT", CLASSIC_STAND_IN);
        // arg() fills in only the numbered places %1 and %2. The %u stays in the entry, where the
        // desktop replaces it with the opened URL.
        ASSERT_TRUE(xdg.addApplication("tessra-stand-in.desktop",
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=%1 group.test.launcher %2 %u\n"
                           "MimeType=x-scheme-handler/tessra;\n")
                .arg(CLASSIC_STAND_IN, record)
                .toUtf8()));
        QProcess mime;
        mime.start("gio", { "mime", "x-scheme-handler/tessra", "tessra-stand-in.desktop" });
        ASSERT_TRUE(mime.waitForFinished(10000) && mime.exitCode() == 0) << "gio (libglib2.0-bin) is needed";
    }
    void TearDown() override { endStandIn(); }

    // The stand-in counts as the client, as the client's own program would.
    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSRA_CLASSIC_CLIENT", CLASSIC_STAND_IN);
        return env;
    }

    // The stand-in owns the client's name until it is ended.
    static void endStandIn()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("com.harrowfield.TessraOSX"));
        if (pid.isValid() && pid.value() > 0) {
            ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
            // The signal only requests the end. Waiting for the name to disappear keeps a later
            // check from still finding the old owner.
            processEventsUntil([bus] { return !bus->isServiceRegistered(QStringLiteral("com.harrowfield.TessraOSX")).value(); });
        }
    }

    // A file that does not exist yet reads as empty, so callers can poll this until something is
    // written.
    QByteArray recorded() const
    {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int runLauncher()
    {
        QProcess launcher;
        launcher.setProcessEnvironment(environment());
        launcher.start(LAUNCHER_PROGRAM, {});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns the exit code.
        EXPECT_TRUE(launcher.waitForStarted()) << "cannot start " LAUNCHER_PROGRAM;
        EXPECT_TRUE(launcher.waitForFinished(30000));
        return launcher.exitCode();
    }
};

// Whoever holds the client's name: the client (the stand-in, counted as one
// through TESSRA_CLASSIC_CLIENT) keeps the launcher from opening anything;
// a plain process under the exact name, or anyone under another spelling,
// does not.
TEST_F(LauncherProgramTest, OnlyTheClientsOwnProgramUnderItsExactNameCountsAsRunning)
{
    const QString exact = QStringLiteral("com.harrowfield.TessraOSX");
    struct Case {
        const char* what;
        QString program;
        QStringList arguments;
        QString name;
        bool running;
    };
    // Takes the name given as argument, then blocks reading standard input. The pipe from QProcess
    // stays open, so the script keeps the name until it is killed.
    const QString holder = QStringLiteral(
        "import sys, dbus\n"
        "bus = dbus.SessionBus()\n"
        "assert bus.request_name(sys.argv[1]) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER\n"
        "print('owned', flush=True)\n"
        "sys.stdin.read()\n");
    const Case cases[] = {
        { "the client", CLASSIC_STAND_IN, { "group.test.launcher", scratch.filePath("direct"), "direct" }, exact, true },
        { "a plain process under the client's name", "python3", { "-c", holder, exact }, exact, false },
        { "another spelling", "python3", { "-c", holder, "com.harrowfield.tessraosx" }, "com.harrowfield.tessraosx",
            false },
    };
    for (const Case& each : cases) {
        // An address left from the previous case would otherwise pass for this one's.
        QFile::remove(record);
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(each.program, each.arguments);
        ASSERT_TRUE(owner.waitForStarted()) << each.what << ": cannot start " << each.program.toStdString();
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(processEventsUntil([&] { return bus->isServiceRegistered(each.name).value(); })) << each.what;
        EXPECT_EQ(QRVIsTessraAppRunning(), each.running) << each.what;
        EXPECT_EQ(runLauncher(), 0) << each.what;
        if (each.running) {
            EXPECT_TRUE(recorded().isEmpty()) << each.what << ": nothing is opened while the client runs";
        } else {
            EXPECT_TRUE(processEventsUntil([&] { return !recorded().isEmpty(); })) << each.what;
            EXPECT_EQ(recorded(), "tessra://launched_by/launcher\n") << each.what;
        }
        owner.kill();
        owner.waitForFinished();
        // The next case may use the same name, so it must be free before that case starts its own
        // owner.
        ASSERT_TRUE(processEventsUntil([&] { return !bus->isServiceRegistered(each.name).value(); })) << each.what;
        // The stand-in the launcher started, if it got the name meanwhile.
        endStandIn();
    }
}

TEST_F(LauncherProgramTest, TheAutostartEntryStartsTheLauncherWhichStartsTheClient)
{
    const QString entry = scratch.filePath("com.harrowfield.TessraOSXLauncher.desktop");
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=TESSRA Launcher\nExec=%1\nNoDisplay=true\n")
                   .arg(LAUNCHER_PROGRAM)
                   .toUtf8());
    // Closing flushes the buffered text, so gio reads a complete entry.
    file.close();
    QProcess gio;
    gio.start("gio", { "launch", entry });
    ASSERT_TRUE(gio.waitForFinished(10000) && gio.exitCode() == 0) << gio.readAllStandardError().toStdString();
    // The limit has to cover the launcher's own three-second wait as well as the start of two
    // programs.
    EXPECT_TRUE(processEventsUntil([&] { return !recorded().isEmpty(); }, 30s));
    EXPECT_EQ(recorded(), "tessra://launched_by/launcher\n");
}

} // namespace
} // namespace tessra::launcher
