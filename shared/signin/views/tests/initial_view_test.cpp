/*
 * Checks the first screen after sign-in, which loads the user, then the enterprise, and then asks
 * for the enterprise once more as the device check. The requests follow one another, so a test
 * must answer them in that order. The account cache shows what was loaded, and the recording
 * delegate shows whether the device was accepted or refused. Errors that are not device refusals
 * leave the screen idle without a delegate call, and showing the screen again starts the sequence
 * over.
 */
#include "SignInFixture.h"

#include "tessra/classic_auth_views/AuthInitialViewController.h"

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

class RecordingInitialDelegate final : public AuthInitialViewControllerDelegate {
public:
    QStringList calls;
    std::optional<DeviceAuthorizationError> error;

    void authInitialViewControllerDidAuthorize(AuthInitialViewController&, const AuthenticateContext&) override
    {
        calls << QStringLiteral("didAuthorize");
    }
    void authInitialViewControllerDidFail(
        AuthInitialViewController&, DeviceAuthorizationError received, const AuthenticateContext&) override
    {
        calls << QStringLiteral("didFail");
        error = received;
    }
};

// The fixture is constructed from backend, which therefore has to be declared first. The delegate
// outlives the view each test holds in a local, so it can still show that a destroyed screen
// stayed silent.
class InitialViewTest : public ::testing::Test {
protected:
    std::unique_ptr<ShownScreen<AuthInitialViewController>> show()
    {
        auto made = AuthInitialViewController::instantiate(fixture.services, sampleContext());
        made->setDelegate(&delegate);
        return std::make_unique<ShownScreen<AuthInitialViewController>>(std::move(made));
    }
    // The order matters: the enterprise request does not exist until the user request has
    // succeeded. Once both are answered, the next entry in backend.enterprises is the device
    // check, which the test answers itself.
    void answerUserAndEnterprise()
    {
        FakeSignInBackend::take(backend.users)
            .success(foundation::Value(foundation::Dictionary { { "login", "taro" } }));
        FakeSignInBackend::take(backend.enterprises)
            .success(foundation::Value(foundation::Dictionary { { "storage_type", "BLOCK STORAGE" } }));
    }

    FakeSignInBackend backend;
    ServicesFixture fixture { backend };
    RecordingInitialDelegate delegate;
};

TEST_F(InitialViewTest, LoadsUserAndEnterpriseThenChecksTheDeviceWithItsSecret)
{
    ASSERT_TRUE(fixture.deviceSecrets
                    .update(std::make_shared<const device::DeviceSecret>(
                        QStringLiteral("d1g3st"), QStringLiteral("files.example.com"), QStringLiteral("taro")))
                    .ok());
    auto view = show();
    // Just one request is out at this point. The enterprise is asked for after the user answer,
    // not alongside it.
    ASSERT_EQ(backend.calls, QStringList { "currentUser" });
    answerUserAndEnterprise();
    ASSERT_TRUE(fixture.accountCache.me());
    ASSERT_TRUE(fixture.accountCache.currentEnterprise());
    EXPECT_EQ(fixture.accountCache.currentEnterprise()->storageType, QStringLiteral("BLOCK STORAGE"));
    // The secret and the serial number are handed to the backend for the device check, which is
    // still open here.
    EXPECT_TRUE(backend.calls.contains("setDeviceSecret:d1g3st:" + ServicesFixture::serialNumber));
    EXPECT_EQ((*view)->state(), AuthInitialViewController::State::loading);
    EXPECT_TRUE((*view)->progressIndicator()->isAnimating());
    EXPECT_FALSE((*view)->progressIndicator()->isHidden());

    // The body is empty on purpose: the success of the check authorizes the device, not its
    // content.
    FakeSignInBackend::take(backend.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_EQ(delegate.calls, QStringList { "didAuthorize" });
    EXPECT_TRUE((*view)->progressIndicator()->isHidden());
}

TEST_F(InitialViewTest, DeviceRefusalsConvertToTheirCase)
{
    // A code the screen does not know, such as something_new, still counts as a refusal and is
    // reported as unknown.
    const std::vector<std::pair<QString, DeviceAuthorizationError>> cases {
        { "this_device_does_not_be_permitted_by_admin", DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin },
        { "no_device_has_been_registered", DeviceAuthorizationError::noDeviceHasBeenRegistered },
        { "device_exists_but_digest_wrong", DeviceAuthorizationError::deviceExistsButDigestWrong },
        { "not_set_device_restriction", DeviceAuthorizationError::notSetDeviceRestriction },
        { "something_new", DeviceAuthorizationError::unknown },
    };
    for (const auto& [code, expected] : cases) {
        // Clears the calls and the error of the previous case. The object keeps its address, so
        // the pointer given to each new view stays valid.
        delegate = {};
        auto view = show();
        answerUserAndEnterprise();
        // The second argument marks the error as a device refusal. Without that mark it would be
        // handled like the other errors and not reach the delegate.
        FakeSignInBackend::take(backend.enterprises).failure(serviceError(code, true));
        EXPECT_EQ(delegate.calls, QStringList { "didFail" }) << code.toStdString();
        EXPECT_EQ(delegate.error, expected) << code.toStdString();
    }
}

TEST_F(InitialViewTest, FailedUserRequestStillChecksAndOtherErrorsLeaveTheScreenIdle)
{
    testing::LogCapture log;
    auto view = show();
    FakeSignInBackend::take(backend.users).failure(testing::networkError());
    // The enterprise is not asked for; the next request is the device check.
    ASSERT_EQ(backend.enterprises.size(), 1U);
    EXPECT_FALSE(fixture.accountCache.me());
    EXPECT_FALSE(fixture.accountCache.currentEnterprise());
    // A network error on the device check says nothing about the device, so it is logged and the
    // screen goes back to its initial state.
    FakeSignInBackend::take(backend.enterprises).failure(testing::networkError());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ((*view)->state(), AuthInitialViewController::State::initial);
    EXPECT_TRUE((*view)->progressIndicator()->isHidden());
    // No further request is pending, so the screen does not retry by itself.
    EXPECT_TRUE(backend.enterprises.empty());
    EXPECT_TRUE(log.texts(logging::Level::Error)
                    .contains("[AuthInitialViewController] error is not DeviceAuthorizationError."));

    // A device-authorization mark without a code is no refusal either.
    view->hide();
    // Showing the screen again sends a new user request, which the helper below needs in order to
    // have something to answer.
    view->window()->show();
    answerUserAndEnterprise();
    foundation::Error withoutCode = serviceError(QString(), true);
    FakeSignInBackend::take(backend.enterprises).failure(withoutCode);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(InitialViewTest, ShowingAgainRepeatsTheRequestsAndAGoneScreenIsNotTold)
{
    auto view = show();
    answerUserAndEnterprise();
    FakeSignInBackend::take(backend.enterprises).failure(testing::networkError());
    view->hide();
    view->window()->show();
    // The first user request was removed when it was answered, so the one counted here was sent by
    // the second showing.
    EXPECT_EQ(backend.users.size(), 1U);
    answerUserAndEnterprise();
    // What remains is the device check of the second round, left open so that it can be answered
    // after the screen is gone.
    EXPECT_EQ(backend.enterprises.size(), 1U);
    view.reset();
    FakeSignInBackend::take(backend.enterprises).success(foundation::Value(foundation::Dictionary {}));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

} // namespace
} // namespace tessra::classic_auth_views
