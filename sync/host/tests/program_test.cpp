// The Tessra program itself as a child on the test bus. These tests own or
// wait for the program's bus name, so they run alone.
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/HostAppXPCServiceProtocol.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessra;
using namespace std::chrono_literals;

namespace {

// Runs the TESSRA_PROGRAM executable as a child process and judges it from outside, by its exit
// code, its captured output, the files it leaves and who owns its bus name. Each test gets a fresh
// temporary home and an environment that points the child at it, so settings, data and logs start
// empty. Tests of a one-shot launch run the child to its end and then look. The others call
// startRunning() first, act on the live program with a second launch, a bus call or a signal, and
// then collect its exit code with waitForExit(). Waiting is done by processing events, which keeps
// the test's own bus connection working meanwhile.
class TessraProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here keeps the test body from running. It has to: filePath() of an invalid
        // QTemporaryDir is empty, and an empty XDG variable stands for the user's own directories.
        ASSERT_TRUE(home.isValid());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
    }

    // Read from the file as it is now (Qt's settings cache would keep an older reading).
    bool initialDomainIs(const QString& domain) const
    {
        // A file that does not exist yet reads as false, so a caller can poll this while the
        // program is still starting.
        QFile file(home.filePath("config/harrowfield/com.harrowfield.tessra.macos.ini"));
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray text = file.readAll();
        return text.contains(common::defaultsInitialDomainKey.toUtf8()) && text.contains(domain.toUtf8());
    }

    // Returns once the program owns its bus name, or after 30 seconds. The checks inside are
    // EXPECTs because a gtest ASSERT cannot be used in a function that returns a value, so callers
    // must test the optional before using it. A program that started but never took the name is
    // still returned, with the failure recorded.
    std::optional<tessra::testing::BackgroundChild> startRunning()
    {
        QString error;
        std::optional<tessra::testing::BackgroundChild> program
            = tessra::testing::BackgroundChild::start(TESSRA_PROGRAM, {}, {}, environment, &error);
        EXPECT_TRUE(program) << error.toStdString();
        if (program) {
            const bool up = tessra::testing::processEventsUntil(
                [] {
                    return ipc::BusPeers::isNameOwnedByUser(QDBusConnection::sessionBus(), common::hostAppServiceName);
                },
                30s);
            EXPECT_TRUE(up) << "Tessra did not come up: " << program->output().toStdString();
        }
        return program;
    }

    // Probes with a zero timeout and lets events run between probes. -1 stands for "not ended yet"
    // and is also what comes back when 30 seconds pass, so comparing the result with 0 covers a
    // hanging program too.
    static int waitForExit(tessra::testing::BackgroundChild& program)
    {
        int exitCode = -1;
        tessra::testing::processEventsUntil(
            [&] {
                exitCode = program.waitForExit(0ms);
                return exitCode != -1;
            },
            30s);
        return exitCode;
    }

    QTemporaryDir home;
    // A copy of the test's own environment, because the child needs the same session bus address
    // to be visible to these tests; SetUp() then overrides single variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(TessraProgram, TheEnvironmentArgumentWritesTheDomainAndExits)
{
    const tessra::testing::ChildRun run
        = tessra::testing::runChildProcess(TESSRA_PROGRAM, { "--environment=staging" }, {}, environment, 30s);
    EXPECT_TRUE(run.succeeded()) << run.standardError.toStdString();
    EXPECT_TRUE(initialDomainIs(common::domain(common::TessraBackend::staging)));
    // The child has already ended here, so a name that is still owned would belong to some other
    // instance.
    EXPECT_FALSE(ipc::BusPeers::isNameOwnedByUser(QDBusConnection::sessionBus(), common::hostAppServiceName));
}

TEST_F(TessraProgram, HelpAndVersionNeedNoDisplayAndUnknownActionsAreRefused)
{
    QProcessEnvironment headless = environment;
    headless.remove("DISPLAY");
    headless.remove("WAYLAND_DISPLAY");
    // The offscreen platform set in SetUp() goes as well; otherwise Qt could still start a GUI
    // application without a display.
    headless.remove("QT_QPA_PLATFORM");
    const QString output = home.filePath("output.txt");
    const auto printed = [&](const QString& option) {
        // After sh -c the first extra argument becomes $0, so the program is $0, the option $1 and
        // the output file $2. The quotes keep paths with spaces whole, and exec replaces the
        // shell, so the exit status is the program's own. The redirection truncates the file, so
        // every call reads its own output.
        const tessra::testing::ChildRun run = tessra::testing::runChildProcess(
            "/bin/sh", { "-c", "exec \"$0\" \"$1\" > \"$2\"", TESSRA_PROGRAM, option, output }, {}, headless, 30s);
        EXPECT_TRUE(run.succeeded()) << option.toStdString() << ": " << run.standardError.toStdString();
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString help = printed("--help");
    EXPECT_TRUE(help.startsWith("Tessra: ")) << help.toStdString();
    for (const char* named : { "--action=ACTION", "--publish-file-link", "search", "logout", "--version" }) {
        EXPECT_TRUE(help.contains(QString::fromLatin1(named))) << named;
    }
    EXPECT_TRUE(printed("--version").startsWith("Tessra 0.")) << printed("--version").toStdString();

    const tessra::testing::ChildRun bogus
        = tessra::testing::runChildProcess(TESSRA_PROGRAM, { "--action=bogus" }, {}, headless, 30s);
    // An exit code means something only after a normal end, so this is checked beside it.
    EXPECT_TRUE(bogus.finished && bogus.normalExit);
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_TRUE(bogus.standardError.contains("unknown action \"bogus\"")) << bogus.standardError.toStdString();
    EXPECT_FALSE(ipc::BusPeers::isNameOwnedByUser(QDBusConnection::sessionBus(), common::hostAppServiceName));
}

TEST_F(TessraProgram, ASecondLaunchHandsItsURLToTheRunningOneAndExits)
{
    std::optional<tessra::testing::BackgroundChild> running = startRunning();
    ASSERT_TRUE(running);
    // Owning the bus name does not show that the settings are written. Waiting for the production
    // domain gives a known starting point, so that finding staging at the end proves a change.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return initialDomainIs(common::domain(common::TessraBackend::production)); }, 30s))
        << "an ordinary launch writes the production domain: " << running->output().toStdString();

    const tessra::testing::ChildRun second = tessra::testing::runChildProcess(
        TESSRA_PROGRAM, { "tessrasync://settings?environment=staging" }, {}, environment, 30s);
    EXPECT_TRUE(second.succeeded()) << second.standardError.toStdString();
    EXPECT_EQ(waitForExit(*running), 0) << "the settings URL ends the running program: "
                                        << running->output().toStdString();
    // Read after both processes have ended, so no polling is needed.
    EXPECT_TRUE(initialDomainIs(common::domain(common::TessraBackend::staging)));
}

TEST_F(TessraProgram, TheRunningProgramServesItsExtensionAndTheFileLinkHandOver)
{
    std::optional<tessra::testing::BackgroundChild> running = startRunning();
    ASSERT_TRUE(running);
    // The host service is up once the launch sequence has run; it serves the
    // file-provider program's connection only.
    const auto request = [](const QDBusConnection& connection) {
        QDBusMessage call = QDBusMessage::createMethodCall(common::hostAppServiceName,
            common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName,
            common::HostAppXPCServiceBus::requestSharedLinkMethod);
        call << QStringList { QStringLiteral("n1") };
        return connection.call(call, QDBus::Block, 30000);
    };
    QDBusMessage refused;
    EXPECT_TRUE(tessra::testing::processEventsUntil(
        [&] {
            // Until the object is registered the call is answered with UnknownObject, and the loop
            // asks again. Any other answer ends it and is then compared with AccessDenied, since
            // this connection does not hold the extension's name.
            refused = request(QDBusConnection::sessionBus());
            return refused.errorName() != QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
        },
        30s));
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))
        << refused.errorMessage().toStdString();
    {
        // A separately named connection has its own identity on the bus, so it can own the
        // extension's name while the default connection stays a stranger. The inner scope drops
        // this object before disconnectFromBus(), which closes a connection only when no
        // QDBusConnection refers to it any more.
        QDBusConnection provider = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("provider"));
        ASSERT_TRUE(provider.registerService(common::extensionBusName));
        const QDBusMessage served = request(provider);
        EXPECT_EQ(served.type(), QDBusMessage::ReplyMessage) << served.errorMessage().toStdString();
        provider.unregisterService(common::extensionBusName);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("provider"));

    const tessra::testing::ChildRun second = tessra::testing::runChildProcess(
        TESSRA_PROGRAM, { "--publish-file-link", "https://example.com/not-a-file" }, {}, environment, 30s);
    EXPECT_TRUE(second.succeeded()) << second.standardError.toStdString();
    // The second launch succeeds even though its URL is no file; the complaint appears in the
    // running program's output, possibly a little later, hence the polling.
    EXPECT_TRUE(tessra::testing::processEventsUntil(
        [&] { return running->output().contains("No valid file URLs found."); }, 30s))
        << running->output().toStdString();

    // Nobody is signed in: a file handed over opens no window and is answered so.
    QFile file(home.filePath("report.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("report");
    file.close();
    const QString fileURL = QUrl::fromLocalFile(file.fileName()).toString();
    const tessra::testing::ChildRun handOver = tessra::testing::runChildProcess(
        TESSRA_PROGRAM, { "--publish-file-link", fileURL }, {}, environment, 30s);
    EXPECT_TRUE(handOver.succeeded()) << handOver.standardError.toStdString();
    // Joins the text of the log files directly in that directory. It is called after the program
    // has exited, when nothing more is being written.
    const auto logged = [&] {
        QString text;
        QDirIterator files(home.filePath("state/Tessra/logs"), { "*.log" }, QDir::Files);
        while (files.hasNext()) {
            QFile log(files.next());
            if (log.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(log.readAll());
            }
        }
        return text;
    };
    ASSERT_TRUE(running->sendSignal(SIGTERM));
    EXPECT_EQ(waitForExit(*running), 0) << running->output().toStdString();
    EXPECT_TRUE(logged().contains("showCreateSharedLinkWindow(with:) Nobody is signed in")) << logged().toStdString();
    // An absence can be checked only now: after the exit no later output can follow.
    EXPECT_FALSE(running->output().contains("Window with identifier"));
}

TEST_F(TessraProgram, ALaunchTakesOverTheClassicClientsHandOverFile)
{
    // Lies below the XDG_DATA_HOME given to the child. The file has to be in place before the
    // launch, because the launch is what picks it up.
    const QString container
        = home.filePath(QStringLiteral("data/" TESSRA_APP_IDENTIFIER_PREFIX "group.com.harrowfield.tessra.macos.mygroup"));
    ASSERT_TRUE(QDir().mkpath(container));
    const QString file = container + QStringLiteral("/maigration.bin");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(TESSRA_SYNC_HOST_TEST_DIR "/write_migration_file.py"), QStringLiteral("plain"), file });
    // exitCode() tells nothing until the script has finished, so this check comes first.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    std::optional<tessra::testing::BackgroundChild> running = startRunning();
    ASSERT_TRUE(running);
    // The file's disappearance is the sign that the program has dealt with it.
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !QFile::exists(file); }, 30s))
        << running->output().toStdString();
    ASSERT_TRUE(running->sendSignal(SIGTERM));
    EXPECT_EQ(waitForExit(*running), 0) << running->output().toStdString();
}

TEST_F(TessraProgram, SIGTERMTakesItDownWithTheWillTerminateNotice)
{
    ipc::DistributedNotificationCenter observer;
    QObject context;
    QStringList posted;
    observer.addObserver(QStringLiteral("com.harrowfield.tessra.macos.will.terminate"), common::hostAppServiceName,
        &context, [&](const ipc::DistributedNotification& notification) { posted.append(notification.name); });
    // A call on the same connection returns after the bus took the observer's match rule.
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));

    // Started after the observer is registered, so a notice cannot be posted before anyone
    // listens.
    std::optional<tessra::testing::BackgroundChild> running = startRunning();
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->sendSignal(SIGTERM));
    EXPECT_EQ(waitForExit(*running), 0) << running->output().toStdString();
    // The notice arrives through this process's event loop and may still be queued when the
    // child's exit is seen.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !posted.isEmpty(); }, 10s));
    EXPECT_EQ(posted.size(), 1);
}

} // namespace
