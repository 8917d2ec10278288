/*
 * Sets up a complete daemon for a test: a local fake service with one user and one project, a
 * signed-in account, and a ProviderDaemon published on the session bus. SetUp builds these from
 * the service upwards, since later parts need its port and tokens, and ends in makeDaemon. Tests
 * wait for asynchronous answers with await, which keeps the event loop running. TearDown waits for
 * outstanding work before the objects that work uses go away.
 */
#pragma once

// The program's library in the test's process: the real extension against
// the fake service, driven by the engine the program uses (a replica in a
// temporary folder), and the host's side over the session bus.
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/Utilities.h>
#include <tessra/common/WebConnection.h>
#include <tessra/file_provider/EntryPoint.h>
#include <tessra/file_provider/Extension.h>
#include <tessra/file_provider/TessraItemCache.h>
#include <tessra/file_provider_daemon/ManagerService.h>
#include <tessra/file_provider_daemon/ProviderDaemon.h>
#include <tessra/file_provider_daemon/SearchProviderService.h>
#include <tessra/file_provider_daemon/ThumbnailCache.h>
#include <tessra/common/ExtensionService.h>
#include <tessra/fileprovider_bus/BusSystem.h>
#include <tessra/fileprovider_bus/ManagerBus.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/testing/ScopedXdgFolders.h>

#include <QBuffer>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QUrl>
#include <QDBusPendingCall>
#include <QDir>
#include <QStandardPaths>

#include <csignal>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace std::chrono_literals;
namespace fp = tessra::fileprovider;
using tessra::testing::processEventsUntil;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Starts the operation and runs the event loop until its handler has answered or 30 seconds have
// passed, in which case the result is a Test.NoAnswer error instead of a hang.
template <class T> foundation::Result<T> await(const std::function<void(fp::Handler<T>)>& operation)
{
    // Both values are shared with the handler, so an answer that comes after the timeout still
    // writes to live memory.
    auto result = std::make_shared<std::optional<foundation::Result<T>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    operation([result, done](foundation::Result<T> value) {
        result->emplace(std::move(value));
        // Stored after the result, so whoever sees the flag set may read the value, even when the
        // handler ran on another thread.
        done->store(true);
    });
    if (!processEventsUntil([&] { return done->load(); }, 30s))
        return foundation::Error(s("Test.NoAnswer"), 1);
    return **result;
}

// The program's library on a connection of its own that owns the
// extension's bus name, the real extension against the fake service, and
// the host's side: a BusSystem installed as the process's system.
class Daemon : public ::testing::Test {
public:
    // A failed ASSERT leaves this method early; GoogleTest then skips the test body but still
    // calls TearDown, which must cope with members that were never made.
    void SetUp() override
    {
        ASSERT_EQ(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION"), s("1")) << "needs scripts/with-test-session";
        QString failure;
        ASSERT_TRUE(service.start(tessra::testing::FakeService::Options {}, &failure)) << failure.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = s("alice"), .password = s("alice-pw") }).id;
        tessra::testing::FakeVolume plans;
        plans.name = s("Plans");
        plans.myRole = 2;
        plans.permissions = QJsonObject { { s("can_download"), true } };
        project = directory.addProject(alice, plans);
        directory.addChild(project.itemId, s("report.txt"), false, "contents");

        // The port is known only once the service runs. This string also serves as the shared
        // defaults' domain, the key of the saved credential and the identifier by which child()
        // finds the engine.
        host = s("127.0.0.1:") + QString::number(service.port());
        backend.emplace(common::TessraBackend::local,
            common::BackendEndpoint { host, s("http"), service.fileProviderClientId(), service.fileProviderClientSecret() });
        defaults = std::make_unique<common::SharedContainerDefaults>(
            std::make_unique<foundation::UserDefaults>(folder.filePath(s("shared.ini"))));
        defaults->setDomain(host);
        defaults->setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { s("id"), foundation::Value::integer(alice) },
            { s("login"), foundation::Value(s("alice")) },
            { s("role"), foundation::Value(s("member")) },
        }));
        keychainManager = std::make_unique<common::KeychainManager>(keychain, prefix);
        oauth = std::make_unique<common::OAuthManager>(*keychainManager, *defaults, folder.path());
        // Valid for an hour, well beyond the 30-second waits used here.
        const common::Credential credential(service.issueAccessToken(alice), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), s("alice"));
        ASSERT_TRUE(keychainManager->save(credential, host).ok());
        // The OAuth manager was built before the credential was saved, so it has to read it again.
        oauth->reloadCredential();
        // Shorter than the 30-second waits, so that a request left unanswered fails before the
        // wait around it gives up. TearDown sets 60 seconds, as the setting outlives this fixture.
        common::WebConnection::setRequestTimeout(5s);
        // The item cache is looked up by host, not by this fixture, so entries from an earlier
        // test on the same port could otherwise show up here.
        file_provider::TessraItemCache::forDomain(host).removeAll();

        makeDaemon();
    }

    void TearDown() override
    {
        // The extension's requests hold the test's OAuth manager: let them end.
        if (daemon) {
            EXPECT_TRUE(processEventsUntil([&] { return !daemon->isSynchronising(); }, 30s));
        }
        // The manager was built on a reference to the daemon and so has to go first.
        manager.reset();
        daemon.reset();
        // As the program does before it ends: folders listed ahead may still
        // have a page on its way, whose request reads the OAuth manager.
        EXPECT_TRUE(processEventsUntil([] {
            return file_provider::runningEntryPointWorks() == 0 && !common::WebConnection::hasCallsOnTheirWay();
        }, 30s));
        // Qt keeps connections by name; without this, the next connectToBus with the same name
        // would return the old connection.
        QDBusConnection::disconnectFromBus(s("file-provider-daemon-test"));
        file_provider::TessraItemCache::forDomain(host).removeAll();
        common::WebConnection::setRequestTimeout(60s);
    }

    // Relies on defaults, oauth and the temporary folder, so SetUp calls it last.
    void makeDaemon()
    {
        file_provider_daemon::ProviderDaemon::Options options;
        options.replicaRoot = folder.filePath(s("replicas"));
        options.preservedRoot = folder.filePath(s("preserved"));
        options.visibleRoot = folder.filePath(s("home"));
        options.thumbnailRoot = folder.filePath(s("thumbnails"));
        options.defaults = &defaults->defaults();
        options.notify = [this](const QString& title, const QString& text) {
            // Notices may arrive from a thread other than the test's, so tests should hold the
            // same mutex when reading them.
            std::lock_guard lock(noticesMutex);
            notices.append(title + s(": ") + text);
        };
        options.extensionFactory = [this](const fp::Domain& domain) {
            file_provider::ExtensionEnvironment environment;
            environment.defaults = defaults.get();
            environment.oauth = oauth.get();
            // Does nothing, so an extension that asks to terminate does not take the test process
            // with it.
            environment.terminate = [](int) { };
            // Looks up daemon when called, not when created. The pointer is set only after the
            // ProviderDaemon constructor returns, so no manager may be requested during
            // construction.
            environment.managerForDomain
                = [this](const fp::Domain& forDomain) { return std::make_shared<fp::Manager>(forDomain, *daemon); };
            return file_provider::Extension::make(domain, environment);
        };
        daemon = std::make_unique<file_provider_daemon::ProviderDaemon>(std::move(options));
        QDBusConnection own = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("file-provider-daemon-test"));
        // The host's side runs in this process, which the service trusts as its own.
        manager = std::make_unique<file_provider_daemon::ManagerService>(*daemon, own, ipc::TrustedPrograms());
        const auto published = manager->publish(common::extensionBusName);
        ASSERT_TRUE(published.ok()) << published.error().description().toStdString();
    }

    // Looks only in the replica, so a child in a folder not listed yet is not found. The domain
    // must already have an engine, since the pointer is used unchecked.
    std::optional<fp::ReplicaItem> child(const fp::ItemIdentifier& parent, const QString& name)
    {
        return daemon->engine(host)->childNamed(parent, name);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    tessra::testing::ScopedXdgFolders xdg;
    QTemporaryDir folder;
    tessra::testing::FakeService service;
    QString prefix = s("TESTPREFIX.");
    security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
    qint64 acme = 0;
    qint64 alice = 0;
    tessra::testing::FakeVolume project;
    QString host;
    std::optional<common::ScopedBackendOverride> backend;
    std::unique_ptr<common::SharedContainerDefaults> defaults;
    std::unique_ptr<common::KeychainManager> keychainManager;
    // Built on references to the keychain manager and the defaults; being declared after both, it
    // is destroyed before them.
    std::unique_ptr<common::OAuthManager> oauth;
    std::unique_ptr<file_provider_daemon::ProviderDaemon> daemon;
    std::unique_ptr<file_provider_daemon::ManagerService> manager;
    std::mutex noticesMutex;
    QStringList notices; // what the user was shown
    fp::BusSystem busSystem { QDBusConnection::sessionBus(), common::extensionBusName };
    // Refers to busSystem and must stay below it, so that it is destroyed first.
    fp::ScopedSystem installed { busSystem };
};

} // namespace
