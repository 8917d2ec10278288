/*
 * Sends the requests a host makes about its domains (adding and removing them, signals, visible
 * paths, services) over the session bus to a daemon living in the test process, and in the last
 * two tests to the built program. The answers come through handlers, so the tests turn the event
 * loop with `await` or `processEventsUntil` until a result is in. What a request did is then read
 * from the replica (`child`), the fake service's request log or the disk. Order matters where a
 * replica is used: the domain is added, the root's first listing is waited for, and a folder below
 * it is listed before its children can be found.
 */
#include "DaemonFixture.h"

namespace {

// One long scenario in which later steps reuse the domain, item and path that earlier ones
// established. What a later step depends on is mostly an ASSERT for that reason, while an EXPECT
// lets the rest go on.
TEST_F(Daemon, TheHostsManagerAddsADomainAndAFileMadeOnTheServiceAppearsAfterASignal)
{
    // The first argument is the domain's identifier: it is the key for `engine()` and comes back
    // as `domainIdentifier` in the path lookup below.
    const fp::Domain domain(host, s("Tessra"));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); }).ok());
    ASSERT_TRUE(daemon->engine(host));
    // The first sync lists the root: the project is there.
    ASSERT_TRUE(processEventsUntil([&] { return child(fp::ItemIdentifier::rootContainer(), s("Plans")).has_value(); }, 30s));
    // The first sync brings the root's children only. Until the project itself is listed,
    // report.txt is not in the replica.
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) {
        daemon->engine(host)->listFolder(fp::ItemIdentifier(project.itemId), done);
    }).ok());
    EXPECT_TRUE(child(fp::ItemIdentifier(project.itemId), s("report.txt")));

    // Someone uploads a file on the service; the host signals the enumerator.
    const QString added = service.directory().addChild(project.itemId, s("new.jpg"), false, "fresh");
    // The upload is told as an event beside the child added to the directory, and the target's id,
    // the one addChild returned, ties the two together. It is dated five seconds ahead of the
    // clock, so it is later than anything the first sync can have seen, even where times are cut
    // to whole seconds.
    service.directory().addEvent(acme,
        QJsonObject {
            { s("action_id"), s("e1") },
            { s("action"), s("upload") },
            { s("performed_at"),
                common::ISO8601String(QDateTime::currentDateTimeUtc().addSecs(5)) },
            { s("access"), QJsonObject { { s("app"), s("web") } } },
            { s("account"), QJsonObject { { s("enterprise_id"), acme },
                                { s("user"), QJsonObject { { s("id"), 0 }, { s("name"), s("someone") } } } } },
            { s("target"), QJsonObject { { s("item"), QJsonObject { { s("id"), added }, { s("project_name"), s("Plans") },
                                                         { s("scheme"), s("") }, { s("type"), s("file") } } } } },
        });
    auto hostManager = fp::Manager::forDomain(domain);
    ASSERT_TRUE(hostManager);
    // The replica is read right after this without another wait, so the handler must be called
    // only once the signalled change has been taken in.
    const auto signalled = await<void>([&](fp::Handler<void> done) { hostManager->signalEnumerator(fp::ItemIdentifier::workingSet(), done); });
    ASSERT_TRUE(signalled.ok()) << signalled.error().description().toStdString();
    const auto item = child(fp::ItemIdentifier(project.itemId), s("new.jpg"));
    ASSERT_TRUE(item);

    // The visible path and back, over the bus.
    const auto path = await<QString>([&](fp::Handler<QString> done) { hostManager->userVisiblePath(item->identifier, done); });
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), folder.filePath(s("home/Tessra/Plans/new.jpg")));
    // This call gets nothing but a path, so the domain has to be found from the path too. That is
    // why both the identifier and the domain are checked.
    const auto back = await<fp::UserVisibleItem>([&](fp::Handler<fp::UserVisibleItem> done) {
        fp::Manager::identifierForUserVisibleFile(path.value(), done);
    });
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().identifier, item->identifier);
    EXPECT_EQ(back.value().domainIdentifier, host);

    // The desktop's search finds the file through the extension's search.
    const QDBusConnection daemonBus(s("file-provider-daemon-test"));
    // Held by the callback and by the wait below, so that the list can be read while a result is
    // being opened, whichever thread the callback runs on.
    std::mutex openedMutex;
    QStringList opened;
    file_provider_daemon::SearchProviderService searchProvider(*daemon, daemonBus,
        { .openPath = [&](const QString& path) {
            std::lock_guard lock(openedMutex);
            opened.append(path);
        },
            .launchSearch = {} });
    ASSERT_TRUE(searchProvider.publish().ok());
    // Addressed to the connection's unique name, so the call reaches this provider without any
    // well-known name having to be owned.
    QDBusMessage ask = QDBusMessage::createMethodCall(daemonBus.baseService(),
        file_provider_daemon::SearchProviderService::objectPath, file_provider_daemon::SearchProviderService::interfaceName,
        s("GetInitialResultSet"));
    ask << QStringList { s("new") };
    // The provider answers from this same process. The call is therefore sent without blocking,
    // and the loop is turned until the reply is in.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ask, 30'000);
    ASSERT_TRUE(processEventsUntil([&] { return pending.isFinished(); }, 30s));
    const QStringList hits = pending.reply().arguments().value(0).toStringList();
    // A result's id is the domain and the item identifier joined by a slash. The same form is
    // handed back in GetResultMetas and ActivateResult below.
    EXPECT_TRUE(hits.contains(host + s("/") + item->identifier.text())) << hits.join(u',').toStdString()
                                                                        << pending.reply().errorMessage().toStdString();
    QDBusMessage metas = QDBusMessage::createMethodCall(daemonBus.baseService(),
        file_provider_daemon::SearchProviderService::objectPath, file_provider_daemon::SearchProviderService::interfaceName,
        s("GetResultMetas"));
    metas << QStringList { host + s("/") + item->identifier.text() };
    QDBusPendingCall described = QDBusConnection::sessionBus().asyncCall(metas, 30'000);
    ASSERT_TRUE(processEventsUntil([&] { return described.isFinished(); }, 30s));
    // An array of dictionaries from string to variant, the shape the desktop expects of result
    // metas. An error reply does not have this signature, so it fails here as well.
    EXPECT_EQ(described.reply().signature(), s("aa{sv}")) << described.reply().errorMessage().toStdString();

    // A hit in a folder the replica never listed opens once the extension has said where it is.
    const QString deep = service.directory().addChild(project.itemId, s("Deep"), true);
    const QString notes = service.directory().addChild(deep, s("deep-notes.txt"), false, "x");
    QDBusMessage activate = QDBusMessage::createMethodCall(daemonBus.baseService(),
        file_provider_daemon::SearchProviderService::objectPath, file_provider_daemon::SearchProviderService::interfaceName,
        s("ActivateResult"));
    // The id is put together by hand from the service's id of the file, as no search returned it.
    // The last argument is written 0u because Qt takes the D-Bus type from the C++ type, and the
    // timestamp has to travel as an unsigned integer.
    activate << (host + s("/") + notes) << QStringList { s("deep") } << 0u;
    QDBusPendingCall activated = QDBusConnection::sessionBus().asyncCall(activate, 30'000);
    // The reply to the call is not what is waited for: the step is done when openPath has received
    // the full path.
    EXPECT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(openedMutex);
        return opened.contains(folder.filePath(s("home/Tessra/Plans/Deep/deep-notes.txt")));
    }, 30s)) << opened.join(u',').toStdString();

    // Thumbnails of the listed files go into the freedesktop cache: only of
    // the kinds the service makes them of (no request for the text file).
    QImage picture(256, 128, QImage::Format_RGB32);
    // A QImage made from a size alone has uninitialised pixels, so it is filled before it is
    // encoded.
    picture.fill(Qt::darkCyan);
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&jpeg, "JPG"));
    service.directory().setThumbnail(added, s("jpg"), jpeg.data());
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) {
        daemon->cacheThumbnails(host, fp::ItemIdentifier(project.itemId), done);
    }).ok());
    const file_provider_daemon::ThumbnailCache thumbnails(folder.filePath(s("thumbnails")));
    QImage cached;
    ASSERT_TRUE(cached.load(thumbnails.pathFor(path.value()), "PNG")) << thumbnails.pathFor(path.value()).toStdString();
    // The service was given a picture 256 pixels wide. A width of 128 shows that it was scaled
    // down on its way into the cache.
    EXPECT_EQ(cached.width(), 128);
    EXPECT_EQ(cached.text(s("Thumb::URI")), QUrl::fromLocalFile(path.value()).toString(QUrl::FullyEncoded));
    // The tag holds whole seconds while the item's time is in milliseconds: 1100000000123 is
    // written as 1100000000. Readers of the cache compare it with the file's own time to tell
    // whether the thumbnail is stale.
    EXPECT_EQ(cached.text(s("Thumb::MTime")), QString::number(item->modified / 1000));
    // Neither the group nor others may read the cached picture. The load above has already shown
    // that the file exists, which matters because a missing file would give 0 here too.
    EXPECT_EQ(QFileInfo(thumbnails.pathFor(path.value())).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    const auto report = child(fp::ItemIdentifier(project.itemId), s("report.txt"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(service.requestLog().matching("GET", s("/api/v1/files/") + report->identifier.text() + s("/thumbnail.jpg")).empty());
    // The one request for the picture also backs the check before it: the same path pattern does
    // match when a thumbnail is fetched, so the empty result for the text file means that none was
    // asked for.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/files/") + added + s("/thumbnail.jpg")).size(), 1u);

    // A custom action from the file manager's command reaches the extension (which knows no such action).
    const auto act = [&](const QStringList& arguments) {
        QString failure;
        auto child = tessra::testing::BackgroundChild::start(TESSRA_FP_ACTION, arguments, {},
            QProcessEnvironment::systemEnvironment(), &failure);
        EXPECT_TRUE(child) << failure.toStdString();
        // -1 stands for a child still running. Each pass polls with a zero timeout, because the
        // daemon the command talks to is served by this process's loop, and a blocking wait would
        // keep it from answering.
        int status = -1;
        EXPECT_TRUE(processEventsUntil([&] {
            status = child->waitForExit(0ms);
            return status != -1;
        }, 60s));
        return std::make_pair(status, child->output());
    };
    const auto unknownAction = act({ s("com.example.no.such.action"), path.value() });
    EXPECT_EQ(unknownAction.first, 1);
    EXPECT_TRUE(unknownAction.second.contains("3328")) << unknownAction.second.toStdString();
    // The file lies in the test's folder but outside home/Tessra, so it belongs to no domain. The
    // code expected here differs from the one above, which keeps the two refusals apart.
    const auto outside = act({ s("com.harrowfield.tessra.macos.fileprovider.action.copy.url"), folder.filePath(s("elsewhere.txt")) });
    EXPECT_EQ(outside.first, 1);
    EXPECT_TRUE(outside.second.contains("-1005")) << outside.second.toStdString();

    // A restart of the program finds the domain in the shared defaults.
    hostManager.reset();
    // The daemon is taken down only when it is idle, so that no sync is under way while its
    // objects go.
    ASSERT_TRUE(processEventsUntil([&] { return !daemon->isSynchronising(); }, 30s));
    manager.reset();
    daemon.reset();
    // Connection names are shared across the process in Qt, and connecting under a name still in
    // use gives back the old connection. Dropping it lets the next connection under this name be a
    // new one.
    QDBusConnection::disconnectFromBus(s("file-provider-daemon-test"));
    makeDaemon();
    daemon->restoreDomains();
    ASSERT_TRUE(daemon->engine(host));
    // Nothing is listed or waited for after the restart, so new.jpg must come from the replica
    // kept on disk.
    EXPECT_TRUE(child(fp::ItemIdentifier(project.itemId), s("new.jpg")));
}

TEST_F(Daemon, UnknownDomainsAndIdentifiersThatCannotNameAFolderGetABusError)
{
    const auto unknown = await<void>([&](fp::Handler<void> done) { busSystem.signalEnumerator(s("nowhere"), fp::ItemIdentifier::workingSet(), done); });
    ASSERT_FALSE(unknown.ok());
    // The error is made in the daemon and read by the client, so its domain and code must both
    // survive the trip over the bus for a caller to tell one refusal from another.
    EXPECT_EQ(unknown.error().domain(), file_provider_daemon::ProviderDaemon::errorDomain);
    EXPECT_EQ(unknown.error().code(), qint64(file_provider_daemon::ProviderDaemon::ErrorCode::UnknownDomain));
    // A lone ".." would climb out of the parent folder and "a/b" would name a nested one. "x..y"
    // is an ordinary name to the file system and is still expected to be refused, so the rule is
    // wider than path traversal alone.
    for (const char* bad : { "..", "a/b", "", "x..y" }) {
        const auto added = await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(fp::Domain(s(bad), s("T")), done); });
        ASSERT_FALSE(added.ok()) << bad;
        EXPECT_EQ(added.error().code(), qint64(file_provider_daemon::ProviderDaemon::ErrorCode::InvalidDomain));
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(s("b"))));
    const auto removed = await<std::optional<QString>>([&](fp::Handler<std::optional<QString>> done) {
        fp::Manager::removeDomain(fp::Domain(s("nowhere"), s("T")), fp::DomainRemovalMode::RemoveAll, done);
    });
    // Removing a domain that was never added is an error, not a silent success.
    EXPECT_FALSE(removed.ok());
}

TEST_F(Daemon, APathInFoldersNotListedYetIsFoundThroughTheExtension)
{
    const QString deep = service.directory().addChild(project.itemId, s("Deep"), true);
    const QString file = service.directory().addChild(deep, s("welcome.txt"), false, "hello");
    const fp::Domain domain(host, s("Tessra"));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); }).ok());
    ASSERT_TRUE(processEventsUntil([&] { return child(fp::ItemIdentifier::rootContainer(), s("Plans")).has_value(); }, 30s));
    // Guards the premise of the test: were Deep in the replica already, the lookup below could
    // succeed without asking the extension.
    ASSERT_FALSE(child(fp::ItemIdentifier(project.itemId), s("Deep"))) << "nothing below the root is listed yet";

    // As the file manager's command asks, before anything lists the folders.
    const auto found = await<fp::UserVisibleItem>([&](fp::Handler<fp::UserVisibleItem> done) {
        // Of Plans/Deep/welcome.txt only Plans is known at this point, so the answer takes a look
        // into Plans and then into Deep.
        fp::Manager::identifierForUserVisibleFile(folder.filePath(s("home/Tessra/Plans/Deep/welcome.txt")), done);
    });
    ASSERT_TRUE(found.ok()) << found.error().description().toStdString();
    EXPECT_EQ(found.value().identifier, fp::ItemIdentifier(file));
    EXPECT_EQ(found.value().domainIdentifier, host);
    // Only the last part differs from the path just found, so the failure can be put down to the
    // missing name alone.
    const auto missing = await<fp::UserVisibleItem>([&](fp::Handler<fp::UserVisibleItem> done) {
        fp::Manager::identifierForUserVisibleFile(folder.filePath(s("home/Tessra/Plans/Deep/none.txt")), done);
    });
    EXPECT_FALSE(missing.ok()) << "a listed folder without the name: no such item";
}

TEST_F(Daemon, RemovingTheDomainOverTheBusDeletesItsReplicaAndForgetsIt)
{
    const fp::Domain domain(host, s("Tessra"));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); }).ok());
    ASSERT_TRUE(processEventsUntil([&] { return child(fp::ItemIdentifier::rootContainer(), s("Plans")).has_value(); }, 30s));
    // Taken before the removal, because afterwards there is no engine left to ask for its folder.
    const QString replica = daemon->engine(host)->folder();
    // Shows that the replica was really on disk; otherwise the check that it is gone would prove
    // nothing.
    ASSERT_TRUE(QFileInfo::exists(replica + s("/replica.db")));
    const auto removed = await<std::optional<QString>>([&](fp::Handler<std::optional<QString>> done) {
        fp::Manager::removeDomain(domain, fp::DomainRemovalMode::PreserveDirtyUserData, done);
    });
    ASSERT_TRUE(removed.ok()) << removed.error().description().toStdString();
    // Two answers in one: ok() says that the removal worked, and the optional inside must be empty
    // here although the mode asks for unsent data to be preserved.
    EXPECT_FALSE(removed.value()); // nothing was unsent
    EXPECT_FALSE(QFileInfo::exists(replica));
    EXPECT_FALSE(daemon->engine(host));
    EXPECT_TRUE(daemon->domains().empty());
}

TEST_F(Daemon, TheHostDisconnectsReconnectsAndReimportsOverTheBus)
{
    const fp::Domain domain(host, s("Tessra"));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); }).ok());
    ASSERT_TRUE(processEventsUntil([&] { return child(fp::ItemIdentifier::rootContainer(), s("Plans")).has_value(); }, 30s));
    auto hostManager = fp::Manager::forDomain(domain);
    // Asks the daemon anew each time, since the local `domain` does not follow its state.
    // EXPECT_TRUE does not leave the lambda, so the return tests the result and the list again
    // before it takes front().
    const auto disconnectedNow = [&] {
        const auto listed = await<std::vector<fp::Domain>>([&](auto done) { fp::Manager::allDomains(done); });
        EXPECT_TRUE(listed.ok() && listed.value().size() == 1u);
        return listed.ok() && !listed.value().empty() && listed.value().front().isDisconnected();
    };
    EXPECT_FALSE(disconnectedNow());
    ASSERT_TRUE(await<void>([&](auto done) {
        hostManager->disconnect(s("Disconnected"), fp::DisconnectOption::Temporary, done);
    }).ok());
    EXPECT_TRUE(disconnectedNow());
    EXPECT_FALSE(await<void>([&](auto done) { hostManager->reimportItemsBelow(fp::ItemIdentifier::rootContainer(), done); }).ok())
        << "nothing is asked of a disconnected extension";
    ASSERT_TRUE(await<void>([&](auto done) { hostManager->reconnect(done); }).ok());
    EXPECT_FALSE(disconnectedNow());

    // A listed folder is listed again after a re-import: a file added since appears.
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) {
        daemon->engine(host)->listFolder(fp::ItemIdentifier(project.itemId), done);
    }).ok());
    // Added without an event, so only a fresh listing of the folder can reveal it.
    service.directory().addChild(project.itemId, s("later.txt"), false, "later");
    // The folder counts as listed already, so this request succeeds without fetching it again, and
    // later.txt stays unseen. That is the state the re-import has to change.
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) {
        daemon->engine(host)->listFolder(fp::ItemIdentifier(project.itemId), done);
    }).ok());
    EXPECT_FALSE(child(fp::ItemIdentifier(project.itemId), s("later.txt")));
    const auto reimported
        = await<void>([&](auto done) { hostManager->reimportItemsBelow(fp::ItemIdentifier::rootContainer(), done); });
    ASSERT_TRUE(reimported.ok()) << reimported.error().description().toStdString();
    // The same request as before now goes to the service, because the re-import made the folder
    // count as not listed. report.txt must come through it as well.
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) {
        daemon->engine(host)->listFolder(fp::ItemIdentifier(project.itemId), done);
    }).ok());
    EXPECT_TRUE(child(fp::ItemIdentifier(project.itemId), s("later.txt")));
    EXPECT_TRUE(child(fp::ItemIdentifier(project.itemId), s("report.txt")));
}

TEST_F(Daemon, AConnectedServiceIsANewListenerKeptUntilTheClientLetsGo)
{
    const fp::Domain domain(host, s("Tessra"));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); }).ok());
    auto hostManager = fp::Manager::forDomain(domain);
    const auto services = await<fp::ServiceMap>([&](fp::Handler<fp::ServiceMap> done) {
        hostManager->services(fp::ItemIdentifier::rootContainer(), done);
    });
    ASSERT_TRUE(services.ok()) << services.error().description().toStdString();
    ASSERT_EQ(services.value().count(common::extensionServiceName), 1u);
    const auto service = services.value().at(common::extensionServiceName);
    // Kept in an optional so that the test can let go of the object at a chosen moment. `first`
    // refers into it and must not be used after the reset below.
    std::optional<foundation::Result<std::shared_ptr<fp::ServiceObject>>> held
        = await<std::shared_ptr<fp::ServiceObject>>([&](auto done) { service->connect(done); });
    const foundation::Result<std::shared_ptr<fp::ServiceObject>>& first = *held;
    const auto second = await<std::shared_ptr<fp::ServiceObject>>([&](auto done) { service->connect(done); });
    ASSERT_TRUE(first.ok() && second.ok()) << first.error().description().toStdString();
    ASSERT_TRUE(first.value()->busAddress() && second.value()->busAddress());
    EXPECT_EQ(first.value()->busAddress()->busName, QDBusConnection::sessionBus().baseService()); // the extension's connection here
    EXPECT_TRUE(first.value()->busAddress()->objectPath.startsWith(common::ExtensionServiceBus::objectPathPrefix));
    // Two connects to the same service give two listeners, told apart by their object paths.
    EXPECT_NE(first.value()->busAddress()->objectPath, second.value()->busAddress()->objectPath);
    EXPECT_EQ(manager->connectedServiceCount(), 2u);

    held.reset(); // the client lets go of the first
    // The release reaches the manager with a delay, so the count is polled. It falls from 2 to 1
    // and not to 0, because `second` still holds its own listener.
    EXPECT_TRUE(processEventsUntil([&] { return manager->connectedServiceCount() == 1u; }, 10s));

    // A name the extension does not offer.
    QDBusMessage call = QDBusMessage::createMethodCall(common::extensionBusName, fp::manager_bus::objectPath,
        fp::manager_bus::interfaceName, s("ConnectService"));
    // The arguments are the domain, the item and the service name. The message is built by hand
    // because the service map offers no entry to connect to under an unknown name.
    call << host << fp::ItemIdentifier::rootContainer().text() << s("no.such.service");
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 20000);
    ASSERT_TRUE(processEventsUntil([&] { return pending.isFinished(); }, 30s));
    const QDBusMessage refused = pending.reply();
    // Must be an error reply before it is decoded: decodeError rebuilds the error from the reply's
    // error name and message.
    ASSERT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(fp::errors::is(fp::manager_bus::decodeError(refused.errorName(), refused.errorMessage()),
        fp::errors::FileProviderCode::ProviderNotFound))
        << refused.errorMessage().toStdString();
}

TEST(FileProviderProgram, ASecondInstanceFindsTheNameTakenAndExitsWithAClearMessage)
{
    // The test takes the program's own well-known name, so it needs a session bus of its own,
    // where no real instance is running.
    ASSERT_EQ(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION"), s("1")) << "needs scripts/with-test-session";
    // A bus name belongs to the connection that registered it. This separate connection plays the
    // first instance for as long as it holds the name.
    QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("file-provider-name-holder"));
    ASSERT_TRUE(holder.registerService(common::extensionBusName));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    // The time limit catches an instance that goes on running instead of giving up.
    const auto run = tessra::testing::runChildProcess(TESSRA_FILE_PROVIDER_PROGRAM, {}, {}, environment, 60s);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("another instance already runs")) << run.standardError.toStdString();
    // The name must be free again for the next test: while it is held, the bus would deliver calls
    // to this holder and not start the program.
    holder.unregisterService(common::extensionBusName);
    QDBusConnection::disconnectFromBus(s("file-provider-name-holder"));
}

TEST(FileProviderProgram, TheBusStartsItForAManagerCallAndSigtermEndsItInOrder)
{
    ASSERT_EQ(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION"), s("1")) << "needs scripts/with-test-session";
    // The session bus looks for activation files under dbus-1/services in the user's data folder,
    // which is what GenericDataLocation resolves to.
    const QString services = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + s("/dbus-1/services");
    ASSERT_TRUE(QDir().mkpath(services));
    QFile activation(services + s("/") + common::extensionBusName + s(".service"));
    ASSERT_TRUE(activation.open(QIODevice::WriteOnly));
    activation.write("[D-BUS Service]\nName=" + common::extensionBusName.toUtf8() + "\nExec=" TESSRA_FILE_PROVIDER_PROGRAM "\n");
    // Writes are buffered, so the file has to be closed before the bus is told to read it.
    activation.close();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.call(QDBusMessage::createMethodCall(s("org.freedesktop.DBus"), s("/org/freedesktop/DBus"), s("org.freedesktop.DBus"), s("ReloadConfig")));

    fp::BusSystem client(bus, common::extensionBusName);
    // Nobody owns the name yet, so this first call makes the bus start the program and hold the
    // message until it has taken the name.
    const auto unknown = await<void>([&](fp::Handler<void> done) { client.signalEnumerator(s("nowhere"), fp::ItemIdentifier::workingSet(), done); });
    ASSERT_FALSE(unknown.ok());
    // The error's domain shows who answered: the daemon in the started program, not the bus
    // reporting that it could not start it.
    EXPECT_EQ(unknown.error().domain(), file_provider_daemon::ProviderDaemon::errorDomain) << unknown.error().description().toStdString();
    // The bus started the program, not this test, so the process id has to be asked of the bus.
    const auto pid = bus.interface()->servicePid(common::extensionBusName);
    ASSERT_TRUE(pid.isValid());
    ::kill(pid_t(pid.value()), SIGTERM);
    // The program is no child of the test and cannot be waited for as one, so its end is seen by
    // its name leaving the bus.
    EXPECT_TRUE(processEventsUntil([&] { return !bus.interface()->isServiceRegistered(common::extensionBusName).value(); }, 30s));
    // Without the file the bus cannot start the program again for a later call.
    activation.remove();
}

} // namespace
