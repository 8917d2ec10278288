/*
 * Gives the comment tests a running fake service with users and items, a REST client signed in as
 * alice, a scripted alert presenter and local files of the same names. The steps of SetUp() build
 * on each other: the service must run before its address and client keys go into the settings, and
 * it issues the token for the sign-in. TearDown() undoes the process-wide changes, the error
 * traits and the default locale.
 */
#pragma once

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest finds PrintTo by the namespace of the argument's type. QString is global, so this
// must stay outside the namespace below.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessra::classic_events::testing {

using namespace std::chrono_literals;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Turns of the main queue, so that scheduled view changes have run.
inline void settle(std::chrono::milliseconds time = 50ms)
{
    // The condition is never true, so events are processed until the time is up.
    processEventsUntil([] { return false; }, time);
}

// A fake with an enterprise, alice (its owner) and bob, a project "Plans"
// holding "report.pdf" and the folder "Docs", and local stand-ins for both
// under a temporary folder.
class CommentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare English texts, so the locale must not come from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = s("alice"), .name = s("Alice"), .role = s("owner") }).id;
        bob = directory.addUser({ .enterpriseId = acme, .login = s("bob"), .name = s("Bob") }).id;
        const QString root = directory.addProject(alice, { .name = s("Plans") }).itemId;
        // Bob's list gets alice's last volume, which is relied on to be that of the project just
        // added.
        directory.user(bob)->volumes.append(directory.user(alice)->volumes.last());
        fileId = directory.addChild(root, s("report.pdf"), false);
        folderId = directory.addChild(root, s("Docs"), true);
        projectRootId = root;
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        signInAs(alice, s("alice"));
        classic_controls::installBackendErrorTraits({ &zvwsdk::isDeviceAuthorizationError,
            &zvwsdk::tessra_alertMessageWithDefaultMessage, &zvwsdk::isAccountForbiddenError });
        ASSERT_TRUE(local.isValid());
        QDir(local.path()).mkpath(s("Plans/Docs"));
        QFile file(local.filePath(s("Plans/report.pdf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void TearDown() override
    {
        classic_controls::resetBackendErrorTraits();
        QLocale::setDefault(QLocale::c());
    }

    void signInAs(qint64 user, const QString& login)
    {
        // The expiry lies an hour ahead, so the token stays valid throughout a test.
        client->setCredential(zvwsdk::ZVWOAuthCredential(service.issueAccessToken(user), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), login));
    }

    QUrl localURL(const char* relative) const { return QUrl::fromLocalFile(local.filePath(s(relative))); }

    // Counts the logged requests; path is given without the "/api/v1" prefix.
    qsizetype requests(const QByteArray& method, const QString& path)
    {
        return service.requestLog().matching(method, s("/api/v1") + path).size();
    }

    FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    appkit::testing::ScriptedAlertPresenter alerts;
    // Must be declared after alerts: it refers to that presenter, and members are destroyed in
    // reverse order, so the scope ends while the presenter still exists.
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    QTemporaryDir local;
    qint64 acme = 0;
    qint64 alice = 0;
    qint64 bob = 0;
    QString fileId;
    QString folderId;
    QString projectRootId;
};

} // namespace tessra::classic_events::testing
