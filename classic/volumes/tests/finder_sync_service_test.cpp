// Runs in the test session (a private session bus); the channel's folder and
// the shared defaults live under a temporary data folder.
#include "tessra/classic_volumes/FinderSyncService.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/UserDefaults.h>

#include "tessra/testing/EventLoop.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_volumes {
namespace {

using classic_records::QRVEnterprise;
using classic_records::QRVEnterpriseSettings;
using classic_records::QRVUser;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;
using foundation::Array;
using foundation::Dictionary;
using foundation::Number;
using foundation::Value;

const QString group = QStringLiteral("group.test.finder-sync");

struct RecordingDelegate : FinderSyncServiceDelegate {
    std::vector<std::pair<QRVFinderExtensionCommand, QStringList>> received;
    void finderSyncService(FinderSyncService&, QRVFinderExtensionCommand command, const QStringList& paths) override
    {
        received.emplace_back(command, paths);
    }
};

class FinderSyncServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dataHome;
    QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    foundation::ManualClock clock;
    std::unique_ptr<FinderSyncService> service;

    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        service = std::make_unique<FinderSyncService>(group, QStringList {}, clock);
        QRVUsersManager::sharedManager().setCurrentEnterprise(std::nullopt);
    }
    void TearDown() override
    {
        service.reset();
        QRVUsersManager::sharedManager().setCurrentEnterprise(std::nullopt);
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // The stored message as plistlib reads it.
    QJsonValue message(const QString& identifier)
    {
        const std::optional<QByteArray> archive = service->wormhole().messageWithIdentifier(identifier);
        EXPECT_TRUE(archive.has_value()) << identifier.toStdString();
        const QString path = dataHome.filePath("message.plist");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(archive.value_or(QByteArray()));
        file.close();
        QProcess python;
        python.start("/usr/bin/python3", { QStringLiteral(FINDER_SYNC_TEST_DIR "/resolve_keyed_archive.py"), path });
        EXPECT_TRUE(python.waitForFinished(30000)) << "cannot run /usr/bin/python3";
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const QByteArray text = "[" + python.readAllStandardOutput() + "]";
        return QJsonDocument::fromJson(text).array().at(0);
    }

    std::optional<bool> uploadEnabled()
    {
        auto suite = foundation::UserDefaults::forSuite(group);
        EXPECT_TRUE(suite.ok());
        const std::optional<Value> value = suite.value()->object("IsUploadEnabled");
        return value && value->asNumber() ? std::optional<bool>(value->asNumber()->toBool()) : std::nullopt;
    }
};

TEST_F(FinderSyncServiceTest, SettingsCarryThePersonalFolderThenTheVolumes)
{
    QRVUser user;
    user.role = QStringLiteral("member");
    user.cloudHome = QStringLiteral("Home");
    user.login = QStringLiteral("ann");
    QRVVolume first;
    first.identifier = Number::integer(4);
    first.name = QStringLiteral("Sales");
    QRVVolume second;
    second.identifier = Number::integer(9);
    second.name = QStringLiteral("Design");
    user.volumes = std::vector<QRVVolume> { first, second };
    QRVEnterprise enterprise;
    enterprise.storageType = QStringLiteral("OBJECT STORAGE");
    enterprise.tessraType = Number::integer(2);
    enterprise.plan = QStringLiteral("business");
    QRVUsersManager::sharedManager().setCurrentEnterprise(enterprise);

    service->updateSettings(nullptr, &user);
    const QJsonObject settings = message("settings").toObject();
    EXPECT_EQ(settings.value("loginUserRole").toString(), "member");
    EXPECT_EQ(settings.value("enableShareLink").toBool(true), false);
    EXPECT_EQ(settings.value("storageType").toString(), "OBJECT STORAGE");
    EXPECT_EQ(settings.value("plan").toString(), "business");
    EXPECT_EQ(settings.value("tessraType").toInt(), 2);
    const QJsonArray volumes = settings.value("loginUserVolumes").toArray();
    ASSERT_EQ(volumes.size(), 3);
    const QJsonObject home = volumes.at(0).toObject();
    EXPECT_EQ(home.value("$class").toString(), "QRVFinderSyncVolume");
    EXPECT_EQ(home.value("identifier").toInt(-1), 0);
    EXPECT_EQ(home.value("nameWithoutPrefix").toString(), "ann");
    EXPECT_EQ(home.value("canViewOnWeb").toBool(), true);
    EXPECT_EQ(volumes.at(1).toObject().value("name").toString(), "Sales");
    EXPECT_EQ(volumes.at(2).toObject().value("identifier").toInt(), 9);
    EXPECT_EQ(uploadEnabled(), true);

    service->updateSettings(nullptr, nullptr);
    const QJsonObject signedOut = message("settings").toObject();
    EXPECT_EQ(signedOut.value("loginUserRole").toString(), "unknown");
    EXPECT_TRUE(signedOut.value("loginUserVolumes").toArray().isEmpty());

    QRVUsersManager::sharedManager().setCurrentEnterprise(std::nullopt);
    const QRVUser bare;
    service->updateSettings(nullptr, &bare);
    const QJsonObject noEnterprise = message("settings").toObject();
    EXPECT_EQ(noEnterprise.value("loginUserRole").toString("x"), "");
    EXPECT_TRUE(noEnterprise.value("loginUserVolumes").toArray().isEmpty());
    EXPECT_EQ(noEnterprise.value("storageType").toString(), "BLOCK STORAGE");
    EXPECT_FALSE(noEnterprise.contains("plan") || noEnterprise.contains("tessraType"));
    EXPECT_EQ(uploadEnabled(), false);
}

TEST_F(FinderSyncServiceTest, SettingsAreSentOnlyWhenTheyChangeAndAgainAfterAReset)
{
    QRVUser user;
    user.login = QStringLiteral("ann");
    user.role = QStringLiteral("member");
    // A message sent again would be stored again after it was cleared.
    const auto sends = [&](const QRVUser& who) {
        service->wormhole().clearMessage("settings");
        service->updateSettings(nullptr, &who);
        return service->wormhole().messageWithIdentifier("settings").has_value();
    };
    EXPECT_TRUE(sends(user));
    EXPECT_FALSE(sends(user)) << "the same records from a refresh";
    QRVUser promoted = user;
    promoted.role = QStringLiteral("admin");
    EXPECT_TRUE(sends(promoted));
    EXPECT_FALSE(sends(promoted));
    const auto resetSends = [&] {
        service->wormhole().clearMessage("settings");
        service->resetSettings();
        return service->wormhole().messageWithIdentifier("settings").has_value();
    };
    EXPECT_TRUE(resetSends());
    EXPECT_FALSE(resetSends()) << "signed out already";
    EXPECT_TRUE(sends(promoted)) << "the next sign-in sends them again";
}

TEST_F(FinderSyncServiceTest, UploadIsEnabledOnlyForObjectStorageOutsideProductTypeOne)
{
    struct Case {
        std::optional<QString> storage;
        std::optional<qint64> type;
        bool enabled;
    };
    for (const Case& c : std::vector<Case> { { "OBJECT STORAGE", 1, false }, { "OBJECT STORAGE", 2, true },
             { "OBJECT STORAGE", std::nullopt, true }, { "Object Storage", 2, false }, { std::nullopt, 2, false },
             { "BLOCK STORAGE", 2, false } }) {
        QRVEnterprise enterprise;
        enterprise.storageType = c.storage;
        enterprise.tessraType = c.type ? std::optional(Number::integer(*c.type)) : std::nullopt;
        QRVUsersManager::sharedManager().setCurrentEnterprise(enterprise);
        service->updateSettings(nullptr, nullptr);
        EXPECT_EQ(uploadEnabled(), c.enabled) << c.storage.value_or("none").toStdString() << " " << c.type.value_or(-1);
        EXPECT_EQ(message("settings").toObject().contains("storageType"), c.storage.has_value());
    }
}

TEST_F(FinderSyncServiceTest, ResetTargetAndAppLaunched)
{
    service->resetSettings();
    const QJsonObject reset = message("settings").toObject();
    EXPECT_EQ(reset.keys(),
        (QStringList { "enableShareLink", "loginUserRole", "loginUserVolumes", "plan", "storageType", "tessraType" }));
    EXPECT_EQ(reset.value("plan").toString(), "unknown");
    EXPECT_EQ(reset.value("tessraType").toInt(-1), 0);
    EXPECT_EQ(uploadEnabled(), false);

    service->sendTarget(std::nullopt);
    EXPECT_EQ(message("target").toObject().value("urls").toArray(), QJsonArray());
    service->sendTarget(QList<QUrl> { QUrl::fromLocalFile("/media/Sales") });
    const QJsonObject url = message("target").toObject().value("urls").toArray().at(0).toObject();
    EXPECT_EQ(url.value("$class").toString(), "NSURL");
    EXPECT_EQ(url.value("NS.relative").toString(), "file:///media/Sales");

    service->scheduleUpdateAppState();
    service->scheduleUpdateAppState();
    clock.advance(std::chrono::milliseconds(1999));
    ASSERT_TRUE(testing::processQueuedCalls());
    EXPECT_FALSE(service->wormhole().messageWithIdentifier("appLaunched"));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testing::processEventsUntil([&] { return service->wormhole().messageWithIdentifier("appLaunched").has_value(); }));
    EXPECT_EQ(message("appLaunched").toBool(), true);
}

TEST_F(FinderSyncServiceTest, SelectionsReachTheDelegateOnlyWhenWellFormed)
{
    RecordingDelegate delegate;
    service->setDelegate(&delegate);
    // The extension's channel file can be written by any process of the user:
    // the client checks the paths itself. No volume is connected here, so
    // anything below the volumes root counts as on one.
    const classic_records::ScopedVolumesRoot root("/media");
    QTemporaryDir local;
    QFile readable(local.filePath("report.pdf"));
    ASSERT_TRUE(readable.open(QIODevice::WriteOnly));
    readable.close();
    const QString file = readable.fileName();
    const Array onePath { Value("/media/Sales/a") };
    struct Case {
        const char* name;
        Dictionary event;
        std::optional<QRVFinderExtensionCommand> command;
        QStringList paths;
    };
    const std::vector<Case> cases {
        { "upload", { { "command", Value::integer(10) }, { "paths", Array { Value(file) } } }, 10, { file } },
        { "two paths", { { "command", Value::integer(2) }, { "paths", Array { Value("/media/S/a"), Value("/media/S/b") } } },
            2, { "/media/S/a", "/media/S/b" } },
        { "share link of a local file", { { "command", Value::integer(3) }, { "paths", Array { Value("/etc/shadow") } } },
            std::nullopt, {} },
        { "a volume path leaving it", { { "command", Value::integer(6) }, { "paths", Array { Value("/media/S/../../etc/shadow") } } },
            std::nullopt, {} },
        { "the volumes root itself", { { "command", Value::integer(8) }, { "paths", Array { Value("/media") } } },
            std::nullopt, {} },
        { "upload of a missing file", { { "command", Value::integer(10) }, { "paths", Array { Value(file), Value("/etc/none") } } },
            std::nullopt, {} },
        { "delivery through ..", { { "command", Value::integer(7) }, { "paths", Array { Value(local.path() + "/../x") } } },
            std::nullopt, {} },
        { "relative upload", { { "command", Value::integer(10) }, { "paths", Array { Value("report.pdf") } } }, std::nullopt, {} },
        { "unknown number", { { "command", Value::integer(11) }, { "paths", onePath } }, 11, { "/media/Sales/a" } },
        { "no paths", { { "command", Value::integer(2) }, { "paths", Array {} } }, std::nullopt, {} },
        { "string command", { { "command", Value("10") }, { "paths", onePath } }, std::nullopt, {} },
        { "negative command", { { "command", Value::integer(-1) }, { "paths", onePath } }, std::nullopt, {} },
        { "real command", { { "command", Value::real(2.5) }, { "paths", onePath } }, std::nullopt, {} },
        { "path not a string", { { "command", Value::integer(2) }, { "paths", Array { Value::integer(1) } } },
            std::nullopt, {} },
        { "no command", { { "paths", onePath } }, std::nullopt, {} },
    };
    for (const Case& c : cases) {
        delegate.received.clear();
        service->receivedFinderEvent(c.event);
        testing::processEventsUntil([&] { return !delegate.received.empty(); }, std::chrono::milliseconds(c.command ? 5000 : 50));
        if (c.command) {
            ASSERT_EQ(delegate.received.size(), 1u) << c.name;
            EXPECT_EQ(delegate.received.at(0).first, *c.command) << c.name;
            EXPECT_EQ(delegate.received.at(0).second, c.paths) << c.name;
        } else {
            EXPECT_TRUE(delegate.received.empty()) << c.name;
        }
    }
    EXPECT_EQ(QRVFinderExtensionCommandName(10), QStringLiteral("Upload"));
    EXPECT_EQ(QRVFinderExtensionCommandName(0), std::nullopt);
}

} // namespace
} // namespace tessra::classic_volumes
