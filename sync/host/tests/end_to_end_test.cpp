// The host and the file-provider program as a user runs them: Tessra with a
// stored account, TessraFileProvider started by the test bus on the host's
// first manager call, the domain mounted through FUSE, and the fake service
// at the local backend's address. The fake service answers on this thread,
// so nothing here touches the mount itself: shell children do, while the
// event loop runs.
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/KeychainManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/fileprovider_fuse/FuseMount.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/security/LibsecretKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/testing/NotificationDaemon.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::testing::BackgroundChild;
using tessra::testing::processEventsUntil;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The build sets this prefix. It goes into the app group below and into the fixture's keychain
// access group. It must stay defined above group, since constants of one file are initialised from
// top to bottom and group is built from it.
const QString prefix = s(TESSRA_APP_IDENTIFIER_PREFIX);
// The programs' app group (this test binary has no bundle of its own).
const QString group = prefix + s("group.com.harrowfield.tessra.macos.mygroup");

// A status of -1 means that no exit status was obtained: the child did not start, or it was still
// running at the limit. When the start failed, output carries the reason, so a caller that prints
// output on a bad status shows it.
struct Finished {
    int status = -1;
    QByteArray output;
};

// A child run to its end while this thread keeps answering for the fake service.
Finished runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
    std::chrono::milliseconds limit = 120s)
{
    QString failure;
    std::optional<BackgroundChild> child = BackgroundChild::start(program, arguments, {}, environment, &failure);
    if (!child) {
        return { -1, failure.toUtf8() };
    }
    Finished finished;
    // Each round asks for the exit status without waiting. A blocking wait would stop the event
    // loop, and with it the fake service that the child may be waiting for through the mount. A
    // pid of 0 also ends the loop, as no status can be expected from a child that has none.
    processEventsUntil(
        [&] {
            finished.status = child->waitForExit(0ms);
            return finished.status != -1 || child->pid() == 0;
        },
        limit);
    finished.output = child->output();
    return finished;
}

// python3-dbusmock standing in for the desktop's file manager.
class FileManagerStandIn {
public:
    static inline const QString serviceName = s("org.freedesktop.FileManager1");
    static inline const QString objectPath = s("/org/freedesktop/FileManager1");

    FileManagerStandIn()
    {
        QString failure;
        // dbusmock takes a bus name, an object path and an interface. The file manager's interface
        // is spelled like its bus name, hence serviceName twice. If the start fails, process_
        // stays empty and waitUntilServing() returns false.
        process_ = BackgroundChild::start(s("/usr/bin/python3"),
            { s("-m"), s("dbusmock"), serviceName, objectPath, serviceName }, {},
            QProcessEnvironment::systemEnvironment(), &failure);
    }

    bool waitUntilServing()
    {
        // The name must be on the bus before AddMethod is sent, because that call goes to the mock
        // itself. The event loop keeps running during the wait of up to 60 s.
        if (!process_ || !processEventsUntil([] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName).value();
            }, 60s)) {
            return false;
        }
        // The mock has no ShowFolders until it is added here. Its signature "ass" is an array of
        // strings, the folder URIs, followed by one string, the startup id. Without this step the
        // host's call would get an unknown-method error and would not show up in shownFolders().
        QDBusMessage add = QDBusMessage::createMethodCall(serviceName, objectPath, s("org.freedesktop.DBus.Mock"), s("AddMethod"));
        add << serviceName << s("ShowFolders") << s("ass") << s("") << s("");
        return QDBusConnection::sessionBus().call(add).type() == QDBusMessage::ReplyMessage;
    }

    // The folders of every ShowFolders call so far.
    QStringList shownFolders() const
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(serviceName, objectPath, s("org.freedesktop.DBus.Mock"), s("GetMethodCalls"));
        ask << s("ShowFolders");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(ask);
        QStringList folders;
        // An error reply reads like "no calls yet", which suits the test: it asks again in a
        // polling loop.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return folders;
        }
        const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
        calls.beginArray();
        while (!calls.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            calls.beginStructure();
            // The time is not used, but a D-Bus message is read in order, so it has to be taken
            // out before the arguments.
            calls >> time;
            calls.beginArray();
            while (!calls.atEnd()) {
                QDBusVariant value;
                calls >> value;
                arguments << value.variant();
            }
            calls.endArray();
            calls.endStructure();
            folders << arguments.value(0).toStringList();
        }
        calls.endArray();
        return folders;
    }

    QString output() const { return process_ ? QString::fromUtf8(process_->output()) : QString(); }

private:
    std::optional<BackgroundChild> process_;
};

// Holds one complete user session for a test. SetUp() seeds the fake service, stores alice's
// account and installs the bus activation, but leaves starting the host to the test. TearDown()
// ends the host and the file-provider program and removes what lies outside root. Members are
// destroyed in reverse order, so host goes first and root, whose folders the others use, goes
// last.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION"), s("1")) << "needs scripts/with-test-session";
        if (!QFileInfo::exists(s("/dev/fuse"))) {
            GTEST_SKIP() << "no /dev/fuse here: the domain cannot be mounted";
        }
        ASSERT_TRUE(root.isValid());
        for (const char* folder : { "home", "config", "data", "cache", "state" }) {
            ASSERT_TRUE(QDir().mkpath(root.filePath(s(folder))));
        }
        // The XDG rules want a runtime folder that its owner alone can enter. mkpath() goes by the
        // umask, so the permissions are narrowed afterwards.
        ASSERT_TRUE(QDir().mkpath(root.filePath(s("runtime"))));
        QFile::setPermissions(root.filePath(s("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Both programs are built for the local backend; the fake service takes its place.
        const QUrl local = common::baseURL(common::TessraBackend::local);
        domain = common::domain(common::TessraBackend::local);
        // The programs have this address built in. If it named another machine, their requests
        // would go there and not to the fake service on this thread.
        ASSERT_TRUE(local.host() == s("localhost") || local.host() == s("127.0.0.1"))
            << "the local backend of this build is not on this machine: " << domain.toStdString();
        // QUrl::port() gives -1 for a URL without a port, and the cast to quint16 below would turn
        // that into 65535.
        ASSERT_GT(local.port(), 0) << domain.toStdString();
        // Another worktree's run may hold the port for a while.
        QString failure;
        tessra::testing::FakeService::Options options;
        options.port = quint16(local.port());
        const bool listening = processEventsUntil([&] { return service.start(options, &failure); }, 180s);
        ASSERT_TRUE(listening) << "the fake service cannot listen at " << domain.toStdString() << ": "
                               << failure.toStdString();
        // The order follows the ids: the enterprise's id goes into the user, the user's id into
        // the project, and the project's item id into the file. The project Plans later shows up
        // as a folder in the mount, with report.txt inside.
        auto& directory = service.directory();
        const qint64 acme
            = directory.addEnterprise({ .account = s("acme"), .name = s("Acme"), .storageType = s("OBJECT STORAGE") }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = s("alice"), .password = s("alice-pw") }).id;
        tessra::testing::FakeVolume plans;
        plans.name = s("Plans");
        plans.permissions = QJsonObject { { s("can_download"), true }, { s("can_upload"), true },
            { s("can_rename"), true }, { s("can_move"), true }, { s("can_delete"), true },
            { s("can_edit_contents"), true } };
        project = directory.addProject(alice, plans);
        ASSERT_FALSE(service.addDownloadableChild(project.itemId, s("report.txt"), { .bytes = "quarterly figures" }).isEmpty());

        // The account as a finished sign-in leaves it: shared defaults and keychain.
        container = root.filePath(s("data/") + group);
        {
            // The path lies below root's data folder, which the programs get as XDG_DATA_HOME, so
            // they find the same file. The block ends this defaults object before either program
            // starts.
            common::SharedContainerDefaults shared(std::make_unique<foundation::UserDefaults>(
                container + s("/Preferences/") + group + s(".ini")));
            shared.setDomain(domain);
            shared.setAccount(s("alice"));
        }
        // The keychain is not given a path below root, so entries left by an earlier run could
        // still be there. They are removed before the new ones are saved.
        ASSERT_TRUE(keychain.deleteCredentials().ok());
        ASSERT_TRUE(keychain.deletePasswords().ok());
        // The fake service issues the access token itself, so it knows it as alice's. An hour of
        // validity outlasts the test body's waits, whose limits add up to 14 minutes, so the token
        // does not expire midway.
        const common::Credential credential(service.issueAccessToken(alice), s("alice-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), s("alice"));
        ASSERT_TRUE(keychain.save(credential, domain).ok());
        ASSERT_TRUE(keychain.savePassword(s("alice-pw"), s("alice")).ok());

        // The environment begins as a copy of this process's own, so the session's other variables
        // still reach the programs. The folders are replaced for the children alone; this process
        // keeps its own values, which installActivation() relies on.
        environment.insert(s("HOME"), root.filePath(s("home")));
        environment.insert(s("XDG_CONFIG_HOME"), root.filePath(s("config")));
        environment.insert(s("XDG_DATA_HOME"), root.filePath(s("data")));
        environment.insert(s("XDG_CACHE_HOME"), root.filePath(s("cache")));
        environment.insert(s("XDG_STATE_HOME"), root.filePath(s("state")));
        environment.insert(s("XDG_RUNTIME_DIR"), root.filePath(s("runtime")));
        environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
        environment.remove(s("TESSRA_TEST_HARNESS"));

        // This has to come after the environment is filled in, because the values are copied into
        // the start script, and before a test starts the host, whose first manager call makes the
        // bus look for the service entry.
        installActivation();
        ASSERT_TRUE(notifications.waitUntilServing()) << "python3-dbusmock's notification_daemon did not start";
        ASSERT_TRUE(fileManager.waitUntilServing())
            << "python3-dbusmock did not stand in for the file manager: " << fileManager.output().toStdString();
    }

    // GoogleTest runs this even when SetUp() failed or skipped, so host and activation may still
    // be empty here. The order matters: the host ends first, then the file-provider program, and
    // after that the mount is checked.
    void TearDown() override
    {
        // The host's take-down asks the program, which asks the fake service here: keep answering.
        if (host && host->sendSignal(SIGTERM)) {
            processEventsUntil([&] { return host->waitForExit(0ms) != -1 || host->pid() == 0; }, 60s);
        }
        // The host must be gone before the program is stopped. A further manager call from it
        // would make the bus start the program again.
        host.reset();
        stopFileProvider();
        // A leftover mount fails the test but is still taken down, since it would keep root's
        // folders from being deleted.
        if (fileprovider::FuseMount::isMountPoint(mountPoint())) {
            ADD_FAILURE() << "the mount outlived the file-provider program";
            fileprovider::FuseMount::cleanStaleMount(mountPoint(), s("fusermount3"));
        }
        // The service entry lies in the session's data folder and does not go away with root. Left
        // there, it would point the bus at a script that no longer exists.
        if (!activation.isEmpty()) {
            QFile::remove(activation);
            reloadBus();
        }
        EXPECT_TRUE(keychain.deleteCredentials().ok());
        EXPECT_TRUE(keychain.deletePasswords().ok());
    }

    // The session bus starts the program with this test's folders, its output in a file here.
    void installActivation()
    {
        const QString script = root.filePath(s("start-file-provider"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = "#!/bin/sh\n";
        // The bus starts services with its own environment, not this test's, so the script has to
        // export the folders itself. The sanitizer options are passed on when they are set. The
        // single quotes keep the shell from splitting or expanding the values.
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                 "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" }) {
            if (environment.contains(s(name))) {
                text += "export " + QByteArray(name) + "='" + environment.value(s(name)).toUtf8() + "'\n";
            }
        }
        // With exec the program takes over the shell's process, so no shell stays behind waiting
        // for it. The log is opened for appending, so a second start by the bus keeps the output
        // of the first.
        text += "exec '" TESSRA_FILE_PROVIDER_PROGRAM "' >>'" + fileProviderLog().toUtf8() + "' 2>&1\n";
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // This is the session's XDG_DATA_HOME, not the one in environment: the bus daemon searches
        // the data folder it was started with, and an entry below root would not be found.
        const QString services = qEnvironmentVariable("XDG_DATA_HOME") + s("/dbus-1/services");
        ASSERT_TRUE(QDir().mkpath(services));
        activation = services + s("/") + common::extensionBusName + s(".service");
        QFile entry(activation);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[D-BUS Service]\nName=" + common::extensionBusName.toUtf8() + "\nExec=" + script.toUtf8() + "\n");
        // Closing writes the entry out, which must happen before the reload makes the bus read it.
        entry.close();
        reloadBus();
    }

    // ReloadConfig makes the bus daemon read its service folders again. The call blocks until the
    // daemon has answered.
    static void reloadBus()
    {
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            s("org.freedesktop.DBus"), s("/org/freedesktop/DBus"), s("org.freedesktop.DBus"), s("ReloadConfig")));
    }

    // Asks the bus daemon whether the name has an owner. Unlike a message to the name itself, this
    // does not activate the program, so it can be polled while the program is ending.
    static bool fileProviderRuns()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(common::extensionBusName).value();
    }

    void stopFileProvider()
    {
        const auto pid = QDBusConnection::sessionBus().interface()->servicePid(common::extensionBusName);
        // The reply is invalid when nobody owns the name, for example when the program was not
        // started or has already ended.
        if (!pid.isValid()) {
            return;
        }
        ::kill(pid_t(pid.value()), SIGTERM);
        // The event loop has to run here, as the program may still ask the fake service while it
        // takes the mount down. A timeout is recorded without leaving TearDown(), so the cleaning
        // up goes on.
        EXPECT_TRUE(processEventsUntil([] { return !fileProviderRuns(); }, 60s))
            << "TessraFileProvider did not end: " << fileProviderOutput();
    }

    // The programs get root's "home" folder as HOME, so this is Tessra in the user's home folder.
    QString mountPoint() const { return root.filePath(s("home/Tessra")); }
    QString fileProviderLog() const { return root.filePath(s("file-provider.log")); }

    std::string fileProviderOutput() const
    {
        QFile log(fileProviderLog());
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string("(no output)");
    }

    // The programs' output and the ends of their logs, for a failure's message.
    std::string outputs() const
    {
        std::string text = "\n--- Tessra:\n" + (host ? host->output().toStdString() : std::string())
            + "\n--- TessraFileProvider:\n" + fileProviderOutput();
        for (const char* program : { "Tessra", "TessraFileProvider" }) {
            const QDir logs(root.filePath(s("state/") + s(program) + s("/logs")));
            for (const QFileInfo& entry : logs.entryInfoList(QDir::Files)) {
                QFile log(entry.filePath());
                if (log.open(QIODevice::ReadOnly)) {
                    const QByteArray lines = log.readAll();
                    // Keeps the last 12000 bytes of a long log, where the failure is most likely
                    // to show; a shorter log is taken whole.
                    text += "\n--- " + entry.fileName().toStdString() + ":\n" + lines.right(12000).toStdString();
                }
            }
        }
        return text;
    }

    Finished shell(const QString& script) const { return runToEnd(s("/bin/sh"), { s("-c"), script }, environment); }

    // Searches the whole request log, so a knock counts whatever answer it got, including the 503
    // that the test injects. The name is compared in decoded form: "a%20b" in the query matches "a
    // b".
    bool knockedFor(const QString& name)
    {
        for (const auto& request : service.requestLog().all()) {
            if (request.method == "GET" && tessra::testing::pathMatchesPattern(s("/api/v1/folders/{id}/knock"), request.path)
                && request.query.queryItemValue(s("name"), QUrl::FullyDecoded) == name) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir root;
    tessra::testing::FakeService service;
    qint64 alice = 0;
    tessra::testing::FakeVolume project;
    QString domain;
    QString container;
    // Must stay above keychain, which is constructed from it.
    security::LibsecretKeychain secrets { security::SharedKeychain::accessGroup(prefix) };
    common::KeychainManager keychain { secrets, prefix };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString activation;
    tessra::testing::NotificationDaemon notifications;
    FileManagerStandIn fileManager;
    std::optional<BackgroundChild> host;
};

TEST_F(EndToEnd, SignInMountsTheRootAndAnOfflineSignOutUnmountsItKeepingUnsentChanges)
{
    QString failure;
    host = BackgroundChild::start(TESSRA_PROGRAM, {}, {}, environment, &failure);
    ASSERT_TRUE(host) << failure.toStdString();

    // The launch check and the sign-in's completion register the domain; the bus starts the program, which mounts it.
    ASSERT_TRUE(processEventsUntil([&] { return fileprovider::FuseMount::isMountPoint(mountPoint()); }, 60s))
        << "the root never appeared in /proc/self/mountinfo" << outputs();
    ASSERT_TRUE(processEventsUntil(
        [&] { return fileManager.shownFolders().contains(QUrl::fromLocalFile(mountPoint()).toString()); }, 60s))
        << "the host did not open the root: " << fileManager.shownFolders().join(u' ').toStdString() << outputs();
    // The read goes through a shell because this thread must not touch the mount: it would block
    // in the kernel while the answer has to come from the fake service on the same thread.
    const Finished read = shell(s("cat '%1/Plans/report.txt'").arg(mountPoint()));
    ASSERT_EQ(read.status, 0) << read.output.toStdString() << outputs();
    EXPECT_EQ(read.output, "quarterly figures");

    // A new file the service does not take: its bytes stay on this computer only.
    service.faults().add("GET", s("/api/v1/folders/{id}/knock"),
        tessra::testing::Fault::errorAnswer(503, s("service_unavailable"), s("Try again later.")));
    // The shell succeeds although the service answers 503, because the write is accepted locally
    // and the upload is tried separately.
    const Finished written = shell(s("printf 'not yet uploaded' > '%1/Plans/draft.txt'").arg(mountPoint()));
    ASSERT_EQ(written.status, 0) << written.output.toStdString() << outputs();
    // Waiting for the knock proves that the program has noticed the new file and tried to send it.
    // Stopping the service earlier would leave it open whether the change was known at all when
    // the sign-out came.
    ASSERT_TRUE(processEventsUntil([&] { return knockedFor(s("draft.txt")); }, 120s))
        << "the creation never reached the service" << outputs();

    // Offline now: the take-down's working-set sync fails, and the sign-out still removes the domain.
    service.stop();
    // Sign Out from the desktop entry's action, handed to the running host.
    const Finished forwarded = runToEnd(TESSRA_PROGRAM, { s("--action=logout") }, environment);
    // The second process hands the action over and ends with 0. The sign-out itself runs in the
    // first one, so its effects are waited for below.
    ASSERT_EQ(forwarded.status, 0) << forwarded.output.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !fileprovider::FuseMount::isMountPoint(mountPoint()); }, 60s))
        << "the root is still mounted after the sign-out" << outputs();

    // The user learns where the unsent file went, and it is there.
    QString body;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // In a Notify call, argument 3 is the summary and argument 4 the body, after the
            // application name, the replaced id and the icon.
            for (const QVariantList& call : notifications.notifyCalls(s("Tessra"))) {
                if (call.value(3).toString() == s("Unsent changes were kept")) {
                    body = call.value(4).toString();
                }
            }
            return !body.isEmpty();
        },
        60s))
        << "no notification of the kept changes" << outputs();
    // Takes everything from the Preserved path to the end of the body, so the notification text
    // has to end with the path. The assertion after it covers a body without the path, where mid()
    // would have returned the whole text.
    const QString preserved = body.mid(body.indexOf(container + s("/Preserved/")));
    ASSERT_TRUE(body.contains(container + s("/Preserved/"))) << body.toStdString();
    QFile kept(preserved + s("/Plans/draft.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << kept.fileName().toStdString();
    EXPECT_EQ(kept.readAll(), "not yet uploaded");

    // The domain is gone from the program, and the account from this computer.
    EXPECT_FALSE(QFileInfo::exists(container + s("/FileProvider/") + domain)) << outputs();
    const foundation::UserDefaults shared(container + s("/Preferences/") + group + s(".ini"));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // An ok result with no value means that the keychain was read and holds no credential
            // for the domain. A failed read does not count as signed out, so the poll goes on.
            const auto stored = keychain.credential(domain);
            return stored.ok() && !stored.value() && !shared.string(common::defaultsAccountKey);
        },
        60s))
        << "the credential or the account outlived the sign-out" << outputs();

    // Signing out leaves the host running, so it is ended here to check that SIGTERM gives a
    // normal exit with status 0.
    ASSERT_TRUE(host->sendSignal(SIGTERM));
    int status = -1;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            status = host->waitForExit(0ms);
            return status != -1 || host->pid() == 0;
        },
        60s));
    EXPECT_EQ(status, 0) << outputs();
}

} // namespace
