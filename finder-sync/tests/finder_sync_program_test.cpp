// The program on the private session bus: its bus interface, the command line,
// the file manager's menu provider, the switch-off election and the launch of
// the classic client through its URL scheme. The program trusts only the
// classic client's own bus name, which these tests own, so they run alone.
// The tests stand in for the file manager (TESSRA_FILE_MANAGER) unless they
// play a stranger on the bus; the client stand-in counts as the classic
// client (TESSRA_CLASSIC_CLIENT), a stranger holding its name does not.
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/PluginElection.h>
#include <tessra/finder_sync/FinderSyncBusService.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/ipc/TrustedPrograms.h>
#include <tessra/ipc/Wormhole.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/ScopedXdgFolders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace tessra::finder_sync {
namespace {

using foundation::KeyedArchiver;
using foundation::KeyedDictionaryEncoder;
using namespace std::chrono_literals;
using testing::processEventsUntil;

// The classic client's channel: the suite's prefix before the group's name.
const QString group = QStringLiteral(APP_IDENTIFIER_PREFIX "group.com.harrowfield.TessraOSX");

// The program takes the home folder from the passwd entry, not from $HOME.
QString passwdHome()
{
    // getpwuid() returns null when the user has no passwd entry; the home is then an empty string.
    const passwd* entry = getpwuid(getuid());
    return entry ? QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir)) : QString();
}

bool nameHasOwner(const QString& name)
{
    // A failed bus call yields false here, the same as a name without an owner.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

class FinderSyncProgramTest : public ::testing::Test {
protected:
    // Declared before program, so it is destroyed after it and the folders outlast the child
    // process.
    tessra::testing::ScopedXdgFolders xdg;
    QProcess program;

    void TearDown() override
    {
        // Killed, not asked to quit, so that a program that hangs cannot hold up the tests; the
        // wait reaps it.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        // A client stand-in started through the scheme owns the client's name.
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("com.harrowfield.TessraOSX"));
        if (pid.isValid() && pid.value() > 0) {
            ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
            processEventsUntil([bus] { return !nameHasOwner(QStringLiteral("com.harrowfield.TessraOSX")); });
        }
    }

    // The tests marshal byte-array lists themselves, and the registration counts per process, so
    // the child's own does not help here.
    void SetUp() override { FinderSyncBusService::registerTypes(); }

    // Who plays the file manager, whose calls the program serves.
    QString fileManager = ipc::TrustedPrograms::ownExecutable();

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TESSRA_FILE_MANAGER", fileManager);
        // The client stand-in counts as the client, as the client's own program would.
        env.insert("TESSRA_CLASSIC_CLIENT", CLASSIC_STAND_IN);
        return env;
    }

    // Returns once the program owns its bus name. A failed ASSERT here leaves this helper only;
    // the calling test goes on.
    void start()
    {
        program.setProcessEnvironment(environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(FINDER_SYNC_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted()) << "cannot start " FINDER_SYNC_PROGRAM;
        // The wait also ends when the program exits, so an early exit does not cost the full 20
        // seconds. The check after it tells the two outcomes apart.
        ASSERT_TRUE(processEventsUntil(
            [&] { return nameHasOwner(FinderSyncBusService::busName) || program.state() == QProcess::NotRunning; },
            20s));
        ASSERT_TRUE(nameHasOwner(FinderSyncBusService::busName)) << "the program did not take its name";
    }

    // The command line, as a second process.
    QString commandLine(const QStringList& arguments, int* status = nullptr)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(FINDER_SYNC_PROGRAM, arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        if (status) {
            *status = tool.exitCode();
        }
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Reads the message left under the identifier, or nullopt when there is none. It can be polled
    // from processEventsUntil(), since each call opens its own reader.
    std::optional<QByteArray> stored(const QString& identifier)
    {
        ipc::Wormhole reader(group, "wormhole", {});
        return reader.messageWithIdentifier(identifier);
    }
};

// The order of the steps counts: a message stays stored once sent, so the commands that must send
// nothing run before the one that is accepted, and Quit comes last because it ends the program.
TEST_F(FinderSyncProgramTest, MenuAndCommandsOverTheBusAndTheCommandLine)
{
    start();
    const QString home = passwdHome();
    const QString menu = commandLine({ "--menu", home + "/notes.txt" });
    EXPECT_TRUE(menu.startsWith("directItemMailAlertAction:\tDirect File Delivery…\tSend local files by Direct File Delivery\t"))
        << "the tool tip from the program's table: " << menu.toStdString();
    EXPECT_TRUE(commandLine({ "--menu", home }).isEmpty()) << "the home folder itself gets no menu";

    // ObservedDirectories is read through the standard Properties interface, which wraps the value
    // in a variant; hence the QDBusVariant to unpack below.
    QDBusMessage get = QDBusMessage::createMethodCall(FinderSyncBusService::busName, FinderSyncBusService::objectPath,
        "org.freedesktop.DBus.Properties", "Get");
    get << FinderSyncBusService::interfaceName << QStringLiteral("ObservedDirectories");
    const QDBusMessage observed = QDBusConnection::sessionBus().call(get);
    ASSERT_EQ(observed.type(), QDBusMessage::ReplyMessage) << observed.errorMessage().toStdString();
    EXPECT_TRUE(observed.arguments().value(0).value<QDBusVariant>().variant().toStringList().contains(
        QDir::cleanPath(home)));

    // A command on the service's items, for a path outside the volumes: an error, nothing sent.
    int status = -1;
    // An absolute path elsewhere, a path in the home folder, and one that starts with the volumes
    // root but climbs out of it by "..". The last would pass a bare prefix check.
    for (const QString& outside : { QStringLiteral("/etc/shadow"), home + "/Cafe\u0301",
             classic_records::volumesRoot() + "/Proj/../../../etc/shadow" }) {
        commandLine({ "--perform", "commentAction:", outside }, &status);
        EXPECT_NE(status, 0) << outside.toStdString();
    }
    EXPECT_FALSE(stored("selection").has_value());
    // No list of mounted volumes has been sent in this test, and a path below the volumes root is
    // accepted without one.
    commandLine({ "--perform", "commentAction:", classic_records::volumesRoot() + "/Proj/Cafe\u0301" }, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(processEventsUntil([&] { return stored("selection").has_value(); }));
    const auto selection = foundation::KeyedUnarchiver(*stored("selection"), {}).decodeRootValue();
    ASSERT_TRUE(selection);
    // commentAction: travels to the client as command 6.
    EXPECT_EQ(selection.value().asDictionary()->find("command")->asNumber()->toInt64(), 6);

    // Refusals say what is wrong, and echo no more than a few dozen characters of it.
    struct Refused {
        QString action;
        QByteArray path;
        QString text;
    };
    // 1024 * 1024 is the 1048576 that the last refusal reports.
    const QString longAction = QString(1024 * 1024, QLatin1Char('a'));
    const Refused refusals[] = {
        { "commentAction:", "/home/\xff", "a path is not UTF-8" },
        { "commentAction:", QByteArray("/home/a\0b", 9), "a path holds a NUL byte" },
        { "uploadAction:", "/etc/no-such-file", "uploadAction: works only on files and folders you can read" },
        { longAction, "/home/a", "no action \"" + longAction.left(64) + "…\" (1048576 characters)" },
    };
    // The first two are refused while the paths are decoded, the last two by the outcome of
    // perform(). This process plays the file manager, so its calls get past the caller check and
    // reach the handler.
    for (const Refused& each : refusals) {
        QDBusMessage perform = QDBusMessage::createMethodCall(FinderSyncBusService::busName,
            FinderSyncBusService::objectPath, FinderSyncBusService::interfaceName, "Perform");
        perform << each.action << QVariant::fromValue(QList<QByteArray> { each.path });
        const QDBusMessage answer = QDBusConnection::sessionBus().call(perform);
        EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << each.text.toStdString();
        EXPECT_EQ(answer.errorMessage(), each.text);
    }

    QDBusMessage quit = QDBusMessage::createMethodCall(FinderSyncBusService::busName, FinderSyncBusService::objectPath,
        FinderSyncBusService::interfaceName, "Quit");
    // The handler replies before it quits, so this call gets its answer and the exit is waited for
    // separately.
    QDBusConnection::sessionBus().call(quit);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

// Each refused call would be valid from the file manager or would fail in another way, so
// AccessDenied can be put down to the caller alone.
TEST_F(FinderSyncProgramTest, StrangersOnTheBusGetTheMenuButRunNoCommand)
{
    // Must come before start(). With no file manager named, this test's own executable is a
    // stranger too.
    fileManager.clear();
    start();
    QTemporaryDir scratch;
    // A readable file, so that the upload cannot be refused for the file's sake.
    QFile readable(scratch.filePath("notes.txt"));
    ASSERT_TRUE(readable.open(QIODevice::WriteOnly));
    readable.close();
    // gdbus is a separate executable calling from its own connection. It prints bus errors to
    // standard error, so that is what comes back with the exit code.
    const auto gdbus = [](const QStringList& arguments) {
        QProcess tool;
        tool.start("gdbus",
            QStringList { "call", "--session", "--dest", FinderSyncBusService::busName, "--object-path",
                FinderSyncBusService::objectPath }
                + arguments);
        EXPECT_TRUE(tool.waitForFinished(30000)) << "gdbus (libglib2.0-bin) is needed";
        return std::make_pair(tool.exitCode(), QString::fromUtf8(tool.readAllStandardError()));
    };
    const QString method = FinderSyncBusService::interfaceName + ".";
    // Local files, the alert and ending the extension: each acts on the user's session.
    for (const QStringList& call : { QStringList { "uploadAction:", "[b'" + readable.fileName() + "']" },
             QStringList { "directItemMailAlertAction:", "@aay []" },
             QStringList { "commentAction:", "[b'" + classic_records::volumesRoot() + "/Proj/a']" } }) {
        const auto [status, error] = gdbus({ "--method", method + "Perform", call.at(0), call.at(1) });
        EXPECT_NE(status, 0) << call.join(' ').toStdString();
        // The Perform handler answers its own refusals with InvalidArgs, so AccessDenied shows
        // that the call was stopped before it.
        EXPECT_TRUE(error.contains("AccessDenied")) << error.toStdString();
    }
    const auto [quitStatus, quitError] = gdbus({ "--method", method + "Quit" });
    EXPECT_TRUE(quitError.contains("AccessDenied")) << quitError.toStdString();
    // The same from this process, which the program does not know either.
    QDBusMessage perform = QDBusMessage::createMethodCall(FinderSyncBusService::busName,
        FinderSyncBusService::objectPath, FinderSyncBusService::interfaceName, "Perform");
    perform << QStringLiteral("uploadAction:")
            << QVariant::fromValue(QList<QByteArray> { QFile::encodeName(readable.fileName()) });
    EXPECT_EQ(QDBusConnection::sessionBus().call(perform).errorName(), "org.freedesktop.DBus.Error.AccessDenied");

    // GetMenu is not restricted to programs, so the same stranger gets an ordinary reply.
    const auto [menuStatus, menuError] = gdbus({ "--method", method + "GetMenu", "[b'" + passwdHome() + "/notes.txt']" });
    EXPECT_EQ(menuStatus, 0) << menuError.toStdString();
    // The program's own command line still runs them; by then a stranger's would have been stored.
    int status = -1;
    commandLine({ "--perform", "commentAction:", classic_records::volumesRoot() + "/Proj/a" }, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(processEventsUntil([&] { return stored("selection").has_value(); }));
    const auto selection = foundation::KeyedUnarchiver(*stored("selection"), {}).decodeRootValue();
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection.value().asDictionary()->find("paths")->asArray()->at(0).asString(),
        classic_records::volumesRoot() + "/Proj/a");
    // The waits above have processed events, so an exit would have shown in state() by now.
    EXPECT_EQ(program.state(), QProcess::Running) << "Quit from a stranger ended the program";
}

TEST_F(FinderSyncProgramTest, TheMenuProviderBuildsItemsFromTheAnswers)
{
    // The provider runs in python here, where the file manager would run it.
    fileManager = QFileInfo(QStringLiteral("/usr/bin/python3")).canonicalFilePath();
    // Only now, after fileManager names the python binary that will make the calls.
    start();
    QProcess python;
    // Python's error text joins the output, so that a failed run is explained in the assertion
    // below.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start("/usr/bin/python3",
        { NAUTILUS_EXTENSION_TEST, NAUTILUS_EXTENSION, passwdHome(), classic_records::volumesRoot() + "/Proj" });
    ASSERT_TRUE(python.waitForFinished(60000));
    const QByteArray output = python.readAll();
    // The script's exit code carries its own checks of the menu. What follows checks, from the
    // client's side, the command that the script had sent.
    ASSERT_EQ(python.exitCode(), 0) << output.toStdString()
                                    << "(the menu provider needs python3-nautilus and python3-gi)";
    ASSERT_TRUE(processEventsUntil([&] { return stored("selection").has_value(); }));
    const auto selection = foundation::KeyedUnarchiver(*stored("selection"), {}).decodeRootValue();
    ASSERT_TRUE(selection);
    const foundation::Dictionary* message = selection.value().asDictionary();
    EXPECT_EQ(message->find("command")->asNumber()->toInt64(), 6);
    // The script was given only the "Proj" folder; the file name in the message comes from its
    // selection.
    EXPECT_EQ(*message->find("paths")->asArray()->at(0).asString(), classic_records::volumesRoot() + "/Proj/report.pdf");
}

// Uses program directly because start() asserts that the bus name is taken, the opposite of what
// is expected here.
TEST_F(FinderSyncProgramTest, SwitchedOffTheProgramEndsWithoutTakingItsName)
{
    // The election must be stored before the launch for the program to find it.
    ASSERT_TRUE(classic_volumes::storePluginElection(FinderSyncBusService::busName, classic_volumes::PluginElection::ignore));
    program.setProcessEnvironment(environment());
    program.start(FINDER_SYNC_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(nameHasOwner(FinderSyncBusService::busName));
}

// The client's scheme starts the stand-in, which notes each address in `record`.
void handleTheSchemeWithTheStandIn(tessra::testing::ScopedXdgFolders& xdg, const QString& record)
{
    ASSERT_TRUE(xdg.addApplication("tessra-stand-in.desktop",
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=%1 %2 %3 %u\n"
                       "MimeType=x-scheme-handler/tessra;\n")
            .arg(CLASSIC_STAND_IN, group, record)
            .toUtf8()));
    QProcess mime;
    mime.start("gio", { "mime", "x-scheme-handler/tessra", "tessra-stand-in.desktop" });
    ASSERT_TRUE(mime.waitForFinished(10000) && mime.exitCode() == 0) << "gio (libglib2.0-bin) is needed";
}

TEST_F(FinderSyncProgramTest, UploadLaunchesTheClientThroughItsSchemeAndWaitsForIt)
{
    QTemporaryDir scratch;
    const QString record = scratch.filePath("opened");
    handleTheSchemeWithTheStandIn(xdg, record);

    start();
    // The client's name has no owner yet: the upload waits for the launch.
    ASSERT_FALSE(nameHasOwner("com.harrowfield.TessraOSX"));
    QFile big(scratch.filePath("big.iso"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.close();
    int status = -1;
    commandLine({ "--perform", "uploadAction:", big.fileName() }, &status);
    EXPECT_EQ(status, 0) << "the caller is answered at once";
    ASSERT_TRUE(processEventsUntil([&] { return stored("selection").has_value(); }, 60s));
    const auto selection = foundation::KeyedUnarchiver(*stored("selection"), {}).decodeRootValue();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection.value().asDictionary()->find("command")->asNumber()->toInt64(), 10);
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().trimmed(), "tessra://launched_by/finder_sync?action=direct_item_mail");
    EXPECT_TRUE(processEventsUntil([&] { return !stored("appLaunched").has_value(); }));
}

// A plain process holding the client's name is not the client: the upload
// launches the client all the same (the stand-in then finds the name taken,
// notes its launch and ends).
TEST_F(FinderSyncProgramTest, AStrangerUnderTheClientsNameDoesNotCountAsTheClient)
{
    QTemporaryDir scratch;
    const QString record = scratch.filePath("opened");
    handleTheSchemeWithTheStandIn(xdg, record);
    QProcess stranger;
    stranger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stranger.start("python3",
        { "-c",
            "import sys, dbus\n"
            "bus = dbus.SessionBus()\n"
            "assert bus.request_name('com.harrowfield.TessraOSX') == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER\n"
            "sys.stdin.read()\n" });
    ASSERT_TRUE(stranger.waitForStarted()) << "python3 with its dbus module (python3-dbus) is needed";
    ASSERT_TRUE(processEventsUntil(
        [&] { return nameHasOwner("com.harrowfield.TessraOSX") || stranger.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(nameHasOwner("com.harrowfield.TessraOSX"));

    start();
    QFile big(scratch.filePath("big.iso"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.close();
    int status = -1;
    commandLine({ "--perform", "uploadAction:", big.fileName() }, &status);
    EXPECT_EQ(status, 0);
    QFile opened(record);
    ASSERT_TRUE(processEventsUntil([&] { return opened.exists() && opened.size() > 0; }, 60s))
        << "the client was not launched while a stranger held its name";
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().trimmed(), "tessra://launched_by/finder_sync?action=direct_item_mail");
    stranger.kill();
    stranger.waitForFinished();
}

} // namespace
} // namespace tessra::finder_sync
