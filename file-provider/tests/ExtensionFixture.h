/*
 * Sets up the surroundings for extension tests and offers helpers to sign in, register the domain
 * and look items up. The pieces are built in order of dependence: the service first, as its port
 * names the host, then the settings and credentials, and last the factory through which the system
 * makes extensions. Waiting is done by processing events, never by blocking, since the answers
 * need the event loop. Violations reported by the system's journal are gathered during the test
 * and make it fail at the end.
 */
#pragma once

#include "LogCapture.h"

#include "tessra/file_provider/Extension.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/testing/InProcessSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/testing/ScopedXdgFolders.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tessra::file_provider::testing {

using namespace std::chrono_literals;
namespace fp = fileprovider;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

inline QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Waits in the event loop (the fake service answers there) for a result.
template <class T> foundation::Result<T> await(const std::function<void(fp::Handler<T>)>& operation)
{
    // Both are shared with the handler, so an answer that comes after the timeout still writes to
    // live memory and not to a stack frame that is gone.
    auto result = std::make_shared<std::optional<foundation::Result<T>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    operation([result, done](foundation::Result<T> value) {
        // The value must be in place before the flag is raised, because the waiting side reads it
        // as soon as it sees the flag.
        result->emplace(std::move(value));
        done->store(true);
    });
    if (!tessra::testing::processEventsUntil([&] { return done->load(); }, 10s)) {
        return foundation::Error(s("Test.NoAnswer"), 1);
    }
    // The first star opens the shared pointer and the second the optional, which is filled because
    // the flag was set.
    return **result;
}

// A fake service behind the local backend with alice (a project "Plans" with
// a folder and a file, and her My Folder), an in-process system whose domain
// is that backend, and the extension made with the test's own shared
// defaults, keychain and OAuth manager. Every log line is captured.
class ExtensionFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        QString error;
        // A failed assertion leaves SetUp() at once, and the test framework then skips the test
        // body.
        ASSERT_TRUE(service.start(tessra::testing::FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = s("alice"), .password = s("alice-pw") }).id;
        tessra::testing::FakeVolume plans;
        plans.name = s("Plans");
        plans.myRole = 2;
        plans.permissions = QJsonObject { { s("can_download"), true } };
        // The tree is built from the top down, as each child needs the id of its parent: the
        // project, then Drafts, then report.txt inside it.
        project = directory.addProject(alice, plans);
        drafts = directory.addChild(project.itemId, s("Drafts"), true);
        report = directory.addChild(drafts, s("report.txt"), false, "contents");
        myFolder = directory.myFolder(alice);

        // The port is known only once the service runs. The resulting text is used as the
        // backend's host, as the domain's identifier and as the key for the saved credential.
        host = s("127.0.0.1:") + QString::number(service.port());
        // The override needs the host and the service's client values, so it cannot be built with
        // the fixture and sits in an optional until now.
        backend.emplace(common::TessraBackend::local,
            common::BackendEndpoint { host, s("http"), service.fileProviderClientId(), service.fileProviderClientSecret() });
        // The settings file lies in the temporary folder, which gives each test its own and leaves
        // the user's settings alone.
        defaults = std::make_unique<common::SharedContainerDefaults>(
            std::make_unique<foundation::UserDefaults>(folder.filePath(s("shared.ini"))));
        defaults->setDomain(host);
        defaults->setCurrentUser(userRecord());
        keychainManager = std::make_unique<common::KeychainManager>(keychain, prefix);
        oauth = std::make_unique<common::OAuthManager>(*keychainManager, *defaults, folder.path());
        // These settings are static and would carry over into later tests, so TearDown() sets them
        // again. Five seconds is less than the ten that await() allows, so a single stuck request
        // can fail by itself before the helper gives up.
        common::WebConnection::setRequestTimeout(5s);
        common::WebConnection::setDeviceDigest(std::nullopt);
        common::WebConnection::setDeviceUUID(std::nullopt);

        // The environment is built when an extension is made, not here, so a test can still change
        // what goes into it before calling start().
        system.setExtensionFactory([this](const fp::Domain& domain) { return Extension::make(domain, environment()); });
        system.journal().setViolationHandler([this](const QString& message) {
            // The handler may run on another thread than the test, so the list has its own mutex.
            std::lock_guard lock(violationsMutex);
            violations.push_back(message);
        });
    }

    void TearDown() override
    {
        common::WebConnection::setDeviceDigest(std::nullopt);
        common::WebConnection::setDeviceUUID(std::nullopt);
        common::WebConnection::setRequestTimeout(60s);
        std::lock_guard lock(violationsMutex);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(violations.empty()) << violations.front().toStdString();
    }

    // The id is the one the service gave alice, so the stored user and the account behind the
    // token are the same.
    foundation::Dictionary userRecord() const
    {
        return foundation::Dictionary(foundation::Dictionary::Storage {
            { s("id"), foundation::Value::integer(alice) },
            { s("login"), foundation::Value(s("alice")) },
            { s("role"), foundation::Value(s("member")) },
        });
    }

    // The extension receives plain pointers while the fixture keeps ownership, so the fixture has
    // to outlive it.
    ExtensionEnvironment environment()
    {
        ExtensionEnvironment environment;
        environment.defaults = defaults.get();
        environment.oauth = oauth.get();
        environment.notifications = notifications;
        // Records the request to terminate instead of ending the test process. The status is
        // stored before the count goes up, so a test that waits for the count then reads the
        // matching status.
        environment.terminate = [this](int status) {
            terminationStatus = status;
            ++terminations;
        };
        return environment;
    }

    void signIn()
    {
        // The token is a real one from the service and is given an hour of validity, long enough
        // that a test does not need the refresh token.
        const common::Credential credential(service.issueAccessToken(alice), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), s("alice"));
        ASSERT_TRUE(keychainManager->save(credential, host).ok());
        // The OAuth manager was made before this credential was saved, so it has to be told to
        // read the keychain again.
        oauth->reloadCredential();
    }

    // Registers the backend's domain with the system.
    void registerDomain()
    {
        // Remembered for lookup(), which works only after a domain has been registered.
        domain = host;
        const auto added
            = await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(fp::Domain(host, s("Tessra")), done); });
        EXPECT_TRUE(added.ok());
    }

    // Registers the domain and has the system make its extension.
    std::shared_ptr<fp::ReplicatedExtension> start()
    {
        registerDomain();
        return system.extension(host);
    }

    // Looks an item up through the system and waits for its answer.
    foundation::Result<fp::ItemPtr> lookup(const fp::ItemIdentifier& identifier)
    {
        auto call = system.item(domain, identifier);
        // Fifteen seconds lies between the request timeout of 5 and the system's answer timeout of
        // 60, so a hanging extension shows up here first. The check does not abort, because a
        // function that returns a value cannot use the fatal assertions.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return call.isAnswered(); }, 15s));
        if (!call.isAnswered()) {
            return foundation::Error(s("Test.NoAnswer"), 1);
        }
        return call.result();
    }

    QStringList lines(logging::Level level) { return logs.sink().texts(level); }

    // Members are created in this order and destroyed in reverse. The folder, service, settings
    // and credentials therefore come before the system, whose extensions use them, and are still
    // there while it shuts down.
    LogCapture logs;
    tessra::testing::ScopedXdgFolders xdg;
    QTemporaryDir folder;
    tessra::testing::FakeService service;
    QString prefix = s("TESTPREFIX.");
    // The access group is derived from the prefix, so prefix must stay declared above this member.
    security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
    QString host;
    QString domain;
    std::optional<common::ScopedBackendOverride> backend;
    std::unique_ptr<common::SharedContainerDefaults> defaults;
    std::unique_ptr<common::KeychainManager> keychainManager;
    std::unique_ptr<common::OAuthManager> oauth;
    // Null unless a test sets it; environment() passes on whatever it holds at that time.
    ipc::DistributedNotificationCenter* notifications = nullptr;
    std::atomic<int> terminations { 0 };
    // Stays at -1 until a termination is requested, which tells that case apart from a status of
    // 0.
    std::atomic<int> terminationStatus { -1 };
    qint64 acme = 0;
    qint64 alice = 0;
    tessra::testing::FakeVolume project;
    tessra::testing::FakeVolume myFolder;
    QString drafts;
    QString report;

    fp::InProcessSystem system { fp::InProcessSystem::Options {
        .visibleRoot = folder.filePath(s("visible")),
        .temporaryRoot = folder.filePath(s("tmp")),
        .servicePeer = { s("com.harrowfield.tessra.macos"), 1000 },
        .answerTimeout = 60s, // a loaded machine; only a broken extension waits it out
        .maximumPages = 50 } };
    // Refers to the system, so it is declared after it and goes away before it.
    fp::ScopedSystem installed { system };
    std::mutex violationsMutex;
    std::vector<QString> violations;
};

} // namespace tessra::file_provider::testing
