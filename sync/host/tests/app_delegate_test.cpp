// The application delegate: launch, URLs, observers, windows, status menu,
// termination and the updater, with recording collaborators.
#include "HostFixture.h"

#include "tessra/sync_host/DomainTakeDown.h"
#include "tessra/sync_host/HostLaunch.h"

#include <tessra/common/Log.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QAbstractButton>
#include <QFile>
#include <QWidget>

namespace tessra::sync_host::testing {
namespace {

using logging::Level;

QStringList stepsIn(const QStringList& lines)
{
    QStringList steps;
    for (const QString& line : lines) {
        if (line.startsWith(s("👺 applicationDidFinishLaunching(_:) step "))) {
            steps.append(line.section(s(" step "), 1).section(QLatin1Char(':'), 0, 0));
        }
    }
    return steps;
}

class AppDelegateTest : public HostFixture { };

TEST_F(AppDelegateTest, ConstructionRegistersTheSevenObserversInOrder)
{
    make();
    EXPECT_EQ(delegate->observedNames(),
        (QStringList { common::TessraClassicDidLogin, common::TessraClassicDidLogout,
            common::TessraClassicWillTerminate, common::TessraClassicDidUpdateCredential,
            common::TessraClassicWillUpdateSoftware, common::TessraExceededErrorLimit,
            common::RequestDirectSharedLink }));
    EXPECT_EQ(delegate->launchMode(), LaunchMode::undefined);
    EXPECT_FALSE(delegate->isLogin().get());
}

TEST_F(AppDelegateTest, AStandAloneLaunchWithoutAccountRunsEveryStepAndOpensTheSignInPage)
{
    registerAuthenticationWindow();
    defaults->defaults().setString(common::defaultsPasswordKey, s("left-over"));
    programDefaults->setString(common::defaultsInitialDomainKey, s("staging.example"));
    launch();

    EXPECT_EQ(stepsIn(debugLines()),
        (QStringList { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15" }));
    ASSERT_TRUE(crashReporter.options);
    EXPECT_EQ(crashReporter.options->release, AppDelegate::crashReporterRelease(foundation::BundleInfo::main()));
    EXPECT_FALSE(crashReporter.options->debug);
    EXPECT_FALSE(crashReporter.options->appHangTracking);
    ASSERT_EQ(crashReporter.events.size(), 1u);
    EXPECT_EQ(crashReporter.events[0].message, s("App Launched"));
    EXPECT_EQ(crashReporter.events[0].fingerprint, QStringList { s("app_launch") });
    EXPECT_EQ(crashReporter.events[0].tags.at(s("action")), s("app_launch"));
    EXPECT_FALSE(defaults->defaults().object(common::defaultsPasswordKey)) << "the leftover password is removed";
    EXPECT_EQ(
        programDefaults->string(common::defaultsInitialDomainKey), common::domain(common::TessraBackend::production));
    EXPECT_EQ(ports.calls, (QStringList { "startHostService", "loadDataFromClassicTessra" }));
    EXPECT_EQ(delegate->launchMode(), LaunchMode::normal);
    EXPECT_TRUE(delegate->isStatusItemSetUp());
    ASSERT_TRUE(delegate->authenticationWindowController());
    EXPECT_EQ(lastAuthenticationWindow->pages, QStringList { s("signIn") });
    EXPECT_EQ(lastAuthenticationWindow->delegate(), delegate.get());
    EXPECT_TRUE(delegate->authenticationWindowController()->isWindowVisible());
    for (const char* line : { "AppDelegate.applicationDidFinishLaunching(_:)",
             "AppDelegate.applicationDidFinishLaunching(_:) Normal launch",
             "AppDelegate.applicationDidFinishLaunching(_:) Standalone launch" }) {
        EXPECT_EQ(log.count(Level::Info, s(line)), 1) << line;
    }
    EXPECT_EQ(log.count(Level::Info,
                  s("AppDelegate.applicationDidFinishLaunching(_:) Initial domain: ")
                      + common::domain(common::TessraBackend::production)),
        1);
}

TEST_F(AppDelegateTest, TheLaunchModeFollowsTheCommandLineAndTheStoredAccount)
{
    struct Case {
        QStringList arguments;
        bool storedAccount;
        LaunchMode mode;
    };
    const std::vector<Case> cases {
        { { "Tessra", "-TESSRA" }, false, LaunchMode::fromClassicTessra },
        { { "Tessra", "--other", "-TESSRA" }, true, LaunchMode::fromClassicTessra },
        { { "Tessra", "x-TESSRA" }, false, LaunchMode::normal },
        { { "Tessra", "-TESSRAx" }, false, LaunchMode::normal },
        { { "Tessra" }, true, LaunchMode::normal },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(' ').toStdString());
        ports.calls.clear();
        log.sink().clear();
        keychain.removeAllGroups(s("com.harrowfield.tessra.macos.password"));
        defaults->setAccount(std::nullopt);
        if (test.storedAccount) {
            defaults->setAccount(s("alice"));
            ASSERT_TRUE(keychainManager->savePassword(s("alice-secret-pw"), s("alice")).ok());
        }
        delegate.reset();
        launch(test.arguments);
        EXPECT_EQ(delegate->launchMode(), test.mode);
        ASSERT_FALSE(ports.calls.isEmpty());
        if (test.mode == LaunchMode::fromClassicTessra) {
            // No credential was handed over: it counts as expired.
            EXPECT_EQ(log.count(Level::Error, s("AppDelegate.launchByClassicTessra() Token is invalid")), 1);
        } else {
            if (!test.storedAccount) {
                EXPECT_EQ(ports.calls.last(), s("loadDataFromClassicTessra"));
            }
            EXPECT_EQ(log.count(Level::Error, s("AppDelegate.launchByClassicTessra() Token is invalid")), 0);
        }
        EXPECT_FALSE(delegate->authenticationWindowController()) << "nothing registered, or nothing asked for";
    }
}

TEST_F(AppDelegateTest, UnderATestHarnessTheLaunchStopsAfterRemovingThePassword)
{
    defaults->defaults().setString(common::defaultsPasswordKey, s("left-over"));
    make({ s("Tessra") }, true);
    delegate->applicationDidFinishLaunching();
    settle();
    EXPECT_EQ(stepsIn(debugLines()), (QStringList { "1", "2", "3", "4", "5", "6", "7" }));
    EXPECT_EQ(log.count(Level::Debug, s("👺 applicationDidFinishLaunching(_:) Test")), 1);
    EXPECT_EQ(crashReporter.events.size(), 1u);
    EXPECT_FALSE(defaults->defaults().object(common::defaultsPasswordKey));
    EXPECT_TRUE(ports.calls.isEmpty());
    EXPECT_FALSE(programDefaults->string(common::defaultsInitialDomainKey));
}

TEST_F(AppDelegateTest, AFailedImportIsLoggedAndTheLaunchGoesOn)
{
    ports.migrationResult = foundation::Error::withDescription(s("test"), 1, s("Coud not read the file."));
    launch();
    EXPECT_EQ(log.count(Level::Error, s("AppDelegate.applicationDidFinishLaunching(_:) Coud not read the file.")), 1);
    EXPECT_TRUE(delegate->isStatusItemSetUp());
    EXPECT_EQ(delegate->launchMode(), LaunchMode::normal);
}

TEST_F(AppDelegateTest, TheEnvironmentArgumentWritesItsDomainAndEndsBeforeAnyStatusItem)
{
    const QString production = common::domain(common::TessraBackend::production);
    const QString staging = common::domain(common::TessraBackend::staging);
    struct Case {
        QStringList arguments;
        QString domain;
    };
    const std::vector<Case> cases {
        { { "Tessra", "--environment=staging" }, staging },
        { { "Tessra", "--environment=public" }, production },
        { { "Tessra", "--environment=Public" }, staging },
        { { "Tessra", "--environment=" }, staging },
        { { "Tessra", "--environment=public", "--environment=staging" }, production },
        { { "Tessra", "--environment=--environment=public" }, production },
        { { "Tessra", "-TESSRA", "--environment=staging" }, staging },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(' ').toStdString());
        exits.clear();
        ports.calls.clear();
        programDefaults->remove(common::defaultsInitialDomainKey);
        delegate.reset();
        launch(test.arguments);
        EXPECT_EQ(exits, QList<int> { 0 });
        EXPECT_EQ(programDefaults->string(common::defaultsInitialDomainKey), test.domain);
        EXPECT_FALSE(delegate->isStatusItemSetUp());
        EXPECT_EQ(ports.calls, QStringList { "startHostService" });
        EXPECT_EQ(delegate->launchMode(), LaunchMode::undefined);
    }
    EXPECT_EQ(
        log.count(Level::Info,
            s("AppDelegate.setupInitialSettings(environmentID:) Initial configuration has been completed based on "
              "Environment ID <private>")),
        static_cast<int>(cases.size()));
}

TEST_F(AppDelegateTest, SettingsURLsChooseTheEnvironmentByTheirFirstItem)
{
    const QString production = common::domain(common::TessraBackend::production);
    const QString staging = common::domain(common::TessraBackend::staging);
    struct Case {
        QString url;
        std::optional<QString> domain; // none: ignored
    };
    const std::vector<Case> cases {
        { "tessrasync://settings", staging },
        { "tessrasync://settings?environment", staging },
        { "tessrasync://settings?environment=", staging },
        { "tessrasync://settings?environment=public", production },
        { "tessrasync://settings?environment=Public", staging },
        { "tessrasync://settings?other=1&environment=public&environment=staging", production },
        { "whatever://settings?environment=public", production },
        // Schemes are exact too: these are no sign-out request and no file.
        { "TESSRAAUTH://settings?environment=public", production },
        { "FILE://settings?environment=public", production },
        { "tessrasync://Settings?environment=public", std::nullopt }, // exact, as the scheme
        { "tessrasync://user@settings:8080?environment=public", production },
        { "tessrasync://other?environment=public", std::nullopt },
        { "tessrasync:settings", std::nullopt },
        { "file:///tmp/settings", std::nullopt },
        { "not a url at all ::", std::nullopt },
    };
    make();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url.toStdString());
        exits.clear();
        programDefaults->remove(common::defaultsInitialDomainKey);
        delegate->applicationOpenURLs({ test.url, s("tessrasync://settings?environment=public") });
        EXPECT_EQ(programDefaults->string(common::defaultsInitialDomainKey), test.domain)
            << "only the first URL counts";
        EXPECT_EQ(exits.size(), test.domain ? 1 : 0);
        EXPECT_EQ(log.texts(Level::Info).filter(s("url.absoluteString: ")).size(), 1);
        log.sink().clear();
    }
}

TEST_F(AppDelegateTest, HandedURLsAreLoggedWithoutQueryValuesFragmentsOrUserInformation)
{
    const std::pair<QString, QString> cases[] = {
        { s("tessrasync://settings?environment=public&code=123456#access_token=abc"),
            s("tessrasync://settings?environment=&code=") },
        { s("whatever://alice:pa55@other:8080/path?flag#x"), s("whatever://other:8080/path?flag") },
        { s("tessrasync://other/plain"), s("tessrasync://other/plain") },
    };
    make();
    for (const auto& [url, logged] : cases) {
        SCOPED_TRACE(url.toStdString());
        delegate->applicationOpenURLs({ url });
        EXPECT_EQ(log.count(Level::Info, s("AppDelegate.application(_:open:) url.absoluteString: ") + logged), 1)
            << log.texts(Level::Info).join(u'\n').toStdString();
        const QString lines = log.texts(Level::Info).filter(s("url.absoluteString")).join(u'\n');
        for (const char* secret : { "public", "123456", "abc", "pa55", "alice" })
            EXPECT_FALSE(lines.contains(s(secret))) << secret;
        log.sink().clear();
    }
}

TEST_F(AppDelegateTest, SignOutURLsActByLaunchMode)
{
    struct Case {
        LaunchMode mode;
        LaunchMode after;
        bool logout;
        QString errorLine;
    };
    const std::vector<Case> cases {
        { LaunchMode::undefined, LaunchMode::authenticator, true, {} },
        { LaunchMode::normal, LaunchMode::authenticator, true, {} },
        { LaunchMode::authenticator, LaunchMode::authenticator, true, {} },
        { LaunchMode::fromClassicTessra, LaunchMode::fromClassicTessra, false,
            "AppDelegate.handleURL(_:) Ignored because unexpected behavior" },
        { LaunchMode::unarchiving, LaunchMode::unarchiving, false,
            "AppDelegate.handleURL(_:) Ignored because we are currently unarchiving" },
    };
    make();
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.mode).toStdString());
        ports.calls.clear();
        log.sink().clear();
        delegate->setLaunchMode(test.mode);
        delegate->handleURL(s("tessraauth://settings?environment=public"));
        EXPECT_EQ(delegate->launchMode(), test.after);
        EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), test.logout ? 1 : 0);
        if (!test.errorLine.isEmpty()) {
            EXPECT_EQ(log.count(Level::Error, test.errorLine), 1);
        }
        EXPECT_TRUE(exits.isEmpty()) << "the host of a sign-out URL is not looked at";
    }
    delegate->setLaunchMode(LaunchMode::normal);
    log.sink().clear();
    delegate->handleURL(s("TESSRAAUTH://x"));
    delegate->handleURL(s("TessraAuth://x"));
    EXPECT_EQ(delegate->launchMode(), LaunchMode::normal);
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 0) << "the scheme is compared as written";
}

TEST_F(AppDelegateTest, AnArchiveOpensOneFloatingExtractionWindowAtATime)
{
    layouts.registerWindowController(layouts::main, layouts::unarchiveWindowController,
        [] { return std::make_unique<NamedWindowController>(s("UnarchiveWindow")); });
    QStringList extracted;
    const foundation::ObserverToken token
        = center.addObserver(openTessrazipNotification, [&](const foundation::Notification& notification) {
              extracted.append(*notification.userInfo.find(openTessrazipPathKey)->asString());
          });
    make();
    delegate->handleURL(s("file:///tmp/other.zip"));
    delegate->handleURL(s("file:///tmp/Report.TESSRAZIP"));
    delegate->handleURL(s("FILE:///tmp/Report.tessrazip"));
    EXPECT_FALSE(delegate->isUnarchiving()) << "no archive of ours";
    EXPECT_EQ(delegate->launchMode(), LaunchMode::undefined);

    // A path with spaces on the command line, as the shell hands it over.
    delegate->applicationOpenURLs(HostLaunch::parse({ s("Tessra"), s("/tmp/Report one.tessrazip") }).urls);
    EXPECT_EQ(delegate->launchMode(), LaunchMode::unarchiving);
    EXPECT_TRUE(delegate->isUnarchiving());
    ASSERT_TRUE(delegate->unarchiveWindowController());
    QWidget* window = delegate->unarchiveWindowController()->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(extracted, QStringList { s("/tmp/Report one.tessrazip") });

    delegate->handleURL(s("file:///tmp/second.tessrazip"));
    EXPECT_EQ(extracted.size(), 1);
    EXPECT_EQ(log.count(Level::Error, s("AppDelegate.handleURL(_:) Ignored because we are currently unarchiving")), 1);

    // The launch skips its ordinary steps, but writes the initial domain.
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->isStatusItemSetUp());
    EXPECT_EQ(ports.calls, QStringList { "startHostService" });
    EXPECT_EQ(
        programDefaults->string(common::defaultsInitialDomainKey), common::domain(common::TessraBackend::production));
}

TEST_F(AppDelegateTest, AnArchiveWithoutAnExtractionWindowStillPostsItsPath)
{
    QStringList extracted;
    const foundation::ObserverToken token
        = center.addObserver(openTessrazipNotification, [&](const foundation::Notification& notification) {
              extracted.append(*notification.userInfo.find(openTessrazipPathKey)->asString());
          });
    make();
    delegate->setLaunchMode(LaunchMode::normal);
    delegate->handleURL(s("file:///tmp/a.tessrazip"));
    EXPECT_EQ(delegate->launchMode(), LaunchMode::normal);
    EXPECT_FALSE(delegate->unarchiveWindowController());
    EXPECT_EQ(extracted, QStringList { s("/tmp/a.tessrazip") });
}

TEST_F(AppDelegateTest, TheClassicClientsNoticesCountOnlyFromItsBusName)
{
    make();
    NamedPeer stranger({}, s("stranger"));
    ipc::DistributedNotificationCenter strangers(stranger.connection());
    for (const QString& name :
        { common::TessraClassicDidLogout, common::TessraClassicDidLogin, common::TessraClassicWillTerminate }) {
        ASSERT_TRUE(strangers.post(name));
    }
    strangers.flush();
    settle(300ms);
    EXPECT_TRUE(ports.calls.isEmpty()) << "anyone could otherwise have the local copies deleted";

    NamedPeer classic(suite::classicBusName, s("classic"));
    ASSERT_TRUE(classic.owned());
    ipc::DistributedNotificationCenter classics(classic.connection());
    struct Case {
        QString name;
        QString removal;
    };
    // The classic client's sign-out takes the domain down; its quit, its
    // update and a did-login without a handed-over credential end this
    // program too, keeping the domain for the next start.
    const std::vector<Case> cases {
        { common::TessraClassicDidLogout, "remove example.host 0" },
        { common::TessraClassicWillTerminate, {} },
        { common::TessraClassicWillUpdateSoftware, {} },
        { common::TessraClassicDidLogin, {} },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        exits.clear();
        giveDomain();
        const QStringList before = system.calls();
        ASSERT_TRUE(classics.post(test.name));
        ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
        EXPECT_EQ(exits, QList<int> { 0 });
        if (test.removal.isEmpty()) {
            EXPECT_EQ(system.calls(), before);
            EXPECT_TRUE(delegate->domain());
            continue;
        }
        EXPECT_EQ(system.calls().mid(system.calls().size() - 3),
            (QStringList { "signal example.host NSFileProviderWorkingSetContainerItemIdentifier",
                "disconnect example.host Terminating", test.removal }));
        EXPECT_FALSE(delegate->domain());
    }

    // A renewed credential is read again from the keychain.
    EXPECT_FALSE(oauth->credential());
    const common::Credential renewed(
        s("renewed-token"), s("refresh"), QDateTime::currentDateTimeUtc().addSecs(600), s("alice"));
    ASSERT_TRUE(keychainManager->save(renewed, host).ok());
    ASSERT_TRUE(classics.post(common::TessraClassicDidUpdateCredential));
    ASSERT_TRUE(waitFor([&] { return oauth->credential().has_value(); }));
}

TEST_F(AppDelegateTest, TheErrorLimitCountsOnlyFromTheExtension)
{
    make();
    NamedPeer stranger({}, s("stranger"));
    ipc::DistributedNotificationCenter strangers(stranger.connection());
    ASSERT_TRUE(strangers.post(common::TessraExceededErrorLimit));
    strangers.flush();
    settle(300ms);
    EXPECT_TRUE(alerts.shownAlerts().empty());

    NamedPeer extension(common::extensionBusName, s("extension"));
    ASSERT_TRUE(extension.owned());
    ipc::DistributedNotificationCenter extensions(extension.connection());
    ASSERT_TRUE(extensions.post(common::TessraExceededErrorLimit));
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); })) << "no domain: the alert at once, then the exit";
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    const appkit::Alert& alert = alerts.shownAlerts()[0].alert;
    EXPECT_EQ(alert.messageText, s("Disconnected from Tessra due to exceeding error limit."));
    EXPECT_EQ(alert.informativeText, s("Please re-launch the application."));
    EXPECT_EQ(alert.style, appkit::AlertStyle::Critical);
    EXPECT_EQ(alerts.shownAlerts()[0].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_EQ(exits, QList<int> { 0 });
    EXPECT_EQ(ports.calls, QStringList { "stopActivityLogMonitor" });
    EXPECT_TRUE(system.calls().isEmpty());
}

TEST_F(AppDelegateTest, TheErrorLimitDisconnectsKeepingTheDomainAndAFailureEndsItQuietly)
{
    make();
    giveDomain();
    NamedPeer extension(common::extensionBusName, s("extension"));
    ipc::DistributedNotificationCenter extensions(extension.connection());

    system.disconnection = RecordingSystem::Answer::failure;
    ASSERT_TRUE(extensions.post(common::TessraExceededErrorLimit));
    ASSERT_TRUE(waitFor([&] { return !system.calls().isEmpty(); }));
    settle(300ms);
    EXPECT_EQ(system.calls(), QStringList { "disconnect example.host Terminate" });
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_TRUE(exits.isEmpty()) << "the program goes on";

    system.disconnection = RecordingSystem::Answer::success;
    ASSERT_TRUE(extensions.post(common::TessraExceededErrorLimit));
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(exits, QList<int> { 0 });
    // The replica and its unsent changes stay with the domain: nothing is removed.
    EXPECT_EQ(system.calls(),
        (QStringList { "disconnect example.host Terminate", "disconnect example.host Terminate" }));
    EXPECT_TRUE(delegate->domain());
}

TEST_F(AppDelegateTest, ShareRequestsOfLocalFilesOpenOneWindowAndDropTheNext)
{
    make();
    giveDomain();
    useSharedLinkWindow();
    const auto request = [&](foundation::Dictionary userInfo) {
        center.post(common::RequestDirectSharedLink, nullptr, userInfo);
        settle();
    };
    request({});
    request({ { s("urls"), foundation::Value(s("file:///tmp/a")) } });
    request({ { s("urls"),
        foundation::Value(
            foundation::Array { foundation::Value(s("file:///tmp/a")), foundation::Value::integer(3) }) } });
    EXPECT_TRUE(sharedLinkWindows.isEmpty()) << "no list of URLs: nothing happens";

    request({ { s("urls"), foundation::Value(foundation::Array { foundation::Value(s("file:///tmp/a.txt")) }) } });
    ASSERT_EQ(sharedLinkWindows.size(), 1);
    sync_windows::CreateSharedLinkWindowController* first = sharedLinkWindows.front();
    EXPECT_EQ(delegate->createSharedLinkWindowController(), first);
    EXPECT_EQ(sharedLinkRows(first), QStringList { s("file:///tmp/a.txt") });
    EXPECT_EQ(first->createSharedLinkViewController()->mode(), sync_windows::SharedLinkMode::direct);
    EXPECT_TRUE(first->isWindowVisible());

    ::testing::internal::CaptureStdout();
    delegate->showCreateSharedLinkWindow(std::vector<QUrl> { QUrl(s("file:///tmp/b.txt")) });
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Exist window\n"));
    EXPECT_EQ(delegate->createSharedLinkWindowController(), first);
    EXPECT_EQ(sharedLinkRows(first), QStringList { s("file:///tmp/a.txt") });

    // Identifiers from the file manager are added to the open window.
    delegate->showCreateSharedLinkWindow(
        std::vector<fileprovider::ItemIdentifier> { fileprovider::ItemIdentifier(s("42")) });
    settle();
    EXPECT_EQ(delegate->createSharedLinkWindowController(), first);
    EXPECT_EQ(sharedLinkRows(first), (QStringList { s("file:///tmp/a.txt"), s("42") }));

    ::testing::internal::CaptureStdout();
    first->close();
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        std::string("Window with identifier 'CreateSharedLinkWindow' closed\n"));
    EXPECT_FALSE(delegate->createSharedLinkWindowController());

    ::testing::internal::CaptureStdout();
    NamedWindowController other(s("SomethingElse"));
    delegate->windowWillClose(other.window());
    QWidget unnamed;
    delegate->windowWillClose(&unnamed);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Unknown window closed\n"));
}

TEST_F(AppDelegateTest, SharedItemsResolveThroughTheDomainsManager)
{
    make();
    giveDomain();
    useSharedLinkWindow();
    delegate->showCreateSharedLinkWindow(
        std::vector<fileprovider::ItemIdentifier> { fileprovider::ItemIdentifier(s("7")) });
    ASSERT_TRUE(waitFor([&] { return !sharedLinkWindows.isEmpty(); }));
    EXPECT_EQ(sharedLinkRows(sharedLinkWindows.front()), QStringList { s("7") });
    const auto& items = sharedLinkWindows.front()->createSharedLinkViewController()->sharedLinkItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front()->fileURL(), QUrl::fromLocalFile(s("/visible/example.host/7")));
    EXPECT_TRUE(system.calls().contains(s("visible 7")));
}

TEST_F(AppDelegateTest, WindowsThatCannotBeMadeAreToldAndShowNothing)
{
    layouts.registerWindowController(layouts::main, layouts::authenticationWindowController,
        [] { return std::make_unique<NamedWindowController>(); });
    layouts.registerWindowController(layouts::sharedLink, layouts::createSharedLinkWindowController,
        [] { return std::make_unique<NamedWindowController>(s("CreateSharedLinkWindow")); });
    launch();
    signedInAsAlice();
    EXPECT_FALSE(delegate->authenticationWindowController());
    EXPECT_EQ(log.count(Level::Error, s("Unexpected WindowController")), 1) << "a fault line, not an abort";
    delegate->showCreateSharedLinkWindow(std::vector<QUrl> { QUrl(s("file:///tmp/a")) });
    delegate->showSearchWindow(); // none registered at all
    settle();
    EXPECT_FALSE(delegate->createSharedLinkWindowController());
    // Each window that cannot be made is told, not dropped in silence.
    QStringList told;
    for (const auto& shown : alerts.shownAlerts()) {
        told << shown.alert.messageText + s(" / ") + shown.alert.informativeText;
    }
    const QString lacks = s("The window cannot be opened. / Tessra lacks its window \"%1\". Please install Tessra again.");
    EXPECT_EQ(told.join('\n'),
        QStringList({ lacks.arg(s("AuthenticationWindowController")), lacks.arg(s("SearchWindowController")),
                        lacks.arg(s("CreateSharedLinkWindowController")) })
            .join('\n'));
    EXPECT_EQ(log.count(Level::Error,
                  s("AppDelegate.showCreateSharedLinkWindow(with:) The window CreateSharedLinkWindowController cannot be made")),
        1);
}

TEST_F(AppDelegateTest, TheAuthenticationWindowIsReusedAndOnlyItsPageChanges)
{
    int made = 0;
    layouts.registerWindowController(layouts::main, layouts::authenticationWindowController, [&] {
        ++made;
        auto controller = std::make_unique<FakeAuthenticationWindowController>();
        lastAuthenticationWindow = controller.get();
        return controller;
    });
    make();
    delegate->showAuthenticationWindow(AuthenticationWindowPage::signIn);
    delegate->showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionAwait);
    delegate->showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionRequest);
    EXPECT_EQ(made, 0) << "presented on a later turn of the event loop";
    settle();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(lastAuthenticationWindow->pages, (QStringList { "signIn", "await", "request" }));

    delegate->authenticationWindowController()->close();
    EXPECT_FALSE(delegate->authenticationWindowController()) << "closing clears the field";
    delegate->showAuthenticationWindow(AuthenticationWindowPage::signIn);
    settle();
    EXPECT_EQ(made, 2);
}

TEST_F(AppDelegateTest, TheSearchWindowIsMadeOnceAndRaisedEachTime)
{
    int made = 0;
    layouts.registerWindowController(layouts::main, layouts::searchWindowController, [&] {
        ++made;
        return std::make_unique<NamedWindowController>(s("SearchWindow"));
    });
    signedInAsAlice();
    make();
    delegate->showSearchWindow();
    ASSERT_TRUE(delegate->searchWindowController());
    delegate->searchWindowController()->close();
    delegate->statusMenu().perform(StatusMenuTag::search);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(delegate->searchWindowController()->isWindowVisible());
    EXPECT_TRUE(delegate->performDesktopAction(AppDelegate::searchAction));
    EXPECT_EQ(made, 1);
}

class RecordingHotKey final : public system::HotKey {
public:
    void setKeyDownHandler(std::function<void()> handler) override { this->handler = std::move(handler); }
    std::function<void()> handler;
};

TEST_F(AppDelegateTest, TheHotKeyOpensTheSearchWindowOnceTheStatusItemIsSetUp)
{
    int made = 0;
    layouts.registerWindowController(layouts::main, layouts::searchWindowController, [&] {
        ++made;
        return std::make_unique<NamedWindowController>(s("SearchWindow"));
    });
    RecordingHotKey key;
    hotKey = &key;
    signedInAsAlice();
    make();
    EXPECT_FALSE(key.handler) << "installed with the status item";
    delegate->setupStatusItem();
    ASSERT_TRUE(key.handler);
    key.handler();
    ASSERT_TRUE(delegate->searchWindowController());
    delegate->searchWindowController()->close();
    key.handler();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(delegate->searchWindowController()->isWindowVisible());
    delegate.reset();
    key.handler(); // after the delegate: nothing
    EXPECT_EQ(made, 1);
}

TEST_F(AppDelegateTest, TheStatusMenuStartsHiddenAndTheAccountUpdateFollowsTheMode)
{
    launch({ s("Tessra"), s("-TESSRA") });
    StatusMenu& menu = delegate->statusMenu();
    EXPECT_TRUE(menu.transferringMenuItem().hidden);
    EXPECT_EQ(menu.transferringMenuItem().title, s("Transferring"));
    EXPECT_TRUE(menu.debugMenuItem().hidden);
    EXPECT_TRUE(menu.debugSeparator().hidden);
    EXPECT_TRUE(menu.accountMenuItem().hidden);
    EXPECT_FALSE(menu.settingsMenuItem().hidden) << "no system version hides it";
    EXPECT_EQ(menu.settingsMenu().identifier(), s("settingsMenu"));
    EXPECT_FALSE(delegate->statusItem()) << "the offscreen platform has no tray";
    EXPECT_EQ(log.count(Level::Info,
                  s("AppDelegate.setupStatusItem() No system tray: the menu's commands are the desktop entry's "
                    "actions and its window")),
        1);

    const common::ZVWEnterprise enterprise {
        .id = 1, .account = s("acme"), .name = s("Acme"), .storageType = s("OBJECT STORAGE")
    };
    delegate->updateAccountMenuItems(
        enterprise, foundation::Dictionary { { s("login"), foundation::Value(s("alice")) } });
    EXPECT_FALSE(menu.accountMenuItem().hidden);
    EXPECT_EQ(menu.userNameMenuItem().title, s("alice"));
    EXPECT_EQ(menu.teamNameMenuItem().title, s("Acme"));
    EXPECT_TRUE(menu.logoutMenuItem().hidden) << "a dependent launch signs out through the classic client";
    EXPECT_TRUE(menu.settingsMenuItem().hidden);

    delegate->setLaunchMode(LaunchMode::normal);
    delegate->updateAccountMenuItems(enterprise, foundation::Dictionary {});
    EXPECT_EQ(menu.userNameMenuItem().title, QString()) << "a user without a login";
    EXPECT_FALSE(menu.logoutMenuItem().hidden);
    EXPECT_FALSE(menu.settingsMenuItem().hidden);

    delegate->updateAccountMenuItems(
        std::nullopt, foundation::Dictionary { { s("login"), foundation::Value(s("bob")) } });
    EXPECT_EQ(menu.teamNameMenuItem().title, s("Acme")) << "the names change only with both records";
}

TEST_F(AppDelegateTest, MenuCommandsAndDesktopActionsReachTheirWork)
{
    make();
    StatusMenu& menu = delegate->statusMenu();
    for (const StatusMenuTag tag : { StatusMenuTag::about, StatusMenuTag::disconnect, StatusMenuTag::reimport,
             StatusMenuTag::createDirectSharedLink, StatusMenuTag::exportLog, StatusMenuTag::logout,
             StatusMenuTag::launchAtLogin }) {
        EXPECT_TRUE(menu.perform(tag));
    }
    EXPECT_FALSE(menu.perform(StatusMenuTag::createSharedLink)) << "a developers' command only";
    EXPECT_EQ(ports.calls,
        (QStringList { "showAboutPanel", "disconnect", "reimport", "createDirectSharedLink", "exportLog",
            "toggleLaunchAtLogin" }));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 1);

    // Every command of the menu is a desktop action too, for sessions without a tray.
    ports.calls.clear();
    for (const QString& action : { AppDelegate::aboutAction, AppDelegate::disconnectAction, AppDelegate::reimportAction,
             AppDelegate::createSharedLinkAction, AppDelegate::exportLogAction, AppDelegate::launchAtLoginAction }) {
        EXPECT_TRUE(delegate->performDesktopAction(action)) << action.toStdString();
    }
    EXPECT_EQ(ports.calls,
        (QStringList { "showAboutPanel", "disconnect", "reimport", "createDirectSharedLink", "exportLog",
            "toggleLaunchAtLogin" }));
    EXPECT_TRUE(delegate->performDesktopAction(AppDelegate::logoutAction));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 2);
    EXPECT_FALSE(delegate->performDesktopAction(AppDelegate::createFolderSharedLinkAction)) << "not in this menu";
    EXPECT_FALSE(delegate->performDesktopAction(s("rm -rf")));
    // What the menu hides now is not run from outside either.
    menu.logoutMenuItem().hidden = true;
    menu.settingsMenuItem().hidden = true;
    EXPECT_FALSE(delegate->performDesktopAction(AppDelegate::logoutAction));
    EXPECT_FALSE(delegate->performDesktopAction(AppDelegate::launchAtLoginAction));
    EXPECT_EQ(log.count(Level::Info, s("AppDelegate.logout(_:)")), 2);
    EXPECT_EQ(ports.calls.size(), 6);
}

TEST_F(AppDelegateTest, WithoutATrayStartingAgainOpensTheStatusWindowWithTheMenusCommands)
{
    make();
    delegate->setupStatusItem();
    ASSERT_FALSE(appkit::StatusItem::isAvailable()) << "the offscreen platform has no tray";
    EXPECT_FALSE(delegate->statusWindow());
    delegate->applicationActivated();
    const appkit::MenuWindow* window = delegate->statusWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->window()->windowTitle(), s("Tessra"));
    for (const StatusMenuTag tag : { StatusMenuTag::search, StatusMenuTag::createDirectSharedLink,
             StatusMenuTag::disconnect, StatusMenuTag::reimport, StatusMenuTag::exportLog, StatusMenuTag::settings,
             StatusMenuTag::logout, StatusMenuTag::about, StatusMenuTag::quit }) {
        EXPECT_TRUE(window->button(static_cast<int>(tag))) << static_cast<int>(tag);
    }
    EXPECT_FALSE(window->button(static_cast<int>(StatusMenuTag::transferring))) << "hidden until something moves";

    // The transfer list shows once there is one, as in the tray's menu.
    delegate->statusMenu().transferringMenuItem().hidden = false;
    ASSERT_TRUE(waitFor([&] { return window->button(static_cast<int>(StatusMenuTag::transferring)) != nullptr; }));
    window->button(static_cast<int>(StatusMenuTag::about))->click();
    ASSERT_TRUE(waitFor([&] { return ports.calls.contains(s("showAboutPanel")); }));
    EXPECT_TRUE(delegate->performDesktopAction(AppDelegate::menuAction));
}

TEST_F(AppDelegateTest, OpeningTheSettingsMenuShowsWhetherTheProgramStartsAtLogin)
{
    make();
    appkit::MenuItem& item = delegate->statusMenu().launchAtLoginMenuItem();
    delegate->statusMenu().settingsMenu().menuWillOpen();
    EXPECT_FALSE(item.checked);

    QDir().mkpath(folder.filePath(s("autostart")));
    QFile entry(folder.filePath(s("autostart/com.harrowfield.tessra.macos.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Tessra\nExec=/bin/true\n");
    entry.close();
    delegate->statusMenu().settingsMenu().menuWillOpen();
    EXPECT_TRUE(item.checked);
    delegate->statusMenu().transferStatusMenu().menuWillOpen(); // another menu: nothing to do
    EXPECT_TRUE(item.checked);
}

TEST_F(AppDelegateTest, TerminationKeepsTheDomainRepliesLaterAndPostsItsNotice)
{
    ipc::DistributedNotificationCenter observer; // the test's own connection: a second one
    QObject context;
    QStringList posted;
    observer.addObserver(AppDelegate::willTerminateName, common::hostAppServiceName, &context,
        [&](const ipc::DistributedNotification& notification) { posted.append(notification.name); });
    make();

    for (const bool signedIn : { false, true }) {
        SCOPED_TRACE(signedIn);
        delegate.reset();
        exits.clear();
        posted.clear();
        log.sink().clear();
        const QStringList before = system.calls();
        make();
        if (signedIn) {
            giveDomain();
        }
        bool replied = false;
        QStringList callsAtReply;
        EXPECT_EQ(delegate->applicationShouldTerminate([&] {
            replied = true;
            callsAtReply = system.calls().mid(before.size());
            delegate->applicationWillTerminate();
        }),
            AppDelegate::TerminateReply::terminateLater);
        EXPECT_FALSE(replied) << "the reply comes later, also with nothing to take down";
        ASSERT_TRUE(waitFor([&] { return replied; }));
        EXPECT_EQ(callsAtReply, QStringList {}) << "a quit keeps the domain, its replica and unsent changes";
        if (signedIn) {
            EXPECT_TRUE(delegate->domain());
        }
        ASSERT_TRUE(waitFor([&] { return !posted.isEmpty(); }));
        EXPECT_EQ(posted, QStringList { AppDelegate::willTerminateName });
        EXPECT_EQ(log.count(Level::Info,
                      s("AppDelegate.applicationShouldTerminate(_:) NSApplication.TerminateReply.terminateLater")),
            1);
    }
}

TEST_F(AppDelegateTest, QuitFromTheTrayEndsWithZero)
{
    // Through the same path; a second request starts nothing new.
    make();
    giveDomain();
    delegate->statusMenu().perform(StatusMenuTag::quit);
    delegate->terminate();
    ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
    settle();
    EXPECT_EQ(exits, QList<int> { 0 });
}

TEST_F(AppDelegateTest, TheUpdaterIsRefusedEveryCheck)
{
    make();
    updater.setDelegate(delegate.get());
    EXPECT_EQ(updater.feedURLString(), s("https://static.example/download/applications/macos/appcast.xml"));
    EXPECT_FALSE(updater.clearFeedURLFromUserDefaults()) << "the stored feed address was removed";
    updater.start();
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    const foundation::Result<void> checked = updater.checkForUpdates();
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().code(), 0);
    EXPECT_EQ(
        checked.error().domain(), foundation::BundleInfo::main().identifier().value_or(common::bundleIdentifier()));
    EXPECT_EQ(checked.error().localizedDescription(), s("アップデーターは無効化されています。"));
    EXPECT_EQ(
        *checked.error().userInfo().find(s("NSLocalizedRecoverySuggestion"))->asString(), s("Try restarting the app."));
    EXPECT_EQ(log.count(Level::Info, s("Disable updater")), 1);
    updater.setDelegate(nullptr);
}

TEST(HostLaunchTest, TheCommandLineIsReadWholeArgumentByArgument)
{
    const HostLaunch launch = HostLaunch::parse({ s("Tessra"), s("--TESSRA"), s("--action=search"),
        s("--action=logout"), s("tessraauth://logout"), s("/tmp/a b.tessrazip"), s("--environment=public") });
    EXPECT_FALSE(launch.dependent);
    EXPECT_EQ(launch.action, s("search"));
    EXPECT_EQ(launch.environmentID, s("public"));
    EXPECT_EQ(launch.urls, (QStringList { s("tessraauth://logout"), s("file:///tmp/a%20b.tessrazip") }));
    EXPECT_TRUE(HostLaunch::parse({ s("Tessra"), s("-TESSRA") }).dependent);
    EXPECT_FALSE(HostLaunch::parse({ s("-TESSRA") }).dependent) << "the program's own name is no argument";
}

} // namespace
} // namespace tessra::sync_host::testing
