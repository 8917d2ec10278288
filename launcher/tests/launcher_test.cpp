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

TEST(LauncherTest, OpensTheClientsAddressAfterTheWaitUnlessItRuns)
{
    foundation::ManualClock clock;
    bool running = true;
    QList<QUrl> opened;
    Launcher launcher([&running] { return running; }, [&opened](const QUrl& url) { opened.append(url); }, clock);
    // The early return comes before the sleep, so this call can run on the test's own thread.
    launcher.applicationDidFinishLaunching();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(clock.scheduledCount(), 0U);

    running = false;
    // The wait holds its caller until the clock moves, so it gets a second thread while this one
    // advances the time.
    std::thread check([&launcher] { launcher.applicationDidFinishLaunching(); });
    // Once the sleep is scheduled the launcher has already asked whether the client runs, so the
    // change of the flag below comes too late to stop it.
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    // A client started by other means meanwhile gets the address all the same.
    running = true;
    // One millisecond short of the three-second wait; the next advance completes it.
    clock.advance(2999ms);
    EXPECT_TRUE(opened.isEmpty());
    clock.advance(1ms);
    // The append happens on the other thread, so the list is compared only after that thread has
    // ended.
    check.join();
    EXPECT_EQ(opened, QList<QUrl> { QUrl("tessra://launched_by/launcher") });
}

class LauncherProgramTest : public ::testing::Test {
protected:
    tessra::testing::ScopedXdgFolders xdg;
    QTemporaryDir scratch;
    // Built from the folder's path, so it must stay declared after it.
    QString record = scratch.filePath("opened");

    void SetUp() override
    {
        // The program and the record path fill %1 and %2 here, while %u stays in the entry for the
        // desktop to replace with the opened URL.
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

    // The stand-in owns the client's name until it is ended.
    static void endStandIn()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("com.harrowfield.TessraOSX"));
        // A process id of 0 would make kill signal the test's own process group.
        if (pid.isValid() && pid.value() > 0) {
            ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
            // The signal only asks the process to end; waiting for the name to leave the bus keeps
            // the next test from finding a client still running.
            processEventsUntil([bus] { return !bus->isServiceRegistered(QStringLiteral("com.harrowfield.TessraOSX")).value(); });
        }
    }

    QByteArray recorded() const
    {
        // A file not yet written reads as empty, which lets the tests poll for the first record.
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int runLauncher()
    {
        QProcess launcher;
        launcher.start(LAUNCHER_PROGRAM, {});
        EXPECT_TRUE(launcher.waitForStarted()) << "cannot start " LAUNCHER_PROGRAM;
        // The program sleeps on the real clock here, so the limit has to exceed its three seconds.
        EXPECT_TRUE(launcher.waitForFinished(30000));
        return launcher.exitCode();
    }
};

TEST_F(LauncherProgramTest, ARunningClientIsLeftAloneAndOnlyItsExactNameCounts)
{
    const QString connectionName = QStringLiteral("launcher-test-client");
    {
        // The inner scope drops this handle before the disconnect at the end, as a connection
        // closes only when no object refers to it.
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(client.registerService("com.harrowfield.TessraOSX"));
        EXPECT_TRUE(QRVIsTessraAppRunning());
        EXPECT_EQ(runLauncher(), 0);
        EXPECT_TRUE(recorded().isEmpty()) << "nothing is opened while the client runs";
        client.unregisterService("com.harrowfield.TessraOSX");
        // Bus names are case-sensitive, so this one, still held during the second run, does not
        // count as the client.
        ASSERT_TRUE(client.registerService("com.harrowfield.tessraosx"));
        EXPECT_FALSE(QRVIsTessraAppRunning());
    }
    EXPECT_EQ(runLauncher(), 0);
    // The handler runs as a separate process and may write its record after the launcher has
    // exited.
    EXPECT_TRUE(processEventsUntil([&] { return !recorded().isEmpty(); }));
    EXPECT_EQ(recorded(), "tessra://launched_by/launcher\n");
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST_F(LauncherProgramTest, TheAutostartEntryStartsTheLauncherWhichStartsTheClient)
{
    const QString entry = scratch.filePath("com.harrowfield.TessraOSXLauncher.desktop");
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=TESSRA Launcher\nExec=%1\nNoDisplay=true\n")
                   .arg(LAUNCHER_PROGRAM)
                   .toUtf8());
    // Closing writes out the buffered text before gio reads the entry.
    file.close();
    QProcess gio;
    gio.start("gio", { "launch", entry });
    ASSERT_TRUE(gio.waitForFinished(10000) && gio.exitCode() == 0) << gio.readAllStandardError().toStdString();
    // gio does not wait for the program it launches, so this limit covers the launcher's three
    // seconds and the handler's start.
    EXPECT_TRUE(processEventsUntil([&] { return !recorded().isEmpty(); }, 30s));
    EXPECT_EQ(recorded(), "tessra://launched_by/launcher\n");
}

} // namespace
} // namespace tessra::launcher
