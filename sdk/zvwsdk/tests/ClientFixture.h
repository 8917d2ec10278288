/*
 * Gives the client tests a running fake service, a client pointed at it and a recorder for the
 * client's asynchronous answers. A test starts a call with the two blocks of an Outcome, runs the
 * event loop through wait, and then reads what was recorded. The accounts are created by
 * startService, and their ids stay in the fixture for later calls.
 */
#pragma once

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/FakeService.h"
#include "tessra/zvwsdk/ZVWRestClient.h"

#include <tessra/security/MemoryKeychain.h>

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tessra::zvwsdk::testing {

using namespace std::chrono_literals;
using foundation::Dictionary;
using foundation::Error;
using tessra::testing::FakeService;
using tessra::testing::Fault;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// What one call handed back, and how often.
template <class T> struct Outcome {
    int successes = 0;
    int failures = 0;
    std::optional<T> value;
    std::optional<Error> error;
    bool ranOnMainThread = false;

    int calls() const { return successes + failures; }

    // The block writes through a bare this, so the Outcome has to stay alive and in place until
    // the call has answered. The parameter hides the member of the same name, hence this->value.
    std::function<void(const T&)> success()
    {
        return [this](const T& value) {
            ++successes;
            this->value = value;
            ranOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    FailureBlock failure()
    {
        return [this](const Error& error) {
            ++failures;
            this->error = error;
            ranOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    // Waits for the first block, then a little longer so that a second one
    // would show.
    bool wait(std::chrono::milliseconds timeout = 10s)
    {
        // True says only that some block ran; the caller tells success from failure by the
        // counters. The second loop's condition is never met, so every wait costs a further 50 ms.
        const bool done = tessra::testing::processEventsUntil([this] { return calls() > 0; }, timeout);
        tessra::testing::processEventsUntil([] { return false; }, 50ms);
        return done;
    }
};

// A fake service with one plain enterprise (alice, its owner) and one that
// restricts devices (rita, with an approved device), and a client for it.
class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override { startService(FakeService::Options {}); }

    void startService(FakeService::Options options)
    {
        QString error;
        // ASSERT_TRUE returns from this function only, so after a failed start no client exists.
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory
                    .addUser({ .enterpriseId = acme,
                        .login = s("alice"),
                        .email = s("alice@example.com"),
                        .password = s("alice-secret-pw"),
                        .role = s("owner") })
                    .id;
        locked = directory.addEnterprise({ .account = s("locked"), .name = s("Locked"), .deviceRestriction = true }).id;
        rita = directory.addUser({ .enterpriseId = locked, .login = s("rita"), .password = s("rita-secret-pw") }).id;
        auto& device = directory.addDevice({ .userId = rita, .uuid = s("SERIAL-0001") });
        directory.approveDevice(device.id);
        ritaDigest = device.digest;
        keychain = std::make_shared<security::MemoryKeychain>();
        client = std::make_unique<ZVWRestClient>(keychain);
        client->setSettings(settingsFor(service));
        client->setRequestTimeout(5s);
    }

    static ZVWRestClientSettings settingsFor(const FakeService& fake)
    {
        // The port is read from the running service and joined to the host, giving a text such as
        // localhost:40123.
        const QUrl base = fake.webBase();
        return ZVWRestClientSettings(base.scheme(), base.host() + QLatin1Char(':') + QString::number(base.port()),
            fake.clientId(), fake.clientSecret());
    }

    // Signs in with the password grant; fails the test when it does not work.
    ZVWOAuthCredential signIn(const QString& login, const QString& password)
    {
        Outcome<ZVWOAuthCredential> outcome;
        client->authenticateWithParameter(ZVWAuthParameter(login, password), outcome.success(), outcome.failure());
        EXPECT_TRUE(outcome.wait());
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. After a failure the caller gets an empty credential.
        EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->description().toStdString() : "");
        return outcome.value.value_or(ZVWOAuthCredential({}, {}, {}, {}));
    }

    void signInAsAlice() { client->setCredential(issued(alice, s("alice"))); }
    // Takes a token straight from the service, without a sign-in call. The expiry lies an hour
    // ahead, so it does not run out during a test.
    ZVWOAuthCredential issued(qint64 userId, const QString& login)
    {
        return ZVWOAuthCredential(service.issueAccessToken(userId), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), login);
    }

    // Members are destroyed in reverse order, so the client goes before the keychain and the
    // service it uses.
    FakeService service;
    std::shared_ptr<security::MemoryKeychain> keychain;
    std::unique_ptr<ZVWRestClient> client;
    qint64 acme = 0;
    qint64 alice = 0;
    qint64 locked = 0;
    qint64 rita = 0;
    QString ritaDigest;
};

} // namespace tessra::zvwsdk::testing
