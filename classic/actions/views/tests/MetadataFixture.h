/*
 * Gives metadata tests a complete environment: a fake service with users, a project and property
 * types, a REST client signed in as alice, an operation manager, scripted alerts and local files.
 * The service has to start first, because the client's settings are built from its address. The
 * helpers work directly on the fake's directory or read its request log, so a test can check both
 * what was stored and what was sent. The log system and the backend error traits are shared by the
 * whole process, which is why SetUp() installs them and TearDown() resets them.
 */
#pragma once

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_actions/QRVMetadataOperationManager.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tessra::classic_actions_views::testing {

using namespace std::chrono_literals;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

// Turns of the main queue, so that scheduled view changes have run.
inline void settle(std::chrono::milliseconds time = 100ms)
{
    // The condition is never true, so the full time passes on each call. That suits checks that
    // something did not happen; for an expected event, waiting on its own condition is faster.
    processEventsUntil([] { return false; }, time);
}

// A fake with alice, who may edit the metadata of her project "Plans", and
// bob, who may only look; "plan.pdf" and the folder "Docs" in it with the
// properties Title (string), Count (integer), Due (date) and Notes (text),
// and local stand-ins for both.
class MetadataFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test may have left in the shared log system before this test's
        // sink goes in.
        logging::LogSystem::shared().reset();
        logging::LogSystem::shared().addSink(sink);
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .name = "Alice" }).id;
        bob = directory.addUser({ .enterpriseId = acme, .login = "bob", .name = "Bob" }).id;
        auto& plans = directory.addProject(
            alice, { .name = "Plans", .permissions = QJsonObject { { "can_edit_metadata", true } } });
        project = plans.id;
        // Bob gets a copy of the same volume, so identifier and root item agree with alice's; only
        // the permissions are emptied.
        tessra::testing::FakeVolume looking = plans;
        looking.permissions = {};
        directory.user(bob)->volumes.append(looking);
        fileID = directory.addChild(plans.itemId, "plan.pdf", false, "pdf");
        folderID = directory.addChild(plans.itemId, "Docs", true);
        title = directory.addPropertyType({ .volumeId = project, .type = "string", .name = "Title" }).id;
        count = directory.addPropertyType({ .volumeId = project, .type = "integer", .name = "Count" }).id;
        due = directory.addPropertyType({ .volumeId = project, .type = "date", .name = "Due" }).id;
        notes = directory.addPropertyType({ .volumeId = project, .type = "text", .name = "Notes" }).id;

        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // QUrl::host() leaves out the port, so the two are joined by hand.
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        signInAs(alice, "alice");
        // The controls ask these traits about backend errors, and here they are bound to the
        // functions of the REST client.
        classic_controls::installBackendErrorTraits({ &zvwsdk::isDeviceAuthorizationError,
            &zvwsdk::tessra_alertMessageWithDefaultMessage, &zvwsdk::isAccountForbiddenError });
        ASSERT_TRUE(local.isValid());
        QDir(local.path()).mkpath("Plans/Docs");
        QFile file(local.filePath("Plans/plan.pdf"));
        // Opening for writing creates plan.pdf as an empty file; it is closed when the local QFile
        // goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    void TearDown() override
    {
        // Operations still running could use the client or the service, so they have to end before
        // the members are destroyed.
        EXPECT_TRUE(processEventsUntil([&] { return manager->operationCount().get() == 0; }));
        classic_controls::resetBackendErrorTraits();
        logging::LogSystem::shared().reset();
    }

    // Takes a token straight from the fake, without a login request. It expires in 3600 seconds,
    // well beyond a test's run, so the refresh token is only a filler. Calling it again with bob
    // switches the user.
    void signInAs(qint64 user, const QString& login)
    {
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(user), "unused-refresh", QDateTime::currentDateTimeUtc().addSecs(3600), login));
    }

    QUrl localURL(const QString& relative) const { return QUrl::fromLocalFile(local.filePath(relative)); }

    // A stored value of a property of plan.pdf; its identifier.
    qint64 storeValue(qint64 property, const QString& kind, const QJsonValue& value, const QString& item = {})
    {
        auto& directory = service.directory();
        const qint64 id = directory.newIdentifier();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString holder = item.isEmpty() ? fileID : item;
        directory.itemById(holder)->propertyValues.append(
            tessra::testing::FakePropertyValue { id, property, holder, kind, value, now, now });
        return id;
    }

    QJsonObject storedValue(qint64 property, const QString& item = {})
    {
        // The first value with this property wins. Without one the result is an empty object,
        // which a test can use to check for a deletion.
        for (const auto& value : service.directory().itemById(item.isEmpty() ? fileID : item)->propertyValues) {
            if (value.propertyId == property) {
                return value.toJson();
            }
        }
        return {};
    }

    // "METHOD /path" of every request after the look-ups and item reads.
    QStringList changes()
    {
        QStringList found;
        for (const auto& request : service.requestLog().all()) {
            if (request.method != "GET") {
                // Cuts the prefix off, so a PATCH to "/api/v1/x" is listed as "PATCH /x".
                found.append(QString::fromLatin1(request.method) + " " + request.path.mid(QStringLiteral("/api/v1").size()));
            }
        }
        // Sorted so that the result does not depend on the order in which requests arrived.
        // Expected lists must be sorted too, and the order of sending cannot be checked with this.
        found.sort();
        return found;
    }

    // Takes the path without "/api/v1", in the form that changes() returns.
    qsizetype gets(const QString& path)
    {
        return service.requestLog().matching("GET", "/api/v1" + path).size();
    }

    std::shared_ptr<logging::CaptureSink> sink = std::make_shared<logging::CaptureSink>();
    FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    // Declared after the client and the service, hence destroyed before them.
    std::unique_ptr<classic_actions::QRVMetadataOperationManager> manager
        = std::make_unique<classic_actions::QRVMetadataOperationManager>();
    appkit::testing::ScriptedAlertPresenter alerts;
    // Needs the presenter above it: members are destroyed in reverse, so the scope ends while the
    // presenter still exists.
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    QTemporaryDir local;
    qint64 alice = 0, bob = 0, project = 0, title = 0, count = 0, due = 0, notes = 0;
    QString fileID, folderID;
};

} // namespace tessra::classic_actions_views::testing
