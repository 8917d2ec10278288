// The TessraOSX program itself as a child. These tests own or wait for the
// single-instance name, so they run alone (SERIAL).
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/system/SingleInstance.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QSignalSpy>

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace tessra;
using namespace std::chrono_literals;

TEST(TessraOSXProgram, ASecondLaunchHandsItsURLToTheFirstAndExits)
{
    // This test process plays the running instance.
    system::SingleInstance running(suite::classicBusName);
    ASSERT_EQ(running.claim().value(), true) << "run through scripts/with-test-session";
    QSignalSpy opened(&running, &system::SingleInstance::openRequested);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    tessra::testing::ChildRun run;
    // The launch runs on its own thread because it blocks until the child exits, while this thread
    // has to process events to receive the child's request.
    std::thread launch([&] {
        run = tessra::testing::runChildProcess(
            TESSRA_OSX_PROGRAM, { "tessra://launched_by/launcher" }, {}, environment, std::chrono::seconds(30));
    });
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return opened.count() == 1; }, std::chrono::seconds(30)));
    // The thread writes run, so it may be read only after the join.
    launch.join();
    EXPECT_TRUE(run.succeeded()) << run.standardError.toStdString();
    // The URL is the first argument of the first signal, delivered as a one-element list.
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList { "tessra://launched_by/launcher" });
}

TEST(TessraOSXProgram, SIGTERMEndsItWithTheWillTerminateNotice)
{
    ipc::DistributedNotificationCenter observer;
    QObject context;
    QStringList posted;
    // Only the single instance's owner counts, even though it leaves at once.
    observer.addObserver(suite::DistributedName::classicWillTerminate, suite::classicBusName, &context,
        [&](const ipc::DistributedNotification& notification) { posted.append(notification.name); });
    // A call on the same connection returns after the bus took the observer's match rule.
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));

    // With the logout at shutdown, read back afterwards from the program's own defaults.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString defaultsPath = QDir(config.path()).filePath("harrowfield/com.harrowfield.TessraOSX.ini");
    {
        // The settings are written out and the object is gone before the program starts, so the
        // child finds the logout flag in the file.
        foundation::UserDefaults defaults(defaultsPath);
        defaults.setBool("QRVLogoutAtShutdownKey", true);
        defaults.synchronize();
    }
    security::Keychain& keychain = classic_auth::classicKeychain();
    // Three entries with different fates: the password and its shared copy must go at logout,
    // while the device secret must survive it.
    ASSERT_TRUE(keychain.set({ "Tessra", "demo", {} }, "demo-password"));
    ASSERT_TRUE(keychain.set({ "Tessra Device Restriction", "DeviceSecret", {} }, "secrets"));
    // The copy handed to the File Provider client at sign-in.
    const QString sharedGroup = security::SharedKeychain::accessGroup(TESSRA_APP_IDENTIFIER_PREFIX);
    ASSERT_TRUE(keychain.set({ security::SharedKeychain::passwordService, "demo", sharedGroup }, "demo-password"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Points the child at the temporary folder, so it reads the defaults file written above and
    // leaves the user's own settings alone.
    environment.insert("XDG_CONFIG_HOME", config.path());
    QString error;
    std::optional<tessra::testing::BackgroundChild> program
        = tessra::testing::BackgroundChild::start(TESSRA_OSX_PROGRAM, {}, {}, environment, &error);
    ASSERT_TRUE(program) << error.toStdString();
    // Owning the bus name shows that the program is up. A signal sent too early could meet the
    // default action, which kills the process without any notice.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [] { return ipc::BusPeers::isNameOwnedByUser(QDBusConnection::sessionBus(), suite::classicBusName); },
        std::chrono::seconds(30)))
        << "TessraOSX did not come up: " << program->output().toStdString();
    ASSERT_TRUE(program->sendSignal(SIGTERM));
    int exitCode = -1;
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] {
            // A zero timeout only polls, with -1 for a child still running, so the event loop
            // keeps turning and can take in the notice meanwhile.
            exitCode = program->waitForExit(std::chrono::milliseconds(0));
            return exitCode != -1;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(exitCode, 0) << program->output().toStdString();
    // The exit can be seen before the bus delivers the notice, so this needs a wait of its own.
    // The comparison then expects exactly one.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList { suite::DistributedName::classicWillTerminate });

    // The logout left an archived empty list as the volume history, as Python's plistlib reads it.
    const std::optional<QByteArray> history = foundation::UserDefaults(defaultsPath).data("VolumeHistoryKey");
    ASSERT_TRUE(history) << "no volume history stored";
    const QString archivePath = QDir(config.path()).filePath("history.plist");
    QFile archive(archivePath);
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(*history);
    // Closing writes out the buffered bytes before Python opens the file.
    archive.close();
    QProcess python;
    // In a keyed archive, references are indexes into $objects: the script follows $top to the
    // root object, then that object's $class to its name. An empty array prints "NSArray 0".
    python.start("/usr/bin/python3",
        { "-c",
            "import plistlib, sys\n"
            "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
            "objects = p['$objects']\n"
            "root = objects[p['$top']['root'].data]\n"
            "print(objects[root['$class'].data]['$classname'], len(root['NS.objects']))\n",
            archivePath });
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray("NSArray 0"));

    // The stored password is gone; the device secrets stay.
    const auto lookup = [](const QString& service, const QString& account, const QString& group) {
        // A separate tool reads the secret store, so the check does not rest on the keychain
        // class. A missing entry gives empty output, and so would a look-up that failed, so the
        // device secret found below also shows that the tool works.
        QProcess tool;
        tool.start("secret-tool", { "lookup", "service", service, "account", account, "access-group", group });
        EXPECT_TRUE(tool.waitForFinished(10000)) << "secret-tool did not run";
        return tool.readAllStandardOutput();
    };
    EXPECT_EQ(lookup("Tessra", "demo", classic_auth::classicAccessGroup), QByteArray());
    EXPECT_EQ(lookup(security::SharedKeychain::passwordService, "demo", sharedGroup), QByteArray());
    EXPECT_EQ(lookup("Tessra Device Restriction", "DeviceSecret", classic_auth::classicAccessGroup), QByteArray("secrets"));
    // The logout leaves this entry in place, so the test removes it to keep it from later runs.
    keychain.removeAll("Tessra Device Restriction");
}
