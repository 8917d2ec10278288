// The credential kept in the keychain across clients, when asked.
#include "ClientFixture.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QTemporaryDir>

namespace tessra::zvwsdk::testing {
namespace {

// Follows one stored credential through its life: written at sign-in, loaded by a second client,
// invisible to a client of another host, and removed at logout.
TEST_F(ClientFixture, PersistedCredentialIsInForceInTheNextClient)
{
    client->setNeedsToPersistentCredential(true);
    const ZVWOAuthCredential credential = signIn(s("alice"), s("alice-secret-pw"));
    EXPECT_EQ(keychain->count(), 1);

    ZVWRestClient next(keychain);
    // The settings come before the load because the keychain item is found by the host. Setting
    // them loads nothing; the client is signed in only after prepareCredentialFromKeychain.
    next.setSettings(settingsFor(service));
    EXPECT_FALSE(next.isAuthenticated());
    ASSERT_TRUE(next.prepareCredentialFromKeychain().ok());
    ASSERT_TRUE(next.isAuthenticated());
    EXPECT_EQ(*next.credential(), credential);
    Outcome<Dictionary> user;
    next.currentUserWithSuccess(user.success(), user.failure());
    ASSERT_TRUE(user.wait());
    EXPECT_EQ(user.successes, 1);

    // Another host has its own item.
    ZVWRestClient elsewhere(keychain);
    elsewhere.setSettings(ZVWRestClientSettings(s("https"), s("other.example"), s("id"), s("secret")));
    // Finding no item is not an error: the load reports success and the client simply stays signed
    // out.
    ASSERT_TRUE(elsewhere.prepareCredentialFromKeychain().ok());
    EXPECT_FALSE(elsewhere.isAuthenticated());

    // Loading worked with persistence switched off in this client. It is switched on before the
    // logout, which then has to remove the stored item as well as end the session.
    next.setNeedsToPersistentCredential(true);
    next.logout();
    EXPECT_EQ(keychain->count(), 0);
}

// Two clients of one credential item: the second refresh takes what the
// first stored instead of spending the used-up refresh token.
TEST_F(ClientFixture, ARefreshUnderTheLockTakesTheCredentialRenewedElsewhere)
{
    QTemporaryDir folder;
    const QString lockPath = folder.filePath(s("refresh.lock"));
    client->setNeedsToPersistentCredential(true);
    // Both clients must name the same lock file, or their refreshes would not exclude each other.
    client->setCredentialRefreshLockPath(lockPath);
    const ZVWOAuthCredential first = signIn(s("alice"), s("alice-secret-pw"));

    ZVWRestClient other(keychain);
    other.setSettings(settingsFor(service));
    other.setNeedsToPersistentCredential(true);
    other.setCredentialRefreshLockPath(lockPath);
    // From here both clients hold the same refresh token, which the other client's refresh then
    // uses up.
    ASSERT_TRUE(other.prepareCredentialFromKeychain().ok());
    Outcome<ZVWOAuthCredential> renewedThere;
    other.refreshAccessTokenWithSuccess(renewedThere.success(), renewedThere.failure());
    ASSERT_TRUE(renewedThere.wait());
    ASSERT_EQ(renewedThere.successes, 1);
    const qsizetype tokenCalls = service.requestLog().matching("POST", s("/oauth/token")).size();

    Outcome<ZVWOAuthCredential> renewedHere;
    // This client still remembers the spent token. It has to look in the keychain first, adopt the
    // newer credential and report it as its own success; the unchanged count of token requests
    // shows that nothing was sent.
    client->refreshAccessTokenWithSuccess(renewedHere.success(), renewedHere.failure());
    ASSERT_TRUE(renewedHere.wait());
    ASSERT_EQ(renewedHere.successes, 1) << renewedHere.error->description().toStdString();
    EXPECT_EQ(*renewedHere.value, *renewedThere.value);
    EXPECT_NE(renewedHere.value->refreshToken(), first.refreshToken());
    EXPECT_EQ(service.requestLog().matching("POST", s("/oauth/token")).size(), tokenCalls) << "no token spent";
    Outcome<Dictionary> user;
    // A real call proves that the adopted credential is in force in this client and was not just
    // passed to the block.
    client->currentUserWithSuccess(user.success(), user.failure());
    ASSERT_TRUE(user.wait());
    EXPECT_EQ(user.successes, 1);
}

// Persistence is off by default, and a successful sign-in must then leave the keychain empty.
TEST_F(ClientFixture, NothingIsStoredUnlessAsked)
{
    signIn(s("alice"), s("alice-secret-pw"));
    EXPECT_EQ(keychain->count(), 0);
}

TEST_F(ClientFixture, KeychainFailuresAndMalformedItemsLoseNothingElse)
{
    client->setNeedsToPersistentCredential(true);
    // The failure stays in place until it is cleared below, so it meets both the write after the
    // sign-in and the explicit load. Neither may cost the client the credential it holds in
    // memory.
    keychain->setFailure(security::KeychainErrorKind::Locked);
    signIn(s("alice"), s("alice-secret-pw"));
    EXPECT_TRUE(client->isAuthenticated()) << "a locked keychain does not undo the sign-in";
    EXPECT_FALSE(client->prepareCredentialFromKeychain().ok());
    EXPECT_TRUE(client->isAuthenticated());
    keychain->setFailure(std::nullopt);

    // The item both clients share.
    const security::KeychainItemAddress address = security::SharedKeychain::credentialItem(
        foundation::BundleInfo::main().appIdentifierPrefix(), settingsFor(service).host());
    // The first value is not JSON at all; the second parses but has a number where the access
    // token should be text. Both must be reported as failures and leave the client signed out.
    for (const QByteArray& stored : { QByteArray("not json"), QByteArray(R"({"access_token": 7})") }) {
        ASSERT_TRUE(keychain->set(address, stored).ok());
        ZVWRestClient next(keychain);
        next.setSettings(settingsFor(service));
        EXPECT_FALSE(next.prepareCredentialFromKeychain().ok());
        EXPECT_FALSE(next.isAuthenticated());
    }
}

TEST(ZVWOAuthCredential, KeyedArchiveRoundTrip)
{
    const ZVWOAuthCredential credential(s("access"), s("refresh"),
        QDateTime::fromString(s("2030-01-02T03:04:05.000Z"), Qt::ISODateWithMs), s("alice"), s("alice@example.com"));
    const QByteArray archive = foundation::KeyedArchiver::archiveRecord(credential);
    // The unarchiver is given the class names it may decode, so the name written by the archiver
    // has to match this one.
    const foundation::KeyedUnarchiver unarchiver(archive, { s("ZVWOAuthCredential") });
    const auto decoded = unarchiver.decodeRootRecord<ZVWOAuthCredential>();
    ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded.value(), credential);
    // The dictionary goes through JSON text and back, so the expiry date and the other fields must
    // survive as plain JSON values. If the parsed root were not an object, an empty dictionary
    // would be used and the final comparison would fail.
    const auto fromDictionary = ZVWOAuthCredential::fromDictionary(
        foundation::parseJson(foundation::toJson(foundation::Value(credential.toDictionary()))).value().asDictionary()
            ? *foundation::parseJson(foundation::toJson(foundation::Value(credential.toDictionary())))
                   .value()
                   .asDictionary()
            : Dictionary {});
    ASSERT_TRUE(fromDictionary.ok());
    EXPECT_EQ(fromDictionary.value(), credential);
}

} // namespace
} // namespace tessra::zvwsdk::testing
