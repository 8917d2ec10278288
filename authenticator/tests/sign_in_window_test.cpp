// The sign-in window driven through its real screens against the fake
// service, over the backend library's REST client.
#include <tessra/testing/LogCapture.h>

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/authenticator/AuthenticateWindowController.h>
#include <tessra/authenticator/LocalizedStrings.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth_views/RestClientSignInBackend.h>
#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/URLOpener.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

using classic_auth::DeviceAuthorizationError;
using classic_auth_views::DeviceAuthStateCheckerViewController;
using classic_auth_views::DeviceRegisterViewController;
using classic_auth_views::LoginViewController;
using classic_auth_views::TwoStepVerificationViewController;
using tessra::testing::FakeDevice;
using tessra::testing::FakeService;
using tessra::testing::FakeUser;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using tessra::testing::TwoStepVerification;
using namespace std::chrono_literals;

// A name that is looked up in the hosts file, not the address connected to: the file maps it to
// the fake service's port on 127.0.0.1.
const QString hostname = QStringLiteral("localhost");
const QString serialNumber = QStringLiteral("SERIAL-0001");

// Builds the window with its real collaborators and replaces the outer edges: the service, the
// keychains, the clock, the alerts and the URL opener. The fixture is also the window's delegate,
// because the owner of a window has to let go of it when it closes. Tests add users and devices to
// the service's directory first, then open the window and wait for one screen after another.
class SignInWindowTest : public ::testing::Test, private AuthenticateWindowControllerDelegate {
protected:
    void SetUp() override
    {
        // The service must be running before the hosts file is written, since the file holds its
        // port. The environment is then prepared from that file, and the backend is configured
        // from the environment.
        ASSERT_TRUE(service.start());
        enterpriseId = service.directory()
                           .addEnterprise({ .account = QStringLiteral("acme"), .name = QStringLiteral("Acme") })
                           .id;
        config.emplace(writeHostsFile(), cipher);
        environment = prepareAppEnvironment(*config, hostname);
        ASSERT_TRUE(environment);
        environment->configureRestClient(backend);
    }
    // The delegate is removed first so that destroying the window cannot call back into the
    // fixture. Windows that closed during the test are still waiting for deleteLater; they are
    // deleted here, while the services they refer to still exist.
    void TearDown() override
    {
        if (window) {
            window->setDelegate(nullptr);
        }
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Encrypts with the same cipher that the configuration is given to read the file, and returns
    // the path of the file.
    QString writeHostsFile()
    {
        const QJsonObject hosts { { hostname,
            QJsonObject { { "scheme", "http" }, { "host", QStringLiteral("127.0.0.1:%1").arg(service.port()) },
                { "client_id", service.clientId() }, { "client_secret", service.clientSecret() } } } };
        const QString path = dir.filePath("hosts.dat");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*cipher.encrypt(QString::fromUtf8(QJsonDocument(hosts).toJson())));
        return path;
    }
    // Runs while the members are being initialised, before SetUp, so it may use only members
    // declared above systemInfo; the temporary folder is one of them. The serial is written with a
    // line end, which must be gone when the number is sent to the service.
    device::SystemInfoSources systemSources()
    {
        const QString serialPath = dir.filePath("product_serial");
        QFile file(serialPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(serialNumber.toUtf8() + '\n');
        device::SystemInfoSources sources;
        sources.productSerialPath = serialPath;
        sources.hostName = [] { return QStringLiteral("workstation"); };
        sources.userFullName = [] { return QStringLiteral("Taro Yamada"); };
        return sources;
    }

    // An enterprise of 0 stands for the one made in SetUp. Each user gets the same password, the
    // one that signIn types, and the same authenticator code.
    FakeUser& addUser(TwoStepVerification twoStep = TwoStepVerification::None, const QString& login = "taro",
        const QString& email = "taro@acme.example", qint64 enterprise = 0)
    {
        return service.directory().addUser({ .enterpriseId = enterprise ? enterprise : enterpriseId,
            .login = login,
            .email = email,
            .password = QStringLiteral("pa55word"),
            .name = QStringLiteral("Taro"),
            .twoStep = twoStep,
            .authenticatorCode = QStringLiteral("246810") });
    }
    void restrictDevices() { service.directory().enterprise(enterpriseId)->deviceRestriction = true; }
    // A device an administrator approved, with its secret stored.
    void approvedDevice(const FakeUser& user)
    {
        // The restriction has to be on, because a sign-in to an enterprise without it ends in an
        // alert and not at a URL.
        restrictDevices();
        FakeDevice& device = service.directory().addDevice({ .userId = user.id, .uuid = serialNumber });
        service.directory().approveDevice(device.id);
        // The secret is stored under the host name and the user's login. A test that signs in as
        // another user or to another host would not find it and would be sent to registration.
        ASSERT_TRUE(deviceSecrets
                        .update(std::make_shared<const device::DeviceSecret>(device.digest, hostname, user.login))
                        .ok());
    }

    // The delegate is set before the window is shown, so that no close goes unnoticed. The
    // returned reference is good only until the window closes.
    AuthenticateWindowController& open()
    {
        window = AuthenticateWindowController::instantiate(services, hostname);
        window->setDelegate(this);
        window->showWindow();
        return *window;
    }
    // The call comes from the closing window itself, which therefore must not be destroyed here:
    // it is released and deleted later from the event loop. The pointer is null as soon as this
    // returns, so a test can open another window at once.
    void authenticateWindowControllerWillClose(AuthenticateWindowController& closing) override
    {
        ++closed;
        if (window.get() == &closing) {
            window.release()->deleteLater();
        }
    }
    // Null both when there is no window and when the window shows a different screen.
    template <class Screen> Screen* screen() const
    {
        return window ? qobject_cast<Screen*>(window->contentViewController()) : nullptr;
    }
    // Gives null if the screen has not come up by the time the wait ends, so callers check the
    // result before using it.
    template <class Screen> Screen* waitFor()
    {
        processEventsUntil([this] { return screen<Screen>() != nullptr; });
        return screen<Screen>();
    }
    // The click only starts the sign-in; the caller waits for the screen or alert that follows. A
    // failed assertion leaves this helper but not the test that called it.
    void signIn(const QString& user = "taro@acme.example")
    {
        LoginViewController* login = waitFor<LoginViewController>();
        ASSERT_NE(login, nullptr);
        QTest::keyClicks(login->usernameTextField(), user);
        QTest::keyClicks(login->passwordTextField(), "pa55word");
        ASSERT_TRUE(login->authenticateButton()->isEnabled());
        login->authenticateButton()->click();
    }
    // Returns the view even if no URL was fetched in time, so a test that depends on the URL
    // checks the state as well.
    AuthURLViewController* waitForURL()
    {
        AuthURLViewController* view = waitFor<AuthURLViewController>();
        if (view) {
            processEventsUntil([view] { return view->state() == AuthURLViewController::State::fetched; });
        }
        return view;
    }
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto& shown : alerts.shownAlerts()) {
            messages << shown.alert.messageText;
        }
        return messages;
    }

    // The order of these members matters: many are built from ones above them and hold references
    // to them. Destruction runs in reverse, so the window goes before the services it uses.
    FakeService service;
    qint64 enterpriseId = 0;
    QTemporaryDir dir;
    classic_auth::LocalStringCipher cipher;
    std::optional<classic_auth::AppConfigFile> config;
    std::optional<AppEnvironment> environment;
    // The client has a keychain of its own, apart from the one that holds the device secrets.
    std::shared_ptr<security::MemoryKeychain> clientKeychain = std::make_shared<security::MemoryKeychain>();
    zvwsdk::ZVWRestClient client { clientKeychain };
    classic_auth_views::RestClientSignInBackend backend { client };
    RestDeviceAuthenticationURLClient urlClient { client };
    security::MemoryKeychain keychain { classic_auth::classicAccessGroup };
    device::DeviceSecretRepogitory deviceSecrets { keychain };
    device::SystemInfo systemInfo { systemSources() };
    // Time stands still until a test advances it, so a polling screen waits for the test and not
    // for real seconds.
    foundation::ManualClock clock;
    system::UserNotificationSender notifications { "authenticator test" };
    // The environment is looked up through a function because it is still empty when this member
    // is built; SetUp fills it later.
    AuthenticatorServices services { backend, urlClient, deviceSecrets, systemInfo, clock, notifications,
        [this] { return environment ? &*environment : nullptr; }, QStringLiteral("default.example.com") };
    // Keeps the alerts for inspection, so no dialog stops a test to wait for an answer.
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    system::RecordingURLOpener opener;
    system::ScopedURLOpener scopedOpener { opener };
    std::unique_ptr<AuthenticateWindowController> window;
    int closed = 0;
};

TEST_F(SignInWindowTest, AuthenticatorCodeSignInEndsAtTheUrlWhichIsCopiedAndOpenedButNeverLogged)
{
    // Capturing begins before the sign-in, so that the checks at the end, which expect neither the
    // URL nor the password, cover the whole flow.
    tessra::testing::LogCapture log;
    approvedDevice(addUser(TwoStepVerification::AuthenticatorApp));
    EXPECT_EQ(open().window()->windowTitle(), "TESSRA Authenticator");
    signIn();
    TwoStepVerificationViewController* twoStep = waitFor<TwoStepVerificationViewController>();
    ASSERT_NE(twoStep, nullptr);
    EXPECT_EQ(twoStep->tokenType(), "require_totp_onetime_token");
    // The code comes from the user's app, so there is nothing for the service to send again.
    EXPECT_TRUE(twoStep->publishOnetimeTokenButton()->isHidden());
    // Five characters are too few; the sixth completes "246810" and enables the button.
    QTest::keyClicks(twoStep->onetimeTokenTextField(), "24681");
    EXPECT_FALSE(twoStep->authenticateButton()->isEnabled());
    QTest::keyClicks(twoStep->onetimeTokenTextField(), "0");
    ASSERT_TRUE(twoStep->authenticateButton()->isEnabled());
    twoStep->authenticateButton()->click();

    AuthURLViewController* view = waitForURL();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->state(), AuthURLViewController::State::fetched);
    EXPECT_TRUE(view->copyButton()->isVisible());
    EXPECT_TRUE(view->progressIndicator()->isHidden());
    const QString url = *view->deviceAuthenticationURL();
    EXPECT_TRUE(url.contains("/device_authentications/"));
    // The request carried this machine's secret.
    EXPECT_EQ(service.requestLog().last()->header("x-device-uuid"), serialNumber.toUtf8());
    // The sign-in is kept, with the token that completed it.
    ASSERT_TRUE(environment->authContext);
    EXPECT_EQ(environment->authContext->authParam.onetimeToken, "246810");
    EXPECT_EQ(environment->authContext->credential.login, "taro");

    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), url);
    // The copy is logged as an event, without the text that was copied.
    EXPECT_EQ(log.count(logging::Level::Info, "Set a url string to general pasteboard."), 1);
    view->openButton()->click();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front().toString(), url);
    EXPECT_FALSE(log.anyContains(url));
    EXPECT_FALSE(log.anyContains("pa55word"));

    // A window opened again goes straight to a new URL.
    window->close();
    // Closing went through the delegate, which emptied the window pointer. The sign-in lives in
    // the environment and not in the window, which is why the next window needs no login.
    EXPECT_EQ(closed, 1);
    open();
    AuthURLViewController* again = waitForURL();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->deviceAuthenticationURL());
    EXPECT_NE(*again->deviceAuthenticationURL(), url);
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(SignInWindowTest, EmailedCodeIsPublishedAgainAndALongPasteKeepsSixCharacters)
{
    const FakeUser& user = addUser(TwoStepVerification::EmailCode);
    approvedDevice(user);
    open();
    signIn();
    TwoStepVerificationViewController* twoStep = waitFor<TwoStepVerificationViewController>();
    ASSERT_NE(twoStep, nullptr);
    EXPECT_EQ(twoStep->tokenType(), "require_hotp_onetime_token");
    ASSERT_FALSE(twoStep->publishOnetimeTokenButton()->isHidden());
    const QString first = service.lastMailedOnetimeToken(user.id).value_or(QString());
    ASSERT_FALSE(first.isEmpty());

    QTest::keyClicks(twoStep->onetimeTokenTextField(), "12");
    EXPECT_FALSE(twoStep->publishOnetimeTokenButton()->isEnabled());
    twoStep->publishOnetimeTokenButton()->setEnabled(true);
    twoStep->publishOnetimeTokenButton()->click();
    EXPECT_EQ(twoStep->onetimeTokenTextField()->text(), ""); // publishing clears a typed token
    ASSERT_TRUE(processEventsUntil([&] {
        return twoStep->authState() == TwoStepVerificationViewController::AuthState::end
            && service.lastMailedOnetimeToken(user.id) != first;
    }));
    EXPECT_TRUE(twoStep->publishOnetimeTokenButton()->isEnabled());
    EXPECT_FALSE(twoStep->authenticateButton()->isEnabled());
    const QString code = *service.lastMailedOnetimeToken(user.id);

    QTest::keyClicks(twoStep->onetimeTokenTextField(), code + "99");
    EXPECT_EQ(twoStep->onetimeTokenTextField()->text(), code);
    twoStep->authenticateButton()->click();
    ASSERT_NE(waitForURL(), nullptr);
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(SignInWindowTest, SharedEmailAsksForTheTeamWhichTheTwoStepSignInKeeps)
{
    // Two accounts in different enterprises share one address, so the address alone does not tell
    // which of them signs in.
    const qint64 other = service.directory().addEnterprise({ .account = "globex", .name = "Globex" }).id;
    addUser(TwoStepVerification::None, "taro2", "shared@example.com", other);
    const FakeUser& user = addUser(TwoStepVerification::AuthenticatorApp, "taro", "shared@example.com");
    approvedDevice(user);
    open();
    signIn("shared@example.com");
    ASSERT_TRUE(processEventsUntil([this] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alertMessages(),
        QStringList { "The mail address you entered is used by some accounts. Please enter a team account." });
    LoginViewController* login = screen<LoginViewController>();
    ASSERT_NE(login, nullptr);
    // The alert is recorded before the team field is necessarily on screen, so its appearance is
    // awaited separately.
    ASSERT_TRUE(processEventsUntil([&] { return login->teamAccountTextField()->isVisible(); }));
    EXPECT_TRUE(login->teamButton()->isHidden());
    EXPECT_TRUE(login->teamAccountTextField()->hasFocus());
    // The team field also has to follow the password in the tab order, or the keyboard would skip
    // the field that was just asked for.
    EXPECT_EQ(login->passwordTextField()->nextInFocusChain(), login->teamAccountTextField());
    EXPECT_TRUE(login->domainTextField()->isEnabled()); // enabled again after the attempt

    // Only the team is typed: the second attempt uses the address and password still in their
    // fields.
    QTest::keyClicks(login->teamAccountTextField(), "acme");
    login->authenticateButton()->click();
    TwoStepVerificationViewController* twoStep = waitFor<TwoStepVerificationViewController>();
    ASSERT_NE(twoStep, nullptr);
    // The second step signs in again with the token, so the team must travel with it; otherwise
    // the shared address would be ambiguous once more.
    EXPECT_EQ(twoStep->authParam()->team, "acme");
    QTest::keyClicks(twoStep->onetimeTokenTextField(), "246810");
    twoStep->authenticateButton()->click();
    ASSERT_NE(waitForURL(), nullptr);
    EXPECT_EQ(service.requestLog().last()->path, "/api/v1/users/me/device_authentication_url");
    EXPECT_EQ(environment->authContext->authParam.team, "acme");
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
}

TEST_F(SignInWindowTest, TheFormKeepsToTheWindowsHostAndTheSetUpAlertOnlyInforms)
{
    addUser(TwoStepVerification::NotSetUp);
    open();
    LoginViewController* login = waitFor<LoginViewController>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->domainTextField()->text(), hostname);
    EXPECT_FALSE(login->domainTextField()->isEnabled());
    EXPECT_TRUE(login->signupStackView()->isHidden());
    EXPECT_TRUE(login->usernameTextField()->text().isEmpty());

    signIn();
    ASSERT_TRUE(processEventsUntil([this] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alertMessages(), QStringList { "Set up 2-Step Verification on the web before you sign in." });
    EXPECT_EQ(alerts.shownAlerts()[0].alert.buttonTitles, QStringList { "OK" });
    ASSERT_TRUE(processEventsUntil([login] { return login->authState() == LoginViewController::AuthState::end; }));
    EXPECT_TRUE(opener.opened.empty());
    // Enabled again like the other fields, the host still cannot be typed over.
    EXPECT_TRUE(login->domainTextField()->isEnabled());
    EXPECT_TRUE(login->domainTextField()->isReadOnly());
}

TEST_F(SignInWindowTest, CancelDuringADelayedAnswerClosesTheWindowWithoutAnAlert)
{
    addUser();
    service.faults().add("POST", "/oauth/token", Fault::delayedAnswer(500ms).times(1));
    open();
    signIn();
    LoginViewController* login = screen<LoginViewController>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->authState(), LoginViewController::AuthState::begin);
    EXPECT_FALSE(login->usernameTextField()->isEnabled());
    // The service holds the request: its answer is on its way.
    ASSERT_TRUE(processEventsUntil([&] { return !service.requestLog().matching("POST", "/oauth/token").isEmpty(); }));
    login->cancelButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(window, nullptr);
    // The cancelled request's end shows nothing...
    ASSERT_TRUE(processQueuedCalls());
    EXPECT_TRUE(alerts.shownAlerts().empty());
    // ...nor does the late answer: a timer of the service's delay started now
    // fires after the service's own, which has written the answer by then.
    bool answered = false;
    QTimer::singleShot(500ms, [&answered] { answered = true; });
    ASSERT_TRUE(processEventsUntil([&] { return answered; }));
    ASSERT_TRUE(processQueuedCalls());
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_FALSE(environment->authContext);
}

TEST_F(SignInWindowTest, UnregisteredDeviceIsRegisteredApprovedAndThenGetsItsUrl)
{
    restrictDevices();
    const FakeUser& user = addUser();
    open();
    signIn();
    DeviceRegisterViewController* registration = waitFor<DeviceRegisterViewController>();
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->context()->error, DeviceAuthorizationError::noDeviceHasBeenRegistered);
    ASSERT_TRUE(processEventsUntil([&] { return registration->submitButton()->isVisible(); }));
    // The device screens speak this program's table.
    EXPECT_EQ(registration->submitButton()->text(), "Request");
    registration->submitButton()->click();

    DeviceAuthStateCheckerViewController* waiting = waitFor<DeviceAuthStateCheckerViewController>();
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->titleLabel()->text(), "Waiting for approval");
    ASSERT_EQ(service.directory().devicesOf(user.id).size(), 1);
    FakeDevice* device = service.directory().devicesOf(user.id).front();
    EXPECT_EQ(device->uuid, serialNumber);
    ASSERT_TRUE(deviceSecrets.find("taro", std::nullopt, hostname));
    ASSERT_TRUE(processEventsUntil([&] { return waiting->isPolling(); }));

    service.directory().approveDevice(device->id);
    clock.advance(DeviceAuthStateCheckerViewController::pollInterval);
    AuthURLViewController* view = waitForURL();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->state(), AuthURLViewController::State::fetched);
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(SignInWindowTest, EnterpriseWithoutRestrictionAlertsAndReturnsToTheLogin)
{
    // The restriction is deliberately not switched on here; that alone makes the otherwise valid
    // sign-in end in the alert.
    addUser();
    open();
    signIn();
    ASSERT_TRUE(processEventsUntil([this] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alertMessages(), QStringList { LocalizedStrings::alertDeviceRestrictionDisabledAccount() });
    EXPECT_EQ(alerts.shownAlerts().front().alert.style, appkit::AlertStyle::Critical);
    // The login screen is looked up afresh, since the sign-in may have ended on a different object
    // from the one used above.
    LoginViewController* login = waitFor<LoginViewController>();
    ASSERT_NE(login, nullptr);
    // The user name is cleared while the host stays, so the next attempt goes to the same service.
    EXPECT_EQ(login->usernameTextField()->text(), "");
    EXPECT_EQ(login->domainTextField()->text(), hostname);
    EXPECT_FALSE(client.isAuthenticated());
    // Logging out put the host's settings back.
    ASSERT_TRUE(client.settings());
    EXPECT_EQ(client.settings()->host(), QStringLiteral("127.0.0.1:%1").arg(service.port()));
}

} // namespace
} // namespace tessra::authenticator
