/*
 * Builds the surroundings a test runs in: a fake HTTP service on the local host with its users,
 * and the keychain, defaults and OAuth manager that go with it. SetUp starts the service first,
 * because its port makes the host string that then names the backend, the defaults domain and the
 * stored credential. Results come back through an Answer, whose wait turns the test thread's event
 * loop until one is there. The device values and the time-out are static on WebConnection and
 * outlive a fixture, so SetUp and TearDown both set them.
 */
#pragma once

#include "tessra/common/KeychainManager.h"
#include "tessra/common/OAuthManager.h"
#include "tessra/common/SharedContainer.h"
#include "tessra/common/TessraBackend.h"
#include "tessra/common/WebConnection.h"
#include "tessra/testing/EventLoop.h"
#include "tessra/testing/FakeService.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tessra::common::testing {

using namespace std::chrono_literals;
using tessra::testing::FakeService;
using tessra::testing::Fault;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The one result a call handed back, and how often it came.
template <class T> struct Answer {
    int count = 0;
    std::optional<foundation::Result<T>> result;
    bool onMainThread = false;

    // The block keeps a pointer to this Answer, so the Answer must stay in place until the call
    // has ended. A second result raises the count and replaces the first.
    std::function<void(foundation::Result<T>)> block()
    {
        return [this](foundation::Result<T> value) {
            ++count;
            result = std::move(value);
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    bool wait(std::chrono::milliseconds timeout = 10s)
    {
        const bool done = tessra::testing::processEventsUntil([this] { return count > 0; }, timeout);
        // The condition never holds, so this runs for the full 30 ms and gives a wrongly repeated
        // answer time to show in count. The return value was settled before it.
        tessra::testing::processEventsUntil([] { return false; }, 30ms);
        return done;
    }
    // False before an answer as well as after an error, so read result->error() only once wait has
    // returned true.
    bool ok() const { return result && result->ok(); }
};

// A fake service that the local backend points at, with one plain user
// (alice) and one under device restriction (rita, with an approved device);
// the keychain, the shared defaults and the lock folder are the test's own.
class CommonFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // A failed start leaves SetUp here; the test body is then skipped, but TearDown still
        // runs.
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme"),
                                                        .storageType = s("OBJECT STORAGE") })
                                .id;
        alice = directory
                    .addUser({ .enterpriseId = acme, .login = s("alice"), .email = s("alice@example.com"),
                        .password = s("alice-secret-pw") })
                    .id;
        const qint64 locked
            = directory.addEnterprise({ .account = s("locked"), .name = s("Locked"), .deviceRestriction = true }).id;
        rita = directory.addUser({ .enterpriseId = locked, .login = s("rita"), .password = s("rita-secret-pw") }).id;
        auto& device = directory.addDevice({ .userId = rita, .uuid = s("SERIAL-0001") });
        directory.approveDevice(device.id);
        ritaDigest = device.digest;

        host = s("127.0.0.1:") + QString::number(service.port());
        backend.emplace(TessraBackend::local,
            BackendEndpoint { host, s("http"), service.fileProviderClientId(), service.fileProviderClientSecret() });
        defaults = std::make_unique<SharedContainerDefaults>(
            std::make_unique<foundation::UserDefaults>(folder.filePath(s("shared.ini"))));
        defaults->setDomain(host);
        keychainManager = std::make_unique<KeychainManager>(keychain, prefix);
        oauth = std::make_unique<OAuthManager>(*keychainManager, *defaults, folder.path());
        // Shorter than the 10 s an Answer waits by default, so a request left without an answer
        // ends by its own time-out first.
        WebConnection::setRequestTimeout(5s);
        WebConnection::setDeviceDigest(std::nullopt);
        WebConnection::setDeviceUUID(std::nullopt);
    }

    void TearDown() override
    {
        WebConnection::setDeviceDigest(std::nullopt);
        WebConnection::setDeviceUUID(std::nullopt);
        WebConnection::setRequestTimeout(60s);
    }

    WebConnection connection() const { return WebConnection(baseURL(TessraBackend::local), oauth.get()); }

    // A credential issued without the token endpoint, stored and in force.
    Credential signIn(qint64 userId, const QString& login)
    {
        const Credential credential(service.issueAccessToken(userId), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), login);
        // Save before reload: reloadCredential takes what the keychain holds, so the other order
        // would leave the new credential out of force.
        EXPECT_TRUE(keychainManager->save(credential, host).ok());
        oauth->reloadCredential();
        return credential;
    }

    // The password grant through the connection.
    foundation::Result<Credential> passwordGrant(const QString& login, const QString& password)
    {
        const BackendEndpoint point = endpoint(TessraBackend::local);
        Answer<Credential> answer;
        connection().makeAPICall(WebService::CredentialParameter {},
            WebService::CredentialParameter::dataForCreate(
                point.clientID, point.clientSecret, { login, password }, std::nullopt, std::nullopt)
                .value(),
            true, foundation::mainQueue(), answer.block());
        EXPECT_TRUE(answer.wait());
        // EXPECT does not leave the method, so a wait that ran out arrives here with no result;
        // the caller then gets an error with code 0 instead of an empty optional.
        return answer.result.value_or(foundation::Result<Credential>(foundation::Error(s("test"), 0)));
    }

    // Members are destroyed from the last to the first, so the OAuth manager goes before the
    // defaults and the keychain manager it was built from, and the service goes last.
    FakeService service;
    QTemporaryDir folder;
    QString prefix = s("TESTPREFIX.");
    // Its access group is computed from prefix, which must therefore stay declared above it.
    security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
    QString host;
    std::optional<ScopedBackendOverride> backend;
    std::unique_ptr<SharedContainerDefaults> defaults;
    std::unique_ptr<KeychainManager> keychainManager;
    std::unique_ptr<OAuthManager> oauth;
    qint64 acme = 0;
    qint64 alice = 0;
    qint64 rita = 0;
    QString ritaDigest;
};

} // namespace tessra::common::testing
