// The take-over of the classic client's account from its hand-over file, as
// the classic client writes it and as an outside writer (plistlib) does.
#include <tessra/testing/LogCapture.h>

#include "tessra/sync_host/Migrator.h"

#include <tessra/classic_app/AppDataMigrator.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/foundation/AppGroup.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessra::sync_host {
namespace {

using tessra::testing::LogCapture;
using logging::Level;

// Decodes as UTF-8, which the emoji in one expected log line needs.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

const QString prefix = s("TESTPREFIX.");

// A fresh fixture is built for each test: settings in a temporary folder, a keychain in memory and
// a container of its own. Members are initialised in declaration order and the later ones hold on
// to earlier ones (defaults needs folder, oauth needs keychainManager and defaults), so the order
// must stay.
class MigratorTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
    common::SharedContainerDefaults defaults { std::make_unique<foundation::UserDefaults>(
        folder.filePath(s("shared.ini"))) };
    common::KeychainManager keychainManager { keychain, prefix };
    common::OAuthManager oauth { keychainManager, defaults, folder.path() };
    DeviceSecretManager deviceSecrets { keychain };
    // The random part keeps one test's hand-over file out of another's container; several tests
    // leave their file behind on purpose. Id128 gives 32 hex digits without braces or hyphens.
    QString group = prefix + s("group.test.") + QUuid::createUuid().toString(QUuid::Id128);
    // Optional so that a test can reset it and make the container lookup fail. filePath()
    // dereferences it, so it must not be called after a reset.
    std::optional<QString> container = foundation::AppGroupContainer::path(group).value();
    LogCapture log;

    // Each call builds a new migrator over the same stores, as a new launch would. The lambda
    // looks at container when it is called, so a later reset takes effect, and it captures this,
    // so the migrator must not outlive the fixture.
    Migrator migrator()
    {
        return Migrator({ defaults, keychainManager, deviceSecrets, oauth, [this]() -> foundation::Result<QString> {
                             if (!container) {
                                 return foundation::Error(s("test"), 1);
                             }
                             return *container;
                         } });
    }
    QString filePath() const { return *container + s("/maigration.bin"); }

    // The variant picks which file the script writes. ASSERT_* needs a void function and returns
    // from this helper, not from the calling test.
    void writeWithPython(const char* variant)
    {
        QProcess python;
        python.start(s("/usr/bin/python3"), { s(TESSRA_SYNC_HOST_TEST_DIR "/write_migration_file.py"), s(variant), filePath() });
        // False means that python3 did not start as well as that 30 seconds ran out.
        ASSERT_TRUE(python.waitForFinished(30000)) << "python3 did not run";
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }

    // Builds the whole line to count, for example "Migrator.loadDataFromClassicTessra() Cancel
    // migration: Coud not read account". The spelling has to match the logged text exactly.
    QString cancelLine(const char* reason) const
    {
        return s("Migrator.loadDataFromClassicTessra() ") + s(reason);
    }

    QStringList storedDigests()
    {
        // A second manager over the same keychain shows what was really stored, whatever
        // deviceSecrets may hold itself.
        DeviceSecretManager reader(keychain);
        QStringList digests;
        for (const common::DeviceSecretPtr& secret : reader.secrets()) {
            digests << secret->digest();
        }
        return digests;
    }
};

TEST_F(MigratorTest, TheClassicClientsFileIsTakenOverOnceAndDeleted)
{
    // The classic client signed in, with its own keychain and defaults.
    auto classicDefaults = foundation::UserDefaults::forDomain("migrator-classic-" + QUuid::createUuid().toString(QUuid::Id128));
    // Kept apart from the fixture's keychain: what the migrator finds later can have come through
    // the file or the shared keychain, not from here.
    security::MemoryKeychain classicKeychain;
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore userSecrets { *classicDefaults, classicKeychain, cipher };
    device::DeviceSecretRepogitory classicSecrets { classicKeychain };
    userSecrets.save(s("ann"), s("s3cret-Passw0rd"));
    // The same host name is expected back as defaults.domain() and as the name the credential is
    // filed under.
    classicDefaults->setString(s("LastHostname"), s("tessra.example"));
    // The expiry is in whole seconds and UTC (2027-01-15 08:00:00), so nothing is lost to rounding
    // before the credentials are compared with ==.
    const zvwsdk::ZVWOAuthCredential credential(s("access-1"), s("refresh-1"),
        QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), s("ann"), s("ann@example.test"));
    classicSecrets.add(std::make_shared<device::DeviceSecret>(s("digest-1"), s("tessra.example"), s("ann")));
    // One secret has an email and one has none, and their hosts differ, so both forms and the
    // lookup by host are covered.
    classicSecrets.add(std::make_shared<device::DeviceSecret>(
        s("digest-2"), s("other.example"), s("bo"), s("bo@example.test")));
    // The writer gets the same keychain, prefix and group as the migrator; these are what the two
    // sides have in common.
    classic_app::AppDataMigrator writer({ [&] { return std::optional(credential); }, *classicDefaults, userSecrets,
        classicSecrets, keychain, prefix, group });
    writer.save();
    QFile written(filePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_FALSE(bytes.contains("access-1") || bytes.contains("refresh-1")) << "the tokens stay in the keychain";

    // A secret stored earlier gives way to the handed-over list.
    ASSERT_TRUE(deviceSecrets.save(std::make_shared<common::DeviceSecret>(s("old"), s("old.example"), s("x"))).ok());

    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(defaults.account(), s("ann"));
    EXPECT_EQ(defaults.domain(), s("tessra.example"));
    EXPECT_EQ(keychainManager.credential(s("tessra.example")).value(), credential);
    EXPECT_EQ(oauth.credential(), credential) << "the credential is in force at once";
    // "old" is gone, so the list replaces the stored one instead of being merged into it, and its
    // order is kept.
    EXPECT_EQ(storedDigests(), QStringList({ "digest-1", "digest-2" }));
    // The manager handed to the migrator must show the new list too, not just a fresh reader.
    ASSERT_EQ(deviceSecrets.secrets().size(), 2U);
    EXPECT_EQ(deviceSecrets.find(s("other.example"), s("bo"))->digest(), s("digest-2"));
    // The writer put the password into the shared keychain, not the file.
    EXPECT_EQ(keychainManager.password(s("ann")).value(), s("s3cret-Passw0rd"));
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_TRUE(log.anyContains(s("👺 loadDataFromClassicTessra() ann")));
    EXPECT_FALSE(log.anyContains(s("access-1")));
    EXPECT_FALSE(log.anyContains(s("digest-1")));

    // The next launch finds nothing and changes nothing.
    defaults.setAccount(s("changed"));
    // The account was changed as a marker: a second take-over would set it back to "ann". A
    // missing file counts as success.
    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(log.count(Level::Info, cancelLine("Cancel migration: Coud not find data file")), 1);
    EXPECT_EQ(defaults.account(), s("changed"));
}

TEST_F(MigratorTest, AnOutsideWritersFileWithAPasswordIsTakenOverAndThePasswordLoggedNowhere)
{
    writeWithPython("complete");
    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(defaults.account(), s("pat"));
    EXPECT_EQ(defaults.domain(), s("py.example"));
    const auto credential = keychainManager.credential(s("py.example")).value();
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->accessToken(), s("py-access"));
    EXPECT_EQ(credential->email(), s("pat@example.test"));
    // 978,307,200 is the Unix time of 2001-01-01 00:00 UTC and 820,000,000 the seconds after it,
    // 1,798,307,200 in all.
    EXPECT_EQ(credential->expiration(), QDateTime::fromSecsSinceEpoch(978'307'200 + 820'000'000, Qt::UTC));
    EXPECT_EQ(keychainManager.password(s("pat")).value(), s("py-Passw0rd-9"));
    EXPECT_EQ(storedDigests(), QStringList({ "py-digest" }));
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_FALSE(log.anyContains(s("py-Passw0rd-9")));
    // The password belongs in the keychain and must not also reach the plain settings file.
    EXPECT_FALSE(defaults.defaults().object(common::defaultsPasswordKey));
}

TEST_F(MigratorTest, AccountAndDomainAloneAreStoredAndANullCredentialIsSkipped)
{
    ASSERT_TRUE(deviceSecrets.save(std::make_shared<common::DeviceSecret>(s("kept"), s("h.example"), s("x"))).ok());
    writeWithPython("plain");
    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(defaults.account(), s("pat"));
    EXPECT_EQ(defaults.domain(), s("py.example"));
    // Two layers: value() opens the result, which has to be a success, and the optional inside it
    // is empty. A missing entry is no error.
    EXPECT_FALSE(keychainManager.credential(s("py.example")).value());
    EXPECT_FALSE(keychainManager.password(s("pat")).value());
    EXPECT_EQ(storedDigests(), QStringList({ "kept" })) << "no list in the file leaves the stored one";
    // Account and domain are enough for a finished take-over, so the file goes.
    EXPECT_FALSE(QFile::exists(filePath()));
}

// Unusable files: one info line, nothing stored beyond what the row says, the file kept.
TEST_F(MigratorTest, UnusableFilesAreLeftAloneWithOneLine)
{
    // accountStored tells whether the account was already written when the migrator gave up.
    struct Row {
        const char* variant;
        const char* line;
        bool accountStored;
    };
    // The rows show the order of steps: unarchive, read and store the account, then read the
    // domain. "no-domain" therefore leaves an account behind.
    const Row rows[] = {
        { "truncated", "Cancel migration: Coud not unarchive data file", false },
        { "huge", "Cancel migration: Coud not unarchive data file", false },
        { "other-class", "Cancel migration: Coud not unarchive data file", false },
        { "cycle", "Cancel migration: Coud not read account", false },
        { "mistyped", "Cancel migration: Coud not read account", false },
        { "no-domain", "Cancel migration: Coud not read domain", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variant);
        // All rows share one fixture, so account, domain and log are put back first. The known
        // domain makes an unwanted write visible, and the cleared log makes a count of 1 belong to
        // this row.
        defaults.setAccount(std::nullopt);
        defaults.setDomain(s("before.example"));
        log.sink().clear();
        writeWithPython(row.variant);
        const QByteArray written = [&] {
            QFile file(filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            return file.readAll();
        }();

        ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
        EXPECT_EQ(log.count(Level::Info, cancelLine(row.line)), 1);
        EXPECT_EQ(defaults.account().has_value(), row.accountStored);
        EXPECT_EQ(defaults.domain(), s("before.example"));
        // No credential, password or device secret was stored for any row.
        EXPECT_EQ(keychain.count(), 0);
        QFile kept(filePath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), written);
    }

    // Comes last because filePath() cannot be used from here on.
    container.reset();
    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(log.count(Level::Info, cancelLine("Cancel: Coud not find container")), 1);
}

TEST_F(MigratorTest, OnlyARegularFileIsReadNeverThroughALink)
{
    const QString elsewhere = folder.filePath(s("elsewhere.bin"));
    // A complete file is used, so the link is the one reason left for refusing it.
    writeWithPython("complete");
    ASSERT_TRUE(QFile::rename(filePath(), elsewhere));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(filePath()).constData()), 0);
    const foundation::Result<void> linked = migrator().loadDataFromClassicTessra();
    ASSERT_FALSE(linked.ok());
    // Unlike an unusable file, this is an error of the migrator's own domain, not a success with a
    // log line.
    EXPECT_EQ(linked.error().domain(), Migrator::errorDomain);
    EXPECT_FALSE(defaults.account());
    EXPECT_TRUE(QFile::exists(elsewhere));

    // Removes the link itself and leaves its target, which frees the path for a directory.
    ASSERT_TRUE(QFile::remove(filePath()));
    ASSERT_TRUE(QDir().mkdir(filePath()));
    EXPECT_FALSE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_FALSE(defaults.account());
}

TEST_F(MigratorTest, AFailingKeychainKeepsTheFileForTheNextLaunch)
{
    writeWithPython("complete");
    // Set after the file is written, so the failure hits the take-over.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    const foundation::Result<void> failed = migrator().loadDataFromClassicTessra();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain(), common::KeychainManager::keychainErrorDomain);
    // The account is written before the keychain is touched. Keeping the file lets the next run
    // repeat every step from the start.
    EXPECT_EQ(defaults.account(), s("pat")) << "earlier steps stay";
    EXPECT_TRUE(QFile::exists(filePath()));

    keychain.setFailure(std::nullopt);
    ASSERT_TRUE(migrator().loadDataFromClassicTessra().ok());
    EXPECT_EQ(keychainManager.password(s("pat")).value(), s("py-Passw0rd-9"));
    EXPECT_FALSE(QFile::exists(filePath()));
}

} // namespace
} // namespace tessra::sync_host
