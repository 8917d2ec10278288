/*
 * Checks the screen that submits this device for approval: which message and buttons a refusal
 * leads to, what a submit sends, and how the answer ends up in the secret store. A test builds the
 * screen for one refusal, submits, and then answers the registration request held by the fake
 * backend. A good answer is stored first and handed to the delegate after that. An unreadable
 * answer, a failed request or a locked keychain brings the screen back to the state in which
 * submit is offered.
 */
#include "SignInFixture.h"

#include "tessra/classic_auth_views/DeviceRegisterViewController.h"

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

// These are prefixes, compared with startsWith, so the rest of each message can change without
// touching the tests.
const QString noDeviceText = QStringLiteral("Your device needs to be authorized");
const QString refusedText = QStringLiteral("Your team administrator does not approve");

class RecordingRegisterDelegate final : public DeviceRegisterViewControllerDelegate {
public:
    QStringList calls;
    std::optional<AuthenticateContext> context;

    void deviceRegisterViewControllerDidRegister(DeviceRegisterViewController&, const AuthenticateContext& c) override
    {
        calls << QStringLiteral("didRegister");
        context = c;
    }
    void deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController&) override
    {
        calls << QStringLiteral("logout");
    }
};

// Backend is declared before the fixture because the fixture is constructed from it. One delegate
// records for all screens a test shows, so a call from an earlier screen would also appear in a
// later check.
class DeviceRegisterViewTest : public ::testing::Test {
protected:
    std::unique_ptr<ShownScreen<DeviceRegisterViewController>> show(
        DeviceAuthorizationError error = DeviceAuthorizationError::noDeviceHasBeenRegistered)
    {
        auto made = DeviceRegisterViewController::instantiate(fixture.services.deviceScreens(), { sampleContext(), error });
        made->setDelegate(&delegate);
        return std::make_unique<ShownScreen<DeviceRegisterViewController>>(std::move(made));
    }
    // Builds the backend's reply to a registration. Passing false leaves out the digest, the one
    // entry the screen cannot do without, and so gives a reply that arrives as a success but
    // cannot be read.
    static foundation::Dictionary answer(bool withDigest = true)
    {
        foundation::Dictionary device { { "user_id", foundation::Value::integer(7) }, { "uuid", "SERIAL-0001" },
            { "description", foundation::Value::null() } };
        return withDigest ? device.inserting("digest", "s3cr3t-d1g3st") : device;
    }

    FakeSignInBackend backend;
    ServicesFixture fixture { backend };
    RecordingRegisterDelegate delegate;
};

TEST_F(DeviceRegisterViewTest, RefusalSetsTheMessageAndOffersSubmitOnlyWhenNeverRegistered)
{
    struct Case {
        DeviceAuthorizationError error;
        QString message; // a prefix
        bool offersSubmit;
    };
    // Only the first row offers submit. A wrong digest or a missing uuid shows the same text
    // without the button, and notSetDeviceRestriction is treated like unknown.
    const std::vector<Case> cases {
        { DeviceAuthorizationError::noDeviceHasBeenRegistered, noDeviceText, true },
        { DeviceAuthorizationError::deviceExistsButDigestWrong, noDeviceText, false },
        { DeviceAuthorizationError::requestHeaderHasNoUuid, noDeviceText, false },
        { DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin, refusedText, false },
        { DeviceAuthorizationError::unknown, QStringLiteral("unknown"), false },
        { DeviceAuthorizationError::notSetDeviceRestriction, QStringLiteral("unknown"), false },
    };
    for (const Case& c : cases) {
        auto view = show(c.error);
        EXPECT_EQ((*view)->titleLabel()->text(), QString::fromUtf8("アクセス申請前"));
        EXPECT_EQ((*view)->submitButton()->text(), QString::fromUtf8("申請"));
        EXPECT_EQ((*view)->logoutButton()->text(), "Log-Out");
        EXPECT_TRUE((*view)->messageLabel()->text().startsWith(c.message))
            << (*view)->messageLabel()->text().toStdString();
        // Compares two truth values, so it also fails when a refusal that offers no submit lands
        // in the submitting state.
        EXPECT_EQ((*view)->state() == DeviceRegisterViewController::State::noDeviceHasBeenRegistered, c.offersSubmit);
        // In Qt isVisible also depends on the parents being shown, so this check needs the screen
        // to be in a shown window.
        EXPECT_EQ((*view)->submitButton()->isVisible(), c.offersSubmit);
        EXPECT_TRUE((*view)->logoutButton()->isEnabled());
        EXPECT_TRUE((*view)->progressIndicator()->isHidden());
    }
}

TEST_F(DeviceRegisterViewTest, SubmitRegistersStoresTheSecretAndHandsOverOnce)
{
    testing::LogCapture log;
    auto view = show();
    (*view)->submitButton()->click();
    // The click changes the state before it returns. Both buttons are off while the request is
    // open, which prevents a second submit or a logout halfway.
    EXPECT_EQ((*view)->state(), DeviceRegisterViewController::State::sending);
    EXPECT_FALSE((*view)->submitButton()->isEnabled());
    EXPECT_FALSE((*view)->logoutButton()->isEnabled());
    EXPECT_TRUE((*view)->progressIndicator()->isAnimating());
    ASSERT_EQ(backend.devices.size(), 1U);
    EXPECT_EQ(backend.devices[0].uuid, ServicesFixture::serialNumber);
    EXPECT_EQ(backend.devices[0].os, "macOS");
    EXPECT_EQ(backend.devices[0].version, "12.1.0");
    EXPECT_EQ(backend.devices[0].deviceDescription, "workstation, Taro Yamada");

    FakeSignInBackend::take(backend.registrations).success(answer());
    // The reply carries no e-mail address, so the address found on the stored secret below was
    // supplied from elsewhere than the reply.
    const device::DeviceSecretPtr secret
        = fixture.deviceSecrets.find(QStringLiteral("taro"), std::nullopt, QStringLiteral("files.example.com"));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->digest(), "s3cr3t-d1g3st");
    EXPECT_EQ(secret->email(), QStringLiteral("taro@example.com"));
    EXPECT_EQ(delegate.calls, QStringList { "didRegister" });
    EXPECT_EQ(delegate.context->hostname, "files.example.com");
    // After the hand-over the screen stays in a waiting state with submit hidden, so the same
    // device cannot be submitted again from here, while logout remains possible.
    EXPECT_EQ((*view)->state(), DeviceRegisterViewController::State::waitingForApprove);
    EXPECT_TRUE((*view)->submitButton()->isHidden());
    EXPECT_TRUE((*view)->logoutButton()->isEnabled());
    EXPECT_TRUE((*view)->progressIndicator()->isHidden());
    EXPECT_TRUE(log.anyContains(QStringLiteral("[postUserDevice] success. item: ")));
    // The success line logs the received item, so the digest has to be kept out of that text.
    EXPECT_FALSE(log.anyContains(QStringLiteral("s3cr3t-d1g3st")));
}

TEST_F(DeviceRegisterViewTest, UnreadableAnswerIsLoggedAndAllowsAnotherSubmit)
{
    testing::LogCapture log;
    auto view = show();
    (*view)->submitAction();
    // Without a digest there is nothing to store: the delegate is not told, and the screen returns
    // to the state that allows another submit.
    FakeSignInBackend::take(backend.registrations).success(answer(false));
    EXPECT_EQ((*view)->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
    EXPECT_TRUE((*view)->submitButton()->isEnabled());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(log.anyContains(QStringLiteral("[postUserDevice] response parse error: ")));
    // Queued calls run first, because an alert still waiting in the queue would make the empty
    // list below meaningless.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
}

TEST_F(DeviceRegisterViewTest, AnAcceptedRegistrationTheKeyringRefusedIsShownAndStoredOnTheNextSubmit)
{
    auto view = show();
    (*view)->submitAction();
    // The keychain fails only while the answer is delivered. The failure is lifted right after, so
    // the second submit meets a working keychain.
    fixture.keychain.setFailure(security::KeychainErrorKind::Locked);
    FakeSignInBackend::take(backend.registrations).success(answer());
    fixture.keychain.setFailure(std::nullopt);
    EXPECT_EQ((*view)->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
    EXPECT_TRUE((*view)->submitButton()->isEnabled());
    // The delegate must not hear of a registration whose secret was not saved, although the
    // backend has accepted it.
    EXPECT_TRUE(delegate.calls.isEmpty());
    ASSERT_TRUE(fixture.waitForAlerts(1));
    const appkit::Alert& alert = fixture.alerts.shownAlerts().back().alert;
    EXPECT_TRUE(alert.messageText.startsWith("This device was submitted, but its key could not be saved"));
    EXPECT_FALSE(alert.informativeText.isEmpty());
    EXPECT_EQ(alert.style, appkit::AlertStyle::Critical);

    // The next submit stores the kept answer; nothing is sent again.
    (*view)->submitAction();
    // The first request was taken out of the list when it was answered, so an empty list here
    // shows that the second submit sent none.
    EXPECT_TRUE(backend.registrations.empty());
    EXPECT_EQ(delegate.calls, QStringList { "didRegister" });
    // A fresh repository restored from the keychain proves that the secret was really written and
    // not just held in memory. One entry means that the retry left no duplicate.
    device::DeviceSecretRepogitory reader(fixture.keychain);
    ASSERT_TRUE(reader.restore().ok());
    ASSERT_EQ(reader.array().size(), 1u);
    EXPECT_EQ(reader.array().front()->digest(), "s3cr3t-d1g3st");
}

TEST_F(DeviceRegisterViewTest, FailedRequestShowsTheServiceTextOrTheDescription)
{
    // A known service code is shown as its own text, while a network error falls back to the
    // error's description.
    const std::vector<std::pair<foundation::Error, QString>> cases {
        { serviceError(QStringLiteral("same_uuid_exists_in_enterprise")),
            QString::fromUtf8("本端末で既に申請が行われております") },
        { testing::networkError(), QStringLiteral("Could not connect") },
    };
    for (const auto& [error, expected] : cases) {
        auto view = show();
        (*view)->submitAction();
        // Alerts pile up over the loop. Taking the count before the failure makes the wait below
        // end on this case's alert: the first pass waits for 1, the second for 2.
        const std::size_t before = fixture.alerts.shownAlerts().size();
        FakeSignInBackend::take(backend.registrations).failure(error);
        EXPECT_EQ((*view)->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
        ASSERT_TRUE(fixture.waitForAlerts(before + 1));
        const appkit::Alert& alert = fixture.alerts.shownAlerts().back().alert;
        EXPECT_TRUE(alert.messageText.startsWith(expected)) << alert.messageText.toStdString();
        EXPECT_EQ(alert.effectiveButtonTitles(), QStringList { "OK" });
        EXPECT_EQ(alert.style, appkit::AlertStyle::Critical);
    }
}

TEST_F(DeviceRegisterViewTest, AnswerAfterTheScreenIsGoneIsDroppedAndLogoutGoesToTheDelegate)
{
    auto view = show();
    (*view)->submitAction();
    view.reset();
    // The answer reaches a request whose screen is already destroyed. It must neither store the
    // secret nor call the delegate.
    FakeSignInBackend::take(backend.registrations).success(answer());
    EXPECT_TRUE(fixture.deviceSecrets.array().empty());

    auto other = show();
    (*other)->logoutButton()->click();
    // Both screens share this delegate, so a lone logout also shows that the dropped answer
    // reported no registration.
    EXPECT_EQ(delegate.calls, QStringList { "logout" });
}

} // namespace
} // namespace tessra::classic_auth_views
