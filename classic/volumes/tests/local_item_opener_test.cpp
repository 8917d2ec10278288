#include <tessra/testing/LogCapture.h>
#include "RelayPeers.h"

#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalItemOpener.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/foundation/Value.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/FileOpener.h>
#include <tessra/testing/EventLoop.h>

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using tessra::testing::LogCapture;
using classic_records::QRVItem;
using classic_records::QRVUser;
using classic_records::QRVVolume;

namespace vt = tessra::classic_volumes::testing;

namespace {

constexpr qint64 kMe = 7;
constexpr quint16 kSecurePort = 10548;

class RecordingVolumes final : public VolumeOpener {
public:
    void openVolume(const QRVVolume& volume, const QUrl& address, Done) override
    {
        opened.emplace_back(volume, address);
    }
    std::vector<std::pair<QRVVolume, QUrl>> opened;
};

// Opens what exists, as GIO's default handler does; records each request.
class ExistingFiles final : public system::FileOpener {
public:
    bool openFile(const QString& path, QString* error) override
    {
        requested << path;
        if (!QFile::exists(path)) {
            *error = "not found";
            return false;
        }
        return true;
    }
    QStringList requested;
};

QRVItem itemOf(const char* json)
{
    const foundation::Result<foundation::Value> value = foundation::parseJson(QByteArray(json));
    EXPECT_TRUE(value.ok() && value->isDictionary()) << json;
    return QRVItem::fromDictionary(value.ok() && value->isDictionary() ? std::optional(*value->asDictionary()) : std::nullopt);
}

// A file in the user's own project Plans, and one in the personal folder.
const char* const kProjectFile = R"({"id": "f", "name": "file.txt", "type": "file",
    "volumes": [{"id": 4, "name": "x Plans", "name_without_prefix": "Plans", "volume_type": 1,
                 "volume_users": [{"user_id": 7, "role": 0}]}],
    "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "Plans", "type": "folder"},
        {"name": "file.txt", "type": "file"}]}})";
const char* const kDeletedFile = R"({"id": "g", "name": "gone.txt", "type": "file",
    "volumes": [{"id": 4, "name": "x Plans", "name_without_prefix": "Plans", "volume_type": 1,
                 "volume_users": [{"user_id": 7, "role": 0}]}],
    "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "Plans", "type": "folder"},
        {"name": "gone.txt", "type": "file"}]}})";
const char* const kHomeFile = R"({"id": "h", "name": "notes.txt", "type": "file",
    "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "home1", "type": "folder"},
        {"name": "notes.txt", "type": "file"}]}})";
const char* const kOtherProjectFile = R"({"id": "o", "name": "o.txt", "type": "file",
    "volumes": [{"id": 5, "name": "y Team", "name_without_prefix": "Team", "volume_type": 1,
                 "volume_users": [{"user_id": 99, "role": 0}]}],
    "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "Team", "type": "folder"},
        {"name": "o.txt", "type": "file"}]}})";

class LocalItemOpening : public ::testing::Test {
protected:
    void SetUp() override
    {
        QRVUser me;
        me.identifier = foundation::Number::integer(kMe);
        me.login = "alice";
        me.cloudHome = "home1";
        classic_records::QRVUsersManager::sharedManager().setMe(me);
        secrets.save("alice", "pw");
        volumes.setAfpSettings(classic_auth::AFPClientSettings::make(foundation::Dictionary {
            { "stone_host_port", foundation::Value(QString("localhost:9/ssl")) },
            { "stone_sport", foundation::Value(QString::number(kSecurePort)) } }));
    }
    void TearDown() override
    {
        if (mounted) {
            QProcess::execute("fusermount3", { "-u", "-z", root + "/Plans" });
        }
        stand_in.reset();
        classic_records::QRVUsersManager::sharedManager().setMe(std::nullopt);
    }

    // The stand-in file system as the project volume Plans, mounted through the relay.
    void mountPlans()
    {
        if (!QFile::exists("/dev/fuse")) {
            GTEST_SKIP() << "no FUSE device (/dev/fuse): the stand-in volume cannot be mounted here";
        }
        ASSERT_TRUE(QDir().mkpath(root + "/Plans"));
        QString error;
        stand_in = tessra::testing::BackgroundChild::start(AFP_TEST_FS,
            { "-f", "-o", QString("fsname=afp://alice@localhost:%1/home1/Plans").arg(kSecurePort), root + "/Plans" }, {},
            QProcessEnvironment::systemEnvironment(), &error);
        ASSERT_TRUE(stand_in) << error.toStdString();
        mounted = true;
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return volumes.connectedVolumePaths().has_value(); }))
            << stand_in->output().toStdString();
    }

    // The relay really running, so that launchStone() has nothing to start.
    void runRelay()
    {
        ASSERT_FALSE(QStandardPaths::findExecutable("stone").isEmpty()) << "stone is not installed";
        StoneExecutorSettings settings;
        settings.runtimeFolder = dir.filePath("relay");
        settings.clock = &clock;
        settings.defaults = &defaults;
        settings.proxyLookup.proxySchema = "org.tessra.test.NoSuchSchema";
        settings.proxyLookup.environment = QProcessEnvironment();
        executor.emplace(settings);
        const quint16 sport = tessra::testing::freeLoopbackPort().value_or(0);
        executor->setHost("localhost:9/ssl");
        executor->setSport(QString::number(sport));
        ASSERT_TRUE(vt::executeOnManualClock(*executor, clock, sport, vt::RelayOutcome::Listening));
    }

    LocalItemOpenResult open(const char* json)
    {
        AFPMounter mounter(secrets, executor ? *executor : missingRelay, volumes);
        return LocalItemOpener(itemOf(json), { volumes, mounter, workspace, files }).open();
    }

    QTemporaryDir dir;
    QString root = dir.filePath("Volumes");
    classic_records::ScopedVolumesRoot scopedRoot { root };
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classic_auth::classicAccessGroup };
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore secrets { defaults, keychain, cipher };
    foundation::ManualClock clock;
    QRVStoneExecutor missingRelay { [this] {
        StoneExecutorSettings settings;
        settings.stone = dir.filePath("no-stone");
        settings.runtimeFolder = dir.filePath("relay");
        settings.defaults = &defaults;
        return settings;
    }() };
    std::optional<QRVStoneExecutor> executor;
    LocalVolumeService volumes;
    RecordingVolumes workspace;
    ExistingFiles files;
    std::optional<tessra::testing::BackgroundChild> stand_in;
    bool mounted = false;
};

} // namespace

TEST_F(LocalItemOpening, OpensTheFileOnTheMountedVolume)
{
    mountPlans();
    LogCapture log;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(open(kProjectFile)));
    EXPECT_EQ(files.requested, QStringList { root + "/Plans/file.txt" });
    EXPECT_TRUE(log.texts(logging::Level::Error).isEmpty());
    EXPECT_TRUE(workspace.opened.empty());
}

TEST_F(LocalItemOpening, ADeletedFileCannotBeOpened)
{
    mountPlans();
    LogCapture log;
    const LocalItemOpenResult result = open(kDeletedFile);
    const LocalItemOpenerError* error = std::get_if<LocalItemOpenerError>(&result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, LocalItemOpenerError::Kind::couldNotOpen);
    EXPECT_EQ(error->payload, root + "/Plans/gone.txt");
    EXPECT_EQ(error->errorDescription(), "Could not open \"gone.txt\".");
    EXPECT_EQ(log.count(logging::Level::Error, "[LocalItemOpener] Could not open file: " + root + "/Plans/gone.txt"), 1);
}

TEST_F(LocalItemOpening, AnUnmountedVolumeIsMountedAndTheUserAskedToRetry)
{
    runRelay();
    struct Case {
        const char* item;
        QString text;
        QString address;
    };
    const Case cases[] = {
        { kHomeFile, "Retry after mounting \"My Folder\" volume.", "afp://alice:pw@localhost:10548/home1" },
        { kOtherProjectFile, "Retry after mounting \"Team\" volume.", "afp://alice:pw@localhost:10548/y%20Team" },
        { kProjectFile, "Retry after mounting \"Plans\" volume.", "afp://alice:pw@localhost:10548/home1/Plans" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        workspace.opened.clear();
        const LocalItemOpenResult result = open(c.item);
        const LocalItemOpenerError* error = std::get_if<LocalItemOpenerError>(&result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, LocalItemOpenerError::Kind::needsToMountVolume);
        EXPECT_EQ(error->errorDescription(), c.text);
        ASSERT_EQ(workspace.opened.size(), 1u);
        EXPECT_EQ(workspace.opened[0].second.toString(QUrl::FullyEncoded), c.address);
    }
    EXPECT_TRUE(files.requested.isEmpty());
}

TEST_F(LocalItemOpening, MountFailuresComeBackAsTheMountersErrors)
{
    EXPECT_EQ(open(kProjectFile), LocalItemOpenResult(MountError::failedToLaunchStone)); // no relay program
    EXPECT_TRUE(workspace.opened.empty());

    runRelay();
    classic_records::QRVUser me;
    me.identifier = foundation::Number::integer(kMe);
    classic_records::QRVUsersManager::sharedManager().setMe(me); // no cloud home
    EXPECT_EQ(open(kProjectFile), LocalItemOpenResult(MountError::invalidCloudHome));
    EXPECT_TRUE(workspace.opened.empty());
}
