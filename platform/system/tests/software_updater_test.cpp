/*
 * Checks who decides about update checks, with and without a delegate. Alone, the updater uses its
 * built-in feed, keeps automatic checks on and dates a check that ran. With the refusing delegate,
 * the updater asks it for the feed address, for leave to check and before scheduling; the delegate
 * calls back into the updater from inside those callbacks, and the test reads what it recorded.
 */
#include <tessra/system/SoftwareUpdater.h>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

// Refuses every check and turns automatic checks off, as a program that is
// updated by its packages does.
class RefusingDelegate final : public SoftwareUpdaterDelegate {
public:
    std::optional<QString> feedURLString(SoftwareUpdater& updater) override
    {
        // Clearing hands back the address that was stored, or nothing if there was none. Each call
        // overwrites the field, so a second query would replace the stored address with an empty
        // result.
        cleared = updater.clearFeedURLFromUserDefaults();
        return QStringLiteral("https://feed.example/appcast.xml");
    }
    void willScheduleUpdateCheck(SoftwareUpdater& updater, std::chrono::seconds) override
    {
        updater.setAutomaticallyChecksForUpdates(false);
    }
    foundation::Result<void> mayPerformUpdateCheck(SoftwareUpdater&, UpdateCheckKind kind) override
    {
        kinds.push_back(kind);
        return foundation::Error::withDescription(QStringLiteral("test"), 0, QStringLiteral("disabled"));
    }

    std::optional<QString> cleared;
    std::vector<UpdateCheckKind> kinds;
};

TEST(SoftwareUpdaterTest, WithoutDelegateChecksRunAndFindNothing)
{
    LoggingSoftwareUpdater updater(QStringLiteral("https://built.in/feed"));
    EXPECT_EQ(updater.feedURLString(), QStringLiteral("https://built.in/feed"));
    updater.start();
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(updater.lastUpdateCheckDate());
    EXPECT_TRUE(updater.checkForUpdates().ok());
    EXPECT_TRUE(updater.lastUpdateCheckDate()) << "a check that ran is dated";
}

TEST(SoftwareUpdaterTest, TheDelegateDecidesFeedScheduleAndChecks)
{
    LoggingSoftwareUpdater updater(QStringLiteral("https://built.in/feed"), QStringLiteral("https://stored/feed"));
    RefusingDelegate delegate;
    updater.setDelegate(&delegate);

    EXPECT_EQ(updater.feedURLString(), QStringLiteral("https://feed.example/appcast.xml"));
    // Compared before start() and checkForUpdates(), which might ask for the feed again.
    EXPECT_EQ(delegate.cleared, QStringLiteral("https://stored/feed"));
    EXPECT_FALSE(updater.clearFeedURLFromUserDefaults()) << "the stored address is gone";

    updater.start();
    // In the test above the same call leaves the setting on; here the delegate switched it off
    // from within the scheduling callback.
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());

    const foundation::Result<void> checked = updater.checkForUpdates();
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().localizedDescription(), QStringLiteral("disabled"));
    // One entry means that start() asked for no check of its own and that the explicit call counts
    // as user initiated.
    EXPECT_EQ(delegate.kinds, std::vector<UpdateCheckKind> { UpdateCheckKind::userInitiated });
    EXPECT_FALSE(updater.lastUpdateCheckDate()) << "a refused check did not run";
}

} // namespace
} // namespace tessra::system
