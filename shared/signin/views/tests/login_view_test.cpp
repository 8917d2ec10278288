/*
 * Exercises the sign-in form from typed text to its result, using real key events and clicks on a
 * shown window and a fake backend that holds the authentication until the test ends it. Signing in
 * resolves the server text to a host, asks the delegate to switch to that host, and only then
 * sends the name and password. A success or a one-time token request goes to the delegate, while
 * other failures become alerts, except for a cancelled request. The recorders in the fixture
 * collect alerts, opened pages and sent parameters over a whole test, so loops compare against
 * counts taken earlier.
 */
#include "SignInFixture.h"

#include "tessra/classic_auth_views/LoginViewController.h"

#include <tessra/appkit/ModalResponse.h>

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::classic_auth_views {
namespace {

using classic_auth::AuthParameter;
using classic_auth::OAuthCredential;
using testing::FakeSignInBackend;
using testing::serviceError;
using testing::ServicesFixture;
using testing::ShownScreen;

// Records the calls in order together with their arguments. Both didAuthenticate and
// requireOnetimeToken append to parameters, so index 0 belongs to whichever came first.
class RecordingLoginDelegate final : public LoginViewControllerDelegate {
public:
    QStringList calls;
    // The answer given to willAuthenticate. Setting it to false plays an application that cannot
    // switch to the host, which must stop the sign-in before a password is sent.
    bool switchSucceeds = true;
    std::vector<AuthParameter> parameters;
    std::optional<OAuthCredential> credential;
    QString tokenType;

    bool loginViewControllerWillAuthenticate(LoginViewController&, const QString& hostname) override
    {
        // The host is part of the entry, so tests can tell a resolved host from the alias that was
        // typed.
        calls << QStringLiteral("willAuthenticate:") + hostname;
        return switchSucceeds;
    }
    void loginViewControllerDidAuthenticate(
        LoginViewController&, const AuthParameter& parameter, const OAuthCredential& received) override
    {
        calls << QStringLiteral("didAuthenticate");
        parameters.push_back(parameter);
        credential = received;
    }
    void loginViewControllerRequireOnetimeToken(
        LoginViewController&, const AuthParameter& parameter, const QString& type) override
    {
        calls << QStringLiteral("requireOnetimeToken");
        parameters.push_back(parameter);
        tokenType = type;
    }
    void loginViewControllerDidCancel(LoginViewController&) override { calls << QStringLiteral("didCancel"); }
};

// Keep backend above fixture, which is constructed from it. Views are locals in the tests and end
// before the delegate they point to.
class LoginViewTest : public ::testing::Test {
protected:
    std::unique_ptr<ShownScreen<LoginViewController>> show(
        const QString& hostname = QStringLiteral("files.example.com"))
    {
        // The screen is shown first and the delegate attached afterwards, so a call made during
        // showing would not be recorded.
        auto screen = std::make_unique<ShownScreen<LoginViewController>>(
            LoginViewController::instantiate(fixture.services, hostname));
        (*screen)->setDelegate(&delegate);
        return screen;
    }
    // Key events run the same edit handling as a user's typing. They add to the text already in
    // the field and do not replace it.
    static void type(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }
    // Typing has to come first, because click() does nothing on a disabled button and this one is
    // off until both fields have text. The fields are not cleared beforehand, so on a view with
    // stored or earlier text the result is a longer text.
    void fillAndSignIn(LoginViewController& view)
    {
        type(view.usernameTextField(), QStringLiteral("taro@example.com"));
        type(view.passwordTextField(), QStringLiteral("pa55word"));
        view.authenticateButton()->click();
    }

    FakeSignInBackend backend;
    ServicesFixture fixture { backend };
    RecordingLoginDelegate delegate;
};

TEST_F(LoginViewTest, SetsUpTextsAndTheIdleStateOfTheLayout)
{
    auto view = show();
    EXPECT_EQ((*view)->cancelButton()->text(), "Cancel");
    EXPECT_EQ((*view)->authenticateButton()->text(), "Log-In");
    EXPECT_EQ((*view)->teamButton()->text(), "Team Account");
    EXPECT_EQ((*view)->forgotPasswordButton()->text(), "Forgot password?");
    EXPECT_EQ((*view)->usernameTextField()->placeholderText(), "Account or Email");
    EXPECT_EQ((*view)->passwordTextField()->placeholderText(), "Password");
    EXPECT_EQ((*view)->teamAccountTextField()->placeholderText(), "Team Account");
    EXPECT_EQ((*view)->domainTextField()->text(), "files.example.com");
    // Without the information property list keys: editable server, no sign-up.
    EXPECT_TRUE((*view)->domainTextField()->isEnabled());
    EXPECT_FALSE((*view)->domainTextField()->isReadOnly());
    EXPECT_TRUE((*view)->signupStackView()->isHidden());
    EXPECT_TRUE((*view)->teamAccountTextField()->isHidden());
    EXPECT_FALSE((*view)->teamButton()->isHidden());
    EXPECT_TRUE((*view)->progressIndicator()->isHidden());
    // Both fields start out empty, since no login is stored in this test.
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
}

TEST_F(LoginViewTest, InformationPropertyListShapesServerFieldAndSignUp)
{
    // The two values are kept as generic property-list values so that a case can also hold
    // something of the wrong type.
    struct Case {
        foundation::Value fixHost;
        foundation::Value privateEnvironment;
        bool editable;
        bool signupHidden;
    };
    // The first key alone decides whether the server can be edited, and the second alone decides
    // whether sign-up is shown. In the last row a loose conversion would give other results: 1
    // read as true would lock the server field, and "no" read as false would reveal sign-up.
    const std::vector<Case> cases {
        { foundation::Value::boolean(true), foundation::Value::boolean(false), false, false },
        { foundation::Value::boolean(false), foundation::Value::boolean(true), true, true },
        // Not Booleans: the defaults, an editable server and a hidden sign-up.
        { foundation::Value::integer(1), foundation::Value(QStringLiteral("no")), true, true },
    };
    for (const Case& c : cases) {
        // The bundle is replaced before show(), so each view is created with the keys of its own
        // case.
        fixture.services.bundle
            = foundation::BundleInfo(foundation::Dictionary { { QStringLiteral("QRVFixHostDomainName"), c.fixHost },
                { QStringLiteral("QRVPrivateEnvironment"), c.privateEnvironment } });
        auto view = show();
        EXPECT_EQ((*view)->domainTextField()->isEnabled(), c.editable);
        EXPECT_EQ((*view)->domainTextField()->isReadOnly(), !c.editable);
        EXPECT_EQ((*view)->signupStackView()->isHidden(), c.signupHidden);
    }
}

TEST_F(LoginViewTest, StoredLoginFillsTheFieldsAndEnablesSignIn)
{
    // Saved before the view is made, because the form is filled from the stored login when it is
    // set up.
    fixture.userSecrets.save(QStringLiteral("hanako"), QStringLiteral("stored-password"));
    auto view = show();
    EXPECT_EQ((*view)->usernameTextField()->text(), "hanako");
    EXPECT_EQ((*view)->passwordTextField()->text(), "stored-password");
    // Filling the fields from code has to update the button as well; no key was pressed here.
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
}

TEST_F(LoginViewTest, SignInButtonFollowsUserAndPasswordEdits)
{
    auto view = show();
    type((*view)->usernameTextField(), QStringLiteral("taro"));
    // A user name alone is not enough.
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    type((*view)->passwordTextField(), QStringLiteral("x"));
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    // The server and team fields do not count.
    (*view)->domainTextField()->clear();
    type((*view)->teamAccountTextField(), QStringLiteral("t"));
    EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
    // The password is the single letter x, so one Backspace empties the field and turns the button
    // off again.
    QTest::keyClick((*view)->passwordTextField(), Qt::Key_Backspace);
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
}

TEST_F(LoginViewTest, ReturnInThePasswordFieldSignsInWhenTheButtonWould)
{
    auto view = show(QStringLiteral("short"));
    type((*view)->usernameTextField(), QStringLiteral("taro@example.com"));
    // Return follows the same condition as the button, so with an empty password it must not start
    // a sign-in.
    QTest::keyClick((*view)->passwordTextField(), Qt::Key_Return);
    EXPECT_TRUE(delegate.calls.isEmpty()) << "no password yet: the button is off";
    type((*view)->passwordTextField(), QStringLiteral("pa55word"));
    QTest::keyClick((*view)->passwordTextField(), Qt::Key_Return);
    // The single entry shows that the first Return left nothing behind, and that the alias short
    // was resolved to its host.
    EXPECT_EQ(delegate.calls, QStringList { "willAuthenticate:files.example.com" });
    ASSERT_EQ(backend.parameters.size(), 1U);
    EXPECT_EQ(backend.parameters[0].password, "pa55word");
}

TEST_F(LoginViewTest, UnknownServerShowsInvalidServerNameAndSendsNothing)
{
    testing::LogCapture log;
    // The form starts without a server name, so there is nothing to resolve to a host.
    auto view = show(QString());
    fillAndSignIn(**view);
    ASSERT_TRUE(fixture.waitForAlerts(1));
    EXPECT_EQ(fixture.alertMessages(), QStringList { "Invalid server name" });
    EXPECT_EQ(fixture.alerts.shownAlerts().front().alert.style, appkit::AlertStyle::Critical);
    EXPECT_TRUE(log.texts(logging::Level::Error).contains("[LoginViewController] invalid host name: "));
    // The host is checked before the delegate is asked, so the application is not told to switch
    // to a server that could not be resolved.
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_FALSE(backend.calls.contains("authenticate"));
    // Ending the attempt, not leaving it at begin, is what gives the form back to the user.
    EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::end);
}

TEST_F(LoginViewTest, AliasSignsInToItsHostWithTheControlsFrozen)
{
    auto view = show(QStringLiteral("short"));
    fillAndSignIn(**view);
    // The delegate receives the host name and not the text short from the server field.
    EXPECT_EQ(delegate.calls, QStringList { "willAuthenticate:files.example.com" });
    ASSERT_EQ(backend.parameters.size(), 1U);
    EXPECT_EQ(backend.parameters[0].username, "taro@example.com");
    EXPECT_EQ(backend.parameters[0].password, "pa55word");
    // An unused team field is passed on as no value at all.
    EXPECT_FALSE(backend.parameters[0].team.has_value());
    EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::begin);
    // The inputs are locked while the request is open, so neither a second sign-in nor an edit can
    // interfere with it.
    EXPECT_FALSE((*view)->authenticateButton()->isEnabled());
    EXPECT_FALSE((*view)->teamButton()->isEnabled());
    EXPECT_FALSE((*view)->usernameTextField()->isEnabled());
    EXPECT_FALSE((*view)->domainTextField()->isEnabled());
    EXPECT_TRUE((*view)->progressIndicator()->isAnimating());
    EXPECT_FALSE((*view)->progressIndicator()->isHidden());
    // Cancel has to stay usable, as it is the user's way out of a request that is still running.
    EXPECT_TRUE((*view)->cancelButton()->isEnabled());
}

TEST_F(LoginViewTest, HostTheApplicationCannotSwitchToGetsNoPassword)
{
    // The host itself is valid here. Only the delegate's refusal stops the sign-in, and it shows
    // the same alert as an unknown server.
    delegate.switchSucceeds = false;
    auto view = show();
    fillAndSignIn(**view);
    ASSERT_TRUE(fixture.waitForAlerts(1));
    EXPECT_EQ(fixture.alertMessages(), QStringList { "Invalid server name" });
    // The request would carry the password, so it must not be sent while the application is still
    // set to another host.
    EXPECT_FALSE(backend.calls.contains("authenticate"));
    EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::end);
    EXPECT_TRUE((*view)->usernameTextField()->isEnabled());
}

TEST_F(LoginViewTest, FailuresShowTheirAlertAndLeaveTheFormEditable)
{
    struct Case {
        foundation::Error error;
        QStringList alerts;
    };
    // Both credential errors share one text, a service error with its own message shows that
    // message, and a network error shows its description. The last row is the URL loading system's
    // code for a cancelled request, which the user caused and which therefore stays silent.
    const std::vector<Case> cases {
        { serviceError(QStringLiteral("invalid_grant")), { "The login or password is wrong." } },
        { serviceError(QStringLiteral("invalid_resource_owner")), { "The login or password is wrong." } },
        { serviceError(QStringLiteral("server_error"), false, QStringLiteral("Service unavailable")),
            { "Service unavailable" } },
        { testing::networkError(), { "Could not connect" } },
        { foundation::Error::withDescription(QStringLiteral("NSURLErrorDomain"), -999, "cancelled"), {} },
    };
    for (const Case& c : cases) {
        auto view = show();
        fillAndSignIn(**view);
        // The alert list grows over the loop. In the third case two alerts are already there, so
        // mid(2) below leaves just "Service unavailable".
        const std::size_t before = fixture.alerts.shownAlerts().size();
        backend.failAuthentication(c.error);
        // Draining the queue works for the silent case too, whereas waiting for a number of alerts
        // would have nothing to wait for there.
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        QStringList shown = fixture.alertMessages().mid(static_cast<qsizetype>(before));
        EXPECT_EQ(shown, c.alerts) << c.error.description().toStdString();
        EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::end);
        EXPECT_TRUE((*view)->passwordTextField()->isEnabled());
        // The typed password is kept, so the user can correct it or try again at once, and the
        // button is on for the same reason.
        EXPECT_EQ((*view)->passwordTextField()->text(), "pa55word");
        EXPECT_TRUE((*view)->authenticateButton()->isEnabled());
        EXPECT_TRUE((*view)->progressIndicator()->isHidden());
    }
}

TEST_F(LoginViewTest, OnetimeTokenRequestGoesToTheDelegateWithTheTokenType)
{
    auto view = show();
    fillAndSignIn(**view);
    backend.failAuthentication(serviceError(QStringLiteral("require_totp_onetime_token")));
    EXPECT_EQ(delegate.calls.last(), "requireOnetimeToken");
    // The token type is the error code itself, passed on unchanged so that the receiver can tell
    // which kind of token is wanted.
    EXPECT_EQ(delegate.tokenType, "require_totp_onetime_token");
    // The parameter is handed over with its password, so the next step can repeat the sign-in
    // without asking for it again.
    EXPECT_EQ(delegate.parameters.at(0).password, "pa55word");
    // Running the queue first makes sure that an alert posted for later would be seen by the check
    // below.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
}

TEST_F(LoginViewTest, SetUpAlertOpensTheSignInPageOnlyWithSetUp)
{
    for (const int response : { appkit::ModalResponse::FirstButton, appkit::ModalResponse::SecondButton }) {
        // The shell recorder lives as long as the test, so the page opened in the first round
        // would otherwise be found again in the second.
        fixture.shell.calls.clear();
        // The response has to be queued before the failure arrives, because the alert takes its
        // answer from there.
        fixture.alerts.enqueueResponse(response);
        auto view = show();
        fillAndSignIn(**view);
        const std::size_t before = fixture.alerts.shownAlerts().size();
        backend.failAuthentication(serviceError(QStringLiteral("require_set_onetime_password")));
        ASSERT_TRUE(fixture.waitForAlerts(before + 1));
        const appkit::Alert& alert = fixture.alerts.shownAlerts().back().alert;
        EXPECT_EQ(alert.messageText, "require_set_onetime_password");
        EXPECT_EQ(alert.buttonTitles, (QStringList { "Set up", "Cancel" }));
        // Compares two truth values: the page must be opened for the first button, Set up, and
        // must not be opened for the second, Cancel.
        EXPECT_EQ(fixture.shell.calls.contains("openSignInPage"), response == appkit::ModalResponse::FirstButton);
        EXPECT_TRUE((*view)->usernameTextField()->isEnabled());
    }
}

TEST_F(LoginViewTest, OverlappedEmailRevealsTheTeamFieldWhoseTextIsSentNext)
{
    auto view = show();
    fillAndSignIn(**view);
    backend.failAuthentication(serviceError(QStringLiteral("cannot_login_with_overlapped_email")));
    ASSERT_TRUE(fixture.waitForAlerts(1));
    EXPECT_EQ(fixture.alertMessages().front(),
        "The mail address you entered is used by some accounts. Please enter a team account.");
    // The team field is not revealed together with the alert, so the test keeps processing events
    // until it appears.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !(*view)->teamAccountTextField()->isHidden(); }));
    EXPECT_TRUE((*view)->teamButton()->isHidden());
    // Focus moves to the revealed field so that the user can type the team account straight away.
    EXPECT_EQ(view->window()->focusWidget(), (*view)->teamAccountTextField());

    type((*view)->teamAccountTextField(), QStringLiteral("acme"));
    (*view)->authenticateButton()->click();
    // The backend keeps the parameters of each attempt. Index 0 is the one refused for the
    // overlapping address, and index 1 is the retry that carries the team.
    ASSERT_EQ(backend.parameters.size(), 2U);
    EXPECT_EQ(backend.parameters[1].team, QStringLiteral("acme"));
}

TEST_F(LoginViewTest, TeamButtonRevealsTheFieldForGood)
{
    auto view = show();
    (*view)->teamButton()->click();
    EXPECT_TRUE((*view)->teamButton()->isHidden());
    EXPECT_FALSE((*view)->teamAccountTextField()->isHidden());
    fillAndSignIn(**view);
    // A failed attempt resets the form, and that reset must not hide a field the user has opened.
    backend.failAuthentication(serviceError(QStringLiteral("invalid_grant")));
    EXPECT_FALSE((*view)->teamAccountTextField()->isHidden());
    // An empty team text is not sent.
    EXPECT_FALSE(backend.parameters[0].team.has_value());
}

TEST_F(LoginViewTest, SuccessHandsParameterAndCredentialOverAndStaysBusy)
{
    auto view = show();
    fillAndSignIn(**view);
    backend.succeedAuthentication(QStringLiteral("taro"));
    // The full list is compared to fix the order: the host switch comes before the request, and
    // the hand-over after its success.
    EXPECT_EQ(delegate.calls, (QStringList { "willAuthenticate:files.example.com", "didAuthenticate" }));
    EXPECT_EQ(delegate.credential->login, "taro");
    EXPECT_EQ(delegate.parameters.at(0).username, "taro@example.com");
    // The attempt is not marked as ended, so the form stays locked while the delegate moves on
    // from this screen.
    EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::begin);
    // The access-token refresh restarts after the hand-over.
    EXPECT_TRUE(fixture.credentialTimer.isScheduled());
}

TEST_F(LoginViewTest, CancelInFlightClosesAndTheLateAnswerChangesNothing)
{
    auto view = show();
    fillAndSignIn(**view);
    (*view)->cancelButton()->click();
    // Cancelling stops the backend's tasks as well as closing the form.
    EXPECT_TRUE(backend.calls.contains("cancelAuthTasks"));
    EXPECT_EQ(delegate.calls.last(), "didCancel");
    EXPECT_EQ((*view)->authState(), LoginViewController::AuthState::end);
    // An answer already on its way when the user cancelled does not sign in.
    backend.succeedAuthentication();
    // If the late success had been accepted, didAuthenticate would now be the last entry.
    EXPECT_EQ(delegate.calls.last(), "didCancel");

    // The second round covers a different order: the view is destroyed before the cancelled
    // request reports its end.
    fillAndSignIn(**view);
    (*view)->cancelButton()->click();
    view.reset();
    // The view is gone when the cancelled request ends.
    backend.failAuthentication(
        foundation::Error::withDescription(QStringLiteral("NSURLErrorDomain"), -999, "cancelled"));
    // The queue is drained so that an alert raised by the destroyed view's request could not be
    // missed.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
}

TEST_F(LoginViewTest, WebPagesUseTheServerTextOrTheDefaultDomain)
{
    // With no server text, the password page falls back to the default domain, as the first opened
    // address shows.
    auto view = show(QString());
    (*view)->forgotPasswordButton()->click();
    type((*view)->domainTextField(), QStringLiteral("short"));
    (*view)->signupButton()->click();
    ASSERT_EQ(fixture.shell.openedURLs.size(), 2U);
    EXPECT_EQ(fixture.shell.openedURLs[0].toString(), "https://default.example.com/users/password/new");
    // The server text goes into the address as typed. Signing in resolves the alias short to its
    // host, but the web pages do not.
    EXPECT_EQ(fixture.shell.openedURLs[1].toString(), "https://short/users/sign_up");
    // No address can be formed: nothing opens.
    (*view)->domainTextField()->setText(QStringLiteral("bad host"));
    (*view)->forgotPasswordButton()->click();
    // The space in "bad host" makes the host name invalid, so the count stays at the two pages
    // opened before.
    EXPECT_EQ(fixture.shell.openedURLs.size(), 2U);
}

TEST_F(LoginViewTest, NoAlertsWithoutAWindowAndNoPasswordInTheLog)
{
    // Capturing starts before the view exists, so the password check at the end covers the log of
    // the whole sign-in.
    testing::LogCapture log;
    auto view = show();
    fillAndSignIn(**view);
    // The view is taken out of its window while the request is open, so when the failure arrives
    // there is no window to show an alert on.
    view->detach();
    backend.failAuthentication(serviceError(QStringLiteral("invalid_grant")));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(fixture.alerts.shownAlerts().empty());
    // The message still reaches the error log, so the failure is not lost when it cannot be shown.
    EXPECT_TRUE(log.texts(logging::Level::Error).contains("The login or password is wrong."));
    EXPECT_FALSE(log.anyContains(QStringLiteral("pa55word")));
}

} // namespace
} // namespace tessra::classic_auth_views
