/*
 * Runs the migrator against throwaway defaults, an in-memory keychain and a randomly named app
 * group, then inspects what reached the disk, the keychain and the log. A save puts the account,
 * domain and device secrets into one binary file, while the password and tokens go to shared
 * keychain items. The file is decoded by a separate Python script, so an encoding mistake cannot
 * cancel itself out in the reader. The last test stands apart and checks how a running sync app is
 * recognised on the session bus.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/AppDataMigrator.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessra;
using namespace tessra::classic_app;
using tessra::testing::LogCapture;
using logging::Level;

namespace {

// Ends in a dot because the group name is appended directly, giving "K4T9WQ2ZRM.group.test." and a
// random id.
const QString prefix = QStringLiteral("K4T9WQ2ZRM.");

// Signed in or out, with its own defaults, keychain and app group.
class MigratorFixture : public ::testing::Test {
protected:
    // The random domain keeps one test's defaults from being seen by another.
    std::unique_ptr<foundation::UserDefaults> defaults
        = foundation::UserDefaults::forDomain("migrator-test-" + QUuid::createUuid().toString(QUuid::Id128));
    security::MemoryKeychain keychain;
    classic_auth::LocalStringCipher cipher;
    // Built from the defaults, keychain and cipher, so it has to be declared after them; members
    // are initialised in declaration order.
    classic_auth::UserSecretStore userSecrets { *defaults, keychain, cipher };
    device::DeviceSecretRepogitory deviceSecrets { keychain };
    // Empty while signed out; signIn() fills it.
    std::optional<zvwsdk::ZVWOAuthCredential> credential;
    QString group = prefix + "group.test." + QUuid::createUuid().toString(QUuid::Id128);
    LogCapture log;

    AppDataMigrator migrator(const QString& appGroup)
    {
        // The credential is handed over as a callback that reads the fixture's field when called.
        // The callback captures this, so the migrator must not outlive the fixture.
        return AppDataMigrator({ [this] { return credential; }, *defaults, userSecrets, deviceSecrets, keychain,
            prefix, appGroup });
    }
    AppDataMigrator migrator() { return migrator(group); }

    // One device secret has no e-mail and the other has one, so both shapes get written. Of these
    // steps only the password save leaves an item in the keychain, which the no-container test
    // counts on.
    void signIn()
    {
        userSecrets.save("ann", "s3cret-Passw0rd");
        defaults->setString("LastHostname", "tessra.example");
        credential = zvwsdk::ZVWOAuthCredential("access-token-1", "refresh-token-1",
            QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), "ann", "ann@example.test");
        deviceSecrets.add(std::make_shared<device::DeviceSecret>("digest-1", "tessra.example", "ann"));
        deviceSecrets.add(
            std::make_shared<device::DeviceSecret>("digest-2", "other.example", "bo", "bo@example.test"));
    }

    // Spells the location out instead of asking the migrator, so a file written elsewhere makes
    // the tests fail.
    QString filePath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + group + "/maigration.bin";
    }
};

// The root dictionary's entries as an outside reader sees them.
QJsonObject readWithPython(const QString& path)
{
    QProcess python;
    python.start("/usr/bin/python3", { QStringLiteral(TESSRA_CLASSIC_APP_TEST_DIR "/read_migration_file.py"), path });
    EXPECT_TRUE(python.waitForFinished(30000)) << "python3 did not run";
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject root = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(root.value("$class").toString(), "NSDictionary");
    return root.value("entries").toObject();
}

} // namespace

TEST_F(MigratorFixture, SignedOutFileHasAllFiveKeys)
{
    migrator().save();

    const QJsonObject entries = readWithPython(filePath());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in the file.
    EXPECT_EQ(entries.keys(), QStringList({ "account", "credential", "deviceSecrets", "domain", "password" }));
    for (const char* key : { "account", "credential", "domain", "password" }) {
        EXPECT_EQ(entries.value(key).toObject().value("$class").toString(), "NSNull") << key;
    }
    const QJsonObject secrets = entries.value("deviceSecrets").toObject();
    EXPECT_EQ(secrets.value("$class").toString(), "NSArray") << "never NSNull";
    EXPECT_TRUE(secrets.value("elements").toArray().isEmpty());

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also holds, leaving 0600: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(log.count(Level::Info, "Write to file: " + QUrl::fromLocalFile(filePath()).toString()), 1);
    EXPECT_EQ(keychain.count(), 0);
}

TEST_F(MigratorFixture, SignedInFileCarriesTheAccountAndThePasswordGoesToTheSharedGroup)
{
    migrator().save(); // a signed-out file first: the next save replaces it whole
    signIn();
    migrator().save();

    const QJsonObject entries = readWithPython(filePath());
    EXPECT_EQ(entries.value("account").toString(), "ann");
    EXPECT_EQ(entries.value("domain").toString(), "tessra.example");
    // Null even though a password is stored: the reader has to fetch it from the shared item
    // checked further down.
    EXPECT_EQ(entries.value("password").toObject().value("$class").toString(), "NSNull");

    // The tokens wait in the shared item of the domain, not in the file.
    EXPECT_EQ(entries.value("credential").toObject().value("$class").toString(), "NSNull");
    // The credential item is looked up by domain, the password item by login name.
    const auto sharedCredential = keychain.get(security::SharedKeychain::credentialItem(prefix, "tessra.example"));
    ASSERT_TRUE(sharedCredential.ok());
    const QJsonObject credentialJson = QJsonDocument::fromJson(sharedCredential.value()).object();
    EXPECT_EQ(credentialJson.value("access_token").toString(), "access-token-1");
    EXPECT_EQ(credentialJson.value("refresh_token").toString(), "refresh-token-1");

    const QJsonArray secrets = entries.value("deviceSecrets").toObject().value("elements").toArray();
    ASSERT_EQ(secrets.size(), 2);
    EXPECT_EQ(secrets.at(0).toObject().value("$class").toString(), "Tessra.DeviceSecret");
    EXPECT_EQ(secrets.at(0).toObject().value("digest").toString(), "digest-1");
    EXPECT_EQ(secrets.at(1).toObject().value("login").toString(), "bo");
    EXPECT_EQ(secrets.at(1).toObject().value("email").toString(), "bo@example.test");

    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searching the raw bytes also finds a secret that sits outside the entries the Python reader
    // reports.
    const QByteArray bytes = file.readAll();
    for (const char* secret : { "s3cret-Passw0rd", "access-token-1", "refresh-token-1" }) {
        EXPECT_FALSE(bytes.contains(secret)) << secret << " is in the file";
    }
    const auto shared = keychain.get(security::SharedKeychain::passwordItem(prefix, "ann"));
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(shared.value(), QByteArray("s3cret-Passw0rd"));
    EXPECT_EQ(security::SharedKeychain::passwordItem(prefix, "ann").accessGroup,
        QString("K4T9WQ2ZRM.com.harrowfield.tessra.macos.keychain.shared"));
    EXPECT_FALSE(log.anyContains("s3cret-Passw0rd"));
    EXPECT_TRUE(QDir(QFileInfo(filePath()).path()).entryList({ "maigration.bin.*" }, QDir::Files).isEmpty())
        << "no temporary file is left";
}

TEST_F(MigratorFixture, ALinkInThePlaceOfTheFileIsReplacedNotFollowed)
{
    QTemporaryDir outside;
    const QString target = outside.filePath("victim");
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    // The group is random, so its folder does not exist yet and the link could not be created in
    // it. This call has to make the folder first.
    ASSERT_TRUE(migrator().filePath());
    ASSERT_TRUE(QFile::link(target, filePath()));

    migrator().save();

    // Both halves matter: the link must be gone, and the file it pointed to must still hold
    // "keep". Writing through the link would fail both.
    EXPECT_FALSE(QFileInfo(filePath()).isSymLink());
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep"));
}

TEST_F(MigratorFixture, FailuresAreLoggedAndLoseNothing)
{
    // A folder where the file should be cannot be written over.
    ASSERT_TRUE(QDir().mkpath(filePath() + "/inside"));
    migrator().save();
    const QStringList errors = log.texts(Level::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("Failed to write file: ")) << errors.first().toStdString();
    EXPECT_TRUE(QFileInfo(filePath() + "/inside").isDir());
    ASSERT_TRUE(QDir(filePath()).removeRecursively());

    migrator().remove(); // no file
    // The log is not cleared in between, so this is the failed write plus the failed removal.
    ASSERT_EQ(log.texts(Level::Error).size(), 2);
    EXPECT_TRUE(log.texts(Level::Error).last().startsWith("Failed to remove file: "));

    migrator().save();
    migrator().remove();
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(log.count(Level::Info, "Remove file: " + QUrl::fromLocalFile(filePath()).toString()), 1);
}

TEST_F(MigratorFixture, WithoutAContainerNothingHappens)
{
    signIn();
    // Signed in, so there is something to migrate. A save that went ahead would add the shared
    // password and credential items to the one already stored.
    const AppDataMigrator noContainer = migrator("../escape");
    noContainer.save();
    noContainer.remove();
    EXPECT_TRUE(log.sink().messages().empty());
    EXPECT_EQ(keychain.count(), 1) << "only the stored password";
}

TEST(SyncAppRunning, AnOwnerOfTheClientsBusNameCounts)
{
    // A connection of its own makes the owner of the name a different bus client from the default
    // session connection.
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "sync-app");
    ASSERT_TRUE(client.isConnected()) << "no session bus: run the test through scripts/with-test-session";
    EXPECT_FALSE(isSyncAppRunning());
    ASSERT_TRUE(client.registerService("com.harrowfield.tessra.macos"));
    EXPECT_TRUE(isSyncAppRunning());
    client.unregisterService("com.harrowfield.tessra.macos");
    // The answer has to follow the bus at the time of each call; a remembered result would still
    // be true here.
    EXPECT_FALSE(isSyncAppRunning());
    QDBusConnection::disconnectFromBus("sync-app");
}
