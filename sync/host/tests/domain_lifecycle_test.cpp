// The account's domain against the fake service and a recording system:
// sign-in completion, take-down, the classic client's hand-over.
#include "HostFixture.h"

#include <QPointer>

#include <tessra/common/TessraError.h>

namespace tessra::sync_host::testing {
namespace {

using logging::Level;

// Follows the account's domain from sign-in completion through take-down and sign-out, and through
// the hand-over from the classic client. The work runs after the called method has returned, so a
// test calls the delegate, waits for a visible effect and then compares the calls recorded by the
// system and the ports. A completion fetches and stores the user, lists the domains, removes
// foreign ones, adds the host's, opens its root and starts the two polls. A take-down signals,
// disconnects and removes. A step that fails ends its sequence, and what ran before it stays.
class DomainLifecycleTest : public HostFixture {
protected:
    // The enterprise that a finished authentication hands to the delegate, written out here so
    // that a completion can be started directly.
    common::ZVWEnterprise acmeRecord() const
    {
        return { .id = acme, .account = s("acme"), .name = s("Acme"), .storageType = s("OBJECT STORAGE") };
    }
    QString root() const { return s("file:///visible/") + host + s("/NSFileProviderRootContainerItemIdentifier"); }
    bool monitorStarted() const { return ports.calls.contains(s("startActivityLogMonitor ") + host); }
    // Counts over the whole test, so callers compare with a count taken earlier.
    qsizetype userRequests() { return service.requestLog().matching("GET", s("/api/v1/users/me")).size(); }
};

TEST_F(DomainLifecycleTest, ASignInRegistersTheDomainOpensItsRootAndStartsThePolls)
{
    signIn(alice, s("alice"));
    registerAuthenticationWindow();
    launch(); // no stored account: the sign-in window
    ASSERT_TRUE(delegate->authenticationWindowController());
    delegate->setLaunchMode(LaunchMode::normal);

    delegate->didFinishAuthentication(acmeRecord());
    ASSERT_TRUE(waitFor([&] { return monitorStarted(); }));
    EXPECT_FALSE(delegate->authenticationWindowController()) << "the sign-in window closed";
    ASSERT_TRUE(defaults->currentUser());
    EXPECT_EQ(*defaults->currentUser()->find(s("login"))->asString(), s("alice"));
    ASSERT_TRUE(delegate->enterprise());
    EXPECT_EQ(delegate->enterprise()->name, s("Acme"));
    EXPECT_TRUE(delegate->isLogin().get());
    EXPECT_FALSE(delegate->statusMenu().accountMenuItem().hidden);
    EXPECT_EQ(delegate->statusMenu().userNameMenuItem().title, s("alice"));
    // The order is the point: the existing domains are listed before the host's is added, and the
    // root's location is asked for last, since it is what gets opened.
    EXPECT_EQ(system.calls(),
        (QStringList { "domains", "add " + host + " Tessra", "visible NSFileProviderRootContainerItemIdentifier" }));
    EXPECT_EQ(folders.opened, QStringList { root() });
    ASSERT_TRUE(delegate->domain());
    EXPECT_EQ(delegate->domain()->identifier(), host);
    EXPECT_TRUE(delegate->domain()->supportsStringSearchRequest());
    // Compares everything from the first poll on, so the order of the two is fixed and a further
    // call after them would fail.
    EXPECT_EQ(ports.calls.mid(ports.calls.indexOf(s("startTransferStatusTracking"))),
        (QStringList { "startTransferStatusTracking", "startActivityLogMonitor " + host }));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.launchFileProviderExtension(with:) Add domain: ") + host), 1);

    // Signing in again keeps the domain with its replica: it is only added again.
    system.registered = std::vector<fileprovider::Domain> { *delegate->domain() };
    delegate->didFinishAuthentication(acmeRecord());
    // Three calls from the first sign-in and three from this one; mid(3) below looks at the second
    // set alone.
    ASSERT_TRUE(waitFor([&] { return system.calls().size() == 6; }));
    EXPECT_EQ(system.calls().mid(3),
        (QStringList { "domains", "add " + host + " Tessra", "visible NSFileProviderRootContainerItemIdentifier" }));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.launchFileProviderExtension(with:) Remove domain 1")), 0);
}

TEST_F(DomainLifecycleTest, ASignInRemovesOnlyTheDomainsOfOtherEnvironments)
{
    signIn(alice, s("alice"));
    make();
    // One domain of another environment and one that already belongs to this host; only the first
    // may go.
    system.registered = std::vector<fileprovider::Domain> { fileprovider::Domain(s("other.example"), s("Tessra")),
        fileprovider::Domain(host, s("Tessra")) };
    delegate->didFinishAuthentication(acmeRecord());
    ASSERT_TRUE(waitFor([&] { return monitorStarted(); }));
    // The number after a removal is its mode. The take-down tests record RemoveAll as 0, so the 1
    // here stands for a different mode.
    EXPECT_EQ(system.calls(),
        (QStringList { "domains", "remove other.example 1", "add " + host + " Tessra",
            "visible NSFileProviderRootContainerItemIdentifier" }));
}

TEST_F(DomainLifecycleTest, CompletionsAndTakeDownsRunOneAtATime)
{
    signIn(alice, s("alice"));
    make();
    // Three jobs are started without waiting in between. Each makes three system calls, which
    // gives the 9 waited for below; if they overlapped, the two "domains" calls could come before
    // the first "add".
    delegate->didFinishAuthentication(acmeRecord());
    delegate->didFinishAuthentication(acmeRecord());
    delegate->terminateFileProviderExtension(fileprovider::DomainRemovalMode::RemoveAll);
    ASSERT_TRUE(waitFor([&] { return system.calls().size() == 9; }));
    // Gives a tenth call time to show up before the exact list is compared.
    settle();
    const QString add = "add " + host + " Tessra";
    EXPECT_EQ(system.calls(),
        (QStringList { "domains", add, "visible NSFileProviderRootContainerItemIdentifier", "domains", add,
            "visible NSFileProviderRootContainerItemIdentifier",
            "signal " + host + " NSFileProviderWorkingSetContainerItemIdentifier",
            "disconnect " + host + " Terminating", "remove " + host + " 0" }));
    EXPECT_FALSE(delegate->domain());
    EXPECT_TRUE(delegate->statusMenu().accountMenuItem().hidden);
    EXPECT_TRUE(exits.isEmpty()) << "a plain take-down goes on running";
}

TEST_F(DomainLifecycleTest, AFailedCompletionShowsItsErrorAndKeepsWhatRan)
{
    // userStored tells whether the completion got past fetching the user. An empty message means
    // that the alert's text is not compared with a fixed one.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool userStored;
        QString message;
    };
    // Ordered by how far a completion gets. Without a backend it stops before any request. The
    // second case never signs in after the keychain is emptied, so its request for the user is
    // refused. The last stores the user and fails when the domain is added.
    const std::vector<Case> cases {
        { "no backend", [this] { defaults->setDomain(s("nowhere.example")); }, false,
            common::tessraBackendError().localizedDescription() },
        { "user refused", [] {}, false, {} },
        { "add refused",
            [this] {
                signIn(alice, s("alice"));
                system.adding = RecordingSystem::Answer::failure;
            },
            true, RecordingSystem::failure().localizedDescription() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from nothing: the old delegate goes first, then the stored user and
        // keychain items.
        delegate.reset();
        defaults->setDomain(host);
        defaults->setCurrentUser(std::nullopt);
        keychain.removeAllGroups(s("com.harrowfield.TessraOSX"));
        // Comes after the keychain was emptied; otherwise the OAuth client would keep the
        // credential of an earlier case.
        oauth->reloadCredential();
        system.adding = RecordingSystem::Answer::success;
        ports.calls.clear();
        crashReporter.events.clear();
        // Runs after the reset, which would undo it, and before make(), so that the delegate is
        // built with the case's settings.
        test.arrange();
        const qsizetype requestsBefore = userRequests();
        const std::size_t alertsBefore = alerts.shownAlerts().size();
        make();
        delegate->didFinishAuthentication(acmeRecord());
        ASSERT_TRUE(waitFor([&] { return alerts.shownAlerts().size() == alertsBefore + 1; }));
        const appkit::Alert& alert = alerts.shownAlerts().back().alert;
        if (!test.message.isEmpty()) {
            EXPECT_EQ(alert.messageText, test.message);
        }
        EXPECT_EQ(alert.style, appkit::AlertStyle::Critical);
        EXPECT_TRUE(alert.informativeText.isEmpty());
        // The log line has to repeat the alert's text, which also covers the case that has no
        // fixed message.
        EXPECT_EQ(
            log.count(Level::Error, s("AppDelegate.didFinishAuthentication(enterprise:) ") + alert.messageText), 1);
        // A refused user leaves nothing stored, while a refused domain keeps the user, and
        // isLogin() follows in both cases.
        EXPECT_EQ(defaults->currentUser().has_value(), test.userStored);
        EXPECT_EQ(delegate->isLogin().get(), test.userStored);
        EXPECT_FALSE(monitorStarted());
        if (QLatin1String(test.name) == QLatin1String("no backend")) {
            EXPECT_EQ(userRequests(), requestsBefore) << "no request without a backend";
        }
        if (test.userStored) {
            EXPECT_FALSE(delegate->statusMenu().accountMenuItem().hidden) << "the menu already shows the account";
            ASSERT_EQ(crashReporter.events.size(), 1u);
            EXPECT_EQ(crashReporter.events[0].level, system::CrashLevel::Error);
            // This line carries the error's full description, while the alert above shows its
            // localized one.
            EXPECT_EQ(log.count(Level::Error,
                          s("AppDelegate.launchFileProviderExtension(with:) Add domain: ")
                              + RecordingSystem::failure().description()),
                1);
        }
    }
}

TEST_F(DomainLifecycleTest, TakeDownAndExitEndsWithZeroWhateverHappened)
{
    make();
    // Sets a domain without running a sign-in, so that the take-down has something to work on.
    giveDomain();
    system.disconnection = RecordingSystem::Answer::failure;
    delegate->terminateAndExit(fileprovider::DomainRemovalMode::RemoveAll);
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
    // The exit code is 0 although the disconnection failed.
    EXPECT_EQ(exits, QList<int> { 0 });
    EXPECT_TRUE(delegate->domain()) << "a failed take-down leaves the domain set";
    EXPECT_EQ(
        log.count(Level::Error, s("AppDelegate.terminateFileProviderExtension(withMode:) The system refused.")), 1);
    // The take-down ended at the refused disconnection, before the step that stops the tracking.
    EXPECT_FALSE(ports.calls.contains(s("stopTransferStatusTracking")));

    // Unsent changes that a removal kept: the user is told where.
    exits.clear();
    system.disconnection = RecordingSystem::Answer::success;
    system.preservedLocation = s("/home/user/Tessra (unsent changes)");
    // The failed attempt left the domain set, so the same delegate can take it down again, this
    // time to the end.
    delegate->terminateAndExit(fileprovider::DomainRemovalMode::RemoveAll);
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
    EXPECT_FALSE(delegate->domain());
    EXPECT_TRUE(ports.calls.contains(s("stopTransferStatusTracking")));
    EXPECT_EQ(notices,
        QStringList { s("Unsent changes were kept: Files with changes not yet uploaded were moved to "
                        "/home/user/Tessra (unsent changes)") });
}

TEST_F(DomainLifecycleTest, TheClassicClientsAccountIsTakenOver)
{
    signIn(alice, s("alice"));
    make();
    delegate->launchByClassicTessra();
    ASSERT_TRUE(waitFor([&] { return monitorStarted(); }));
    // No record was passed in, so the enterprise here was fetched with the credential in force.
    EXPECT_EQ(delegate->enterprise()->account, s("acme"));
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(DomainLifecycleTest, AnExpiredHandOverQuitsKeepingTheDomain)
{
    // Nobody has signed in here, and the hand-over treats the missing token as an expired one.
    make();
    giveDomain();
    // Taken before the hand-over, so that calls already recorded do not count against it.
    const QStringList before = system.calls();
    delegate->launchByClassicTessra();
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
    EXPECT_EQ(log.count(Level::Error, s("AppDelegate.launchByClassicTessra() Token is invalid")), 1);
    EXPECT_EQ(system.calls(), before) << "an expired token is no reason to drop the replica";
    // Waited for separately, so the test does not depend on whether the alert or the exit comes
    // first.
    ASSERT_TRUE(waitFor([&] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, s("Certification expiration date has passed"));
    EXPECT_EQ(alerts.shownAlerts()[0].alert.informativeText, s("Please restart the application and try again."));
}

TEST_F(DomainLifecycleTest, AFailedHandOverAlertsAndChangesNothing)
{
    signIn(alice, s("alice"));
    defaults->setDomain(s("nowhere.example"));
    make();
    delegate->launchByClassicTessra();
    ASSERT_TRUE(waitFor([&] { return !alerts.shownAlerts().empty(); }));
    // A missing backend gets its own text and, unlike an expired token, does not quit the app.
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, common::tessraBackendError().localizedDescription());
    EXPECT_EQ(alerts.shownAlerts()[0].alert.informativeText, s("Please wait a few minutes and try again."));
    // The checks below expect that nothing happened, so late work gets time to show itself first.
    settle();
    EXPECT_TRUE(system.calls().isEmpty());
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(DomainLifecycleTest, SigningOutClearsTheAccountAndKeepsTheDeviceSecrets)
{
    signIn(alice, s("alice"));
    defaults->setAccount(s("alice"));
    ASSERT_TRUE(keychainManager->savePassword(s("alice-secret-pw"), s("alice")).ok());
    // The device's identity is cleared on signing out, while the secrets stored on the next line
    // have to survive it.
    defaults->setDeviceIdentifier(common::DeviceIdentifier { .digest = s("digest"), .uuid = s("SERIAL") });
    // Plain bytes are enough here, as the test only asks afterwards whether the item is still
    // there.
    ASSERT_TRUE(keychain.set({ s("Tessra Device Restriction"), s("DeviceSecret"), {} }, "secrets"));
    registerAuthenticationWindow();
    make();
    delegate->didFinishAuthentication(acmeRecord());
    ASSERT_TRUE(waitFor([&] { return monitorStarted(); }));

    // Two sign-outs close together run one after the other.
    delegate->logout(true);
    delegate->logout(false);
    // Sign-out only queues its work, so code that follows a logout() call must not expect the
    // account to be gone yet.
    EXPECT_TRUE(delegate->isLogin().get()) << "the call returns before anything changed";
    ASSERT_TRUE(waitFor([&] { return delegate->authenticationWindowController() != nullptr; }));
    settle();
    EXPECT_FALSE(delegate->isLogin().get());
    EXPECT_FALSE(delegate->domain());
    EXPECT_TRUE(delegate->statusMenu().accountMenuItem().hidden);
    // Skips the three calls of the completion; the next three are the take-down in its fixed
    // order.
    EXPECT_EQ(system.calls().mid(3, 3),
        (QStringList { "signal " + host + " NSFileProviderWorkingSetContainerItemIdentifier",
            "disconnect " + host + " Terminating", "remove " + host + " 0" }));
    EXPECT_EQ(system.calls().size(), 6) << "the second sign-out found no domain";
    EXPECT_FALSE(defaults->account());
    EXPECT_FALSE(defaults->currentUser());
    EXPECT_FALSE(defaults->deviceIdentifier());
    EXPECT_EQ(defaults->domain(), host) << "the backend stays";
    // The lookup itself succeeds and finds nothing, which differs from a keychain that refuses.
    EXPECT_FALSE(keychainManager->password(s("alice")).value());
    EXPECT_FALSE(keychainManager->credential(host).value());
    EXPECT_TRUE(keychain.get({ s("Tessra Device Restriction"), s("DeviceSecret"), {} }).ok())
        << "an approved device stays approved";
    // Two sign-outs leave a single entry, so the sign-in page is not opened twice.
    EXPECT_EQ(lastAuthenticationWindow->pages, QStringList { s("signIn") });
    EXPECT_EQ(logRemovals, 2) << "each sign-out takes the logs";
}

TEST_F(DomainLifecycleTest, AfterSigningOutTheAccountsWindowsAreClosedAndItsCommandsOpenNothing)
{
    // Counts how often the window is created, which would reveal one that opened and closed again
    // before the checks.
    int searchWindows = 0;
    layouts.registerWindowController(layouts::main, layouts::searchWindowController, [&] {
        ++searchWindows;
        return std::make_unique<NamedWindowController>(s("SearchWindow"));
    });
    make();
    useSharedLinkWindow();
    delegate->showSearchWindow();
    delegate->showCreateSharedLinkWindow(std::vector<QUrl> { QUrl(s("file:///tmp/a.txt")) });
    ASSERT_TRUE(waitFor([&] { return delegate->createSharedLinkWindowController() != nullptr; }));
    // A QPointer turns null when its widget is deleted. The checks after the sign-out can
    // therefore accept a window that was deleted as well as one that is merely hidden.
    const QPointer<QWidget> search = delegate->searchWindowController()->window();
    const QPointer<QWidget> share = delegate->createSharedLinkWindowController()->window();
    ASSERT_TRUE(search->isVisible() && share->isVisible());

    delegate->logout(false);
    ASSERT_TRUE(waitFor([&] { return !defaults->account(); }));
    settle();
    EXPECT_FALSE(oauth->credential()) << "no request of this process carries the account's token";
    EXPECT_FALSE(delegate->searchWindowController());
    EXPECT_FALSE(delegate->createSharedLinkWindowController());
    EXPECT_TRUE(!search || !search->isVisible());
    EXPECT_TRUE(!share || !share->isVisible());

    // Taken after the windows of the signed-in phase, so that only the commands below could raise
    // it.
    const qsizetype shareWindows = sharedLinkWindows.size();
    // Three commands follow, the last two through different overloads, by file address and by item
    // identifier. Each has to tell the user and open nothing.
    delegate->showSearchWindow();
    delegate->showCreateSharedLinkWindow(std::vector<QUrl> { QUrl(s("file:///tmp/b.txt")) });
    delegate->showCreateSharedLinkWindow(
        std::vector<fileprovider::ItemIdentifier> { fileprovider::ItemIdentifier(s("42")) });
    settle();
    // Still 1 from the window opened before the sign-out.
    EXPECT_EQ(searchWindows, 1);
    EXPECT_EQ(sharedLinkWindows.size(), shareWindows);
    EXPECT_FALSE(delegate->searchWindowController());
    QStringList told;
    for (const auto& shown : alerts.shownAlerts()) {
        told << shown.alert.messageText + s(" / ") + shown.alert.informativeText;
    }
    // The list covers the whole test: one alert for each of the three refused commands, and none
    // from the time when the windows did open.
    EXPECT_EQ(told, QStringList(3, s("Nobody is signed in to Tessra. / Sign in to Tessra first.")));
}

TEST_F(DomainLifecycleTest, AFailingKeychainDoesNotStopTheSignOutHalfWay)
{
    defaults->setAccount(s("alice"));
    registerAuthenticationWindow();
    make();
    // Locked only after the delegate was built, so the sign-out is what meets the failure.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    delegate->logout(true);
    ASSERT_TRUE(waitFor([&] { return delegate->authenticationWindowController() != nullptr; }));
    keychain.setFailure(std::nullopt);
    // Stopping at the first refused deletion would give 1 here and leave the account in the
    // defaults.
    EXPECT_EQ(log.texts(Level::Error).filter(s("AppDelegate.logout(_:) ")).size(), 2) << "both deletions logged";
    EXPECT_FALSE(defaults->account()) << "the rest still ran";
}

TEST(DependentLaunchAlertTest, ErrorsChooseTheirTexts)
{
    using common::TessraErrorCase;
    // Builds an error by kind and status; the status is 400 unless a case names another.
    const auto tessra = [](TessraErrorCase kind, int status = 400) {
        common::TessraError error;
        error.kind = kind;
        error.status = status;
        return error.toError();
    };
    const QString notSupported = s("This method of login is not supported.");
    const QString wait = s("Please wait a few minutes and try again.");
    struct Case {
        foundation::Error error;
        QString message; // empty: the error's description
        QString informative;
    };
    // Kind and status decide together. A backendError gets the sign-in texts at 401 but the
    // general ones at 500, while credentialsRejected gets the general ones even at 401. The last
    // case comes from another error domain and shows its own description.
    const std::vector<Case> cases {
        { tessra(TessraErrorCase::deviceRestrictionSet), s("Device restrictions are set."), notSupported },
        { tessra(TessraErrorCase::deviceUUIDMismatch), s("Device restrictions are set."), notSupported },
        { tessra(TessraErrorCase::deviceRestrictionNotSet), s("Device restrictions are set."), notSupported },
        { tessra(TessraErrorCase::twoFactorRequired, 401), s("Two factor authentication requested."), notSupported },
        { tessra(TessraErrorCase::invalidOnetimeToken), s("Two factor authentication requested."), notSupported },
        { tessra(TessraErrorCase::backendError, 401), s("Authentication failed."),
            s("Incorrect combination of information entered.") },
        { tessra(TessraErrorCase::credentialsRejected, 401), {}, wait },
        { tessra(TessraErrorCase::backendError, 500), {}, wait },
        { foundation::Error::withDescription(s("elsewhere"), 1, s("Broken.")), s("Broken."), wait },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.error.description().toStdString());
        // Called on the class, without a delegate, which is why this test needs no fixture.
        const auto [message, informative] = AppDelegate::dependentLaunchAlertTexts(test.error);
        // An empty expectation stands for the error's own localized description, so
        // credentialsRejected, for example, is checked against whatever text that error gives.
        EXPECT_EQ(message, test.message.isEmpty() ? test.error.localizedDescription() : test.message);
        EXPECT_EQ(informative, test.informative);
    }
}

} // namespace
} // namespace tessra::sync_host::testing
