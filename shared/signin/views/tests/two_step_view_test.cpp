#include "SignInFixture.h"

#include "tessra/classic_auth_views/TwoStepVerificationViewController.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::classic_auth_views {
namespace {

using classic_auth::AuthenticateContext;
using classic_auth::AuthParameter;
using testing::FakeSignInBackend;
using testing::serviceError;
using testing::ServicesFixture;
using testing::ShownScreen;

// Notes callbacks in the order they arrive, so comparing the whole list also proves that nothing
// else was reported.
class RecordingTwoStepDelegate final : public TwoStepVerificationViewControllerDelegate {
public:
    QStringList calls;
    // Empty until a success has been reported. Tests assert the call list first and read the
    // context after that.
    std::optional<AuthenticateContext> context;

    void twoStepVerificationViewControllerDidAuthenticate(
        TwoStepVerificationViewController&, const AuthenticateContext& received) override
    {
        calls << QStringLiteral("didAuthenticate");
        context = received;
    }
    void twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController&) override
    {
        calls << QStringLiteral("didCancel");
    }
};

class TwoStepViewTest : public ::testing::Test {
protected:
    // Builds a shown screen wired to the delegate. Leaving out the parameter gives a screen that
    // has no sign-in to repeat. The caller owns the result and can destroy it while a request is
    // pending, as the last test does.
    std::unique_ptr<ShownScreen<TwoStepVerificationViewController>> show(
        std::optional<QString> tokenType = QStringLiteral("require_hotp_onetime_token"),
        std::optional<AuthParameter> parameter = passwordSignIn())
    {
        auto screen = std::make_unique<ShownScreen<TwoStepVerificationViewController>>(
            TwoStepVerificationViewController::instantiate(
                fixture.services, QStringLiteral("files.example.com"), parameter, tokenType));
        (*screen)->setDelegate(&delegate);
        return screen;
    }
    static AuthParameter passwordSignIn()
    {
        // The sign-in that the service answered by asking for a code. It holds no one-time token
        // yet; the screen adds the typed one when it sends.
        return { QStringLiteral("taro@example.com"), QStringLiteral("pa55word"), QStringLiteral("acme"), std::nullopt };
    }
    // Sends keystrokes as a user would, so the field's length limit and edit handling apply. Text
    // is added to what is there: "12345" followed by "6" gives "123456".
    static void type(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }

    FakeSignInBackend backend;
    ServicesFixture fixture { backend };
    RecordingTwoStepDelegate delegate;
};

TEST_F(TwoStepViewTest, SetsUpTextsAndResendButtonByTokenType)
{
    auto view = show();
    EXPECT_EQ((*view)->headerLabel()->text(), "2-Step Verification");
    EXPECT_EQ((*view)->authenticateButton()->text(), "Log-In");
    EXPECT_EQ((*view)->cancelButton()->text(), "Cancel");
    EXPECT_EQ((*view)->onetimeTokenLabel()->text(), "Please enter 2-Step Verification code.");
    EXPECT_EQ((*view)->onetimeTokenTextField()->placeholderText(), "Enter 2-Step Verification code.");
    EXPECT_EQ((*view)->publishOnetimeTokenButton()->text(), "Resend 2-Step Verification code.");
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    EXPECT_TRUE((*view)->progressIndicator()->isHidden());

    // Resending makes sense for codes that are mailed, not for those an authenticator app
    // computes, so the button is hidden for the totp type. An unknown type keeps it visible.
    for (const auto& [tokenType, hidden] :
        std::vector<std::pair<std::optional<QString>, bool>> { { QStringLiteral("require_totp_onetime_token"), true },
            { QStringLiteral("require_hotp_onetime_token"), false }, { std::nullopt, false } }) {
        auto other = show(tokenType);
        EXPECT_EQ((*other)->publishOnetimeTokenButton()->isHidden(), hidden);
    }
}

TEST_F(TwoStepViewTest, TokenFieldKeepsSixCharactersAndDrivesTheButtons)
{
    auto view = show();
    QLineEdit* field = (*view)->onetimeTokenTextField();
    type(field, QStringLiteral("12345"));
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    // A partly typed code enables neither button: Log-In needs six characters, and resending needs
    // an empty field.
    EXPECT_FALSE((*view)->publishOnetimeTokenButton()->isEnabled());
    type(field, QStringLiteral("6"));
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    type(field, QStringLiteral("78"));
    // The seventh and eighth characters are dropped at the end, so the code typed first stays
    // intact.
    EXPECT_EQ(field->text(), "123456");
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    field->clear();
    // The rule counts characters and does not look for digits, so six letters enable Log-In as
    // well.
    type(field, QStringLiteral("abcdef"));
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    EXPECT_TRUE((*view)->publishOnetimeTokenButton()->isEnabled());
}

TEST_F(TwoStepViewTest, TokenLengthCountsTheCharactersTheUserSees)
{
    struct Case {
        QString typed;
        QString kept;
        bool logInEnabled;
    };
    const QString grinning = QStringLiteral("\U0001F600"); // two UTF-16 units
    const QString accented = QStringLiteral("e\u0301"); // a letter and its combining accent
    const std::vector<Case> cases {
        { QStringLiteral("1234") + grinning, QStringLiteral("1234") + grinning, false },
        { QStringLiteral("12345") + grinning + QStringLiteral("7"), QStringLiteral("12345") + grinning, true },
        { QStringLiteral("12345") + accented, QStringLiteral("12345") + accented, true },
    };
    for (const Case& c : cases) {
        auto view = show();
        QLineEdit* field = (*view)->onetimeTokenTextField();
        field->insert(c.typed); // as a paste: one edit
        EXPECT_EQ(field->text(), c.kept) << c.typed.toStdString();
        EXPECT_EQ((*view)->authenticateButton()->isEnabled(), c.logInEnabled) << c.typed.toStdString();
    }
}

TEST_F(TwoStepViewTest, SuccessStoresTheLoginWritesMigrationAndPassesTheContext)
{
    auto view = show();
    type((*view)->onetimeTokenTextField(), QStringLiteral("424242"));
    (*view)->authenticateButton()->click();
    EXPECT_EQ((*view)->authState(), TwoStepVerificationViewController::AuthState::begin);
    EXPECT_FALSE((*view)->onetimeTokenTextField()->isEnabled());
    EXPECT_FALSE((*view)->publishOnetimeTokenButton()->isEnabled());
    // Cancel must stay usable while the request runs, since it is the user's way out of a sign-in
    // that gets no answer.
    EXPECT_TRUE((*view)->cancelButton()->isEnabled());
    ASSERT_EQ(backend.parameters.size(), 1U);
    EXPECT_EQ(backend.parameters[0].onetimeToken, QStringLiteral("424242"));
    EXPECT_EQ(backend.parameters[0].team, QStringLiteral("acme"));

    backend.succeedAuthentication(QStringLiteral("taro"));
    const std::optional<classic_auth::UserSecretInfo> stored = fixture.userSecrets.get();
    ASSERT_TRUE(stored.has_value());
    // This screen stores the login as it was typed, while the context passed on below carries the
    // service's own name, "taro", in its credential.
    EXPECT_EQ(stored->login, "taro@example.com");
    EXPECT_EQ(stored->password, "pa55word");
    EXPECT_TRUE(fixture.shell.calls.contains("saveMigrationFile"));
    ASSERT_EQ(delegate.calls, QStringList { "didAuthenticate" });
    EXPECT_EQ(delegate.context->hostname, "files.example.com");
    EXPECT_EQ(delegate.context->authParam.onetimeToken, QStringLiteral("424242"));
    EXPECT_EQ(delegate.context->credential.login, "taro");
}

TEST_F(TwoStepViewTest, FailureShowsAnAlertAndLeavesLogInByTheStateRule)
{
    auto view = show();
    // Three characters leave Log-In disabled, so the action is called directly. That makes the
    // later check meaningful: the button is enabled by the end of the request, not by the length
    // of the text.
    type((*view)->onetimeTokenTextField(), QStringLiteral("123"));
    (*view)->authenticateAction();
    backend.failAuthentication(serviceError(QStringLiteral("invalid_grant")));
    ASSERT_TRUE(fixture.waitForAlerts(1));
    EXPECT_EQ(fixture.alertMessages(), QStringList { "The login or password is wrong." });
    // Any text enables Log-In until the next edit applies the length rule.
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    EXPECT_FALSE((*view)->publishOnetimeTokenButton()->isEnabled());
    type((*view)->onetimeTokenTextField(), QStringLiteral("4"));
    // The field now holds "1234". The edit brings the six-character rule back, and the button is
    // disabled again.
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
}

TEST_F(TwoStepViewTest, ResendEmptiesTheFieldAndShowsNothing)
{
    testing::LogCapture log;
    auto view = show();
    // With text in the field the resend button is disabled, so the test enables it by hand to show
    // that a resend clears a half-typed code.
    type((*view)->onetimeTokenTextField(), QStringLiteral("12"));
    (*view)->publishOnetimeTokenButton()->setEnabled(true);
    (*view)->publishOnetimeTokenButton()->click();
    EXPECT_TRUE((*view)->onetimeTokenTextField()->text().isEmpty());
    EXPECT_FALSE((*view)->onetimeTokenTextField()->isEnabled());
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    EXPECT_FALSE((*view)->publishOnetimeTokenButton()->isEnabled());
    ASSERT_EQ(backend.parameters.size(), 1U);
    // The same sign-in is sent again without a token, which is what makes the service issue a new
    // code.
    EXPECT_FALSE(backend.parameters[0].onetimeToken.has_value());

    // The service refuses the sign-in and mails a new code: that is the success.
    backend.failAuthentication(serviceError(QStringLiteral("require_hotp_onetime_token")));
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    EXPECT_TRUE((*view)->publishOnetimeTokenButton()->isEnabled());

    (*view)->publishOnetimeTokenAction();
    backend.failAuthentication(serviceError(QStringLiteral("server_error"), false, QStringLiteral("Try later")));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // Even a real error during a resend raises no alert and is found only in the log. The queued
    // calls are run first, so an alert on its way would have shown.
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
    EXPECT_TRUE(log.texts(logging::Level::Error).contains("[TwoStepVerificationVC] Try later"));
}

TEST_F(TwoStepViewTest, CancelClosesWithoutAlertAndMissingParameterSendsNothing)
{
    auto view = show();
    type((*view)->onetimeTokenTextField(), QStringLiteral("123456"));
    (*view)->authenticateButton()->click();
    (*view)->cancelButton()->click();
    EXPECT_TRUE(backend.calls.contains("cancelAuthTasks"));
    EXPECT_EQ(delegate.calls, QStringList { "didCancel" });
    // A success already on its way stores nothing and goes nowhere.
    backend.succeedAuthentication();
    EXPECT_EQ(delegate.calls, QStringList { "didCancel" });
    EXPECT_FALSE(fixture.userSecrets.get().has_value());
    EXPECT_FALSE(fixture.shell.calls.contains("saveMigrationFile"));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());

    testing::LogCapture log;
    auto without = show(QStringLiteral("require_hotp_onetime_token"), std::nullopt);
    (*without)->authenticateAction();
    (*without)->publishOnetimeTokenAction();
    // The one request is from the first half of the test. Without a parameter neither action
    // reaches the backend, and the state stays at its end value, so the screen is not left
    // waiting.
    EXPECT_EQ(backend.parameters.size(), 1U);
    EXPECT_EQ((*without)->authState(), TwoStepVerificationViewController::AuthState::end);
    EXPECT_TRUE(
        log.texts(logging::Level::Error).contains("[TwoStepVerificationVC] Failed to construct a auth parameter."));
}

TEST_F(TwoStepViewTest, ResultAfterTheScreenIsGoneStoresNothing)
{
    auto view = show();
    type((*view)->onetimeTokenTextField(), QStringLiteral("123456"));
    (*view)->authenticateButton()->click();
    // Destroys the screen with its request still open. The answer that follows must neither touch
    // the dead screen nor store anything on its behalf.
    view.reset();
    backend.succeedAuthentication();
    EXPECT_FALSE(fixture.userSecrets.get().has_value());
    EXPECT_FALSE(fixture.shell.calls.contains("saveMigrationFile"));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

} // namespace
} // namespace tessra::classic_auth_views
