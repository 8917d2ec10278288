// The unarchiver service over the real (test) session bus: the service on one
// connection of this process, its clients on others.
#include <tessra/system/FolderOpener.h>
#include "ServiceDelegate.h"
#include "TarBuilder.h"

#include "tessra/ipc/DistributedNotificationCenter.h"
#include "tessra/logging/CaptureSink.h"
#include "tessra/logging/LogSystem.h"
#include "tessra/testing/BackgroundChild.h"
#include "tessra/testing/ChildProcess.h"
#include "tessra/testing/EventLoop.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace tessra::unarchiver;
using tessra::testing::processEventsUntil;

namespace {

// Qt delivers a D-Bus signal to a slot looked up by its signature, so this must be a QObject with
// Q_OBJECT. Because the class sits in a .cpp, the .moc include at the end supplies its meta-object
// code.
class NotificationRecorder : public QObject {
    Q_OBJECT
public:
    // Name and user info in order of arrival. It grows only while the event loop runs, so tests
    // process events before they judge it.
    std::vector<std::pair<QString, QVariantMap>> received;
public Q_SLOTS:
    void notification(const QString& name, const QVariantMap& userInfo) { received.emplace_back(name, userInfo); }
};

// Takes the place of a real folder opener, so that a test can compare the URLs handed over and
// nothing appears on screen.
class RecordingOpener final : public tessra::system::FolderOpener {
public:
    void open(const QUrl& folder) override { opened.push_back(folder); }
    std::vector<QUrl> opened;
};

// Tests run side by side on one bus: each service takes a name of its own.
QString uniqueServiceName()
{
    // Id128 gives 32 hex digits without braces, which a bus name could not hold. The "t" is needed
    // because an element of a well-known bus name may not begin with a digit, as a UUID often
    // does.
    return QStringLiteral("%1.t%2").arg(
        QLatin1String(unarchiverServiceName), QUuid::createUuid().toString(QUuid::Id128));
}

bool run(const QString& program, const QStringList& arguments)
{
    return tessra::testing::runChildProcess(program, arguments).succeeded();
}

// A code of -1 means that no answer with two arguments came. An error answer leaves its D-Bus name
// in error, which is otherwise empty.
struct Reply {
    QString folderUrl;
    int code = -1;
    QString error;
};

// Sends the call asynchronously and runs the event loop until the answer is in. The fixture's
// service lives on this same thread, so a blocking call would keep it from ever handling the
// request. The default service name suits only a service that holds the well-known name; fixture
// tests pass a unique name instead.
Reply call(QDBusConnection connection, const QString& member, const QVariantList& arguments = {},
    const QString& service = unarchiverServiceName)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, unarchiverObjectPath, unarchiverInterface, member);
    message.setArguments(arguments);
    QDBusPendingCall pending = connection.asyncCall(message, 60000);
    // The wait is as long as the call's own timeout of 60000 ms. If it runs out, the test is
    // marked as failed but goes on.
    EXPECT_TRUE(processEventsUntil([&] { return pending.isFinished(); }, std::chrono::seconds(60)));
    const QDBusMessage answer = pending.reply();
    Reply reply;
    if (answer.type() == QDBusMessage::ErrorMessage) {
        reply.error = answer.errorName();
    } else if (answer.arguments().size() == 2) {
        // Argument 0 is the folder URL and argument 1 the result code. An answer of any other size
        // is no error here and leaves the defaults, so callers of CancelUnarchive look at error
        // alone.
        reply.folderUrl = answer.arguments().at(0).toString();
        reply.code = answer.arguments().at(1).toInt();
    }
    return reply;
}

// Gives each test a service and a client on separate connections of one process, a recorder for
// progress and a sink for log records. A failed assertion in SetUp skips the test body, but
// TearDown still takes the sink out of the shared log system.
class UnarchiveService : public ::testing::Test {
protected:
    void SetUp() override
    {
        tessra::logging::LogSystem::shared().addSink(logs);
        ASSERT_TRUE(service.isConnected());
        // Each test reaches its own service by the connection's unique name.
        ASSERT_TRUE(delegate.publish(uniqueServiceName()));
        // Subscribes to signals from this service's unique name only, so progress posted by tests
        // running beside this one on the same bus does not reach the recorder.
        ASSERT_TRUE(client.connect(service.baseService(), tessra::ipc::kDistributedNotificationPath,
            tessra::ipc::kDistributedNotificationInterface, tessra::ipc::kDistributedNotificationSignal, &recorder,
            SLOT(notification(QString, QVariantMap))));
    }
    void TearDown() override { tessra::logging::LogSystem::shared().removeSink(logs); }

    // An archive of the given members, made by GNU tar from a source tree.
    QString archive(
        const QString& name, const std::vector<std::pair<QString, qint64>>& files, const QStringList& folders = {})
    {
        // The name may hold a slash: "a..b/z.tessrazip" gets its sources in
        // "src-a..b/z.tessrazip", which mkpath makes with its parents. The folder that receives
        // the archive itself must already exist, since only the source tree is created here.
        const QString source = scratch.filePath("src-" + name);
        EXPECT_TRUE(QDir().mkpath(source));
        for (const QString& folder : folders) {
            EXPECT_TRUE(QDir().mkpath(source + "/" + folder));
        }
        // Folders go before files, and tar stores members in argument order. A file inside a
        // folder therefore follows the entry of that folder.
        QStringList members = folders;
        for (const auto& [file, size] : files) {
            // The file is closed at the end of each pass, which flushes it before tar reads it.
            QFile out(source + "/" + file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(size, 'z'));
            members << file;
        }
        const QString path = scratch.filePath(name);
        // With --no-recursion a listed folder adds just its own entry. Otherwise its files would
        // be stored with it and then again under their own names.
        EXPECT_TRUE(
            run("tar", QStringList { "--format=ustar", "--no-recursion", "-cf", path, "-C", source } + members));
        return path;
    }

    QStringList errors()
    {
        tessra::logging::LogSystem::shared().flush();
        return logs->texts(tessra::logging::Level::Error);
    }

    QTemporaryDir scratch;
    std::shared_ptr<tessra::logging::CaptureSink> logs = std::make_shared<tessra::logging::CaptureSink>();
    // Hides the free function of the same name inside the fixture and sends to this test's
    // service. A test that addresses another service has to write ::call.
    Reply call(QDBusConnection connection, const QString& member, const QVariantList& arguments = {})
    {
        return ::call(connection, member, arguments, service.baseService());
    }

    // Members are built in the order of declaration and destroyed in reverse. The connection has
    // to come before the notification center, and both of them and the opener before the delegate
    // that is built from them.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "unarchiver-test-service");
    QDBusConnection client = QDBusConnection::sessionBus();
    tessra::ipc::DistributedNotificationCenter notifications { service };
    RecordingOpener opener;
    // The last argument is the user whose calls are accepted, here the one running the tests.
    ServiceDelegate delegate { service, notifications, opener, ::getuid() };
    NotificationRecorder recorder;
};

TEST_F(UnarchiveService, ExtractsOpensTheFolderAndRepliesWithItsUrl)
{
    const QString path = archive("Docs.tessrazip", {}, { "one", "two" });
    const Reply reply = call(client, "UnarchiveAtPath", { path });
    EXPECT_EQ(reply.code, 0) << reply.error.toStdString();
    const QUrl folder = QUrl::fromLocalFile(scratch.filePath("Docs"));
    EXPECT_EQ(reply.folderUrl, folder.toString());
    EXPECT_TRUE(QFileInfo(scratch.filePath("Docs/two")).isDir());
    // The folder may be opened after the reply has gone out, so the test waits for it instead of
    // checking at once.
    EXPECT_TRUE(processEventsUntil([&] { return !opener.opened.empty(); }));
    EXPECT_EQ(opener.opened, std::vector<QUrl> { folder });
    // Gives a progress notification still on its way the chance to arrive before the test states
    // that there was none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.received.empty()) << "folders post no progress";
    tessra::logging::LogSystem::shared().flush();
    EXPECT_EQ(logs->count(tessra::logging::Level::Info, "TessraUnarchiver.unarchive(atPath:completion:)"), 1);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(UnarchiveService, DotsInsideNamesDoNotMoveTheDestination)
{
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("a..b")));
    // This neighbour exists so that a destination wrongly shortened from "a..b" to "a.b" would
    // have somewhere to land and show up in the last check.
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("a.b")));
    const QString path = archive("a..b/z.tessrazip", { { "f", 10 } });
    const Reply reply = call(client, "UnarchiveAtPath", { path });
    EXPECT_EQ(reply.code, 0) << reply.error.toStdString();
    EXPECT_EQ(reply.folderUrl, QUrl::fromLocalFile(scratch.filePath("a..b/z")).toString());
    EXPECT_TRUE(QFileInfo(scratch.filePath("a..b/z/f")).isFile());
    EXPECT_TRUE(QDir(scratch.filePath("a.b")).isEmpty()) << "an unrelated folder is left alone";
}

TEST_F(UnarchiveService, RefusesExistingAndUncreatableDestinations)
{
    // A plain file is enough to block the destination "a". The archive a.tessrazip does not exist
    // either, yet the code is 11 and not 16, so the destination is checked before the archive is
    // opened.
    QFile existing(scratch.filePath("a"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    Reply reply = call(client, "UnarchiveAtPath", { scratch.filePath("a.tessrazip") });
    EXPECT_EQ(reply.code, 11);
    EXPECT_EQ(reply.folderUrl, "");
    EXPECT_EQ(QFileInfo(existing).size(), 4);

    // The parent folder is absent and is not made for the caller. The archive is absent too, so
    // 255 shows that creating the destination also comes before opening the archive.
    reply = call(client, "UnarchiveAtPath", { scratch.filePath("missing/a.tessrazip") });
    EXPECT_EQ(reply.code, 255);
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("missing")));

    reply = call(client, "UnarchiveAtPath", { scratch.filePath("absent.tessrazip") });
    EXPECT_EQ(reply.code, 16) << "the archive cannot be opened";
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("absent"))) << "no empty folder named after it stays";

    // Each refusal logs exactly one error, in the order of the calls, and none of them opens a
    // folder.
    EXPECT_EQ(errors(),
        (QStringList { "TessraUnarchiver.unarchive(atPath:completion:) error: 11",
            "TessraUnarchiver.unarchive(atPath:completion:) error: 255",
            "TessraUnarchiver.unarchive(atPath:completion:) error: 16" }));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(UnarchiveService, TruncatedArchiveLeavesNothingAndProgressGrows)
{
    QString path = archive("cut.tessrazip", { { "a", 10 }, { "b", 9 * 1024 * 1024 }, { "c", 100000 } });
    QFile file(path);
    // Cuts into the data of c. GNU tar pads this archive to 9543680 bytes by default; taking off
    // 61024 leaves 9482656. The data of c starts at 9439232, so 43424 of its 100000 bytes remain,
    // while a and b are whole.
    ASSERT_TRUE(file.resize(file.size() - 1024 - 60000));
    const Reply reply = call(client, "UnarchiveAtPath", { path });
    EXPECT_EQ(reply.code, 4);
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("cut"))) << "a partial c would look complete";
    // Notifications travel apart from the reply and may come after it. Four are expected: b's 9
    // MiB take three chunks, and the incomplete chunk of c posts none.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.received.size() >= 4; }));
    qint64 previous = 0;
    for (const auto& [name, userInfo] : recorder.received) {
        EXPECT_EQ(name, unarchiveProgress);
        const qint64 progress = userInfo.value("progress").toLongLong();
        EXPECT_GE(progress, previous);
        previous = progress;
    }
    EXPECT_EQ(recorder.received.size(), 4u) << "one per chunk: a, then three of b";
    EXPECT_EQ(errors(), QStringList { "TessraUnarchiver.unarchive(atPath:completion:) error: 4" });
}

TEST_F(UnarchiveService, DamagedArchivesLeaveNothingAndMissingFoldersAreMade)
{
    using tessra::unarchiver::testing::TarBuilder;
    const std::string big(300000, 'b');
    std::string truncated = TarBuilder().file("first", "1").file("big", big).end().bytes();
    // Keeps the header and padded data block of "first", the header of "big" and then 29488 of its
    // 300000 bytes, 31024 in all. The end falls inside file data, not between members.
    truncated.resize(512 * 3 + 29488);
    struct Case {
        // Serves as the archive's base name and so also as the name of the destination folder.
        const char* name;
        std::string bytes;
        int code;
        QStringList files; // what the destination holds afterwards, relative to it; none when it is gone
    };
    // In "hugesize" the octal 77777777777 announces 8589934591 bytes, of which three follow. In
    // "linkAfterFiles" type '2' is a symbolic link, refused after a file was already written, so
    // that file has to go as well.
    const Case cases[] = {
        { "truncated", truncated, tarUnexpectedEOF, {} },
        { "hugesize", TarBuilder().file("small", "x").header({ "huge", {}, '0', "77777777777", 0 }, 0).data("abc").end().bytes(),
            tarUnexpectedEOF, {} },
        { "garbage", std::string(4096, '\x7f'), unknownHeaderType, {} },
        { "linkAfterFiles", TarBuilder().file("a", "1").header({ "l", {}, '2', {}, 0 }, 0).end().bytes(),
            unknownHeaderType, {} },
        // GNU tar makes the folders the archive does not list.
        { "unlisted", TarBuilder().file("sub/file.txt", "hello").file("x/y/z/deep", "d").folder("x/y/w/").end().bytes(),
            0, { "sub/file.txt", "x/y/w", "x/y/z/deep" } },
    };
    for (const Case& each : cases) {
        const QString path = scratch.filePath(QString::fromLatin1(each.name) + ".tessrazip");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(each.bytes.data(), static_cast<qint64>(each.bytes.size()));
        file.close();
        const Reply reply = call(client, "UnarchiveAtPath", { path });
        EXPECT_EQ(reply.code, each.code) << each.name;
        const QString destination = scratch.filePath(QString::fromLatin1(each.name));
        // An empty list means failure: the destination itself must be gone, and there is nothing
        // more to look at.
        if (each.files.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(destination)) << each.name << ": what the failed run wrote stays";
            continue;
        }
        for (const QString& member : each.files) {
            EXPECT_TRUE(QFileInfo::exists(destination + "/" + member)) << each.name << ": " << member.toStdString();
        }
        // Only "unlisted" gets this far, so these checks name its members directly. Another case
        // that lists files would also need sub/file.txt with the content "hello".
        EXPECT_EQ(QFileInfo(destination + "/sub").permissions() & QFileDevice::WriteOwner, QFileDevice::WriteOwner);
        QFile hello(destination + "/sub/file.txt");
        ASSERT_TRUE(hello.open(QIODevice::ReadOnly));
        EXPECT_EQ(hello.readAll(), "hello");
    }
}

TEST_F(UnarchiveService, CancelStopsTheRunningExtractionOnlyAndRemovesItsFolder)
{
    // Every member is followed by a 0.1 s pause, so the cancel sent on the first
    // progress lands long before the last member.
    std::vector<std::pair<QString, qint64>> members;
    for (const char* name : { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" }) {
        members.emplace_back(name, 10);
    }
    const QString path = archive("many.tessrazip", members);
    // Sent by hand because call() returns only once the answer is in, and the cancel has to go out
    // while this request is still pending.
    QDBusMessage request = QDBusMessage::createMethodCall(
        service.baseService(), unarchiverObjectPath, unarchiverInterface, "UnarchiveAtPath");
    request.setArguments({ path });
    QDBusPendingCall pending = client.asyncCall(request, 60000);
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.received.empty(); }));
    // Goes out on the same connection as the request, because a cancel reaches only the unarchiver
    // of the connection it comes from.
    EXPECT_EQ(call(client, "CancelUnarchive").error, "");
    ASSERT_TRUE(processEventsUntil([&] { return pending.isFinished(); }));
    const QDBusMessage answer = pending.reply();
    // A cancelled run is answered like a finished one, with a URL and a code, here 240, and not
    // with a D-Bus error.
    ASSERT_EQ(answer.arguments().size(), 2) << answer.errorMessage().toStdString();
    EXPECT_EQ(answer.arguments().at(1).toInt(), 240);
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("many")));

    // The next request on the same connection starts uncancelled, and so does
    // one after a cancel sent while nothing ran.
    EXPECT_EQ(call(client, "UnarchiveAtPath", { archive("next.tessrazip", { { "x", 10 } }) }).code, 0);
    EXPECT_TRUE(QFileInfo::exists(scratch.filePath("next/x")));
    EXPECT_EQ(call(client, "CancelUnarchive").error, "");
    EXPECT_EQ(call(client, "UnarchiveAtPath", { archive("last.tessrazip", { { "y", 10 } }) }).code, 0);
    EXPECT_TRUE(QFileInfo::exists(scratch.filePath("last/y")));

    // Cancelling is not logged as an error. Both cancels leave an Info record, including the one
    // that found nothing running.
    EXPECT_TRUE(errors().isEmpty());
    tessra::logging::LogSystem::shared().flush();
    EXPECT_EQ(logs->count(tessra::logging::Level::Info, "TessraUnarchiver.cancelUnarchive()"), 2);
}

TEST_F(UnarchiveService, EachConnectionHasItsOwnUnarchiverUntilItLeaves)
{
    {
        // The inner block drops this connection object before disconnectFromBus is called below.
        // Qt keeps a connection open as long as any QDBusConnection refers to it, and the service
        // would then not see it leave.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "unarchiver-test-other");
        EXPECT_EQ(call(other, "CancelUnarchive").error, "");
    }
    // A cancel alone is enough to give a connection its unarchiver. The client has sent nothing
    // yet, so the count rises to 2 only with its first request.
    ASSERT_EQ(delegate.unarchiverCount(), 1u);
    // The client's own unarchiver is not cancelled by the other connection.
    const QString path = archive("x.tessrazip", { { "f", 1000 } });
    EXPECT_EQ(call(client, "UnarchiveAtPath", { path }).code, 0);
    EXPECT_EQ(delegate.unarchiverCount(), 2u);
    QDBusConnection::disconnectFromBus("unarchiver-test-other");
    EXPECT_TRUE(processEventsUntil([&] { return delegate.unarchiverCount() == 1; }));
}

TEST_F(UnarchiveService, CallersOfAnotherUserAreRefused)
{
    {
        QDBusConnection strict = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "unarchiver-test-strict");
        // Accepts a user id one above our own, so a call from this process counts as coming from
        // someone else.
        ServiceDelegate otherUsers(strict, notifications, opener, ::getuid() + 1);
        ASSERT_TRUE(otherUsers.publish(uniqueServiceName()));
        const Reply reply
            = ::call(client, "UnarchiveAtPath", { scratch.filePath("a.tessrazip") }, strict.baseService());
        EXPECT_EQ(reply.error, "org.freedesktop.DBus.Error.AccessDenied");
        // The refusal comes before an unarchiver is made for the caller, and nothing is created on
        // disk.
        EXPECT_EQ(otherUsers.unarchiverCount(), 0u);
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath("a")));
    }
    QDBusConnection::disconnectFromBus("unarchiver-test-strict");
}

TEST(UnarchiveServiceActivation, TheBusStartsTheServiceOnDemand)
{
    // The session bus looks for service files in dbus-1/services below the user's data folder,
    // which is where GenericDataLocation points.
    const QString servicesFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/dbus-1/services";
    // Has to come before the first write: outside the test session this path would be in the
    // user's real data folder.
    ASSERT_TRUE(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION") == "1") << "needs scripts/with-test-session";
    ASSERT_TRUE(QDir().mkpath(servicesFolder));
    QFile activation(servicesFolder + "/com.harrowfield.tessra.macos.unarchiver.service");
    ASSERT_TRUE(activation.open(QIODevice::WriteOnly));
    // Name must equal unarchiverServiceName, the name the call below is addressed to, or the bus
    // would find nothing to start for it.
    activation.write("[D-BUS Service]\nName=com.harrowfield.tessra.macos.unarchiver\nExec="
        + QFile::encodeName(QCoreApplication::applicationDirPath() + "/TessraUnarchiveService") + "\n");
    activation.close();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Makes the bus read its service folders again, so that it knows the new file before the first
    // call. Blocking is fine here, as the bus is another process.
    bus.call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig"));

    QTemporaryDir scratch;
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("src/d")));
    const QString path = scratch.filePath("act.tessrazip");
    ASSERT_TRUE(run("tar", { "--format=ustar", "-cf", path, "-C", scratch.filePath("src"), "d" }));
    // Uses the default service name, which nobody owns yet, so the bus launches the program and
    // then hands it this message.
    const Reply reply = call(bus, "UnarchiveAtPath", { path });
    EXPECT_EQ(reply.code, 0) << reply.error.toStdString();
    EXPECT_TRUE(QFileInfo(scratch.filePath("act/d")).isDir());

    // The bus started the process, so there is no child handle to end it with; the process id has
    // to come from the bus.
    const QDBusReply<uint> pid = bus.interface()->servicePid(unarchiverServiceName);
    ASSERT_TRUE(pid.isValid());
    ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    // Waits until the name is free again, so that the process started here does not outlive the
    // test as its owner.
    EXPECT_TRUE(
        processEventsUntil([&] { return !bus.interface()->isServiceRegistered(unarchiverServiceName).value(); }));
    activation.remove();
}

TEST(UnarchiveServiceProgram, EndsWhenItsBusIsGone)
{
    // A bus of its own, so that ending it touches no other test.
    auto daemon = tessra::testing::BackgroundChild::start(
        "dbus-daemon", { "--session", "--nofork", "--nopidfile", "--print-address=1" });
    ASSERT_TRUE(daemon) << "dbus-daemon is needed (scripts/install-deps)";
    QString address;
    // Its address line, among what it writes to standard error.
    ASSERT_TRUE(processEventsUntil([&] {
        // The output may be read halfway through a line. An address counts only once its newline
        // is there too, since a cut one would lead nowhere. The wait also ends if the daemon dies,
        // and the empty address then fails the test.
        for (const QString& line : QString::fromUtf8(daemon->output()).split(u'\n')) {
            if (line.startsWith("unix:") && daemon->output().contains((line + "\n").toUtf8())) {
                address = line.trimmed();
            }
        }
        return !address.isEmpty() || !daemon->isRunning();
    }));
    ASSERT_FALSE(address.isEmpty()) << daemon->output().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the service at the private bus, as it would otherwise join the session bus of the
    // test run.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    auto service = tessra::testing::BackgroundChild::start(
        QCoreApplication::applicationDirPath() + "/TessraUnarchiveService", {}, {}, environment);
    ASSERT_TRUE(service);
    {
        QDBusConnection watcher = QDBusConnection::connectToBus(address, "unarchiver-test-private");
        // Stops waiting as soon as the service exits, so a failed start shows its output at once
        // instead of after a timeout.
        ASSERT_TRUE(processEventsUntil([&] {
            return watcher.interface()->isServiceRegistered(unarchiverServiceName).value() || !service->isRunning();
        }));
        EXPECT_TRUE(service->isRunning()) << service->output().toStdString();
    }
    QDBusConnection::disconnectFromBus("unarchiver-test-private");

    daemon->stop();
    // Nothing signals the service; losing the bus alone must make it exit, with code 0 and within
    // 20 seconds.
    EXPECT_EQ(service->waitForExit(std::chrono::seconds(20)), 0) << service->output().toStdString();
}

} // namespace

#include "UnarchiveServiceTest.moc"
