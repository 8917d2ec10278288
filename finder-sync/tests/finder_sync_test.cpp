// The menu rules and the channel end, on the private session bus; the classic
// client's end is a second connection owning a trusted name.
#include <tessra/finder_sync/FinderSync.h>
#include <tessra/finder_sync/FinderSyncBusService.h>

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/Wormhole.h>

#include "tessra/testing/EventLoop.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <mutex>

namespace tessra::finder_sync {
namespace {

// A file the user can read, for the commands on local files.
const QString& localFile()
{
    // Both statics are made on the first call and shared by the tests that follow. The folder
    // comes first because the path's initialiser uses it, and it is deleted when the process
    // exits.
    static QTemporaryDir folder;
    static const QString path = [] {
        // The file stays empty, since it only has to exist and be readable. The QFile closes it
        // when the lambda returns.
        QFile file(folder.filePath("f"));
        file.open(QIODevice::WriteOnly);
        return file.fileName();
    }();
    return path;
}

using classic_volumes::QRVFinderSyncVolume;
using foundation::KeyedArchiver;
using foundation::KeyedDictionaryEncoder;
using foundation::Value;
using namespace std::chrono_literals;
using testing::processEventsUntil;

// The same text goes into both name fields, so a caller that wants a decomposed name must pass it
// decomposed already.
QRVFinderSyncVolume volume(const QString& name, bool mail, bool link, bool comment, const QString& shortName = {})
{
    QRVFinderSyncVolume record;
    record.name = name;
    record.nameByNFD = name;
    // Without a short name the field holds no value at all, rather than an empty text.
    record.nameWithoutPrefixByNFD = shortName.isEmpty() ? std::optional<QString>() : shortName;
    record.canSendItemMail = mail;
    record.canCreateSharableLink = link;
    record.canComment = comment;
    return record;
}

// Keeps the menu's order, so comparing the result with a list checks the order of the items as
// well as their presence.
QStringList actions(const std::vector<FinderSyncMenuItem>& menu)
{
    QStringList names;
    for (const FinderSyncMenuItem& item : menu) {
        names.append(item.action);
    }
    return names;
}

// Plays the client and the desktop around a FinderSync that each test makes for itself, so that a
// test can choose what is stored before the object exists. The tests hold it in a local, which
// goes before TearDown takes the channel apart.
class FinderSyncTest : public ::testing::Test {
protected:
    QTemporaryDir dataHome;
    // Read while the fixture is constructed, before SetUp replaces the variable, so that TearDown
    // can put the old value back.
    QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    // Names the channel for both ends and also the defaults suite that holds the upload switch. A
    // different name at one end would leave the two deaf to each other.
    QString group = QStringLiteral("group.test.findersync");
    // A fresh name for each test, so a run never meets an earlier owner. The letter before the
    // identifier is needed: a part of a bus name may not begin with a digit, and the hexadecimal
    // text may.
    QString clientName = QStringLiteral("com.harrowfield.tessra.test.client.t%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QString connectionName = QStringLiteral("client-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    // Optional because a QDBusConnection has no default constructor and the connection is opened
    // only in SetUp.
    std::optional<QDBusConnection> clientConnection;
    std::unique_ptr<ipc::Wormhole> client;
    classic_records::ScopedVolumesRoot root { QStringLiteral("/Volumes") };
    // Atomic because the stub that reads it may be called from a waiting command's thread while
    // the test changes it.
    std::atomic<bool> running { true };
    // Guards the list of opened addresses, which the openURL stub may extend from another thread.
    std::mutex openedMutex;
    QList<QUrl> opened;
    QStringList alerts;

    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        // Set before either end of the channel is made, so that neither finds the user's own data
        // folder.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // A connection apart from the process's shared session connection, so the bus sees the
        // client as a sender of its own.
        clientConnection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(clientConnection->registerService(clientName));
        // Sending through this connection is what makes a message the client's: its sender owns
        // the one name that make() passes on as trusted.
        client = std::make_unique<ipc::Wormhole>(group, "wormhole", QStringList(), *clientConnection);
    }
    void TearDown() override
    {
        // The channel end uses the connection, so it goes first. The handle goes next, because Qt
        // closes a named connection only once no object refers to it.
        client.reset();
        clientConnection.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // The stubs capture the fixture, so a FinderSync made with them must not outlive it. The home
    // folder and the one visible volume are fixed, which lets the tests spell out the watched
    // folders.
    FinderSyncDesktop desktop()
    {
        FinderSyncDesktop stub;
        stub.isClassicClientRunning = [this] { return running.load(); };
        stub.homeFolder = [] { return QStringLiteral("/home/u"); };
        stub.visibleVolumes = [] { return QStringList { "/media/usb" }; };
        stub.openURL = [this](const QUrl& url) {
            const std::scoped_lock lock(openedMutex);
            opened.append(url);
        };
        stub.showAlert = [this](const QString& message, const QString& informative) {
            alerts.append(message + "|" + informative);
        };
        return stub;
    }

    // The clock is passed by reference, so a test with a manual clock declares it before the
    // object, and it is then destroyed after it.
    std::unique_ptr<FinderSync> make(foundation::Clock& clock = foundation::defaultClock())
    {
        return std::make_unique<FinderSync>(group, QStringList { clientName }, desktop(), clock);
    }

    // A failed assertion here returns from this helper only. The test is marked as failed, but its
    // body goes on.
    void sendTarget(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls.append(QUrl::fromLocalFile(path));
        }
        ASSERT_TRUE(client->passMessage("target", KeyedArchiver::archiveDictionary([&](KeyedDictionaryEncoder& root) {
            root.setURLs("urls", urls);
        })));
    }

    void sendSettings(const std::vector<QRVFinderSyncVolume>& volumes, const QString& storage,
        std::optional<qint64> tessraType = {}, std::optional<QString> plan = {})
    {
        ASSERT_TRUE(client->passMessage("settings", KeyedArchiver::archiveDictionary([&](KeyedDictionaryEncoder& root) {
            root.setValue("loginUserRole", Value(QStringLiteral("member")));
            root.setRecords("loginUserVolumes", volumes);
            root.setValue("storageType", Value(storage));
            // The type and the plan are written only when given. Left out, they have no key in the
            // message and read back as no value, which the upload rules tell apart from a value
            // that forbids.
            if (tessraType) {
                root.setValue("tessraType", Value::integer(*tessraType));
            }
            if (plan) {
                root.setValue("plan", Value(*plan));
            }
        })));
    }

    // Reading does not remove the message, so the last command stays visible until another
    // replaces it. A test that sends two must wait for the second one's number, not just for a
    // value. An archive that cannot be decoded counts as none.
    std::optional<foundation::Dictionary> storedSelection()
    {
        const std::optional<QByteArray> archive = client->messageWithIdentifier("selection");
        if (!archive) {
            return std::nullopt;
        }
        const foundation::Result<Value> value = foundation::KeyedUnarchiver(*archive, {}).decodeRootValue();
        if (!value || !value.value().asDictionary()) {
            return std::nullopt;
        }
        return *value.value().asDictionary();
    }
};

TEST_F(FinderSyncTest, StoredTargetAtStartAndNewTargetsSetTheWatchedFolders)
{
    // Sent before the object exists, so the folder can only come from the stored message, not from
    // a notification.
    sendTarget({ "/Volumes/Proj" });
    const auto finderSync = make();
    // The order is part of the check: the home folder, then the visible volumes, then the client's
    // folders.
    EXPECT_EQ(finderSync->targetPaths(), (QStringList { "/home/u", "/media/usb", "/Volumes/Proj" }));

    int changes = 0;
    // Set after construction, so the target read at the start is not counted.
    finderSync->setTargetsChanged([&changes] { ++changes; });
    sendTarget({ "/Volumes/Proj", "/Volumes/Other" });
    ASSERT_TRUE(processEventsUntil([&] { return changes == 1; }));
    EXPECT_EQ(finderSync->mountedVolumePaths(), (QStringList { "/Volumes/Proj", "/Volumes/Other" }));

    // Only the client's name may set them.
    ipc::Wormhole stranger(group, "wormhole", {});
    // This end has no connection of the client's, so its sender lacks the trusted name. The send
    // itself succeeds; the refusal shows only in what FinderSync keeps.
    ASSERT_TRUE(stranger.passMessage("target", KeyedArchiver::archiveDictionary([](KeyedDictionaryEncoder& root) {
        root.setURLs("urls", {});
    })));
    // The client's next message comes after the stranger's: once it is in,
    // the stranger's was handled (and changed nothing).
    sendTarget({ "/Volumes/Proj" });
    // Waiting for two or more ends the wait even if the stranger's message was counted. The exact
    // check after the queued calls then tells: one change for the pair of folders and one for the
    // single folder make 2, the stranger's would make 3.
    ASSERT_TRUE(processEventsUntil([&] { return changes >= 2; }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(finderSync->mountedVolumePaths(), QStringList { "/Volumes/Proj" });
}

// Any process may hold the client's name while the client is not running:
// with the program's trust set, only the client's executable is heard.
TEST_F(FinderSyncTest, TheClientsMessagesCountOnlyFromItsProgram)
{
    struct Case {
        const char* what;
        ipc::TrustedPrograms programs;
        bool applied;
    };
    // The client's end lives in this test process, so its program is the test's own executable.
    // The bus name is right in both cases, and only the program differs.
    const Case cases[] = {
        { "the poster's program trusted", ipc::TrustedPrograms().add(ipc::TrustedPrograms::ownExecutable()), true },
        { "another program trusted", ipc::TrustedPrograms().add(QStringLiteral("/bin/true")), false },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // Without this the second case would read the first one's folder from the store at its
        // start, and the last check would fail although the message was refused.
        client->clearMessage("target");
        const auto finderSync = make();
        finderSync->trustOnlyPrograms(each.programs);
        int changes = 0;
        QStringList refused;
        finderSync->setTargetsChanged([&changes] { ++changes; });
        finderSync->setMessageRefused([&refused](const QString& identifier) { refused.append(identifier); });
        // The centre's match rules reach the bus asynchronously: send until judged.
        bool judged = false;
        // At most five sends with two seconds each. More than one may get through, so the checks
        // ask for some change or some refusal, not for an exact number.
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            sendTarget({ "/Volumes/Forged" });
            judged = processEventsUntil([&] { return changes > 0 || !refused.isEmpty(); }, 2s);
        }
        ASSERT_TRUE(judged);
        if (each.applied) {
            EXPECT_TRUE(refused.isEmpty());
            EXPECT_EQ(finderSync->mountedVolumePaths(), QStringList { "/Volumes/Forged" });
        } else {
            EXPECT_EQ(changes, 0);
            // value(0) yields an empty text for an empty list, so a missing refusal fails the
            // comparison instead of reading past the end.
            EXPECT_EQ(refused.value(0), QStringLiteral("target"));
            // The left side is optional, and no value also differs from the list, so this holds
            // whether nothing or something else is known.
            EXPECT_NE(finderSync->mountedVolumePaths(), QStringList { "/Volumes/Forged" });
        }
    }
}

TEST_F(FinderSyncTest, SettingsStoredBeforeTheStartCountAtOnce)
{
    sendSettings({}, "OBJECT STORAGE", 1, QStringLiteral("2024"));
    const auto finderSync = make();
    // No events are processed between make() and this call, so the settings must come from the
    // store and not from a message still on its way.
    const std::optional<FinderSyncSettings> settings = finderSync->settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->storageType, QStringLiteral("OBJECT STORAGE"));
    EXPECT_EQ(settings->tessraType, 1);
    EXPECT_EQ(settings->plan, QStringLiteral("2024"));
}

TEST_F(FinderSyncTest, MenusFollowTheSelectionAndTheVolumeRecords)
{
    const QString decomposed = QStringLiteral("Cafe\u0301");
    // The folders are sent before the object is made and are known at its start. The settings
    // follow afterwards and need the event loop, hence the wait below.
    sendTarget({ "/Volumes/Proj", "/Volumes/Other", "/Volumes/Proj2", "/Volumes/" + decomposed, "/Volumes/Dup",
        "/Volumes/Long name" });
    const auto finderSync = make();
    sendSettings({ volume("Proj", true, true, true), volume("Other", false, false, false),
                     volume(decomposed, false, false, true), volume("Dup", false, false, true),
                     volume("Dup", true, false, false), volume("Prefix Long name", false, true, false, "Long name") },
        "OBJECT STORAGE");
    ASSERT_TRUE(processEventsUntil([&] { return finderSync->settings().has_value(); }));

    const QString mail = FinderSync::itemMailAction, link = FinderSync::shareLinkAction,
                  web = FinderSync::viewOnWebAction, comment = FinderSync::commentAction,
                  meta = FinderSync::metaDataAction, upload = FinderSync::uploadAction,
                  direct = FinderSync::directItemMailAlertAction;
    // One item in Proj gives all five service actions; two give just mail and link, though the
    // record allows comments. Web and metadata need no record, as Proj2 shows. A watched folder
    // itself gets no menu, with or without a trailing slash. Upload takes exactly one local item.
    const struct Case {
        QStringList selection;
        QStringList expected;
    } cases[] = {
        { { "/home/u" }, {} },
        { { "/Volumes/Proj" }, {} },
        { { "/media/usb/" }, {} },
        { { "/Volumes/Proj/a", "/Volumes/Proj/b" }, { mail, link } },
        { { "/Volumes/Proj/a" }, { mail, link, web, comment, meta } },
        { { "/Volumes/Other/a" }, { web, meta } },
        // "Proj2" is no folder of "Proj"; it has no record.
        { { "/Volumes/Proj2/a" }, { web, meta } },
        { { "/Volumes/" + decomposed + "/a" }, { web, comment, meta } },
        // The first matching record wins; the short name matches too.
        { { "/Volumes/Dup/a" }, { web, comment, meta } },
        { { "/Volumes/Long name/a" }, { link, web, meta } },
        // The first selected item that names a volume decides.
        { { "/Volumes/Proj2/a", "/Volumes/Proj/b" }, { mail, link } },
        { { "/home/u/doc.txt" }, { direct, upload } },
        { { "/home/u/a", "/home/u/b" }, { direct } },
        { {}, { direct } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(actions(finderSync->menuForSelection(c.selection)), c.expected) << c.selection.join(", ").toStdString();
    }
    const std::vector<FinderSyncMenuItem> menu = finderSync->menuForSelection({ "/Volumes/Proj/a" });
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().icon, "tessra-icon");
    EXPECT_FALSE(menu.front().title.isEmpty());
}

TEST_F(FinderSyncTest, UploadNeedsObjectStorageAndAPlanThatAllowsIt)
{
    const auto finderSync = make();
    // The last three rows each break one condition: type 1, plan d2023 and block storage. A type
    // or plan that is absent does not forbid the upload.
    const struct Case {
        QString storage;
        std::optional<qint64> type;
        std::optional<QString> plan;
        bool upload;
    } cases[] = {
        { "OBJECT STORAGE", std::nullopt, std::nullopt, true },
        { "OBJECT STORAGE", 2, QString("business"), true },
        { "OBJECT STORAGE", 1, std::nullopt, false },
        { "OBJECT STORAGE", std::nullopt, QString("d2023"), false },
        { "BLOCK STORAGE", std::nullopt, std::nullopt, false },
    };
    for (const Case& c : cases) {
        sendSettings({}, c.storage, c.type, c.plan);
        // The settings of the row before are still there, so waiting for any settings would end at
        // once. The first two rows even share the storage type, hence the comparison of all three
        // fields.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto settings = finderSync->settings();
            return settings && settings->storageType == c.storage && settings->tessraType == c.type
                && settings->plan == c.plan;
        }));
        EXPECT_EQ(actions(finderSync->menuForSelection({ "/home/u/f" })).contains(FinderSync::uploadAction), c.upload)
            << c.storage.toStdString();
    }
}

TEST_F(FinderSyncTest, WithoutTheClientOnlyTheSharedUploadSwitchCounts)
{
    sendTarget({ "/Volumes/Proj" });
    const auto finderSync = make();
    sendSettings({ volume("Proj", true, true, true) }, "OBJECT STORAGE");
    ASSERT_TRUE(processEventsUntil([&] { return finderSync->settings().has_value(); }));
    // Switched off only after the settings have arrived, which would allow the upload. Its absence
    // below shows that they no longer count.
    running = false;

    EXPECT_EQ(actions(finderSync->menuForSelection({ "/home/u/f" })), QStringList { FinderSync::directItemMailAlertAction })
        << "no upload switch stored";
    auto suite = foundation::UserDefaults::forSuite(group);
    ASSERT_TRUE(suite);
    suite.value()->setBool("IsUploadEnabled", true);
    // Written out before the next menu is asked for. The FinderSync made earlier must see the
    // switch without being made again.
    ASSERT_TRUE(suite.value()->synchronize());
    EXPECT_EQ(actions(finderSync->menuForSelection({ "/home/u/f" })),
        (QStringList { FinderSync::directItemMailAlertAction, FinderSync::uploadAction }));
    // The record sent above allows mail, link and comment, yet only the two actions that need no
    // record remain.
    EXPECT_EQ(actions(finderSync->menuForSelection({ "/Volumes/Proj/a" })),
        (QStringList { FinderSync::viewOnWebAction, FinderSync::metaDataAction }))
        << "the fallback carries no volume records";
}

TEST_F(FinderSyncTest, CommandsReachTheClientWithTheirPaths)
{
    const auto finderSync = make();
    const QString nfd = QStringLiteral("/Volumes/Proj/Cafe\u0301.txt");
    EXPECT_EQ(finderSync->perform("unknownAction:", { "/x" }), FinderSync::PerformOutcome::unknownAction);
    // No folders were sent in this test, so paths below the volumes root are accepted without a
    // list of mounted volumes to hold them against.
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::commentAction, { nfd, "/Volumes/Proj/b" }));
    ASSERT_TRUE(processEventsUntil([&] { return storedSelection().has_value(); }));
    // A copy that stays alive, because the array pointer taken below points into it.
    const foundation::Dictionary selection = *storedSelection();
    EXPECT_EQ(selection.find("command")->asNumber()->toInt64(), 6);
    const foundation::Array* paths = selection.find("paths")->asArray();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2);
    // The name must arrive decomposed, as it was sent. QString compares code units, so a composed
    // letter would not be equal.
    EXPECT_EQ(*paths->at(0).asString(), nfd);

    // The client runs: upload goes out at once, without a launch.
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::uploadAction, { localFile() }));
    // The store still holds command 6 from the comment, so the wait looks for number 10.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto stored = storedSelection();
        return stored && stored->find("command")->asNumber()->toInt64() == 10;
    }));
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::directItemMailAlertAction, {}));
    ASSERT_TRUE(processEventsUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(storedSelection()->find("command")->asNumber()->toInt64(), 10) << "the alert sends nothing";
}

TEST_F(FinderSyncTest, CommandsOnServiceItemsAreRefusedForPathsOutsideTheMountedVolumes)
{
    const auto finderSync = make();
    const QStringList actions { FinderSync::itemMailAction, FinderSync::shareLinkAction, FinderSync::viewOnWebAction,
        FinderSync::commentAction, FinderSync::metaDataAction };
    // In order: a plain outside path, one that climbs out through its parents, the root itself, a
    // relative path, a folder that merely begins like the root, and a volume that is not mounted.
    const QStringList outside { "/etc/shadow", "/Volumes/Proj/../../etc/shadow", "/Volumes", "Volumes/Proj/a",
        "/VolumesX/a", "/Volumes/Other/a" };
    sendTarget({ "/Volumes/Proj" });
    // The list must be in before the loop, since /Volumes/Other/a is refused only by comparison
    // with the mounted volumes.
    ASSERT_TRUE(processEventsUntil([&] { return finderSync->mountedVolumePaths().has_value(); }));
    for (const QString& action : actions) {
        for (const QString& path : outside) {
            // The first path is acceptable, so the refusal shows that one bad path stops the whole
            // command.
            EXPECT_EQ(finderSync->perform(action, { "/Volumes/Proj/a", path }), FinderSync::PerformOutcome::outsideVolumes)
                << action.toStdString() << " " << path.toStdString();
        }
        // A harmless dot is no reason to refuse: the path still names /Volumes/Proj/a.
        EXPECT_EQ(finderSync->perform(action, { "/Volumes/Proj/./a" }), FinderSync::PerformOutcome::performed);
    }
    // Local files are what these two are for, when the user can read them.
    for (const QString& path : { QStringLiteral("/etc/no-such-file"), localFile() + "/../" + QFileInfo(localFile()).fileName(),
             QStringLiteral("relative") }) {
        // Tidied as text, the second path, f/../f, would be the readable file itself. It steps
        // through a file as if it were a folder, though, and is refused, as is a relative path.
        EXPECT_EQ(finderSync->perform(FinderSync::uploadAction, { localFile(), path }), FinderSync::PerformOutcome::unreadableFiles)
            << path.toStdString();
    }
    EXPECT_EQ(finderSync->perform(FinderSync::uploadAction, { localFile() }), FinderSync::PerformOutcome::performed);
    ASSERT_TRUE(processEventsUntil([&] {
        const auto stored = storedSelection();
        return stored && stored->find("command")->asNumber()->toInt64() == 10;
    }));
}

TEST_F(FinderSyncTest, UploadStartsTheClientAndWaitsUntilItHasLaunched)
{
    // Time stands still until advance() is called, so the test decides when a poll wakes.
    foundation::ManualClock clock;
    running = false;
    const auto finderSync = make(clock);
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::uploadAction, { localFile() }));
    // The launch wait's deadline and the first poll's sleep.
    ASSERT_TRUE(clock.waitUntilScheduled(2));
    {
        const std::scoped_lock lock(openedMutex);
        EXPECT_EQ(opened, QList<QUrl> { FinderSync::launchURL });
    }
    clock.advance(200ms);
    ASSERT_TRUE(clock.waitUntilScheduled(2));
    running = true;
    ASSERT_TRUE(client->passMessage("appLaunched", KeyedArchiver::archiveValue(Value::boolean(true))));
    ASSERT_TRUE(processEventsUntil([&] { return finderSync->isAppLaunched(); }));
    // The report is in, but the clock has not moved since, so the sleeping poll cannot have acted
    // on it. The next 200 ms let it.
    EXPECT_FALSE(storedSelection()) << "nothing is sent before the client has launched";
    clock.advance(200ms);
    ASSERT_TRUE(processEventsUntil([&] { return storedSelection().has_value(); }));
    EXPECT_EQ(storedSelection()->find("command")->asNumber()->toInt64(), 10);
    EXPECT_FALSE(finderSync->isAppLaunched()) << "the launch note is spent";
    // The stored message is removed as well, not just the flag inside the object.
    ASSERT_TRUE(processEventsUntil([&] { return !client->messageWithIdentifier("appLaunched"); }));
}

TEST_F(FinderSyncTest, AClientThatNeverReportsStillGetsTheCommandAfterAMinute)
{
    foundation::ManualClock clock;
    running = false;
    const auto finderSync = make(clock);
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::uploadAction, { localFile() }));
    // 300 polls of 200 ms make 60 seconds. Each check comes before the advance, so the last one
    // sees 59.8 seconds and still finds nothing sent.
    for (int poll = 0; poll < 300; ++poll) {
        // The next poll must be asleep before time moves on, or the advance would pass it by and
        // the count of 300 would no longer fit.
        ASSERT_TRUE(clock.waitUntilScheduled(2)) << "poll " << poll;
        EXPECT_FALSE(storedSelection());
        clock.advance(200ms);
    }
    ASSERT_TRUE(processEventsUntil([&] { return storedSelection().has_value(); }));
    EXPECT_EQ(storedSelection()->find("command")->asNumber()->toInt64(), 10);
    // The poll that was sleeping ends on its next turn, and none follows.
    clock.advance(200ms);
    ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() == 0; }));
}

// The program may end while a command waits for the client: the waits end
// with the object, and nothing is sent after it.
TEST_F(FinderSyncTest, GoingWhileACommandWaitsForTheClientEndsTheWait)
{
    foundation::ManualClock clock;
    running = false;
    auto finderSync = make(clock);
    ASSERT_EQ(FinderSync::PerformOutcome::performed, finderSync->perform(FinderSync::uploadAction, { localFile() }));
    // Both waits must be pending before the object goes, or the test would not show that its
    // destructor ends them.
    ASSERT_TRUE(clock.waitUntilScheduled(2));
    finderSync.reset();
    // Checked straight after the reset, with no events in between, so the destructor itself must
    // have ended the waits.
    EXPECT_EQ(clock.scheduledCount(), 0u) << "a wait outlived the object";
    // One second past the minute after which the command would have gone out without a report.
    clock.advance(std::chrono::seconds(61));
    QCoreApplication::processEvents();
    EXPECT_FALSE(storedSelection());
}

TEST(FinderSyncBusServiceTest, PathsThatAreNotUtf8AreRefused)
{
    // The bytes cc 81 are U+0301 in UTF-8. The accent must stay a separate character after
    // decoding and not be joined to its letter.
    EXPECT_EQ(FinderSyncBusService::decodePaths({ "/a/Cafe\xcc\x81", "/b" }),
        std::optional<QStringList>({ QStringLiteral("/a/Cafe\u0301"), "/b" }));
    // The byte ff never occurs in UTF-8. The length 4 is given because a plain C string would end
    // at the NUL after two bytes.
    for (const auto& [path, problem] : { std::pair<QByteArray, QString> { "/a/\xff", "a path is not UTF-8" },
             { QByteArray("/a\0b", 4), "a path holds a NUL byte" }, { "relative", "a path is not absolute" } }) {
        QString told;
        // A good path stands before the bad one, so the whole list is refused and not just
        // shortened.
        EXPECT_FALSE(FinderSyncBusService::decodePaths({ "/fine", path }, &told));
        EXPECT_EQ(told, problem);
    }
}

} // namespace
} // namespace tessra::finder_sync
