// The authentication window's real pages, offscreen, against the fake
// service and the real application delegate.
#include "HostFixture.h"

#include <QTest>

#include "tessra/sync_host_auth/AllowAccessViewController.h"
#include "tessra/sync_host_auth/AuthenticationWindowController.h"
#include "tessra/sync_host_auth/DeviceRestrictionViewControllers.h"

#include <tessra/appkit/Pasteboard.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/system/URLOpener.h>
#include <tessra/testing/NotificationDaemon.h>

#include <QFile>

namespace tessra::sync_host_auth {
namespace {

using common::testing::s;
using sync_host::AuthenticationWindowPage;
using namespace std::chrono_literals;

// Puts the real window and its pages on top of HostFixture's service, clock and delegate, and
// swaps the URL opener and the pasteboard for recording ones, so a test can read what the pages
// did.
class AuthenticationWindowTest : public sync_host::testing::HostFixture {
protected:
    // The base goes first because services() dereferences objects it has set up. The layout is
    // registered before make() runs.
    void SetUp() override
    {
        HostFixture::SetUp();
        registerAuthenticationLayout(layouts, services());
        make();
    }

    AuthenticationServices services()
    {
        return AuthenticationServices { .authenticator = *authenticator,
            .sharedDefaults = *defaults,
            .defaults = *programDefaults,
            .deviceRestriction = *deviceRestriction,
            .deviceSecrets = *deviceSecrets,
            .systemInfo = systemInfo,
            .notifications = notifications,
            .clock = clock };
    }

    // Opens the window through the application delegate, as the program does. The result is null
    // if there is no window or it is of another type, so callers assert on it before using it.
    AuthenticationWindowController* open(AuthenticationWindowPage page = AuthenticationWindowPage::signIn)
    {
        delegate->showAuthenticationWindow(page);
        settle();
        return dynamic_cast<AuthenticationWindowController*>(delegate->authenticationWindowController());
    }

    // Gives null for a missing window and for a page of another type, which lets a test wait for a
    // page change by polling this until it is no longer null.
    template <class T> T* page(AuthenticationWindowController* window)
    {
        return window ? dynamic_cast<T*>(window->contentViewController()) : nullptr;
    }

    // Fills in all four fields and clicks Sign In without waiting for the answer. An omitted
    // enterprise clears that field. The form is returned so that a test can check later that the
    // same page is still there.
    AuthenticationViewController* signInWith(AuthenticationWindowController* window, const QString& domain,
        const QString& account, const QString& password, const QString& enterprise = {})
    {
        AuthenticationViewController* form = page<AuthenticationViewController>(window);
        // EXPECT with an explicit return, because the ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(form);
        if (!form) {
            return nullptr;
        }
        form->domainField()->setText(domain);
        form->accountField()->setText(account);
        form->passwordField()->setText(password);
        form->enterpriseField()->setText(enterprise);
        form->loginButton()->click();
        return form;
    }

    // Joins the two texts of an alert with " / ", as in "Invalid onetime token. / Please confirm
    // again."; an alert without informative text gives its message alone.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (const auto& shown : alerts.shownAlerts()) {
            texts << shown.alert.messageText + (shown.alert.informativeText.isEmpty() ? QString() : s(" / ") + shown.alert.informativeText);
        }
        return texts;
    }

    // The tests' sign that a sign-in went all the way through: a recorded system call that begins
    // with "add ".
    bool domainAdded()
    {
        for (const QString& call : system.calls()) {
            if (call.startsWith(s("add "))) {
                return true;
            }
        }
        return false;
    }

    // Opening with WriteOnly truncates the file, so the serial replaces an earlier one. The ASSERT
    // leaves just this helper; the calling test goes on.
    void writeSerial(const char* serial)
    {
        QFile file(folder.filePath(s("serial")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(serial);
    }

    system::UserNotificationSender notifications { s("Tessra test") };
    system::RecordingURLOpener opener;
    // Declared after the opener it refers to: members are destroyed in reverse order, so the
    // override ends before its target does. The pasteboard pair below follows the same order.
    system::ScopedURLOpener scopedOpener { opener };
    appkit::RecordingPasteboard pasteboard;
    appkit::ScopedPasteboard scopedPasteboard { pasteboard };
};

TEST_F(AuthenticationWindowTest, APlainAccountSignsInAndTheDomainIsRegistered)
{
    // Set before the window opens, so that the sign-in page finds it when it fills in the domain
    // field.
    programDefaults->setString(common::defaultsInitialDomainKey, host);
    AuthenticationWindowController* window = open();
    ASSERT_TRUE(window);
    AuthenticationViewController* form = page<AuthenticationViewController>(window);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->domainField()->text(), host) << "the initial domain is prefilled";

    // Typed as a user does, Return in the password field.
    form->accountField()->setText(s("alice"));
    form->passwordField()->setText(s("alice-secret-pw"));
    QTest::keyClick(form->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return domainAdded(); })) << alertTexts().join('\n').toStdString();
    EXPECT_EQ(defaults->account(), s("alice"));
    EXPECT_TRUE(delegate->isLogin().get());
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertTexts().join('\n').toStdString();
    // The window closes some time after the domain is added, so its end needs a wait of its own.
    EXPECT_TRUE(waitFor([&] { return delegate->authenticationWindowController() == nullptr; }))
        << "the completion closes the window";
}

TEST_F(AuthenticationWindowTest, ADomainMayBeTypedWithoutThePortOfTheOneBackendOnItsHost)
{
    // One backend sits alone on files.test, while the next two share the host shared.test on ports
    // 1 and 2. The overrides last until the end of the test.
    const common::ScopedBackendOverride staging(common::TessraBackend::staging,
        common::BackendEndpoint { s("files.test:8443"), s("https"), s("id"), s("secret") });
    const common::ScopedBackendOverride production(common::TessraBackend::production,
        common::BackendEndpoint { s("shared.test:1"), s("https"), s("id"), s("secret") });
    const common::ScopedBackendOverride local(common::TessraBackend::local,
        common::BackendEndpoint { s("shared.test:2"), s("http"), s("id"), s("secret") });
    struct Case {
        const char* typed;
        std::optional<QString> domain;
    };
    // " files.test " is trimmed and gets the port 8443, and capitals make no difference. Port 9
    // matches no backend. A bare "shared.test" fits two backends and is refused, while
    // "shared.test:2" names one of them.
    for (const Case& c : std::vector<Case> { { "files.test:8443", s("files.test:8443") }, { " files.test ", s("files.test:8443") },
             { "FILES.test", s("files.test:8443") }, { "files.test:9", std::nullopt }, { "shared.test", std::nullopt },
             { "shared.test:2", s("shared.test:2") }, { "", std::nullopt }, { "elsewhere", std::nullopt } }) {
        EXPECT_EQ(AuthenticationViewController::domainForInput(s(c.typed)), c.domain) << c.typed;
    }
}

// The input checks and the form's answers to refusals, one alert each; the
// window stays usable and the focus goes where the row says.
TEST_F(AuthenticationWindowTest, BadInputAndRefusalsGiveTheFormsAlert)
{
    AuthenticationWindowController* window = open();
    ASSERT_TRUE(window);
    window->showWindow();
    // One attempt and its expected outcome: the alert's full text, whether a token request reached
    // the service, and which field has the focus afterwards.
    struct Row {
        QString domain, account, password, enterprise;
        QString alert;
        bool sent;
        bool focusOnTeam;
    };
    const QString production = common::domain(common::TessraBackend::production);
    // The rows follow the order of the checks. The first lacks both domain and account and yet
    // gets the domain's alert. A password of one space is not empty, so that row is sent and the
    // service refuses it.
    const std::vector<Row> rows = {
        { {}, {}, s("pw"), {}, s("Empty domain."), false, false },
        { host, {}, s("pw"), {}, s("Empty account."), false, false },
        { host, s("alice"), {}, {}, s("Empty password."), false, false },
        { s("unknown.example"), s("alice"), s("pw"), {}, common::tessraBackendError().localizedDescription(), false,
            false },
        { host, s("alice"), s(" "), {}, s("Authentication failed. / Incorrect combination of information entered."), true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alert.toStdString());
        // The log and the alerts pile up over the rows because the window and the service are
        // shared, so each row compares with the counts taken just before it.
        const qsizetype tokens = service.requestLog().matching("POST", s("/oauth/token")).size();
        const std::size_t before = alerts.shownAlerts().size();
        AuthenticationViewController* form = signInWith(window, row.domain, row.account, row.password, row.enterprise);
        ASSERT_TRUE(waitFor([&] { return alerts.shownAlerts().size() == before + 1; }));
        settle();
        EXPECT_EQ(alertTexts().last(), row.alert);
        EXPECT_EQ(service.requestLog().matching("POST", s("/oauth/token")).size() > tokens, row.sent);
        EXPECT_FALSE(form->isAttempting());
        EXPECT_TRUE(form->loginButton()->isEnabled());
        EXPECT_EQ(window->window()->focusWidget(), row.focusOnTeam ? form->enterpriseField() : form->accountField());
    }
    EXPECT_FALSE(domainAdded());

    // The web-page button opens the sign-up page of the typed domain, or of production.
    AuthenticationViewController* form = page<AuthenticationViewController>(window);
    // The last row left its domain in the field; clearing it makes the button fall back to
    // production.
    form->domainField()->clear();
    form->forgotPasswordButton()->click();
    ASSERT_EQ(opener.opened.size(), 1U);
    EXPECT_EQ(opener.opened[0].toString(), s("https://") + production + s("/users/sign_up"));
}

TEST_F(AuthenticationWindowTest, ACancelledAttemptsAnswerChangesNothing)
{
    // Holds the token answer back for five seconds, which leaves time to cancel while it is
    // outstanding.
    service.faults().add("POST", s("/oauth/token"), tessra::testing::Fault::delayedAnswer(5000ms));
    AuthenticationWindowController* window = open();
    AuthenticationViewController* form = signInWith(window, host, s("alice"), s("alice-secret-pw"));
    ASSERT_TRUE(form);
    ASSERT_TRUE(waitFor([&] { return form->cancelButton()->isEnabled(); }));
    form->cancelButton()->click();
    EXPECT_FALSE(form->isAttempting());
    // The request must really have reached the service; otherwise the checks below would pass
    // without a late answer to ignore.
    ASSERT_TRUE(waitFor([&] { return !service.requestLog().matching("POST", s("/oauth/token")).isEmpty(); }));
    // Six seconds outlast the five-second delay, so the cancelled answer has had time to arrive
    // before the checks run.
    settle(6000ms);
    EXPECT_TRUE(service.requestLog().matching("GET", s("/api/v1/enterprises/current")).isEmpty())
        << "no status check after a cancelled sign-in";
    EXPECT_FALSE(domainAdded());
    EXPECT_EQ(page<AuthenticationViewController>(window), form);
}

// Goes through the sheet twice: cancelled the first time, then with an empty code, a wrong one, a
// newly issued one and finally the right one.
TEST_F(AuthenticationWindowTest, TwoFactorSheetTakesTheMailedCodeAndCancelKeepsTheForm)
{
    // The id is kept because the mailed code is read back by user further down.
    const qint64 bob = service.directory()
                           .addUser({ .enterpriseId = acme, .login = s("bob"), .password = s("bob-secret-pw"),
                               .twoStep = tessra::testing::TwoStepVerification::EmailCode })
                           .id;
    AuthenticationWindowController* window = open();
    window->showWindow();
    AuthenticationViewController* form = signInWith(window, host, s("bob"), s("bob-secret-pw"));
    ASSERT_TRUE(waitFor([&] { return window->twoFactorAuthenticationViewController() != nullptr; }))
        << alertTexts().join('\n').toStdString();
    EXPECT_EQ(window->twoFactorSheet()->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(form->isAttempting()) << "the form is idle under the sheet";

    // Cancel closes the sheet and leaves the form as it was, ready to sign in again.
    window->twoFactorAuthenticationViewController()->cancelButton()->click();
    ASSERT_TRUE(waitFor([&] { return window->twoFactorAuthenticationViewController() == nullptr; }));
    settle();
    EXPECT_EQ(page<AuthenticationViewController>(window), form);
    EXPECT_EQ(form->accountField()->text(), s("bob"));
    EXPECT_TRUE(form->loginButton()->isEnabled());
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertTexts().join('\n').toStdString();
    EXPECT_FALSE(domainAdded());

    // Nothing is typed again: the fields still hold bob's account and password from before the
    // cancel.
    form->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return window->twoFactorAuthenticationViewController() != nullptr; }))
        << alertTexts().join('\n').toStdString();
    // Fetched anew, since the first sheet's controller went away with the cancel.
    TwoFactorAuthenticationViewController* sheet = window->twoFactorAuthenticationViewController();

    // Seven pasted digits keep six; an empty code asks for one without a request.
    sheet->onetimePasswordField()->setText(s("1234567"));
    EXPECT_EQ(sheet->onetimePasswordField()->text(), s("123456"));
    sheet->onetimePasswordField()->setText(s("12345"));
    EXPECT_EQ(sheet->onetimePasswordField()->text(), s("12345"));
    sheet->onetimePasswordField()->clear();
    sheet->loginButton()->click();
    settle();
    EXPECT_EQ(alertTexts().last(), s("Empty onetime password."));

    sheet->onetimePasswordField()->setText(s("000000"));
    sheet->loginButton()->click();
    // Two in total: the empty code's alert and this one.
    ASSERT_TRUE(waitFor([&] { return alertTexts().size() == 2; }));
    EXPECT_EQ(alertTexts().last(), s("Invalid onetime token. / Please confirm again."));

    // A new code is issued without an alert; the mailed one signs in.
    sheet->issueOnetimePasswordButton()->click();
    ASSERT_TRUE(waitFor([&] { return !sheet->isAttempting() && sheet->issueOnetimePasswordButton()->isEnabled(); }));
    settle(300ms);
    // Still two, so issuing a code added none, although the service reports it to the page as an
    // error.
    EXPECT_EQ(alerts.shownAlerts().size(), 2U);
    const std::optional<QString> code = service.lastMailedOnetimeToken(bob);
    ASSERT_TRUE(code);
    sheet->onetimePasswordField()->setText(*code);
    // The status check's answer is held back, so the window is still there when it is asked.
    service.faults().add("GET", s("/api/v1/enterprises/current"), tessra::testing::Fault::delayedAnswer(3000ms));
    // The window goes away when the sign-in completes, so a guarded pointer tells whether it is
    // still there before it is used.
    const QPointer<AuthenticationWindowController> guard(window);
    sheet->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return !service.requestLog().matching("GET", s("/api/v1/enterprises/current")).isEmpty(); }));
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->twoFactorAuthenticationViewController(), nullptr) << "dismissed before the status check";
    ASSERT_TRUE(waitFor([&] { return domainAdded(); })) << alertTexts().join('\n').toStdString();
}

// Follows a new device from the first sign-in through the request and wait pages to approval, with
// the polling driven by the test's clock.
TEST_F(AuthenticationWindowTest, ARestrictedDeviceIsRequestedAwaitedAndApproved)
{
    writeSerial("SERIAL-NEW\n");
    auto& directory = service.directory();
    // The enterprise's deviceRestriction flag is what sends dana to the request page instead of
    // completing the sign-in.
    const qint64 guarded = directory.addEnterprise({ .account = s("guarded"), .name = s("Guarded"),
                                           .storageType = s("OBJECT STORAGE"), .deviceRestriction = true })
                               .id;
    const qint64 dana
        = directory.addUser({ .enterpriseId = guarded, .login = s("dana"), .email = s("dana@example.com"), .password = s("dana-secret-pw") }).id;

    AuthenticationWindowController* window = open();
    signInWith(window, host, s("dana"), s("dana-secret-pw"));
    ASSERT_TRUE(waitFor([&] { return page<DeviceRestrictionRequestViewController>(window) != nullptr; }))
        << alertTexts().join('\n').toStdString();
    page<DeviceRestrictionRequestViewController>(window)->requestButton()->click();
    ASSERT_TRUE(waitFor([&] { return page<DeviceRestrictionAwaitViewController>(window) != nullptr; }))
        << alertTexts().join('\n').toStdString();
    // The secret is filed under the domain and login that the wait page will look it up with, and
    // the service holds exactly one registration.
    ASSERT_TRUE(deviceSecrets->find(host, s("dana")));
    ASSERT_EQ(directory.devicesOf(dana).size(), 1);
    DeviceRestrictionAwaitViewController* wait = page<DeviceRestrictionAwaitViewController>(window);
    EXPECT_TRUE(wait->isPolling());

    // Nothing before ten seconds; a pending answer polls again.
    const auto checks = [&] { return service.requestLog().matching("GET", s("/api/v1/enterprises/current")).size(); };
    // A baseline is needed because the sign-in may already have asked this same address.
    const qsizetype start = checks();
    // Nine seconds fall short of the interval and cause no check. One more makes ten, and exactly
    // one check follows.
    clock.advance(9s);
    settle();
    EXPECT_EQ(checks(), start);
    clock.advance(1s);
    // Waiting for isPolling() matters as much as the count: the clock may move on only after the
    // pending answer has started the timer again, or the next ten seconds would find no timer.
    ASSERT_TRUE(waitFor([&] { return checks() == start + 1 && wait->isPolling(); }));

    directory.approveDevice(directory.devicesOf(dana).front()->id);
    clock.advance(10s);
    ASSERT_TRUE(waitFor([&] { return domainAdded(); })) << alertTexts().join('\n').toStdString();
    // Neither the pending answer nor the approval shows an alert.
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

// A refusal ends the waiting with an alert and brings the request page back; signing out from
// there clears the account without a domain having been added.
TEST_F(AuthenticationWindowTest, ADeclinedDeviceGoesBackToTheRequestAndSignOutLeavesTheAccount)
{
    writeSerial("SERIAL-NEW\n");
    auto& directory = service.directory();
    const qint64 guarded = directory.addEnterprise({ .account = s("guarded"), .name = s("Guarded"),
                                           .storageType = s("OBJECT STORAGE"), .deviceRestriction = true })
                               .id;
    const qint64 dana = directory.addUser({ .enterpriseId = guarded, .login = s("dana"), .password = s("dana-pw") }).id;
    AuthenticationWindowController* window = open();
    signInWith(window, host, s("dana"), s("dana-pw"));
    ASSERT_TRUE(waitFor([&] { return page<DeviceRestrictionRequestViewController>(window) != nullptr; }));
    page<DeviceRestrictionRequestViewController>(window)->requestButton()->click();
    ASSERT_TRUE(waitFor([&] { return page<DeviceRestrictionAwaitViewController>(window) != nullptr; }));

    directory.declineDevice(directory.devicesOf(dana).front()->id);
    // One interval is enough, since the device was declined before the first check.
    clock.advance(10s);
    ASSERT_TRUE(waitFor([&] { return !alerts.shownAlerts().empty(); }));
    // Awaited separately from the alert, because the page changes after it.
    ASSERT_TRUE(waitFor([&] { return page<DeviceRestrictionRequestViewController>(window) != nullptr; }))
        << "the request page follows the alert";

    page<DeviceRestrictionRequestViewController>(window)->logoutButton()->click();
    ASSERT_TRUE(waitFor([&] { return !defaults->account(); }));
    EXPECT_FALSE(domainAdded());
}

// A user whose enterprise login needs a second step that was never set up gets an alert with a way
// to the web page, and the form stays.
TEST_F(AuthenticationWindowTest, AMissingTwoStepSetupOffersTheWebSignInPage)
{
    service.directory().addUser({ .enterpriseId = acme, .login = s("cy"), .password = s("cy-secret-pw"),
        .twoStep = tessra::testing::TwoStepVerification::NotSetUp });
    AuthenticationWindowController* window = open();
    AuthenticationViewController* form = signInWith(window, host, s("cy"), s("cy-secret-pw"));
    ASSERT_TRUE(waitFor([&] { return !alerts.shownAlerts().empty(); }));
    const appkit::Alert& alert = alerts.shownAlerts().front().alert;
    EXPECT_EQ(alert.messageText, s("The two-step verification setting has not been completed."));
    EXPECT_EQ(alert.buttonTitles, QStringList({ s("Setting"), s("Cancel") }));
    // The recorded opening shows that the alert was answered with its first button, "Setting";
    // "Cancel" would have opened nothing.
    ASSERT_EQ(opener.opened.size(), 1U) << "the first button was chosen";
    EXPECT_EQ(opener.opened[0], common::pageURL(common::TessraBackend::local, s("/users/sign_in")));
    EXPECT_FALSE(form->isAttempting());
    EXPECT_EQ(page<AuthenticationViewController>(window), form);
}

TEST_F(AuthenticationWindowTest, ABlockStorageEnterpriseIsRefusedAndTheWindowStays)
{
    // rita's enterprise restricts devices, her device is approved, its storage is block storage.
    writeSerial("SERIAL-0001\n");
    // Saving the digest beforehand makes this a known, approved device, so the sign-in gets past
    // the restriction and is stopped by the storage type instead.
    ASSERT_TRUE(deviceSecrets->save(std::make_shared<common::DeviceSecret>(ritaDigest, host, s("rita"))).ok());
    AuthenticationWindowController* window = open();
    AuthenticationViewController* form = signInWith(window, host, s("rita"), s("rita-secret-pw"));
    ASSERT_TRUE(waitFor([&] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alertTexts().last(), s("Unsupported storage type."));
    EXPECT_FALSE(domainAdded());
    EXPECT_EQ(delegate->authenticationWindowController(), window);
    // The alert ended the attempt: no spinner, Sign In works again.
    ASSERT_TRUE(waitFor([&] { return form->loginButton()->isEnabled(); }));
    EXPECT_FALSE(form->isAttempting());
    // Cancel is enabled while an attempt runs, so a disabled button is a further sign that the
    // attempt has ended.
    EXPECT_FALSE(form->cancelButton()->isEnabled());
}

// In authenticator mode an approved device leads to a page with a URL, not to an added domain. The
// test then uses that page's copy and open buttons.
TEST_F(AuthenticationWindowTest, TheAuthenticatorModeEndsOnTheAccessPageWhichSignsOut)
{
    // A notification service on D-Bus for the real sender to talk to. It runs as a separate
    // process, so the test waits until it answers.
    tessra::testing::NotificationDaemon server;
    ASSERT_TRUE(server.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";
    // rita's device is approved: the service hands out the approval page's URL.
    writeSerial("SERIAL-0001\n");
    ASSERT_TRUE(deviceSecrets->save(std::make_shared<common::DeviceSecret>(ritaDigest, host, s("rita"))).ok());
    // Set before the window opens, so that the whole sign-in runs in this mode.
    delegate->setLaunchMode(sync_host::LaunchMode::authenticator);
    AuthenticationWindowController* window = open();
    signInWith(window, host, s("rita"), s("rita-secret-pw"));
    ASSERT_TRUE(waitFor([&] { return page<AllowAccessViewController>(window) != nullptr; }))
        << alertTexts().join('\n').toStdString();
    AllowAccessViewController* access = page<AllowAccessViewController>(window);
    ASSERT_TRUE(access->url());
    EXPECT_FALSE(domainAdded());
    EXPECT_TRUE(waitFor([&] { return !defaults->account(); })) << "showing the page signs out";

    access->copyButton()->click();
    access->copyButton()->click();
    // Two clicks leave one string on the pasteboard, yet both send a notification, as the count of
    // two below shows.
    ASSERT_EQ(pasteboard.strings.size(), 1U);
    EXPECT_EQ(pasteboard.strings[0], access->url()->toString(QUrl::FullyEncoded));
    QList<QVariantList> calls;
    ASSERT_TRUE(waitFor([&] {
        calls = server.notifyCalls(s("Tessra test"));
        return calls.size() == 2;
    }));
    // Positions 3 and 4 of a desktop Notify call are the summary and the body.
    EXPECT_EQ(calls[0].value(3).toString(), s("Tessra"));
    EXPECT_EQ(calls[0].value(4).toString(), s("URLをコピーしました。"));
    access->openButton()->click();
    ASSERT_EQ(opener.opened.size(), 1U);
    EXPECT_EQ(opener.opened[0], *access->url());
}

TEST_F(AuthenticationWindowTest, ClosingTheWindowSignedOutEndsTheProcess)
{
    // Opens straight on the wait page with nobody signed in, then switches to the form, so that
    // the close happens from a page reached by navigation.
    AuthenticationWindowController* window = open(AuthenticationWindowPage::deviceRestrictionAwait);
    ASSERT_TRUE(page<DeviceRestrictionAwaitViewController>(window));
    window->loadAuthenticationViewController();
    settle();
    // The window keeps its sign-in controller and shows it again; a newly made one would fail this
    // comparison.
    EXPECT_EQ(page<AuthenticationViewController>(window), window->authenticationViewController())
        << "the form comes back as the same object";
    window->close();
    // The exit is requested from the event loop, so events are processed for up to 30 seconds
    // until the code is recorded. The list must hold a single 0: one exit, and a normal one.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !exits.isEmpty(); }, 30s));
    EXPECT_EQ(exits, QList<int>({ 0 }));
}

} // namespace
} // namespace tessra::sync_host_auth
