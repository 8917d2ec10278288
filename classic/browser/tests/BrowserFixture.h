/*
 * Gives browser tests a running fake service, one enterprise with its owner, and a client already
 * signed in as that owner. SetUp starts the service before it creates the records and the client,
 * since both depend on it. Tests add their own data through the service and read its request log
 * to see what was asked.
 */
#pragma once

#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/testing/LogCapture.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Placed in the global namespace, where QString lives, so that GoogleTest finds it by
// argument-dependent lookup and prints readable text in failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessra::classic_browser::testing {

using namespace std::chrono_literals;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

using tessra::testing::LogCapture;

// A fake service with one enterprise and its owner alice, signed in on a
// client of the test's own.
class BrowserFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixes number and size formats, which would otherwise follow the machine the tests run
        // on.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory
                    .addUser({ .enterpriseId = acme,
                        .login = s("alice"),
                        .name = s("Alice"),
                        .role = s("owner"),
                        .cloudHome = s("alice-home") })
                    .id;
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // The port is chosen by the running service, so the address is put together here as
        // host:port.
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        // The token lasts an hour, so a test does not come near its expiry.
        client->setCredential(zvwsdk::ZVWOAuthCredential(service.issueAccessToken(alice), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), s("alice")));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Requests the fake received on a path.
    qsizetype requestsTo(const char* path) const
    {
        // Counts GET requests only, with the API prefix added, so callers pass the path after it.
        return service.requestLog().matching("GET", QStringLiteral("/api/v1") + s(path)).size();
    }

    // Mutable so that const helpers such as requestsTo can still use the service.
    mutable FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    qint64 acme = 0;
    qint64 alice = 0;
};

} // namespace tessra::classic_browser::testing
