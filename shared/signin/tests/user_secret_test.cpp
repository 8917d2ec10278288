/*
 * Tests how an account is kept in two places: the login enciphered in the user defaults, the
 * password in the keychain under that login. UserSecretStore needs both to give an account back,
 * so a gap in either gives nothing. A cipher and a keychain that fail on demand show what each
 * failure leaves behind, and the log is checked for the warnings and for passwords that must not
 * appear in it. The last tests cover KeychainItem::deleteAll(), which works on the keychain and
 * leaves the defaults alone.
 */
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/ClassicKeychain.h"
#include "tessra/classic_auth/UserSecretInfo.h"

#include <tessra/security/MemoryKeychain.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_auth {
namespace {

using logging::Level;
using tessra::testing::LogCapture;

// A cipher that can be told to fail.
class TogglingCipher final : public StringCipher {
public:
    std::optional<QByteArray> encrypt(const QString& text) const override
    {
        // Fails the way a cipher reports it, with an empty result. Deciphering keeps working, so
        // stored data can still be checked.
        return failEncrypt ? std::nullopt : real.encrypt(text);
    }
    std::optional<QString> decrypt(const QByteArray& cipherText) const override { return real.decrypt(cipherText); }
    bool failEncrypt = false;

private:
    LocalStringCipher real;
};

class UserSecretTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classicAccessGroup };
    TogglingCipher cipher;
    UserSecretStore store { defaults, keychain, cipher };
    LogCapture log;
};

// Three states count as nothing stored: no entry, an entry of the wrong type, and data that does
// not decipher. None of them is logged.
TEST_F(UserSecretTest, NothingStoredGivesNothingSilently)
{
    EXPECT_EQ(store.get(), std::nullopt);
    defaults.setString("QRVUsername", "not data");
    EXPECT_EQ(store.get(), std::nullopt);
    defaults.setData("QRVUsername", "not a cipher text");
    EXPECT_EQ(store.get(), std::nullopt);
    EXPECT_TRUE(log.sink().messages().empty());
}

TEST_F(UserSecretTest, SaveThenGetAndTheStoredForm)
{
    store.save("alice", "pa55word");
    const std::optional<UserSecretInfo> account = store.get();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "alice");
    EXPECT_EQ(account->password, "pa55word");
    // The login is enciphered data; the password is the "Tessra" item of the login.
    EXPECT_EQ(cipher.decrypt(*defaults.data("QRVUsername")), "alice");
    EXPECT_NE(*defaults.data("QRVUsername"), QByteArray("alice"));
    EXPECT_EQ(keychain.get({ "Tessra", "alice", {} }).value(), "pa55word");

    store.save("alice", "second");
    // The item is keyed by the login, so a second save replaces the password instead of adding an
    // item.
    EXPECT_EQ(keychain.count(), 1);
    EXPECT_EQ(store.get()->password, "second");

    store.save("bob", "b0b");
    EXPECT_EQ(store.get()->login, "bob");
    // The defaults name one login, now "bob", while the password of "alice" stays in the keychain.
    EXPECT_EQ(keychain.count(), 2);
    EXPECT_FALSE(log.anyContains("pa55word") || log.anyContains("second") || log.anyContains("b0b"));
}

TEST_F(UserSecretTest, MissingOrUnreadablePasswordIsLoggedOnce)
{
    store.save("alice", "pw");
    // Takes the password away behind the store's back; the login in the defaults then points to
    // nothing.
    ASSERT_TRUE(keychain.remove({ "Tessra", "alice", {} }).ok());
    EXPECT_EQ(store.get(), std::nullopt);
    EXPECT_EQ(log.count(Level::Warning, "Failed to get a password from keychain."), 1);

    // A keychain that cannot be read gets a warning with a reason after the colon, unlike a
    // missing item.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    EXPECT_EQ(store.get(), std::nullopt);
    const QStringList warnings = log.sink().texts(Level::Warning);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[1].startsWith("Failed to get a password from keychain: "));
}

TEST_F(UserSecretTest, FailuresOfSave)
{
    // The login is enciphered first. When that fails, neither the defaults nor the keychain is
    // written.
    cipher.failEncrypt = true;
    store.save("alice", "pw");
    EXPECT_EQ(log.count(Level::Warning, "[UserSecretInfo] Could not encrypt username."), 1);
    EXPECT_FALSE(defaults.data("QRVUsername"));
    EXPECT_EQ(keychain.count(), 0);

    cipher.failEncrypt = false;
    // The keychain comes after the defaults, so this failure leaves the new login without its
    // password.
    keychain.setFailure(security::KeychainErrorKind::Failed);
    store.save("alice", "secret-pw");
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(cipher.decrypt(*defaults.data("QRVUsername")), "alice"); // the defaults keep the new login
    const QStringList warnings = log.sink().texts(Level::Warning);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(
        warnings[1].startsWith("[UserSecretInfo] An exception has occurred: failed to save a password to keychain. "));
    EXPECT_FALSE(log.anyContains("secret-pw"));
}

TEST_F(UserSecretTest, DeleteAllClearsPasswordsAndTheSharedGroupButNotTheDeviceSecrets)
{
    store.save("alice", "a");
    store.save("bob", "b");
    const QString sharedGroup = "PREFIX.com.harrowfield.tessra.macos.keychain.shared";
    ASSERT_TRUE(keychain.set({ "com.harrowfield.TessraOSX", "credential", sharedGroup }, "c").ok());
    // The password as handed to the File Provider client.
    ASSERT_TRUE(keychain.set({ "com.harrowfield.tessra.macos.password", "alice", sharedGroup }, "a").ok());
    ASSERT_TRUE(keychain.set({ "Tessra Device Restriction", "DeviceSecret", {} }, "archive").ok());

    // Five items are stored. Without the prefix the shared group's name cannot be formed, so only
    // the passwords of "alice" and "bob" go: 5 - 2 = 3.
    KeychainItem::deleteAll(keychain, foundation::BundleInfo(foundation::Dictionary {}));
    EXPECT_EQ(log.count(Level::Warning, "Failed to get an app identifier prefix."), 1);
    EXPECT_EQ(keychain.count(), 3); // the shared group is untouched without the prefix
    EXPECT_EQ(store.get(), std::nullopt);
    EXPECT_TRUE(defaults.data("QRVUsername")); // the login stays in the defaults

    // "PREFIX." completes the name of the shared group, whose two items now go as well: 3 - 2 = 1,
    // the device secret.
    KeychainItem::deleteAll(
        keychain, foundation::BundleInfo(foundation::Dictionary { { "AppIdentifierPrefix", "PREFIX." } }));
    EXPECT_EQ(keychain.count(), 1);
    EXPECT_TRUE(keychain.get({ "Tessra Device Restriction", "DeviceSecret", {} }).ok());
}

TEST_F(UserSecretTest, DeleteAllLogsKeychainFailuresAndGoesOn)
{
    keychain.setFailure(security::KeychainErrorKind::Failed);
    KeychainItem::deleteAll(
        keychain, foundation::BundleInfo(foundation::Dictionary { { "AppIdentifierPrefix", "P." } }));
    const QStringList errors = log.sink().texts(Level::Error);
    // One error for each of three deletions: a failed one does not keep the next from being tried.
    ASSERT_EQ(errors.size(), 3);
    for (const QString& error : errors) {
        EXPECT_TRUE(error.startsWith("[KeychainItem]deleteAll() failed to delete all keychain items of Tessra. "));
    }
}

} // namespace
} // namespace tessra::classic_auth
