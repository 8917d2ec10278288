// The keychain items and the shared credential's refresh.
#include "CommonFixture.h"

#include <tessra/security/LibsecretKeychain.h>
#include <QProcess>
#include <QUuid>

#include <future>

namespace tessra::common::testing {
namespace {

// Reads an item with a separate program, so the check of where items lie does not rest on the
// keychain code under test.
QByteArray secretToolLookup(const QString& service, const QString& key)
{
    QProcess process;
    process.start(s("secret-tool"), { s("lookup"), s("service"), service, s("account"), key });
    EXPECT_TRUE(process.waitForFinished(30000)) << "secret-tool did not run (scripts/install-deps installs it)";
    return process.readAllStandardOutput();
}

TEST(KeychainManagerOnTheSecretService, ItemsAreWhereTheClassicClientFindsThem)
{
    const QString prefix = s("TESTPREFIX.");
    security::LibsecretKeychain keychain(security::SharedKeychain::accessGroup(prefix));
    KeychainManager manager(keychain, prefix);
    // The test uses a real keyring that outlives it, so random names keep it clear of items from
    // other runs.
    const QString host = s("host-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + s(":8080");
    const QString account = s("account-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Finding nothing is a success with an empty value, not an error.
    EXPECT_EQ(manager.credential(host).value(), std::nullopt);
    const Credential credential(s("access-1"), s("refresh-1"), QDateTime::currentDateTimeUtc().addSecs(60), s("alice"));
    ASSERT_TRUE(manager.save(credential, host).ok());
    ASSERT_TRUE(manager.savePassword(s("pässword"), account).ok());

    // The credential is stored as JSON under a key made of a fixed word and the host. The password
    // lies under another service name as bare UTF-8 text, which the accented letter puts to the
    // test.
    const auto json = foundation::parseJson(secretToolLookup(s("com.harrowfield.TessraOSX"), s("OAuthCredential:") + host));
    ASSERT_TRUE(json.ok() && json.value().asDictionary() != nullptr);
    EXPECT_EQ(*json.value().asDictionary()->find(s("refresh_token"))->asString(), s("refresh-1"));
    EXPECT_EQ(QString::fromUtf8(secretToolLookup(s("com.harrowfield.tessra.macos.password"), account)), s("pässword"));
    EXPECT_EQ(manager.credential(host).value(), credential);
    EXPECT_EQ(manager.password(account).value(), s("pässword"));

    // A malformed item is an error, never a credential.
    ASSERT_TRUE(keychain.set(security::SharedKeychain::credentialItem(prefix, host), "{\"access_token\": 1}").ok());
    EXPECT_FALSE(manager.credential(host).ok());
    EXPECT_TRUE(manager.removeCredential(host).ok());
    EXPECT_TRUE(manager.removeCredential(host).ok()) << "removing none is no error";
    // The items are removed by hand, since nothing else clears them from the keyring.
    EXPECT_TRUE(keychain.remove(security::SharedKeychain::passwordItem(prefix, account)).ok());
}

TEST_F(CommonFixture, ALockedKeychainIsAnErrorAndReloadLeavesNoCredential)
{
    signIn(alice, s("alice"));
    ASSERT_TRUE(oauth->credential());
    // Fails the reads of the keychain that the managers share, while the credential already loaded
    // is still in memory.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    EXPECT_FALSE(keychainManager->credential(host).ok());
    EXPECT_FALSE(keychainManager->password(s("alice")).ok());
    // A failed read drops the credential in memory instead of keeping the old one, and having none
    // counts as expired.
    oauth->reloadCredential();
    EXPECT_FALSE(oauth->credential());
    EXPECT_TRUE(oauth->isExpired());
}

TEST_F(CommonFixture, ARefreshTakesTheCredentialTheOtherClientRenewedMeanwhile)
{
    const Credential ours = signIn(alice, s("alice"));
    const Credential theirs(s("their-access"), s("their-refresh"), QDateTime::currentDateTimeUtc().addSecs(3600), s("alice"));
    // Saved without a reload: the keychain now holds theirs while memory still holds ours, just as
    // after a renewal by another client.
    ASSERT_TRUE(keychainManager->save(theirs, host).ok());

    int refreshes = 0;
    const auto refresher = [&refreshes](const QString&, OAuthManager::CredentialBlock done) {
        ++refreshes;
        done(Credential(s("new-access"), s("new-refresh"), QDateTime::currentDateTimeUtc().addSecs(3600), s("alice")));
    };
    Answer<Credential> adopted;
    // The stored credential differs from the one in memory, so it is adopted and the refresher is
    // not called.
    oauth->updateCredential(refresher, foundation::mainQueue(), adopted.block());
    ASSERT_TRUE(adopted.wait());
    ASSERT_TRUE(adopted.ok());
    EXPECT_EQ(adopted.result->value(), theirs);
    EXPECT_EQ(refreshes, 0) << "no refresh token is spent";
    EXPECT_EQ(oauth->credential(), theirs);

    // The stored one is ours now: the refresher runs and its answer is stored.
    QString spent;
    Answer<Credential> renewed;
    oauth->updateCredential(
        [&](const QString& token, OAuthManager::CredentialBlock done) {
            // Notes which refresh token is handed over, then lets the counting refresher above
            // answer. Both are captured by reference, so the wait below must end before they go
            // out of scope.
            spent = token;
            refresher(token, std::move(done));
        },
        foundation::mainQueue(), renewed.block());
    ASSERT_TRUE(renewed.wait());
    ASSERT_TRUE(renewed.ok());
    EXPECT_EQ(spent, s("their-refresh"));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(keychainManager->credential(host).value()->refreshToken(), s("new-refresh"));
    EXPECT_NE(ours.refreshToken(), spent);
}

// Holds a renewal open halfway, signs out, and only then lets the new token arrive. The late
// answer must not undo the sign-out.
TEST_F(CommonFixture, AForgottenCredentialIsNotBroughtBackByARenewalThatWasUnderWay)
{
    signIn(alice, s("alice"));
    std::promise<OAuthManager::CredentialBlock> asked;
    std::future<OAuthManager::CredentialBlock> refresh = asked.get_future();
    Answer<Credential> renewed;
    // Keeps the answer block instead of calling it, which leaves the renewal under way. A promise
    // can be set once, so a second call of this refresher would throw.
    oauth->updateCredential([&](const QString&, OAuthManager::CredentialBlock done) { asked.set_value(std::move(done)); },
        foundation::mainQueue(), renewed.block());
    // This blocks without turning the event loop, so it relies on the refresher being called
    // without the main queue's help.
    ASSERT_EQ(refresh.wait_for(10s), std::future_status::ready);
    OAuthManager::CredentialBlock pending = refresh.get();

    // The sign-out: the stored item goes, then the one in memory.
    ASSERT_TRUE(keychainManager->removeCredential(host).ok());
    oauth->forgetCredential();
    EXPECT_FALSE(oauth->credential());
    // The credential is complete and valid for an hour, so the sign-out is the one reason left for
    // turning it down.
    pending(Credential(s("late-access"), s("late-refresh"), QDateTime::currentDateTimeUtc().addSecs(3600), s("alice")));
    ASSERT_TRUE(renewed.wait());
    EXPECT_FALSE(renewed.ok());
    EXPECT_FALSE(oauth->credential());
    EXPECT_FALSE(keychainManager->credential(host).value()) << "the late token is not stored";
}

TEST_F(CommonFixture, SharedDefaultsKeepRecordsAsJsonAndReadMalformedOnesAsAbsent)
{
    EXPECT_EQ(defaults->deviceIdentifier(), std::nullopt);
    defaults->setDeviceIdentifier(DeviceIdentifier { std::nullopt, s("SERIAL-1") });
    EXPECT_EQ(defaults->deviceIdentifier(), (DeviceIdentifier { std::nullopt, s("SERIAL-1") }));
    // Written past the setter, to stand for a damaged file. It reads the same as a value never
    // set.
    defaults->defaults().setString(defaultsDeviceIdentifierKey, s("{not json"));
    EXPECT_EQ(defaults->deviceIdentifier(), std::nullopt);
    defaults->setAccount(s("alice"));
    EXPECT_EQ(defaults->account(), s("alice"));
    // Setting no value takes the earlier account away.
    defaults->setAccount(std::nullopt);
    EXPECT_EQ(defaults->account(), std::nullopt);
}

} // namespace
} // namespace tessra::common::testing
