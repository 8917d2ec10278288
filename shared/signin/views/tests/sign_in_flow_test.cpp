// The sign-in window driven through its real screens against the fake
// service, over the backend library's REST client.
#include "SignInFixture.h"

#include "tessra/classic_auth_views/AuthenticateWindowController.h"
#include "tessra/classic_auth_views/RestClientSignInBackend.h"

#include <tessra/appkit/ModalResponse.h>
#include <tessra/classic_auth/SignInFlow.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::classic_auth_views {
namespace {

using classic_auth::DeviceAuthorizationError;
using tessra::testing::FakeDevice;
using tessra::testing::FakeService;
using tessra::testing::FakeUser;
using tessra::testing::processEventsUntil;
using tessra::testing::TwoStepVerification;
using namespace std::chrono_literals;

// These names are keys into the configured hosts and part of the key for stored device secrets.
// They are not the network address: that comes from the entry built in hosts(), which carries the
// port of the fake service.
const QString hostname = QStringLiteral("localhost");
// Another configured host served by the same fake service.
const QString secondHostname = QStringLiteral("second.localhost");

// The application delegate's part: switches hosts through the core, releases
// the window controller from the slot on close.
class FlowDelegate final : public AuthenticateWindowControllerDelegate {
public:
    // Keeps references to all three arguments, so they must outlive the delegate. The fixture
    // meets this by declaring the delegate after the objects it is built from.
    FlowDelegate(classic_auth::AppConfigFile& configuration, classic_auth::AppShell& shell, AuthWindowSlot& slot)
        : configuration_(configuration)
        , shell_(shell)
        , slot_(slot)
    {
    }
    // Both counters run for the whole test and across all its windows, because one delegate serves
    // each controller that is opened. A second sign-in in the same test therefore brings this to
    // 2, not to 1.
    int authorized = 0;
    int closed = 0;

    void authenticateWindowControllerDidAuthorize(AuthenticateWindowController& controller) override
    {
        // Counted before dismiss(), since dismissing closes the window and leads to
        // authenticateWindowControllerWillClose, which releases this controller from the slot.
        ++authorized;
        controller.dismiss();
    }
    bool authenticateWindowControllerWillAuthenticate(AuthenticateWindowController&, const QString& host) override
    {
        // The result of the host switch is handed back unchanged, so a name that cannot be
        // resolved stops the sign-in here, before the shell is asked to log out.
        return classic_auth::switchToResolvedHost(host, configuration_, shell_);
    }
    void authenticateWindowControllerWillClose(AuthenticateWindowController& controller) override
    {
        ++closed;
        // Releases the slot when it still holds this very controller. An unconditional reset would
        // throw away a newer window when an older one closes late, as
        // StaleWindowClosingKeepsTheLiveController shows.
        slot_.releaseIfCurrent(controller);
    }

private:
    classic_auth::AppConfigFile& configuration_;
    classic_auth::AppShell& shell_;
    AuthWindowSlot& slot_;
};

// Runs the window, the REST client and the fake service in one process. The members are declared
// in dependency order: the service comes first and is destroyed last, while the delegate and the
// slot go before the services they work with.
class SignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service must be running before hosts() is called, because the port it listens on
        // goes into the configured entries. A failed start ends SetUp at once and the test body is
        // not run.
        ASSERT_TRUE(service.start());
        const auto& enterprise = service.directory().addEnterprise(
            { .account = QStringLiteral("acme"), .name = QStringLiteral("Acme"), .deviceRestriction = false });
        enterpriseId = enterprise.id;
        fixture = std::make_unique<testing::ServicesFixture>(backend, hosts());
        // Plays the application's refresh: it looks up the host's environment and points the
        // shared REST client at it. A host without an environment gives false and leaves the
        // client as it was.
        fixture->shell.onRefresh = [this](const QString& host) {
            const std::optional<classic_auth::AppEnvironment> environment
                = fixture->configuration.prepareAppEnvironment(host);
            if (!environment) {
                return false;
            }
            environment->apiSettings->configureRestClient(backend, fixture->userSecrets, fixture->authenticator);
            return true;
        };
        flowDelegate = std::make_unique<FlowDelegate>(fixture->configuration, fixture->shell, slot);
    }
    void TearDown() override
    {
        // Emptied before the flush below, so that deletions queued while the controller is let go
        // are carried out by it too.
        slot.reset();
        // Replaced screens and released controllers go now, before the
        // services they use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QJsonObject hosts() const
    {
        const QJsonObject entry = testing::hostEntry(QStringLiteral("127.0.0.1:%1").arg(service.port()));
        return QJsonObject { { hostname, entry }, { secondHostname, entry },
            { QStringLiteral("alias"),
                QJsonObject { { QStringLiteral("127.0.0.1"), hostname },
                    { QStringLiteral("chained"), QStringLiteral("127.0.0.1") },
                    { QStringLiteral("other"), secondHostname } } } };
    }
    FakeUser& addUser(
        TwoStepVerification twoStep = TwoStepVerification::None, const QString& login = QStringLiteral("taro"))
    {
        return service.directory().addUser({ .enterpriseId = enterpriseId,
            .login = login,
            .email = login + QStringLiteral("@acme.example"),
            .password = QStringLiteral("pa55word"),
            .name = QStringLiteral("Taro"),
            .twoStep = twoStep });
    }
    // Has to be called before the sign-in whose outcome it should change, since SetUp creates the
    // enterprise without the restriction.
    void restrictDevices() { service.directory().enterprise(enterpriseId)->deviceRestriction = true; }

    // Puts a new controller into the slot in place of any earlier one. The delegate is set before
    // the window is shown, so no callback is missed. The returned reference must not be used once
    // the window has closed, because closing releases the controller.
    AuthenticateWindowController& open()
    {
        slot.reset(AuthenticateWindowController::instantiate(fixture->services, hostname));
        slot.get()->setDelegate(&delegate());
        slot.get()->showWindow();
        return *slot.get();
    }
    template <class Screen> Screen* screen() const
    {
        // Null both when the slot is empty and when a different screen is showing, so callers can
        // poll it across screen changes and after the window has closed.
        return slot.get() ? qobject_cast<Screen*>(slot.get()->contentViewController()) : nullptr;
    }
    template <class Screen> Screen* waitFor()
    {
        // The result of the wait is dropped: after a timeout the lookup below gives null, which
        // callers have to check. The screen belongs to the window, so the pointer is good only
        // while that screen stays.
        processEventsUntil([this] { return screen<Screen>() != nullptr; });
        return screen<Screen>();
    }
    void signIn(
        const QString& user = QStringLiteral("taro@acme.example"), const QString& password = QStringLiteral("pa55word"))
    {
        LoginViewController* login = waitFor<LoginViewController>();
        // A fatal assertion in a helper leaves the helper, not the test that called it. Callers go
        // on after a failure here and notice it when the next screen or alert does not come.
        ASSERT_NE(login, nullptr);
        // Key clicks add to what the field already holds. A form filled with a stored login must
        // be cleared first, or the two names run together.
        QTest::keyClicks(login->usernameTextField(), user);
        QTest::keyClicks(login->passwordTextField(), password);
        login->authenticateButton()->click();
    }
    bool waitForAuthorization()
    {
        // True as soon as one authorization has been counted in this test. For a second sign-in it
        // would return at once, so that case has to wait for the exact count itself.
        return processEventsUntil([this] { return delegate().authorized > 0; });
    }
    // Moves the approval poll's clock on and lets its check reach the service.
    void tick() { fixture->clock.advance(DeviceAuthStateCheckerViewController::pollInterval); }

    // A registered device not yet approved, whose secret is stored: the
    // sign-in goes straight to the approval wait, which starts polling.
    void signInWithDeviceAwaitingApproval(const FakeDevice*& device, DeviceAuthStateCheckerViewController*& waiting)
    {
        restrictDevices();
        const FakeUser& user = addUser();
        // The uuid is the serial number the fixture reports for this machine, so the service
        // recognises the device during sign-in. It is left unapproved, which is what leads to the
        // approval wait.
        device = &service.directory().addDevice({ .userId = user.id,
            .uuid = testing::ServicesFixture::serialNumber,
            .digest = QStringLiteral("issued-digest") });
        // The secret is filed under the login name "taro" and the host, with the digest the
        // service holds. If any of these differed, the sign-in would not be matched to the
        // registered device and would not go straight to the wait.
        ASSERT_TRUE(fixture->deviceSecrets
                        .update(std::make_shared<const device::DeviceSecret>(
                            device->digest, hostname, QStringLiteral("taro")))
                        .ok());
        open();
        signIn();
        waiting = waitFor<DeviceAuthStateCheckerViewController>();
        ASSERT_NE(waiting, nullptr);
        // The screen can appear before its poll has started. Advancing the clock earlier would be
        // lost, so the helper returns only when polling runs. Its fatal assertions are why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(processEventsUntil([&] { return waiting->isPolling(); }));
    }

    FakeService service;
    qint64 enterpriseId = 0;
    std::shared_ptr<security::MemoryKeychain> clientKeychain = std::make_shared<security::MemoryKeychain>();
    zvwsdk::ZVWRestClient client { clientKeychain };
    RestClientSignInBackend backend { client };
    // Held by pointer because it can be built only in SetUp, when the port of the service is
    // known. The delegate below is a pointer for the same reason: it needs the fixture's
    // configuration and shell.
    std::unique_ptr<testing::ServicesFixture> fixture;
    AuthWindowSlot slot;
    std::unique_ptr<FlowDelegate> flowDelegate;
    FlowDelegate& delegate() { return *flowDelegate; }
};

// Covers the plain path from form to stored credentials. The service switches host through the
// delegate, signs in, and the delegate then dismisses the window, so the checks at the end look at
// what is left after closing.
TEST_F(SignInFlowTest, PasswordSignInReachesAuthorizationAndStoresTheServiceLogin)
{
    addUser();
    AuthenticateWindowController& window = open();
    EXPECT_EQ(window.window()->windowTitle(), "Log in to TESSRA");
    signIn();
    // From here on the window reference may no longer be used: the delegate has dismissed the
    // window and the slot has released its controller.
    ASSERT_TRUE(waitForAuthorization());
    // The context of a password-only sign-in is kept; the stored login is the
    // service's login name, not the typed address.
    ASSERT_TRUE(fixture->shell.stored.has_value());
    EXPECT_EQ(fixture->shell.stored->hostname, hostname);
    const std::optional<classic_auth::UserSecretInfo> stored = fixture->userSecrets.get();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->login, "taro");
    EXPECT_EQ(stored->password, "pa55word");
    EXPECT_TRUE(fixture->shell.calls.contains("logout"));
    EXPECT_TRUE(fixture->shell.calls.contains("refreshAppEnvironment:localhost"));
    EXPECT_TRUE(fixture->shell.calls.contains("saveMigrationFile"));
    ASSERT_TRUE(fixture->accountCache.me());
    ASSERT_TRUE(fixture->accountCache.currentEnterprise());
    EXPECT_EQ(fixture->accountCache.currentEnterprise()->account, QStringLiteral("acme"));
    // Dismissed by the delegate: the window closed and the slot let it go.
    EXPECT_EQ(delegate().closed, 1);
    EXPECT_EQ(slot.get(), nullptr);
}

TEST_F(SignInFlowTest, AliasOfAnAliasIsAnInvalidServerAndNothingIsLoggedOut)
{
    // Only one alias level is followed: "chained" names "127.0.0.1", which is
    // no configured host, so the sign-in must not go on to "localhost".
    addUser();
    open();
    LoginViewController* login = waitFor<LoginViewController>();
    ASSERT_NE(login, nullptr);
    // Replaces the host the form was opened with. The text is resolved when Log-In is clicked, so
    // it must be set before signIn().
    login->domainTextField()->setText(QStringLiteral("chained"));
    signIn();
    ASSERT_TRUE(processEventsUntil([this] { return !fixture->alerts.shownAlerts().empty(); }));
    EXPECT_EQ(fixture->alertMessages(), QStringList { "Invalid server name" });
    // The name has to be resolved before the old session is ended. In the other order a mistyped
    // server would cost the user the current sign-in.
    EXPECT_FALSE(fixture->shell.calls.contains("logout"));
    // What the refusal queued besides the alert has run: no sign-in came of it.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(delegate().authorized, 0);
    EXPECT_EQ(screen<LoginViewController>(), login);
    EXPECT_TRUE(login->authenticateButton()->isEnabled());
}

TEST_F(SignInFlowTest, EmailedOnetimeTokenLeadsThroughTwoStepVerification)
{
    // Capturing starts before the form is filled, so the checks at the end cover the password
    // sign-in as well as the code that follows it.
    testing::LogCapture log;
    const FakeUser& user = addUser(TwoStepVerification::EmailCode);
    open();
    signIn();
    TwoStepVerificationViewController* twoStep = waitFor<TwoStepVerificationViewController>();
    ASSERT_NE(twoStep, nullptr);
    EXPECT_EQ(twoStep->tokenType(), QStringLiteral("require_hotp_onetime_token"));
    EXPECT_FALSE(twoStep->publishOnetimeTokenButton()->isHidden());
    // The code is read from the service's own record of what it mailed to this user, after the
    // first sign-in attempt made it send one. Asking before that attempt would find none.
    const std::optional<QString> code = service.lastMailedOnetimeToken(user.id);
    ASSERT_TRUE(code.has_value());
    QTest::keyClicks(twoStep->onetimeTokenTextField(), *code);
    twoStep->authenticateButton()->click();
    ASSERT_TRUE(waitForAuthorization());
    // A two-step sign-in is not kept in the application context.
    EXPECT_FALSE(fixture->shell.stored.has_value());
    EXPECT_EQ(fixture->userSecrets.get()->login, "taro");
    EXPECT_FALSE(log.anyContains(QStringLiteral("pa55word")));
    EXPECT_FALSE(log.anyContains(*code));
}

TEST_F(SignInFlowTest, RefusedSignInsShowTheirAlertOnTheLoginForm)
{
    struct Case {
        QString login;
        TwoStepVerification twoStep;
        QString password;
        QString alert;
    };
    const std::vector<Case> cases {
        { QStringLiteral("taro"), TwoStepVerification::None, QStringLiteral("wrong"),
            QStringLiteral("The login or password is wrong.") },
        { QStringLiteral("jiro"), TwoStepVerification::NotSetUp, QStringLiteral("pa55word"),
            QStringLiteral("Set up 2-Step Verification on the web before you sign in.") },
    };
    // Each pass adds its own user and opens a fresh window in the slot, while the directory, the
    // alerts and the delegate's counters carry over from the pass before.
    for (const Case& c : cases) {
        addUser(c.twoStep, c.login);
        // The answer is queued before the sign-in so that it is ready when the alert comes up.
        // With the second button the sign-in page must stay unopened, which the last check of the
        // pass confirms.
        fixture->alerts.enqueueResponse(appkit::ModalResponse::SecondButton);
        // Alerts pile up over the cases: the first pass starts at 0 and waits for 1, the second
        // starts at 1 and waits for 2. A fixed count would let the second pass go on with the
        // first alert.
        const std::size_t before = fixture->alerts.shownAlerts().size();
        open();
        signIn(c.login, c.password);
        ASSERT_TRUE(fixture->waitForAlerts(before + 1));
        EXPECT_EQ(fixture->alerts.shownAlerts().back().alert.messageText, c.alert);
        LoginViewController* login = screen<LoginViewController>();
        ASSERT_NE(login, nullptr);
        // The alert can be up before the form has returned to its idle state, so that state is
        // awaited before the fields are checked.
        ASSERT_TRUE(processEventsUntil([&] { return login->authState() == LoginViewController::AuthState::end; }));
        EXPECT_TRUE(login->usernameTextField()->isEnabled());
        EXPECT_EQ(delegate().authorized, 0);
        EXPECT_FALSE(fixture->shell.calls.contains("openSignInPage"));
    }
}

// Follows one device from registration to approval. With the restriction on and no device known,
// the sign-in leads to registration, then to the wait, and the poll ends it once the directory
// says approved.
TEST_F(SignInFlowTest, UnregisteredDeviceIsRegisteredAndWaitsUntilApproved)
{
    testing::LogCapture log;
    restrictDevices();
    const FakeUser& user = addUser();
    open();
    signIn();
    DeviceRegisterViewController* registration = waitFor<DeviceRegisterViewController>();
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->context()->error, DeviceAuthorizationError::noDeviceHasBeenRegistered);
    // The submit button is not there as soon as the screen is, so the test waits until a user
    // could really click it.
    ASSERT_TRUE(processEventsUntil([&] { return registration->submitButton()->isVisible(); }));
    registration->submitButton()->click();

    DeviceAuthStateCheckerViewController* waiting = waitFor<DeviceAuthStateCheckerViewController>();
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(service.directory().devicesOf(user.id).size(), 1);
    FakeDevice* device = service.directory().devicesOf(user.id).front();
    EXPECT_EQ(device->uuid, testing::ServicesFixture::serialNumber);
    const device::DeviceSecretPtr secret = fixture->deviceSecrets.find("taro", std::nullopt, hostname);
    ASSERT_TRUE(secret);
    // The client must keep the digest the service issued. Later sign-ins identify the device by
    // it.
    EXPECT_EQ(secret->digest(), device->digest);

    // Not approved yet: the screen keeps waiting without an alert.
    ASSERT_TRUE(processEventsUntil([&] { return waiting->isPolling(); }));
    const qsizetype requestsBeforePoll = service.requestLog().size();
    tick();
    // The check can start and end within one turn of the loop, so wait for its
    // request and the idle state rather than for the running state itself.
    ASSERT_TRUE(processEventsUntil([&] {
        // Both halves are needed. The idle state alone is already true before the check starts,
        // and the request count alone is true while the answer is still on its way.
        return service.requestLog().size() > requestsBeforePoll
            && waiting->state() == DeviceAuthStateCheckerViewController::State::initial;
    }));
    EXPECT_EQ(screen<DeviceAuthStateCheckerViewController>(), waiting);
    EXPECT_EQ(delegate().authorized, 0);

    service.directory().approveDevice(device->id);
    // Approval reaches the client only through a poll, so the clock is moved one interval further
    // after the directory has changed.
    tick();
    ASSERT_TRUE(waitForAuthorization());
    EXPECT_TRUE(fixture->alerts.shownAlerts().empty());
    EXPECT_FALSE(log.anyContains(device->digest));
    EXPECT_FALSE(log.anyContains(QStringLiteral("pa55word")));
}

TEST_F(SignInFlowTest, SignInThroughAnAliasRecordsTheHostSignedInTo)
{
    restrictDevices();
    const FakeUser& user = addUser();
    open();
    LoginViewController* login = waitFor<LoginViewController>();
    ASSERT_NE(login, nullptr);
    login->domainTextField()->setText(QStringLiteral("other"));
    signIn();
    DeviceRegisterViewController* registration = waitFor<DeviceRegisterViewController>();
    ASSERT_NE(registration, nullptr);
    // "other" has been replaced by the host it stands for. Had the alias itself been kept, the
    // secret and the stored context would be filed under a name that is no configured host.
    EXPECT_EQ(registration->context()->authContext.hostname, secondHostname);
    ASSERT_TRUE(processEventsUntil([&] { return registration->submitButton()->isVisible(); }));
    registration->submitButton()->click();
    ASSERT_NE(waitFor<DeviceAuthStateCheckerViewController>(), nullptr);
    ASSERT_EQ(service.directory().devicesOf(user.id).size(), 1);
    service.directory().approveDevice(service.directory().devicesOf(user.id).front()->id);
    tick();
    ASSERT_TRUE(waitForAuthorization());
    ASSERT_TRUE(fixture->shell.stored.has_value());
    EXPECT_EQ(fixture->shell.stored->hostname, secondHostname);
    EXPECT_TRUE(fixture->deviceSecrets.find("taro", std::nullopt, secondHostname));
    // The window was opened for the first host, so a secret here would mean that it was filed
    // under the opening host instead of the one signed in to.
    EXPECT_FALSE(fixture->deviceSecrets.find("taro", std::nullopt, hostname));

    // The next start, on the host signed in to: the device is accepted at once.
    fixture->shell.stored.reset();
    slot.reset(AuthenticateWindowController::instantiate(fixture->services, secondHostname));
    slot.get()->setDelegate(&delegate());
    slot.get()->showWindow();
    LoginViewController* again = waitFor<LoginViewController>();
    ASSERT_NE(again, nullptr);
    again->usernameTextField()->clear(); // holds the stored login
    again->passwordTextField()->clear();
    signIn();
    // The count stands at 1 from the first sign-in, so the helper that waits for more than 0 would
    // return before the second one is done.
    ASSERT_TRUE(processEventsUntil([this] { return delegate().authorized == 2; }));
    EXPECT_EQ(service.directory().devicesOf(user.id).size(), 1);
    EXPECT_TRUE(fixture->alerts.shownAlerts().empty());
}

TEST_F(SignInFlowTest, DeviceAwaitingApprovalGoesStraightToTheWaitAndClosingEndsThePoll)
{
    const FakeDevice* device = nullptr;
    DeviceAuthStateCheckerViewController* waiting = nullptr;
    ASSERT_NO_FATAL_FAILURE(signInWithDeviceAwaitingApproval(device, waiting));
    // Closing deletes the screen, perhaps later through the event loop. The guarded pointer turns
    // null at that moment, where the plain one would dangle.
    const QPointer<DeviceAuthStateCheckerViewController> watched(waiting);

    slot.get()->window()->close();
    EXPECT_EQ(delegate().closed, 1);
    EXPECT_FALSE(watched && watched->isPolling());
    ASSERT_TRUE(processEventsUntil([&] { return watched.isNull(); }));
    EXPECT_EQ(slot.get(), nullptr);
    // Counted after the screen is gone. Two further intervals and a short run of the event loop
    // then give a surviving poll the chance to show itself as an extra request.
    const qsizetype requests = service.requestLog().size();
    tick();
    tick();
    QTest::qWait(50);
    EXPECT_EQ(service.requestLog().size(), requests);
}

TEST_F(SignInFlowTest, DeclinedDeviceAlertsThenOffersRegistrationAndLogoutReturnsToTheForm)
{
    const FakeDevice* device = nullptr;
    DeviceAuthStateCheckerViewController* waiting = nullptr;
    ASSERT_NO_FATAL_FAILURE(signInWithDeviceAwaitingApproval(device, waiting));
    // An administrator declines: the device is gone and a new registration is needed.
    service.directory().declineDevice(device->id);
    tick();
    DeviceRegisterViewController* registration = waitFor<DeviceRegisterViewController>();
    ASSERT_NE(registration, nullptr);
    // The alert comes before registration is offered, so it is already recorded when the new
    // screen is found. Exactly one means the poll did not report the refusal twice.
    ASSERT_EQ(fixture->alerts.shownAlerts().size(), 1U);
    EXPECT_EQ(fixture->alerts.shownAlerts().front().alert.messageText,
        classic_auth::description(registration->context()->error));

    registration->logoutButton()->click();
    LoginViewController* login = waitFor<LoginViewController>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->context().hostname, hostname);
    EXPECT_TRUE(fixture->shell.calls.contains("removeMigrationFile"));
    // Logging out has to undo everything the sign-in set up: with the timer or the client's
    // session left, requests could go on for a user who has left.
    EXPECT_FALSE(fixture->credentialTimer.isScheduled());
    EXPECT_FALSE(client.isAuthenticated());
}

TEST_F(SignInFlowTest, StoredContextResumesAtTheCheckAndCancelClosesTheWindow)
{
    addUser();
    // Opened with a sign-in kept from before, the window starts at the check.
    fixture->shell.stored = testing::sampleContext(QStringLiteral("elsewhere.example.com"));
    open();
    // Checked without running the event loop, because the check screen would move on once its work
    // starts. The stored context decides the first screen already when the window is shown.
    EXPECT_NE(screen<AuthInitialViewController>(), nullptr);
    fixture->shell.stored.reset();

    open();
    signIn();
    // Cancelled while the sign-in is on its way: the window closes at once and
    // the late end of the request shows nothing.
    LoginViewController* login = screen<LoginViewController>();
    ASSERT_NE(login, nullptr);
    login->cancelButton()->click();
    // The first window was replaced in the slot, not closed by the user, and adds nothing here.
    // The single close comes from the cancel.
    EXPECT_EQ(delegate().closed, 1);
    EXPECT_EQ(slot.get(), nullptr);
    QTest::qWait(200);
    EXPECT_EQ(delegate().authorized, 0);
    EXPECT_TRUE(fixture->alerts.shownAlerts().empty());
}

TEST_F(SignInFlowTest, StaleWindowClosingKeepsTheLiveController)
{
    // Held outside the slot, yet with the same delegate, to set up a window that closes after
    // another has become current.
    auto stale = AuthenticateWindowController::instantiate(fixture->services, hostname);
    stale->setDelegate(&delegate());
    stale->showWindow();
    AuthenticateWindowController& live = open();
    stale->close();
    // The delegate hears of the stale close and counts it, but the slot compares controllers and
    // keeps the live one.
    EXPECT_EQ(delegate().closed, 1);
    EXPECT_EQ(slot.get(), &live);
    QCoreApplication::processEvents();
    EXPECT_TRUE(live.isWindowVisible());
}

} // namespace
} // namespace tessra::classic_auth_views
