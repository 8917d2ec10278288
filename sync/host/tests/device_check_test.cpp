// The launch-time check of a stored account against the fake service.
#include "HostFixture.h"

#include <tessra/common/TessraError.h>

#include <QFile>

namespace tessra::sync_host::testing {
namespace {

using logging::Level;

// Launches the app with an account already stored and checks where the user ends up: signed in, on
// a page of the authentication window, or waiting for the network. A test stores the account,
// prepares the service's answer, calls launchAndWait() and then reads the alerts, the window's
// pages, the defaults and the recorded port calls. Those records outlive a delegate. A test that
// launches more than once therefore resets the delegate, the recorded calls and the
// authenticator's context between launches, and compares alert counts instead of clearing them.
class DeviceCheckTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The line ends in a newline, while the restricted case below registers its device as
        // plain "SERIAL-0001".
        QFile serial(folder.filePath(s("serial")));
        ASSERT_TRUE(serial.open(QIODevice::WriteOnly));
        serial.write("SERIAL-0001\n");
    }

    // A stored account: its login in the shared defaults, password and credential in the keychain.
    void storeAccount(qint64 userId, const QString& login, const QString& password)
    {
        // The login is also the key of the password, so the same string goes to the defaults and
        // to the keychain.
        defaults->setAccount(login);
        ASSERT_TRUE(keychainManager->savePassword(password, login).ok());
        signIn(userId, login);
    }

    // Waits for the condition, then lets pending work finish, so that counts taken afterwards also
    // catch a late second alert. The outcome is asserted only after settling, which puts the later
    // log lines into the failure message too. A failed assertion leaves this helper alone; the
    // calling test goes on to its own checks.
    void launchAndWait(const std::function<bool()>& until)
    {
        // Registered before the launch, so that a launch which needs the sign-in window finds a
        // controller for it.
        registerAuthenticationWindow();
        launch();
        const bool done = waitFor(until);
        settle();
        ASSERT_TRUE(done) << log.texts(Level::Error).join('\n').toStdString() << "\n"
                          << log.texts(Level::Info).join('\n').toStdString();
    }

    // Serves as the mark of a completed sign-in: the domain lifecycle tests expect this call as
    // the last one of a completion.
    bool monitorStarted() const { return ports.calls.contains(s("startActivityLogMonitor ") + host); }
    std::size_t alertCount() const { return alerts.shownAlerts().size(); }
    // Needs at least one shown alert, since it takes the back of the list; the tests assert the
    // count first.
    const appkit::Alert& lastAlert() const { return alerts.shownAlerts().back().alert; }
};

TEST_F(DeviceCheckTest, AnAdmittedAccountCompletesTheSignIn)
{
    storeAccount(alice, s("alice"), s("alice-secret-pw"));
    launchAndWait([&] { return monitorStarted(); });
    EXPECT_EQ(alertCount(), 0u);
    EXPECT_EQ(delegate->enterprise()->account, s("acme"));

    // A restricted enterprise admits this machine by its stored device secret.
    delegate.reset();
    // The first launch's entries are still there, and monitorStarted() would be true before the
    // second launch did anything.
    ports.calls.clear();
    // A context in force is used without reading the stores, so alice's would hide the account
    // stored next.
    authenticator->setContext(std::nullopt);
    auto& directory = service.directory();
    const qint64 vault = directory
                             .addEnterprise({ .account = s("vault"),
                                 .name = s("Vault"),
                                 .storageType = s("OBJECT STORAGE"),
                                 .deviceRestriction = true })
                             .id;
    const qint64 vera
        = directory.addUser({ .enterpriseId = vault, .login = s("vera"), .password = s("vera-secret-pw") }).id;
    auto& device = directory.addDevice({ .userId = vera, .uuid = s("SERIAL-0001") });
    // Registering a device and approving it are separate steps; the refusal table below has a row
    // for a device the administrator has not permitted.
    directory.approveDevice(device.id);
    storeAccount(vera, s("vera"), s("vera-secret-pw"));
    // Filed under host and login, the pair that DeviceSecretManager::find() looks up, and saved
    // before the launch that needs the digest.
    ASSERT_TRUE(deviceSecrets->save(std::make_shared<device::DeviceSecret>(device.digest, host, s("vera"))).ok());
    launchAndWait([&] { return monitorStarted(); });
    EXPECT_EQ(alertCount(), 0u);
    EXPECT_EQ(delegate->enterprise()->account, s("vault"));
}

// Each refusal of the device check: one alert, then the page the user goes
// on from; the account stays.
TEST_F(DeviceCheckTest, RefusalsShowOneAlertAndLeadOn)
{
    const QString again = s("Please check your account and password again.");
    const QString notApproved = s("This device is not approved by the administrator.");
    struct Row {
        const char* code; // the service's refusal
        QString message;
        QString informative;
        QString page;
    };
    // Only the second row leads to "await"; the other four lead to "request". The second and third
    // share their message but differ in text and page, so the refusal's code has to decide, not
    // the message. The last two fall back to the general "Authentication failed."
    const std::vector<Row> rows = {
        { "no_device_has_been_registered", s("Device restrictions are set."), again, s("request") },
        { "this_device_does_not_be_permitted_by_admin", notApproved, again, s("await") },
        { "device_exists_but_digest_wrong", notApproved,
            s("A request has already been submitted at this device, but the request has been invalidated. Please ask "
              "the administrator to ' reject' the previous request and then submit it again."),
            s("request") },
        { "same_uuid_exists_in_enterprise", s("Authentication failed."), again, s("request") },
        { "request_header_has_no_digest", s("Authentication failed."), again, s("request") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Whatever is left from the row before could satisfy this row's wait at once, such as an
        // old window that already has a page, so it is all dropped before the launch.
        delegate.reset();
        lastAuthenticationWindow = nullptr;
        ports.calls.clear();
        authenticator->setContext(std::nullopt);
        // The refusal is used up by one request, so it cannot spill over into the next row.
        service.faults().add("GET", s("/api/v1/enterprises/current"),
            tessra::testing::Fault::errorAnswer(401, s(row.code), s("refused")).times(1));
        // Alerts add up over the rows: the first goes from 0 to 1, the fifth from 4 to 5.
        const std::size_t before = alertCount();
        storeAccount(alice, s("alice"), s("alice-secret-pw"));
        launchAndWait([&] { return lastAuthenticationWindow && !lastAuthenticationWindow->pages.isEmpty(); });
        ASSERT_EQ(alertCount(), before + 1);
        EXPECT_EQ(lastAlert().messageText, row.message);
        EXPECT_EQ(lastAlert().informativeText, row.informative);
        EXPECT_EQ(lastAlert().style, appkit::AlertStyle::Critical);
        // Compares the whole list, so a second page opened after the right one would fail too.
        EXPECT_EQ(lastAuthenticationWindow->pages, QStringList { row.page });
        EXPECT_EQ(defaults->account(), s("alice")) << "a device refusal keeps the account";
        EXPECT_FALSE(monitorStarted());
    }
}

TEST_F(DeviceCheckTest, ARefusedStorageTypeSignsOut)
{
    // No fault is set up here: the service answers normally, and it is the storage type in the
    // enterprise's record that makes the launch sign out.
    const qint64 block
        = service.directory()
              .addEnterprise({ .account = s("blocky"), .name = s("Blocky"), .storageType = s("BLOCK STORAGE") })
              .id;
    const qint64 bob
        = service.directory().addUser({ .enterpriseId = block, .login = s("bob"), .password = s("bob-secret-pw") }).id;
    storeAccount(bob, s("bob"), s("bob-secret-pw"));
    launchAndWait([&] { return lastAuthenticationWindow && !lastAuthenticationWindow->pages.isEmpty(); });
    ASSERT_EQ(alertCount(), 1u);
    EXPECT_EQ(lastAlert().messageText, s("Authentication failed."));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 1);
    EXPECT_FALSE(defaults->account());
    // Unlike a device refusal, which keeps the account and leads to the request or waiting page,
    // this one starts over at the sign-in page.
    EXPECT_EQ(lastAuthenticationWindow->pages, QStringList { s("signIn") });
}

TEST_F(DeviceCheckTest, AnUnreachableServiceKeepsTheAccountAndTriesAgainWhenTheNetworkReturns)
{
    storeAccount(alice, s("alice"), s("alice-secret-pw"));
    // Has no limit on its uses, so each request for the enterprise fails until the faults are
    // cleared.
    service.faults().add(
        "GET", s("/api/v1/enterprises/current"), tessra::testing::Fault::errorAnswer(503, s("unavailable")));
    launchAndWait([&] { return alertCount() == 1; });
    EXPECT_EQ(lastAlert().messageText, s("The service cannot be reached."));
    EXPECT_EQ(defaults->account(), s("alice")) << "no sign-out: the local copies stay";
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 0);
    EXPECT_TRUE(delegate->isDeviceCheckWaitingForNetwork());

    // Cleared before the network's return is announced; otherwise the new attempt would meet the
    // same 503.
    service.faults().clear();
    delegate->networkDidReturn();
    // The same delegate finishes the sign-in without another launch, and the alert count below
    // shows that the retry added no alert.
    ASSERT_TRUE(waitFor([&] { return monitorStarted(); }));
    EXPECT_EQ(alertCount(), 1u);
    EXPECT_FALSE(delegate->isDeviceCheckWaitingForNetwork());
}

TEST_F(DeviceCheckTest, AnExpiredCredentialWhoseRenewalIsRefusedSignsOut)
{
    // Done by hand instead of through storeAccount(), whose signIn() would put a credential of its
    // own in force.
    defaults->setAccount(s("alice"));
    ASSERT_TRUE(keychainManager->savePassword(s("alice-secret-pw"), s("alice")).ok());
    // The access token is issued by the service, but its expiry lies 60 seconds in the past, which
    // forces a renewal, and the refresh token is made up, so the renewal is refused.
    const common::Credential expired(service.issueAccessToken(alice), s("refused-refresh-token"),
        QDateTime::currentDateTimeUtc().addSecs(-60), s("alice"));
    ASSERT_TRUE(keychainManager->save(expired, host).ok());
    // The save went to the keychain directly; the OAuth client has to read it again before
    // isExpired() can speak of this credential.
    oauth->reloadCredential();
    ASSERT_TRUE(oauth->isExpired());
    launchAndWait([&] { return lastAuthenticationWindow && !lastAuthenticationWindow->pages.isEmpty(); });
    ASSERT_EQ(alertCount(), 1u);
    EXPECT_EQ(lastAlert().messageText, s("Authentication failed."));
    EXPECT_EQ(lastAlert().informativeText, s("Please check your account and password again."));
    EXPECT_EQ(lastAuthenticationWindow->pages, QStringList { s("signIn") }) << "signed out, then the sign-in page";
    EXPECT_FALSE(defaults->account());
    EXPECT_FALSE(log.anyContains(s("refused-refresh-token"))) << "no token in any log line";
}

TEST_F(DeviceCheckTest, WithoutAContextNothingVisibleHappens)
{
    signIn(alice, s("alice")); // a credential in force, but the authenticator holds no context
    // Builds the delegate without launching it, so that the check is the only thing that runs.
    make();
    delegate->checkDeviceRestrictionAtLaunch();
    settle();
    EXPECT_EQ(alertCount(), 0u);
    // The missing context is reported in the log alone, once, with no alert and no call to the
    // system.
    EXPECT_EQ(log.count(Level::Error,
                  s("AppDelegate.applicationDidFinishLaunching(_:) ")
                      + makeError(AuthenticationContextError::empty).localizedDescription()),
        1);
    EXPECT_TRUE(system.calls().isEmpty());
}

TEST_F(DeviceCheckTest, TransportFailuresAreToldApart)
{
    const auto urlError = [](qint64 code) { return foundation::Error(s("NSURLErrorDomain"), code); };
    const auto status = [](int answered) {
        common::TessraError error;
        error.status = answered;
        return error.toError();
    };
    // The domain alone does not decide: -1200 below comes from the same one and does not count.
    // The distinction matters because an unreachable service keeps the account and waits for the
    // network.
    for (const qint64 code : { -1001, -1004, -1005, -1009 }) {
        EXPECT_TRUE(AppDelegate::isTransportFailure(urlError(code))) << code;
    }
    // Among the statuses, these three count as an unreachable service, while a 500 or a 401 is
    // taken as the service's own answer.
    for (const int answered : { 502, 503, 504 }) {
        EXPECT_TRUE(AppDelegate::isTransportFailure(status(answered))) << answered;
    }
    EXPECT_FALSE(AppDelegate::isTransportFailure(urlError(-1200)));
    EXPECT_FALSE(AppDelegate::isTransportFailure(status(500)));
    EXPECT_FALSE(AppDelegate::isTransportFailure(status(401)));
}

} // namespace
} // namespace tessra::sync_host::testing
