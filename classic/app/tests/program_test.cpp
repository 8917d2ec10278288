// The TessraOSX program itself as a child. These tests own or wait for the
// single-instance name, so they run alone (SERIAL).
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/system/SingleInstance.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;

TEST(TessraOSXProgram, ASecondLaunchHandsItsURLToTheFirstAndExits)
{
    // This test process plays the running instance.
    system::SingleInstance running(classicBusName);
    ASSERT_EQ(running.claim().value(), true) << "run through scripts/with-test-session";
    QSignalSpy opened(&running, &system::SingleInstance::openRequested);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    tessra::testing::ChildRun run;
    std::thread launch([&] {
        run = tessra::testing::runChildProcess(
            TESSRA_OSX_PROGRAM, { "tessra://launched_by/launcher" }, {}, environment, std::chrono::seconds(30));
    });
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return opened.count() == 1; }, std::chrono::seconds(30)));
    launch.join();
    EXPECT_TRUE(run.succeeded()) << run.standardError.toStdString();
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList { "tessra://launched_by/launcher" });
}

TEST(TessraOSXProgram, SIGTERMEndsItWithTheWillTerminateNotice)
{
    ipc::DistributedNotificationCenter observer;
    QObject context;
    QStringList posted;
    // Only the single instance's owner counts, even though it leaves at once.
    observer.addObserver(DistributedName::classicWillTerminate, classicBusName, &context,
        [&](const ipc::DistributedNotification& notification) { posted.append(notification.name); });
    tessra::testing::processEventsUntil([] { return false; }, 100ms);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QString error;
    std::optional<tessra::testing::BackgroundChild> program
        = tessra::testing::BackgroundChild::start(TESSRA_OSX_PROGRAM, {}, {}, environment, &error);
    ASSERT_TRUE(program) << error.toStdString();
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [] { return ipc::BusPeers::isNameOwnedByUser(QDBusConnection::sessionBus(), classicBusName); },
        std::chrono::seconds(30)))
        << "TessraOSX did not come up: " << program->output().toStdString();
    ASSERT_TRUE(program->sendSignal(SIGTERM));
    int exitCode = -1;
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] {
            exitCode = program->waitForExit(std::chrono::milliseconds(0));
            return exitCode != -1;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(exitCode, 0) << program->output().toStdString();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList { DistributedName::classicWillTerminate });
}
