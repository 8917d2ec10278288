/*
 * Checks the program's fixed strings: its own text catalog next to the classic one, the lookup of
 * built-in texts, and the identifiers of the scenes. It compares literal values and needs no
 * window or service. A change to a key, a text or an identifier checked here has to be made here
 * too.
 */
#include <tessra/authenticator/LocalizedStrings.h>
#include <tessra/authenticator/StoryboardIdentifiers.h>
#include <tessra/authenticator_test/LookupCases.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QSet>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

TEST(AuthenticatorTextsTest, OwnTableKeepsItsKeysBesideTheClassicOne)
{
    // The same accessor name over keys that differ in spelling.
    EXPECT_EQ(LocalizedStrings::loginErrorCannotLoginWithOverlappedEmail(),
        classic_texts::LocalizedStrings::loginErrorCannotLoginWithOverlappedEmail());
    const std::span<const classic_texts::CatalogEntry> catalog = textCatalog();
    // An exact count, so adding or removing a text means changing this number.
    ASSERT_EQ(catalog.size(), 43u);
    QSet<QString> keys;
    for (const classic_texts::CatalogEntry& entry : catalog) {
        keys.insert(QString::fromUtf8(entry.key));
        // No entry of this table takes arguments.
        EXPECT_FALSE(entry.isFormat) << entry.key;
    }
    // Underscores here, hyphens in the spelling that must be absent: similar keys of the two
    // tables must not be merged.
    EXPECT_TRUE(keys.contains("login.error.cannot_login_with_overlapped_email"));
    EXPECT_FALSE(keys.contains("login.error.cannot-login-with-overlapped-email"));
    // The key is spelled this way in the table, and lookups depend on the exact spelling.
    EXPECT_TRUE(keys.contains("two_factor_auth.label.descrption"));
    EXPECT_EQ(LocalizedStrings::statusMenuOpenMainWindow(), "Open Sign-In Window");
    // Computed once and held.
    EXPECT_EQ(&LocalizedStrings::statusMenuQuit(), &LocalizedStrings::statusMenuQuit());
}

TEST(AuthenticatorTextsTest, EmptyBuiltInTextStaysEmptyAndPercentSignsAreFormatted)
{
    EXPECT_EQ(authenticator_test::LocalizedStrings::lookupMissing(), QString());
    EXPECT_EQ(authenticator_test::LocalizedStrings::lookupPercent(), "100% sure");
    EXPECT_EQ(authenticator_test::LocalizedStrings::lookupPresent(), "Present");
}

TEST(AuthenticatorTextsTest, SceneIdentifiersAreTheControllersNames)
{
    EXPECT_EQ(StoryboardIdentifiers::authenticate(), "Authenticate");
    EXPECT_EQ(StoryboardIdentifiers::authURLViewController(), "AuthURLViewController");
    EXPECT_EQ(StoryboardIdentifiers::deviceAuthStateCheckerViewController(), "DeviceAuthStateCheckerViewController");
}

} // namespace
} // namespace tessra::authenticator
