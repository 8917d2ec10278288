/*
 * Checks the timer that refreshes a credential before it expires. Time is a manual clock and due
 * checks are collected in a queue, so nothing happens until a test moves the clock and drains the
 * queue. Each check looks at the client's current credential and either ignores it, logs that
 * there is none, or asks the fake client for a refresh that the test then answers.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/CredentialTimer.h"

#include <tessra/foundation/Clock.h>

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tessra::classic_auth {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using testing::CollectingExecutor;
using testing::FakeBackendClient;
using tessra::testing::LogCapture;

class CredentialTimerTest : public ::testing::Test {
protected:
    // Expiration `ahead` after the clock's current wall time.
    void expireIn(std::chrono::seconds ahead)
    {
        // The clock works in time points and Qt in milliseconds since the epoch, so the expiration
        // is computed in milliseconds to stay exact at the boundary cases.
        const qint64 nowMs
            = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        client.credential = OAuthCredential { "alice", std::nullopt,
            QDateTime::fromMSecsSinceEpoch(nowMs + std::chrono::milliseconds(ahead).count(), QTimeZone::utc()) };
    }
    // Moves the clock on and runs the checks that came due.
    void advance(std::chrono::seconds by)
    {
        // Both steps are needed: moving the clock only makes a check due, and draining the queue
        // runs it.
        clock.advance(by);
        queue.drain();
    }

    foundation::ManualClock clock;
    CollectingExecutor queue;
    FakeBackendClient client;
    int posted = 0;
    CredentialTimer timer { client, queue, [this] { ++posted; }, clock };
    LogCapture log;
};

TEST_F(CredentialTimerTest, FirstCheckComes180SecondsAfterUpdateThenEvery180)
{
    // That is 8200 s. The checks at 180 s and 360 s see 8020 s and 7840 s left, both well above
    // the hour at which a refresh starts.
    expireIn(2h + 1000s);
    timer.update();
    advance(179s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 0);
    advance(1s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 1);
    // The poll says so once per credential, not every turn.
    advance(180s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 1);
    expireIn(2h + 2000s); // a new credential
    advance(180s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 2);
    EXPECT_TRUE(client.refreshes.empty());
}

TEST_F(CredentialTimerTest, RefreshesFromOneHourBeforeExpiration)
{
    struct Case {
        std::chrono::seconds aheadAtCheck;
        bool refreshes;
    };
    // The margin includes its edge: 3601 s left is ignored, 3600 s refreshes, and so does a
    // credential that has already expired.
    for (const Case& c : { Case { 2h, false }, Case { 3601s, false }, Case { 3600s, true }, Case { 59min, true },
             Case { -10min, true } }) {
        FakeBackendClient fresh;
        CredentialTimer probe(
            fresh, queue, [] {}, clock);
        // The check comes 180 s after update(), so that time is added up front. For the 3600 s
        // case the expiration is set 3780 s ahead, and exactly 3600 s remain when the check runs.
        expireIn(c.aheadAtCheck + 180s);
        fresh.credential = client.credential;
        probe.update();
        advance(180s);
        EXPECT_EQ(fresh.refreshes.size(), c.refreshes ? 1u : 0u) << c.aheadAtCheck.count();
        // The clock is shared by all cases; a probe left scheduled would still be due in the next
        // one.
        probe.cancel();
    }
}

TEST_F(CredentialTimerTest, SuccessPostsTheCredentialNotificationFailureDoesNot)
{
    expireIn(10min);
    timer.update();
    advance(180s);
    ASSERT_EQ(client.refreshes.size(), 1u);
    FakeBackendClient::take(client.refreshes).failure(foundation::Error::withDescription("net", 1, "offline"));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(log.sink().texts(Level::Error).size(), 1);
    EXPECT_TRUE(log.sink().texts(Level::Error).front().startsWith("[CredentialTimer] ❌️ Refresh failure: "));

    // Still within the margin: the next tick tries again.
    advance(180s);
    // The first request was taken out above, so this one is new: a failed refresh does not end the
    // schedule.
    ASSERT_EQ(client.refreshes.size(), 1u);
    FakeBackendClient::take(client.refreshes).emptySuccess();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Refresh success"), 1);
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(CredentialTimerTest, NoCredentialIsLoggedAtEveryTickAndTheTimerGoesOn)
{
    timer.update();
    advance(180s);
    advance(180s);
    EXPECT_EQ(log.count(Level::Error, "[CredentialTimer] ❌️ Credential not found"), 2);
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(CredentialTimerTest, UpdateTwiceLeavesOneScheduleAndCancelStopsIt)
{
    expireIn(5h);
    timer.update();
    advance(100s);
    timer.update();
    EXPECT_EQ(clock.scheduledCount(), 1u);
    // The first schedule would have fired at 180 s, so silence at 200 s shows that the second
    // update replaced it.
    advance(100s); // 200 s after the first update, 100 s after the second
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 0);
    advance(80s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 1);

    timer.cancel();
    EXPECT_FALSE(timer.isScheduled());
    advance(600s);
    EXPECT_EQ(log.count(Level::Info, "[CredentialTimer] ✅ Ignored"), 1);
    timer.cancel(); // without a schedule it only logs
    // Two calls of cancel() and two of update() make four, as update() cancels the old schedule
    // before it sets a new one.
    EXPECT_EQ(log.count(Level::Debug, "[CredentialTimer] 👺 cancel()"), 4);
}

TEST_F(CredentialTimerTest, DatesAreLoggedInUtcIsoForm)
{
    // The half second is dropped in the log, and the safety date lies one hour before the actual
    // one, which is the refresh margin.
    client.credential = OAuthCredential { "alice", std::nullopt,
        QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9, 500), QTimeZone::utc()) };
    timer.update();
    advance(180s);
    EXPECT_EQ(log.count(Level::Debug, "[CredentialTimer] 👺 Actual: 2030-05-06T07:08:09Z"), 1);
    EXPECT_EQ(log.count(Level::Debug, "[CredentialTimer] 👺 Safety: 2030-05-06T06:08:09Z"), 1);
}

} // namespace
} // namespace tessra::classic_auth
