#include <tessra/testing/BusDaemon.h>
#include <tessra/testing/LogCapture.h>
#include "RelayPeers.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_volumes/AlertingVolumeOpener.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/FolderOpener.h>
#include <tessra/system/MountMonitor.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/GvfsPeer.h>

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using tessra::testing::LogCapture;
using classic_records::QRVUser;
using classic_records::QRVVolume;
using classic_records::QRVVolumeUser;
using foundation::Number;

namespace vt = tessra::classic_volumes::testing;

namespace {

constexpr qint64 kMe = 7;

QRVVolume volumeOf(const QString& name, const QString& withoutPrefix, qint64 ownerId)
{
    QRVVolume volume;
    volume.identifier = Number::integer(1);
    volume.name = name;
    volume.nameWithoutPrefix = withoutPrefix;
    QRVVolumeUser member;
    member.userID = Number::integer(ownerId);
    member.role = Number::integer(0);
    volume.volumeUsers = std::vector<QRVVolumeUser> { member };
    return volume;
}

std::shared_ptr<const classic_auth::AFPClientSettings> relaySettings(quint16 port)
{
    return classic_auth::AFPClientSettings::make(
        foundation::Dictionary { { "stone_host_port", foundation::Value(QString("files.example:443/ssl")) },
            { "stone_sport", foundation::Value(QString::number(port)) } });
}

class RecordingFolders final : public system::FolderOpener {
public:
    void open(const QUrl& folder) override { opened.push_back(folder); }
    std::vector<QUrl> opened;
};

// Every process's argument list, for the check that no password is in one.
bool anyCommandLineContains(const QByteArray& text)
{
    QDirIterator processes("/proc", { "[0-9]*" }, QDir::Dirs);
    while (processes.hasNext()) {
        QFile file(processes.next() + "/cmdline");
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(AFPAddresses, SplitIntoGvfsVolumeAndFolder)
{
    struct Case {
        QString address;
        std::optional<QString> volume;
        QString folder;
        QString user;
        QString password;
        QString port;
    };
    const Case cases[] = {
        { "afp://alice:pw@localhost:10548/home1/Plans", "home1", "Plans", "alice", "pw", "10548" },
        { "afp://alice:p%3A%40%2F@localhost:10548/Team%20Plans", "Team Plans", "", "alice", "p:@/", "10548" },
        { "afp://bob%40example.com:pw@localhost:1/100%25", "100%", "", "bob@example.com", "pw", "1" },
        { "afp://a:b@localhost:1/a/b?c", "a", "b?c", "a", "b", "1" }, // "?" in a name is no query
        { "afp://:pw@localhost/%E3%81%8B%E3%82%99", QString("か\u3099"), "", "", "pw", "" },
        { "afp://a:b@localhost:1/", std::nullopt, "", "", "", "" },
        { "afp://a:b@localhost:1/V/../../etc", std::nullopt, "", "", "", "" },
        { "smb://a:b@localhost:1/V", std::nullopt, "", "", "", "" },
        { "afp:///V", std::nullopt, "", "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const std::optional<AFPAddress> parts = parseAFPAddress(QUrl(c.address, QUrl::StrictMode));
        ASSERT_EQ(parts.has_value(), c.volume.has_value());
        if (!parts) {
            continue;
        }
        EXPECT_EQ(parts->mountSpec.value("type"), "afp-volume");
        EXPECT_EQ(parts->mountSpec.value("host"), "localhost");
        EXPECT_EQ(parts->mountSpec.value("volume"), *c.volume);
        EXPECT_EQ(parts->mountSpec.value("port"), c.port);
        EXPECT_EQ(parts->mountSpec.value("user"), c.user);
        EXPECT_EQ(parts->mountSpec.items.count("password"), 0u); // only the mount operation carries it
        EXPECT_EQ(parts->folder, c.folder);
        EXPECT_EQ(parts->credentials.user, c.user);
        EXPECT_EQ(parts->credentials.password, c.password);
    }
}

TEST(AFPAddresses, RemountAddressesCarryThePortAndNoPassword)
{
    const auto mountSpec = [](std::map<QString, QString> items) {
        system::GvfsMountSpec result;
        result.items = std::move(items);
        return result;
    };
    EXPECT_EQ(remountAddress(mountSpec({ { "type", "afp-volume" }, { "host", "localhost" }, { "port", "10548" },
                  { "user", "alice" }, { "volume", "home 1" } })),
        QUrl("afp://alice@localhost:10548/home%201"));
    EXPECT_EQ(remountAddress(mountSpec({ { "type", "afp-volume" }, { "host", "localhost" }, { "volume", "V" } })),
        QUrl("afp://localhost/V"));
    EXPECT_EQ(remountAddress(mountSpec({ { "type", "smb-share" }, { "host", "nas" }, { "port", "10548" } })),
        QUrl("smb://nas:10548"));
    EXPECT_EQ(remountAddress(mountSpec({ { "type", "trash" } })), std::nullopt);
}

TEST(AFPAddresses, EntryNamesFollowTheLocalVolumePathRule)
{
    classic_records::QRVUsersManager accounts;
    QRVUser me;
    me.identifier = Number::integer(kMe);
    me.cloudHome = "home1";
    accounts.setMe(me);
    QRVVolume home;
    home.homeVolume = true;
    EXPECT_EQ(volumeEntryName(home, accounts), "home1");
    EXPECT_EQ(volumeEntryName(volumeOf("x Plans", "Plans", kMe), accounts), "Plans");
    EXPECT_EQ(volumeEntryName(volumeOf("Team Plans", "Plans", 99), accounts), "Team Plans");
    const QString decomposed = QString("か\u3099");
    EXPECT_EQ(volumeEntryName(volumeOf(QString(QChar(0x304C)), "", 99), accounts), decomposed);
    EXPECT_EQ(volumeEntryName(volumeOf("a/b?c", "", 99), accounts), std::nullopt);
    EXPECT_EQ(volumeEntryName(volumeOf("..", "", 99), accounts), std::nullopt);
    accounts.setMe(std::nullopt);
    EXPECT_EQ(volumeEntryName(home, accounts), std::nullopt);
}

namespace {

// The real gvfsd-afp reaching, through the relay, a TLS listener that
// records what it sends: Debian has no AFP server, so the mount fails after
// the first request, which is all the relay carries.
TEST(GvfsAfpThroughTheRelay, GvfsdAfpDialsThePortThroughTlsWithoutThePasswordInArguments)
{
    QTemporaryDir dir;
    QString error;
    auto authority = tessra::testing::TestCertificateAuthority::create("AFP Test CA", &error);
    ASSERT_TRUE(authority) << error.toStdString();
    const auto identity = authority->issueServerIdentity({ "localhost" }, { QHostAddress::LocalHost }, &error);
    ASSERT_TRUE(identity) << error.toStdString();
    ASSERT_TRUE(vt::writeFile(dir.filePath("ca.pem"), authority->certificate().toPem()));
    ASSERT_TRUE(vt::writeFile(dir.filePath("server.pem"), identity->certificate.toPem()));
    ASSERT_TRUE(vt::writeFile(dir.filePath("server.key"), identity->privateKey.toPem()));
    ASSERT_FALSE(QStandardPaths::findExecutable("stone").isEmpty()) << "stone is not installed";

    const quint16 stubPort = tessra::testing::freeLoopbackPort().value_or(0);
    const QString record = dir.filePath("dsi.log");
    auto stub = tessra::testing::BackgroundChild::start("/usr/bin/python3",
        { FINDER_SYNC_TEST_DIR "/dsi_stub.py", QString::number(stubPort), dir.filePath("server.pem"),
            dir.filePath("server.key"), record },
        {}, QProcessEnvironment::systemEnvironment(), &error);
    ASSERT_TRUE(stub && stub->waitForPort(stubPort)) << error.toStdString();

    foundation::ManualClock clock;
    StoneExecutorSettings relay;
    relay.caFile = dir.filePath("ca.pem");
    relay.runtimeFolder = dir.filePath("relay");
    relay.clock = &clock;
    relay.proxyLookup.proxySchema = "org.tessra.test.NoSuchSchema";
    relay.proxyLookup.environment = QProcessEnvironment();
    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    relay.defaults = &defaults;
    QRVStoneExecutor executor(relay);
    const quint16 sport = tessra::testing::freeLoopbackPort().value_or(0);
    executor.setHost(QString("localhost:%1/ssl").arg(stubPort));
    executor.setSport(QString::number(sport));
    ASSERT_TRUE(vt::executeOnManualClock(executor, clock, sport, vt::RelayOutcome::Listening));

    auto peer = tessra::testing::GvfsPeer::start(dir.filePath("gvfs"), false, &error);
    ASSERT_TRUE(peer) << error.toStdString();
    LogCapture log;
    system::GvfsMountTracker tracker(peer->connection());
    RecordingFolders folders;
    classic_records::QRVUsersManager accounts;
    classic_records::ScopedVolumesRoot root(dir.filePath("Volumes"));
    GvfsVolumeMounter mounter(tracker, folders, accounts, peer->fuseRoot());

    std::optional<std::optional<QString>> outcome;
    const QString password = "Zq9-secret";
    mounter.openVolume(volumeOf("V", "", 99), QUrl(QString("afp://alice:%1@localhost:%2/V").arg(password).arg(sport)),
        [&](const std::optional<QString>& failure) { outcome = failure; });
    const bool ended = tessra::testing::processEventsUntil(
        [&] {
            EXPECT_FALSE(anyCommandLineContains(password.toUtf8()));
            return outcome.has_value();
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(ended) << "gvfs did not end the mount: " << peer->output().toStdString();
    ASSERT_TRUE(outcome->has_value()); // no AFP server: the mount fails
    EXPECT_TRUE(folders.opened.empty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Volumes/V")));

    QFile requests(record);
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly)) << "nothing reached the AFP side of the relay";
    const QByteArray seen = requests.readAll();
    EXPECT_TRUE(seen.contains("flags=0 command=3 tls=TLSv1.")) << seen.toStdString(); // DSI GetStatus over TLS
    EXPECT_FALSE(log.anyContains(password));
    EXPECT_TRUE(log.anyContains(QString("[GvfsVolumeMounter] mount: afp://alice@localhost:%1/V").arg(sport)));
}

// A private bus with the scripted mount tracker (fake_gvfs.py) in gvfs's place.
class ScriptedGvfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        const QString socket = dir.filePath("bus");
        address = "unix:path=" + socket;
        bus = tessra::testing::startBusDaemon(address, &error);
        ASSERT_TRUE(bus) << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(fuseRoot));
        fake = tessra::testing::BackgroundChild::start("/usr/bin/python3",
            { FINDER_SYNC_TEST_DIR "/fake_gvfs.py", "--address", address, "--fuse-root", fuseRoot, "--record", record,
                "--password", "pw:@/", "--folder", "Plans/sub" },
            {}, QProcessEnvironment::systemEnvironment(), &error);
        ASSERT_TRUE(fake) << error.toStdString();
        connection.emplace(QDBusConnection::connectToBus(address, "scripted-gvfs"));
        ASSERT_TRUE(tessra::testing::processEventsUntil(
            [&] { return connection->interface()->isServiceRegistered("org.gtk.vfs.Daemon").value(); },
            std::chrono::seconds(20)))
            << "the scripted mount tracker did not start: " << fake->output().toStdString();
        tracker.emplace(*connection);
        mounter.emplace(*tracker, folders, accounts, fuseRoot);
        QRVUser me;
        me.identifier = Number::integer(kMe);
        me.cloudHome = "home1";
        accounts.setMe(me);
        service.setAfpSettings(relaySettings(10548));
        service.setGvfsMounter(&*mounter);
    }
    void TearDown() override
    {
        mounter.reset();
        tracker.reset();
        connection.reset();
        QDBusConnection::disconnectFromBus("scripted-gvfs");
    }

    std::optional<QString> open(const QRVVolume& volume, const QString& address)
    {
        std::optional<std::optional<QString>> outcome;
        mounter->openVolume(volume, QUrl(address), [&](const std::optional<QString>& failure) { outcome = failure; });
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
        return outcome.value_or(QString("no answer"));
    }
    QList<QJsonObject> exchanges() const
    {
        QList<QJsonObject> lines;
        QFile file(record);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    lines << QJsonDocument::fromJson(line).object();
                }
            }
        }
        return lines;
    }

    QTemporaryDir dir;
    QString address;
    QString fuseRoot = dir.filePath("run/gvfs");
    QString record = dir.filePath("gvfs.jsonl");
    QString root = dir.filePath("Volumes");
    classic_records::ScopedVolumesRoot scopedRoot { root };
    std::optional<tessra::testing::BackgroundChild> bus;
    std::optional<tessra::testing::BackgroundChild> fake;
    std::optional<QDBusConnection> connection;
    std::optional<system::GvfsMountTracker> tracker;
    RecordingFolders folders;
    classic_records::QRVUsersManager accounts;
    std::optional<GvfsVolumeMounter> mounter;
    LocalVolumeService service;
};

const QString kOwnAddress = "afp://alice:pw%3A%40%2F@localhost:10548/home1/Plans";
const QString kFolder = "afp-volume:host=localhost,port=10548,user=alice,volume=home1";

TEST_F(ScriptedGvfs, MountAnswersThePasswordOnceLinksTheFolderAndShowsIt)
{
    LogCapture log;
    EXPECT_EQ(open(volumeOf("x Plans", "Plans", kMe), kOwnAddress), std::nullopt);

    const QList<QJsonObject> seen = exchanges();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0]["mount"].toObject().toVariantMap(),
        (QVariantMap { { "type", "afp-volume" }, { "host", "localhost" }, { "port", "10548" }, { "user", "alice" },
            { "volume", "home1" } }));
    const QJsonObject answer = seen[1]["answer"].toObject();
    EXPECT_TRUE(answer["handled"].toBool());
    EXPECT_FALSE(answer["aborted"].toBool());
    EXPECT_EQ(answer["password"].toString(), "pw:@/");
    EXPECT_EQ(answer["user"].toString(), "alice");
    EXPECT_EQ(answer["save"].toInt(), 0); // never saved by gvfs

    const QFileInfo entry(root + "/Plans");
    ASSERT_TRUE(entry.isSymLink());
    EXPECT_EQ(entry.symLinkTarget(), fuseRoot + "/" + kFolder + "/Plans");
    ASSERT_EQ(folders.opened.size(), 1u);
    EXPECT_EQ(folders.opened[0], QUrl::fromLocalFile(root + "/Plans"));
    EXPECT_FALSE(log.anyContains("pw:@/"));
    EXPECT_FALSE(log.anyContains("pw%3A"));

    // The link is a connected volume whose remount address is gvfs's mount.
    EXPECT_EQ(service.connectedVolumePaths(), QStringList { root + "/Plans" });
    EXPECT_TRUE(service.hasConnectedVolume());
    EXPECT_EQ(service.remountURL(root + "/Plans/sub"), QUrl("afp://alice@localhost:10548/home1"));

    // Mounted again (gvfs: already mounted): the link is made again, once.
    EXPECT_EQ(open(volumeOf("x Plans", "Plans", kMe), kOwnAddress), std::nullopt);
    EXPECT_EQ(QFileInfo(root + "/Plans").symLinkTarget(), fuseRoot + "/" + kFolder + "/Plans");
    EXPECT_EQ(folders.opened.size(), 2u);
}

TEST_F(ScriptedGvfs, RefusedLoginsAndForeignEntriesLeaveTheVolumesFolderAlone)
{
    EXPECT_NE(open(volumeOf("x Plans", "Plans", kMe), "afp://alice:wrong@localhost:10548/home1/Plans"), std::nullopt);
    EXPECT_FALSE(QFileInfo(root + "/Plans").isSymLink());

    ASSERT_TRUE(QDir().mkpath(root + "/Team"));
    ASSERT_TRUE(QFile::link(dir.path(), root + "/Other"));
    EXPECT_NE(open(volumeOf("Team", "", 99), "afp://alice:pw%3A%40%2F@localhost:10548/Team"), std::nullopt);
    EXPECT_NE(open(volumeOf("Other", "", 99), "afp://alice:pw%3A%40%2F@localhost:10548/Other"), std::nullopt);
    EXPECT_TRUE(QFileInfo(root + "/Team").isDir());
    EXPECT_EQ(QFileInfo(root + "/Other").symLinkTarget(), dir.path());
    EXPECT_TRUE(folders.opened.empty());
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt); // the foreign link is no volume
}

TEST_F(ScriptedGvfs, AFailedMountIsShownWithItsReason)
{
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts(alerts);
    AlertingVolumeOpener opener(*mounter);
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    const auto mount = [&](const QString& address) {
        std::optional<std::optional<QString>> outcome;
        opener.openVolume(volumeOf("Team", "Team", 99), QUrl(address),
            [&](const std::optional<QString>& failure) { outcome = failure; });
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
        return outcome.value_or(QString("no answer"));
    };

    const std::optional<QString> refused = mount("afp://alice:wrong@localhost:10548/Team");
    ASSERT_TRUE(refused);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !alerts.shownAlerts().empty(); }));
    const auto& shown = alerts.shownAlerts().front();
    EXPECT_EQ(shown.alert.messageText, "Could not connect to \"Team\".");
    EXPECT_EQ(shown.alert.informativeText, *refused);
    EXPECT_TRUE(shown.alert.informativeText.contains("Permission denied"));
    EXPECT_EQ(shown.window, &window) << "a sheet on the window the user works in";

    EXPECT_EQ(mount("afp://alice:pw%3A%40%2F@localhost:10548/Team"), std::nullopt);
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(alerts.shownAlerts().size(), 1u) << "a mount that works says nothing";
}

TEST_F(ScriptedGvfs, UnmountGoesThroughGvfsAndStopsAtABusyVolume)
{
    ASSERT_EQ(open(volumeOf("x Plans", "Plans", kMe), kOwnAddress), std::nullopt);
    ASSERT_EQ(open(volumeOf("Team", "", 99), "afp://alice:pw%3A%40%2F@localhost:10548/Team"), std::nullopt);
    ASSERT_EQ(service.connectedVolumePaths().value_or(QStringList()).size(), 2);

    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    security::MemoryKeychain keychain(classic_auth::classicAccessGroup);
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore secrets(defaults, keychain, cipher);
    QRVStoneExecutor executor;
    AFPMounter afp(secrets, executor, service, dir.filePath("no-fusermount"));
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts(alerts);

    const QStringList paths = *service.connectedVolumePaths();
    // The first volume's gvfs folder (Plans is a folder inside the volume home1).
    const QString target = QFileInfo(paths.first()).symLinkTarget();
    const QString busyFolder = target.startsWith(fuseRoot + "/" + kFolder + "/") ? fuseRoot + "/" + kFolder : target;
    ASSERT_TRUE(vt::writeFile(busyFolder + "/.busy", "open"));
    // Each volume is announced while it is still there, the busy one too.
    system::MountMonitor monitor;
    QList<std::pair<QString, bool>> announced;
    QObject::connect(&monitor, &system::MountMonitor::willUnmount,
        [&announced](const QString& where) { announced.append({ where, QFileInfo(where).isSymLink() }); });
    EXPECT_FALSE(afp.unmountVolumes());
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.informativeText,
        "Please do over again after ending the application where the file on TESSRA is opened.");
    EXPECT_EQ(service.connectedVolumePaths(), paths); // the second one was not tried

    ASSERT_TRUE(QFile::remove(busyFolder + "/.busy"));
    EXPECT_TRUE(afp.unmountVolumes());
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_FALSE(QFileInfo(root + "/Plans").isSymLink());
    EXPECT_FALSE(QFileInfo(root + "/Team").isSymLink());
    EXPECT_EQ(announced,
        (QList<std::pair<QString, bool>> { { paths.at(0), true }, { paths.at(0), true }, { paths.at(1), true } }));
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt);
    int unmounts = 0;
    for (const QJsonObject& line : exchanges()) {
        unmounts += line.contains("unmount") && !line["busy"].toBool() ? 1 : 0;
    }
    EXPECT_EQ(unmounts, 2);
}

} // namespace
