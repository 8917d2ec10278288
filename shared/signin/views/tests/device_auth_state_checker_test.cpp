/*
 * Drives the device-approval waiting screen against a fake backend and a hand-moved clock,
 * checking when it asks the backend again and what it tells its delegate. A test shows the screen,
 * advances the clock until the poll fires, then takes the pending enterprise request and answers
 * it. The recorded backend calls give the number of checks, and the recording delegate gives the
 * outcome. A request stays open until the test answers it, which is how slow checks and late
 * answers are staged.
 */
#include "SignInFixture.h"

#include "tessra/classic_auth_views/DeviceAuthStateCheckerViewController.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::classic_auth_views {
namespace {

using classic_auth::AuthenticateContext;
using classic_auth::DeviceAuthorizationError;
using testing::FakeSignInBackend;
using testing::sampleContext;
using testing::serviceError;
using testing::ServicesFixture;
using testing::ShownScreen;
using namespace std::chrono_literals;

class RecordingCheckerDelegate final : public DeviceAuthStateCheckerViewControllerDelegate {
public:
    QStringList calls;
    std::optional<DeviceAuthorizationError> error;

    void didAuthorize(const AuthenticateContext&) override { calls << QStringLiteral("didAuthorize"); }
    void showDeviceRegisterVC(const AuthenticateContext&, DeviceAuthorizationError received) override
    {
        calls << QStringLiteral("showDeviceRegisterVC");
        error = received;
    }
    void logout() override { calls << QStringLiteral("logout"); }
};

// Members are built in declaration order, so backend must stay above the fixture that is
// constructed from it. The screen is given the address of delegate; tests hold the view in a
// local, which ends before these members do.
class DeviceAuthStateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A check needs a stored secret, since a tick without one sends nothing. If storing fails
        // here, the fatal assertion makes googletest skip the test body.
        ASSERT_TRUE(fixture.deviceSecrets
                        .update(std::make_shared<const device::DeviceSecret>(
                            QStringLiteral("d1g3st"), QStringLiteral("files.example.com"), QStringLiteral("taro")))
                        .ok());
    }
    std::unique_ptr<ShownScreen<DeviceAuthStateCheckerViewController>> show()
    {
        auto made = DeviceAuthStateCheckerViewController::instantiate(fixture.services.deviceScreens(), sampleContext());
        made->setDelegate(&delegate);
        return std::make_unique<ShownScreen<DeviceAuthStateCheckerViewController>>(std::move(made));
    }
    // Moves the clock and lets the main queue run the firings it posted.
    void advance(std::chrono::seconds by)
    {
        fixture.clock.advance(by);
        QCoreApplication::processEvents();
        // The second pass picks up work that the first pass left or posted.
        QCoreApplication::processEvents();
    }
    // Counts exact matches, so the setDeviceSecret entries recorded beside a check do not add to
    // it.
    std::size_t checks() const { return static_cast<std::size_t>(backend.calls.count("currentEnterprise")); }

    FakeSignInBackend backend;
    ServicesFixture fixture { backend };
    RecordingCheckerDelegate delegate;
};

TEST_F(DeviceAuthStateCheckerTest, ShowsItsTextsAndChecksEveryTenSecondsWithTheSecret)
{
    auto view = show();
    EXPECT_EQ((*view)->titleLabel()->text(), QString::fromUtf8("アクセス申請中"));
    EXPECT_EQ((*view)->progressLabel()->text(), QString::fromUtf8("確認中…"));
    EXPECT_EQ((*view)->logoutButton()->text(), "Log-Out");
    EXPECT_TRUE((*view)->progressLabel()->isHidden());
    EXPECT_TRUE((*view)->isPolling());

    advance(9s);
    EXPECT_EQ(checks(), 0U);
    advance(1s);
    ASSERT_EQ(checks(), 1U);
    EXPECT_TRUE(backend.calls.contains("setDeviceSecret:d1g3st:" + ServicesFixture::serialNumber));
    EXPECT_EQ((*view)->state(), DeviceAuthStateCheckerViewController::State::running);
    EXPECT_FALSE((*view)->progressLabel()->isHidden());
    EXPECT_TRUE((*view)->progressIndicator()->isAnimating());
    EXPECT_FALSE((*view)->logoutButton()->isEnabled());

    // A slow check: the ticks during it are skipped, not made up later.
    advance(25s);
    // The check began at 10 s and the clock now stands at 35 s, so the ticks at 20 s and 30 s have
    // passed without a second request.
    EXPECT_EQ(checks(), 1U);
    // This refusal means the approval is still pending: the controls come back and the poll goes
    // on, without an alert or a delegate call.
    FakeSignInBackend::take(backend.enterprises)
        .failure(serviceError(QStringLiteral("this_device_does_not_be_permitted_by_admin"), true));
    EXPECT_TRUE((*view)->logoutButton()->isEnabled());
    EXPECT_TRUE((*view)->progressLabel()->isHidden());
    // The answer arrived at 35 s and the next check starts at 40 s. Ticks therefore keep their
    // ten-second grid and are not counted from the answer.
    advance(4s);
    EXPECT_EQ(checks(), 1U);
    advance(1s);
    EXPECT_EQ(checks(), 2U);
    FakeSignInBackend::take(backend.enterprises).failure(testing::networkError());
    advance(10s);
    EXPECT_EQ(checks(), 3U);
    FakeSignInBackend::take(backend.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_EQ(delegate.calls, QStringList { "didAuthorize" });
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
}

TEST_F(DeviceAuthStateCheckerTest, PollStopsWhenTheScreenGoesAwayAndRestartsWhenShownAgain)
{
    auto view = show();
    advance(5s);
    view->hide();
    EXPECT_FALSE((*view)->isPolling());
    advance(30s);
    EXPECT_EQ(checks(), 0U);

    view->window()->show();
    // The 5 s spent before hiding are not carried over. If they were, 5 + 9 = 14 s would already
    // have produced a check.
    advance(9s);
    EXPECT_EQ(checks(), 0U);
    advance(1s);
    EXPECT_EQ(checks(), 1U);

    // Released with a check in flight: the poll ends and the answer is dropped.
    view.reset();
    advance(30s);
    EXPECT_EQ(checks(), 1U);
    FakeSignInBackend::take(backend.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(DeviceAuthStateCheckerTest, RefusalNeedingRegistrationStopsAndAlertsBeforeHandingOver)
{
    auto view = show();
    advance(10s);
    FakeSignInBackend::take(backend.enterprises)
        .failure(serviceError(QStringLiteral("no_device_has_been_registered"), true));
    // Polling has ended as soon as the answer is handled, before the alert is waited for, so no
    // tick can send a check while the alert is up.
    EXPECT_FALSE((*view)->isPolling());
    ASSERT_TRUE(fixture.waitForAlerts(1));
    const auto& shown = fixture.alerts.shownAlerts().front();
    EXPECT_TRUE(shown.alert.messageText.startsWith("Your device needs to be authorized"));
    EXPECT_EQ(shown.alert.effectiveButtonTitles(), QStringList { "OK" });
    EXPECT_EQ(shown.window, view->window());
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !delegate.calls.isEmpty(); }));
    EXPECT_EQ(delegate.calls, QStringList { "showDeviceRegisterVC" });
    EXPECT_EQ(delegate.error, DeviceAuthorizationError::noDeviceHasBeenRegistered);
    // Three tick times go by, and the count stays at the one check that was refused.
    advance(30s);
    EXPECT_EQ(checks(), 1U);
}

TEST_F(DeviceAuthStateCheckerTest, WithoutSecretTheTickDoesNothingAndLogoutGoesToTheDelegate)
{
    fixture.deviceSecrets.remove(QStringLiteral("taro"), std::nullopt, QStringLiteral("files.example.com"));
    auto view = show();
    // Three ticks pass without a request, yet the poll stays active: a missing secret skips the
    // check and does not end the poll.
    advance(30s);
    EXPECT_EQ(checks(), 0U);
    EXPECT_TRUE((*view)->isPolling());
    (*view)->logoutButton()->click();
    EXPECT_EQ(delegate.calls, QStringList { "logout" });
}

} // namespace
} // namespace tessra::classic_auth_views
