/*
 * Drives a whole application delegate through launch, sign-in, menus, windows, refusals, logout
 * and termination against the fake service. A test usually stores a sign-in or leaves it out,
 * launches, waits for a recorded request or a log line, and then compares ports.calls, the log,
 * the defaults and the windows. Answers arrive through the event loop, so a check that depends on
 * one comes after a wait. Lists and logs are cleared between phases so that old entries cannot
 * satisfy a later check. Two fixtures differ in the enterprise's storage type, which decides what
 * opens after sign-in.
 */
#include "ShellFixture.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/system/MountMonitor.h>
#include <tessra/system/SingleInstance.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>

#include <QApplication>
#include <QCloseEvent>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <thread>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;
using logging::Level;

namespace {

class AppDelegateTest : public shell_testing::ShellFixture {
protected:
    // Without an argument the enterprise gets block storage, whose sign-in ends in the projects
    // window.
    void SetUp() override { startService(); }

    // The launch's own steps, as its debug lines name them.
    QStringList launchSteps()
    {
        // The debug line "[AppDelegate] launch step: report the launch" becomes "report the
        // launch". Other debug lines are skipped, and the order of the log is kept.
        static const QString prefix = QStringLiteral("[AppDelegate] launch step: ");
        QStringList steps;
        for (const QString& text : log.texts(Level::Debug)) {
            if (text.startsWith(prefix)) {
                steps.append(text.mid(prefix.size()));
            }
        }
        return steps;
    }
};

} // namespace

// Checks a first launch from two sides: the debug lines give the delegate's inner order, and
// ports.calls gives what it asked of the shell. A new step in the launch has to be added to the
// first list, and to the second if it uses a port.
TEST_F(AppDelegateTest, FirstLaunchRunsTheStepsInOrder)
{
    delegate.reset();
    makeDelegate();
    // Read between construction and launch, which shows that the default settings are in place
    // before the first step runs.
    EXPECT_FALSE(defaults->boolValue("QRVLogoutAtShutdownKey")) << "registered at construction";
    EXPECT_EQ(defaults->integer("QRVProxySelectedTypeKey"), 0);
    // Must be set before the launch. It accounts for the last step and for
    // scheduleFinderSyncAppLaunched; the second launch below does not set it and expects no such
    // request.
    delegate->setLaunchedByURL(true);
    delegate->applicationDidFinishLaunching();

    EXPECT_EQ(launchSteps(),
        QStringList({ "start the crash reporter", "report the launch", "title the main menu and show the tray icon",
            "hide the project menu", "start the software updater", "restore the device secrets",
            "read the service host's environment", "register the URL schemes",
            "check the file manager's mounted-servers preference", "register the login item on the first launch",
            "enable the file-manager extension", "open the file-manager extension's channel",
            "observe the workspace's events", "observe the notifications", "observe the account cache",
            "start the app-information report", "sign in with the stored login",
            "tell the file-manager extension a URL started the client" }));
    EXPECT_EQ(ports.calls,
        QStringList({ "setLocalVolumeAFPSettings", "restartRelay 127.0.0.1:8548 10548",
            "checkShowMountedServersOnDesktop", "runFinderSyncPluginkitCommand use", "setupFinderSyncWormhole",
            "startAppInfoReport", "scheduleFinderSyncAppLaunched" }));
    EXPECT_EQ(schemeHandlers.handlers["tessra"], "com.harrowfield.TessraOSX.desktop");
    EXPECT_TRUE(QFile::exists(loginItemFile())) << "a first launch starts at login";
    EXPECT_EQ(delegate->loginItemStatus().registered(), 1);
    EXPECT_EQ(log.count(Level::Info, "[WorkspaceEvent] registerWorkspaceEventObserver"), 1);
    EXPECT_EQ(log.texts(Level::Info).value(0), QString()) << "the launch begins with an empty line";
    // The mounter's notice before it unmounts reaches the registered observer.
    system::MountMonitor::announceUnmount(QStringLiteral("/nowhere/volume"));
    EXPECT_EQ(log.count(Level::Info, "[WorkspaceEvent] willUnmountVolume"), 1);

    ASSERT_TRUE(crashReporter.options);
    // Composed as identifier@version+build from the fixture's bundle, here 3.2.1 and 77.
    EXPECT_EQ(crashReporter.options->release, "com.harrowfield.TessraOSX@3.2.1+77");
    ASSERT_EQ(crashReporter.events.size(), 1u);
    EXPECT_EQ(crashReporter.events[0].message, "App Launched");
    EXPECT_EQ(crashReporter.events[0].fingerprint, QStringList { "app_launch" });
    EXPECT_EQ(crashReporter.events[0].tags.at("action"), "app_launch");
    EXPECT_EQ(classic_download::defaultCrashReporter(), &crashReporter) << "download jobs report to the same one";

    EXPECT_FALSE(delegate->mainMenu().projectMenu()->isVisible());
    EXPECT_EQ(delegate->mainMenu().item(MainMenuTag::window)->menu()->title(), "Window");
    EXPECT_TRUE(defaults->boolValue("QRVFirstLaunched"));
    EXPECT_EQ(defaults->string("LastHostname"), QString("localhost"));
    ASSERT_TRUE(delegate->authWindowController()) << "no stored login: the sign-in window";
    EXPECT_EQ(delegate->authWindowController()->hostname(), "localhost") << "the server as typed, not its API host";

    // A later launch leaves the login item alone and sends nothing to the extension.
    ports.calls.clear();
    // Resetting the delegate leaves the defaults in place, so the next launch finds
    // QRVFirstLaunched set. The crash reporter set for download jobs has to be withdrawn at this
    // point, because it belongs to the fixture.
    delegate.reset();
    EXPECT_EQ(classic_download::defaultCrashReporter(), nullptr) << "not left pointing at a reporter that may go";
    // The file is removed by hand so that its absence after the second launch proves that nothing
    // registered it again.
    ASSERT_TRUE(QFile::remove(loginItemFile()));
    launch();
    EXPECT_FALSE(QFile::exists(loginItemFile()));
    EXPECT_EQ(ports.count("scheduleFinderSyncAppLaunched"), 0);
}

TEST_F(AppDelegateTest, CrashReleaseAndFilter)
{
    struct Case {
        foundation::Dictionary info;
        QString release;
    };
    // A missing version becomes "unknown" and a missing build "0". In the third case the version
    // is the number 3 and not a text, so it counts as missing, while the build "9" is still used.
    // None of the cases holds an identifier, yet the release begins with one.
    for (const Case& c : std::vector<Case> {
             { { { "CFBundleShortVersionString", foundation::Value("3.2.1") } }, "com.harrowfield.TessraOSX@3.2.1+0" },
             { {}, "com.harrowfield.TessraOSX@unknown+0" },
             { { { "CFBundleShortVersionString", foundation::Value(foundation::Number::integer(3)) },
                   { "CFBundleVersion", foundation::Value("9") } },
                 "com.harrowfield.TessraOSX@unknown+9" } }) {
        EXPECT_EQ(AppDelegate::crashReporterRelease(foundation::BundleInfo(c.info)), c.release);
    }
    for (const auto level : { system::CrashLevel::Debug, system::CrashLevel::Info, system::CrashLevel::Warning,
             system::CrashLevel::Error, system::CrashLevel::Fatal }) {
        const std::optional<system::CrashEvent> passed = AppDelegate::filterCrashEvent(
            { .level = level, .message = "m", .breadcrumbs = { "clicked" }, .threads = QStringList { "main" } });
        ASSERT_TRUE(passed) << "no event is dropped";
        // Breadcrumbs and threads survive for Error and Fatal alone. The three lower levels pass
        // through stripped of both, and an event is returned at each of the five.
        const bool keeps = level == system::CrashLevel::Error || level == system::CrashLevel::Fatal;
        EXPECT_EQ(passed->breadcrumbs.isEmpty(), !keeps) << system::crashLevelName(level).toStdString();
        EXPECT_EQ(passed->threads.has_value(), keeps) << system::crashLevelName(level).toStdString();
    }
}

TEST_F(AppDelegateTest, AnUnknownHostChangesNothing)
{
    // The hosts file knows just "localhost", so this name finds no entry. It is set before the
    // launch because the launch reads it.
    defaults->setString("LastHostname", "nowhere.example");
    launch();
    EXPECT_EQ(log.count(Level::Error, "Invalid hostname: nowhere.example"), 1);
    EXPECT_FALSE(delegate->appEnvironment());
    EXPECT_EQ(ports.count("restartRelay 127.0.0.1:8548 10548"), 0);
    EXPECT_EQ(defaults->string("LastHostname"), QString("nowhere.example"));
    EXPECT_FALSE(delegate->authWindowController()) << "no environment: no window at all";

    delegate->showProjectsWindow();
    // With no environment there is no port to mount through: the request ends in the logged error,
    // and neither it nor showProjectsWindow() opens a sign-in window.
    delegate->mountVolume({});
    EXPECT_EQ(log.count(Level::Error, "securePost is nil"), 1);
    EXPECT_FALSE(delegate->authWindowController());
    EXPECT_EQ(ports.count("showProjectsWindow"), 0);

    ASSERT_TRUE(delegate->refreshAppEnvironment("localhost"));
    // A failed refresh must leave nothing half changed: the API host, the stored host name and the
    // single relay restart all stay as the successful call before it left them.
    EXPECT_FALSE(delegate->refreshAppEnvironment("elsewhere.example"));
    ASSERT_TRUE(delegate->appEnvironment());
    EXPECT_EQ(delegate->appEnvironment()->apiSettings->host(), host()) << "the earlier environment stays";
    EXPECT_EQ(ports.count("restartRelay 127.0.0.1:8548 10548"), 1);
    EXPECT_EQ(defaults->string("LastHostname"), QString("localhost"));
}

TEST_F(AppDelegateTest, MountingGoesThroughTheRelayOrNotAtAll)
{
    launch();
    ports.calls.clear();
    ports.stoneRuns = false;
    delegate->mountVolume({});
    // The relay is asked for first, and its refusal ends the mount: no URL is built, nothing is
    // opened and the history is not touched.
    EXPECT_EQ(ports.calls, QStringList { "launchStone" });

    ports.calls.clear();
    ports.stoneRuns = true;
    delegate->mountVolume({});
    // Port 10548 is the stone_sport of the hosts file. The URL opened is the one the fake returns,
    // and the history entry follows the opening.
    EXPECT_EQ(ports.calls,
        QStringList({ "launchStone", "constructAFPURL 10548", "openURL afp://demo@localhost:10548/Demo%20Project",
            "appendToVolumeHistory" }));
}

TEST_F(AppDelegateTest, TheMenusReachTheDelegateAndItsPorts)
{
    launch();
    ports.calls.clear();
    AppMenu& app = delegate->appMenu();
    // Emitted by hand, since no menu is opened on screen; the entries' visibility is brought up to
    // date on this signal.
    Q_EMIT app.appMenu->aboutToShow();
    EXPECT_TRUE(app.login->isVisible()); // no stored login
    EXPECT_FALSE(app.logout->isVisible());
    app.preferences->trigger();
    app.checkForUpdate->trigger();
    app.openLogFoler->trigger();
    ASSERT_TRUE(delegate->preferencesWindowController());
    EXPECT_TRUE(delegate->preferencesWindowController()->isWindowVisible());
    EXPECT_TRUE(updater.lastUpdateCheckDate()) << "the menu's check reaches the updater";
    EXPECT_EQ(log.count(Level::Info, "[SoftwareUpdaterController] Feed URL: https://updates.example/feed.xml"), 1);
    // Preferences and the update check use the delegate's own window and the updater, so the log
    // folder is the one request that reaches the ports. Just the start and end of its path are
    // fixed, as the middle depends on the session's folders.
    ASSERT_EQ(ports.calls.size(), 1);
    EXPECT_TRUE(ports.calls[0].startsWith("openFile /") && ports.calls[0].endsWith("/TessraOSX/logs"))
        << ports.calls[0].toStdString();

    classic_records::QRVVolume recent;
    recent.name = "Recent";
    ports.recent = { recent };
    ProjectMenu& project = delegate->projectMenu();
    Q_EMIT delegate->mainMenu().projectMenu()->menu()->aboutToShow();
    EXPECT_FALSE(project.openRecent->isEnabled()); // not signed in
    // One recent volume gives three actions, the last of which clears the history. It can be
    // triggered directly even though the entry above it is disabled.
    ASSERT_EQ(project.openRecent->menu()->actions().size(), 3);
    ports.calls.clear();
    project.openRecent->menu()->actions().back()->trigger();
    EXPECT_EQ(ports.calls, QStringList { "clearVolumeHistory" });
}

TEST_F(AppDelegateTest, TheTrayMenuCarriesTheMenusSoPreferencesAndQuitNeedNoWindow)
{
    launch();
    EXPECT_EQ(delegate->statusItem(), nullptr); // offscreen: no tray
    appkit::Menu menu = delegate->trayMenu(); // no enterprise: no dock items
    QStringList titles;
    for (const appkit::MenuItem& item : menu.items()) {
        titles << item.title;
        EXPECT_TRUE(item.submenu) << item.title.toStdString();
    }
    QStringList expected { "TESSRA", "Window", "Help" }; // the Project menu is hidden, Edit left out
    if (delegate->devMenu()) {
        // The development menu exists in some set-ups and not in others. When it does, it stands
        // second: TESSRA, Development, Window, Help.
        expected.insert(1, "Development");
    }
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] applicationDockMenu"), 1);

    // Refers into `menu`, which has to stay alive while the pointers returned by find() are in
    // use.
    appkit::Menu& app = *menu.items().front().submenu;
    // Returns the first item with exactly this title, hidden ones included, or null. The titles
    // end in the single ellipsis character, so three full stops would not match.
    const auto find = [&](const QString& title) -> const appkit::MenuItem* {
        for (const appkit::MenuItem& item : app.items()) {
            if (item.title == title) {
                return &item;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(find("Preferences…"));
    ASSERT_TRUE(find("Quit TESSRA"));
    ASSERT_TRUE(find("Log-Out…"));
    EXPECT_TRUE(find("Log-Out…")->hidden) << "signed out";
    EXPECT_FALSE(find("Quit TESSRA")->hidden);
    // Performs the item by its tag, the way a tray entry is chosen, and the log and the controller
    // show that it reached the delegate.
    EXPECT_TRUE(app.perform(find("Preferences…")->tag));
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] showPreferencesWindow"), 1);
    ASSERT_TRUE(delegate->preferencesWindowController());

    // Opened again, the help menu's controller sees its menu open and close.
    appkit::Menu& help = *menu.items().back().submenu;
    // The help menu is filled when it is told that it opens, so its items are looked at after this
    // call.
    help.menuWillOpen();
    EXPECT_FALSE(help.items().empty());
    EXPECT_FALSE(log.anyContains("unexpected"));
}

TEST_F(AppDelegateTest, EveryWindowCarriesTheMainMenuActingOnItsOwnWindow)
{
    storeSignIn();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    delegate->showPreferencesWindow();
    // Asked for while signed in, so that two windows of different kinds are open at once and their
    // menu bars can be compared.
    delegate->showAuthWindow();
    QWidget* preferences = delegate->preferencesWindowController()->window();
    QWidget* signIn = delegate->authWindowController()->window();
    MainMenu* preferencesBar = WindowMenuBars::menuBarOf(preferences);
    MainMenu* signInBar = WindowMenuBars::menuBarOf(signIn);
    ASSERT_TRUE(preferencesBar);
    ASSERT_TRUE(signInBar);
    EXPECT_NE(preferencesBar, signInBar);
    EXPECT_EQ(signInBar->item(MainMenuTag::window)->menu()->title(), "Window");
    EXPECT_TRUE(signInBar->projectMenu()->isVisible()) << "shown with the projects window, in every bar";
    EXPECT_EQ(signInBar->developmentMenu()->isVisible(), delegate->devMenu() != nullptr);

    // Minimize acts on the bar's own window, whichever window is active.
    preferencesBar->findChild<WindowMenu*>()->minimize->trigger();
    EXPECT_TRUE(preferences->isMinimized());
    EXPECT_FALSE(signIn->isMinimized());
    signInBar->findChild<WindowMenu*>()->minimize->trigger();
    EXPECT_TRUE(signIn->isMinimized());
    signInBar->findChild<ProjectMenu*>()->close->trigger();
    EXPECT_FALSE(signIn->isVisible());
    EXPECT_TRUE(preferences->isVisible());

    // The Help menu opened from a window's bar watches Alt, and stays open for it.
    QMenu* help = preferencesBar->item(MainMenuTag::help)->menu();
    // popup() returns at once, where exec() would block the test until the menu closed.
    help->popup(QPoint(0, 0));
    HelpMenu* helpController = preferencesBar->findChild<HelpMenu*>();
    ASSERT_TRUE(helpController->isWatching());
    // Press and release are sent apart, so that the hidden entry can be checked while Alt is held
    // and again after it is let go.
    QTest::keyPress(help, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(helpController->crashApplication->isVisible());
    EXPECT_TRUE(help->isVisible());
    QTest::keyRelease(help, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(helpController->crashApplication->isVisible());
    help->hide();
    EXPECT_FALSE(helpController->isWatching());

    // Log-Out from a window's application menu.
    preferencesBar->findChild<AppMenu*>()->logout->trigger();
    EXPECT_FALSE(client.isAuthenticated());
    ASSERT_TRUE(delegate->authWindowController());
    EXPECT_TRUE(delegate->authWindowController()->isWindowVisible()) << "no tray: the sign-in window stays";

    // The bars go with the delegate, whose menu shell they reach.
    QPointer<MainMenu> bar = preferencesBar;
    delegate.reset();
    EXPECT_TRUE(bar.isNull());
}

TEST_F(AppDelegateTest, DesktopActionsStandInForTheTrayEntries)
{
    launch();
    EXPECT_TRUE(delegate->performDesktopAction("preferences"));
    ASSERT_TRUE(delegate->preferencesWindowController());
    EXPECT_TRUE(delegate->preferencesWindowController()->isWindowVisible());
    ports.calls.clear();
    // True means that the action's name is known, not that its window opened: signed out, the call
    // succeeds but the request goes to the sign-in window. An unknown name gives false and an
    // error line.
    EXPECT_TRUE(delegate->performDesktopAction("search"));
    EXPECT_TRUE(delegate->performDesktopAction("download"));
    EXPECT_TRUE(ports.calls.isEmpty()) << "signed out: the windows' own checks refuse";
    EXPECT_TRUE(delegate->authWindowController() && delegate->authWindowController()->window()->isVisible());
    EXPECT_FALSE(delegate->performDesktopAction("format-disk"));
    EXPECT_EQ(log.count(Level::Error, "[AppDelegate] unknown desktop action: format-disk"), 1);

    storeSignIn();
    // The old delegate goes before a new one is launched on the now stored sign-in, and the calls
    // are cleared so that the wait cannot match an older entry.
    delegate.reset();
    ports.calls.clear();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    EXPECT_TRUE(delegate->performDesktopAction("search"));
    EXPECT_EQ(ports.count("showSearchWindow"), 1);
    EXPECT_TRUE(delegate->performDesktopAction("login"));
    // The first came from the automatic sign-in; "login" with a session in place opens the
    // projects window instead of asking again.
    EXPECT_EQ(ports.count("showProjectsWindow"), 2) << "signed in, Log-In reopens";

    // Without a tray the sign-in window stays on screen after a log-out, with its menu bar.
    EXPECT_TRUE(delegate->performDesktopAction("logout"));
    EXPECT_FALSE(client.isAuthenticated());
    ASSERT_TRUE(delegate->authWindowController());
    EXPECT_TRUE(delegate->authWindowController()->isWindowVisible());
    EXPECT_TRUE(WindowMenuBars::menuBarOf(delegate->authWindowController()->window()));
    EXPECT_TRUE(delegate->performDesktopAction("quit"));
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] applicationWillTerminate"), 1);
}

TEST_F(AppDelegateTest, TheAboutPanelShowsTheBundlesVersion)
{
    launch();
    delegate->appMenu().about->trigger();
    ASSERT_TRUE(delegate->aboutPanel().window());
    EXPECT_TRUE(delegate->aboutPanel().window()->isVisible());
    // Taken from the fixture's bundle: version 3.2.1 with build 77 in parentheses.
    EXPECT_EQ(delegate->aboutPanel().versionText(), "Version 3.2.1 (77)");
    EXPECT_EQ(delegate->aboutPanel().window()->windowTitle(), "About TESSRA");
    EXPECT_GE(delegate->aboutPanel().window()->width(), 320);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << "a window, not an alert";

    // Esc and Ctrl+W close it.
    for (const QKeySequence& keys : { QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close) }) {
        delegate->appMenu().about->trigger();
        QWidget* window = delegate->aboutPanel().window();
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(AppDelegateTest, AutomaticSignInOpensTheProjectsWindowForBlockStorage)
{
    // Stored before the launch, which makes the launch sign in by itself and never create the
    // sign-in window.
    storeSignIn();
    launch();
    // The user and the enterprise have to be fetched before this request is made, so after the
    // wait the account cache can be read.
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    EXPECT_EQ(ports.count("startAppInfoReport"), 2) << "the launch's, then the restart after the enterprise";
    EXPECT_FALSE(delegate->authWindowController());
    ASSERT_TRUE(accountCache.currentEnterprise());
    EXPECT_EQ(accountCache.me()->login, QString("demo"));
    EXPECT_EQ(log.count(Level::Info, "AppDelegate.retrieveUserInfoAndShowProjectWindow(with:) storageType: BLOCK STORAGE"),
        1);
    EXPECT_TRUE(delegate->mainMenu().projectMenu()->isVisible());
    // The cache's observers reach the extension and the push channel once both are known.
    ASSERT_TRUE(waitFor("setUpPusher demo"));
    EXPECT_EQ(ports.pushServer, (classic_auth::PushServerSettings { "127.0.0.1", 6001, false })) << "the host's own";
    EXPECT_EQ(ports.pushStore, &delegate->appMain().store()) << "the application's store goes with it";
    // Each write of the cache is forwarded; the extension's channel sends only what is new (its own tests).
    EXPECT_GE(ports.count("updateFinderSyncSettings demo"), 1);
    EXPECT_FALSE(log.anyContains("[EnterpriseFeaturePolicy]")) << "block storage never asks the policy";
    EXPECT_FALSE(delegate->signedInNotice()) << "the projects window is on screen";
}

class ObjectStorageTest : public shell_testing::ShellFixture {
protected:
    // The one difference from AppDelegateTest. With this storage type the sign-in asks the feature
    // policy instead of opening the projects window.
    void SetUp() override { startService("OBJECT STORAGE"); }
};

TEST_F(ObjectStorageTest, AutomaticSignInHandsOverToTheFileProviderClient)
{
    storeSignIn();
    launch();
    // The demo enterprise is a Direct one: the policy refuses Sync.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return log.anyContains("[EnterpriseFeaturePolicy]"); }));
    EXPECT_EQ(log.count(Level::Info,
                  QString::fromUtf8("[EnterpriseFeaturePolicy] Direct プランのため Sync 無効 plan: business, "
                                    "storageType: OBJECT STORAGE, isTessraDirect: 1, userIsVisitor: 0")),
        1);
    EXPECT_EQ(ports.count("showProjectsWindow"), 0);
    // One report, from the launch. Block storage has a second one after the enterprise is known,
    // which this path leaves out.
    EXPECT_EQ(ports.count("startAppInfoReport"), 1);
}

TEST_F(ObjectStorageTest, WithoutATraySignedInShowsWhereTheCommandsAreUntilLogout)
{
    storeSignIn();
    launch();
    // The notice appears when there is no tray icon to find the commands under, so the test first
    // makes sure of that condition.
    ASSERT_EQ(delegate->statusItem(), nullptr); // offscreen: no tray
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return delegate->signedInNotice() && delegate->signedInNotice()->isWindowVisible(); }));
    QWidget* window = delegate->signedInNotice()->window();
    EXPECT_EQ(window->windowTitle(), "Signed in to TESSRA");
    const MainMenu* bar = WindowMenuBars::menuBarOf(window);
    ASSERT_TRUE(bar) << "the commands it names are in its own menu bar";
    EXPECT_TRUE(bar->windowMenu()->isVisible());

    delegate->logout();
    // The controller is still there after the logout; just its window is hidden. That is why
    // visibility is checked and not the pointer.
    EXPECT_FALSE(delegate->signedInNotice()->isWindowVisible()) << "it speaks of a session that ended";
}

TEST_F(AppDelegateTest, InteractiveSignInOpensTheProjectsWindowOneSecondLater)
{
    launch(); // the sign-in window
    // Stored after the launch, so the launch finds no login and opens the sign-in window. The next
    // call makes the client take up the new credential.
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment(); // what the window's sign-in leaves behind
    // Set so that there is something to clear: a successful authorization must remove an earlier
    // refusal of the device.
    delegate->setDeviceAuthorizationError(classic_auth::DeviceAuthorizationError::unknown);
    ASSERT_TRUE(delegate->authWindowController());
    ports.calls.clear();

    delegate->authenticateWindowControllerDidAuthorize(*delegate->authWindowController());
    // These checks run before the event loop has delivered an answer. The window and the old error
    // are gone at once, while the projects window still depends on the service.
    EXPECT_FALSE(delegate->authWindowController());
    EXPECT_FALSE(delegate->deviceAuthorizationError());
    EXPECT_TRUE(ports.calls.isEmpty()) << "before any answer";
    EXPECT_EQ(log.count(Level::Warning, "Could not retrieve current enterprise."), 1) << "the proposal's check";
    // The manual clock moves just when the test advances it. One scheduled entry means that the
    // answers are in and the delayed opening is waiting.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return clock.scheduledCount() == 1; }));
    EXPECT_EQ(log.count(Level::Info, "authenticateWindowControllerDidAuthorize(_:) storageType: BLOCK STORAGE"), 1);

    clock.advance(999ms);
    // Runs what the clock may have queued, so that an opening at 999 ms would be noticed; one more
    // millisecond makes the full second.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(ports.count("showProjectsWindow"), 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    EXPECT_FALSE(log.anyContains("[EnterpriseFeaturePolicy]"));
}

// Other tests share the session bus and post the same names: count only this
// process's own posts.
static bool postedHere(const ipc::DistributedNotification& notification)
{
    // baseService() is the unique name the bus gave this process's session connection, so a sender
    // with that name is this process.
    return notification.sender == QDBusConnection::sessionBus().baseService();
}

TEST_F(AppDelegateTest, InteractiveSignInLogsOutWhenTheUserCannotBeFetched)
{
    launch();
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    // Added after the launch, so it strikes the fetch that follows the authorization. A 500 is a
    // plain failure of the service and not a refusal of the token.
    service.faults().add("GET", "/api/v1/users/me", ::tessra::testing::Fault::errorAnswer(500, "internal"));
    QObject context;
    QStringList posted;
    ipc::DistributedNotificationCenter observer;
    observer.addObserver(suite::DistributedName::classicDidLogout, &context,
        [&](const ipc::DistributedNotification& notification) {
                if (postedHere(notification)) {
                    posted.append(notification.name);
                }
            });

    delegate->authenticateWindowControllerDidAuthorize(*delegate->authWindowController());
    // The logout is the end of the failing path. The error line, the client's state and the stored
    // password are all settled by the time its log line is there.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return dismissals() > 0; }));
    const QStringList errors = log.texts(Level::Error);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString& text) {
        return text.startsWith("authenticateWindowControllerDidAuthorize(_:) ");
    }));
    EXPECT_FALSE(client.isAuthenticated());
    EXPECT_FALSE(classic_auth::UserSecretStore(*defaults, *keychain, cipher).get()) << "the stored password went";
    // The notice travels over the bus and back, so it may come later than the logout and needs a
    // wait of its own.
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return posted.size() == 1; }));
    EXPECT_TRUE(service.requestLog().matching("GET", "/api/v1/enterprises/current").isEmpty())
        << "no enterprise request after the user failed";
}

TEST_F(AppDelegateTest, WindowsCheckTheSignInAndTheStorage)
{
    launch();
    auto* first = delegate->authWindowController();
    ASSERT_TRUE(first);
    // The replaced window may be deleted or just hidden; a QPointer allows both, where a plain
    // pointer might be left dangling.
    QPointer<QWidget> firstWindow = first->window();
    delegate->showAuthWindow(host());
    EXPECT_NE(delegate->authWindowController(), first);
    EXPECT_TRUE(!firstWindow || !firstWindow->isVisible()) << "the replaced window is closed, not left behind";

    // Not signed in: every window asks for the sign-in instead.
    ports.calls.clear();
    delegate->showSearchWindow();
    delegate->showChooseDownloadItemWindow();
    EXPECT_TRUE(ports.calls.isEmpty());
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] showSearchWindow"), 1);
    // The launch, the explicit call with host() and the two refused windows make four.
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] showAuthWindow"), 4);

    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    delegate->setDeviceAuthorizationError(classic_auth::DeviceAuthorizationError::unknown);
    // The projects window is refused while a device error is set, but the search window still
    // opens. Just the search request is therefore recorded.
    delegate->showProjectsWindow(); // strict: the device is refused
    delegate->showSearchWindow(); // not strict
    EXPECT_EQ(ports.calls, QStringList { "showSearchWindow" });
    delegate->setDeviceAuthorizationError(std::nullopt);

    // Block storage: the transfer windows only say they are not supported.
    accountCache.setCurrentEnterprise(classic_records::QRVEnterprise {});
    ports.calls.clear();
    delegate->showChooseDownloadItemWindow();
    delegate->showChooseUploadFolderWindow({ "/a" });
    delegate->showDownloadListWindow();
    delegate->showUploadListWindow();
    EXPECT_TRUE(ports.calls.isEmpty());
    ASSERT_EQ(alerts.shownAlerts().size(), 4u);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, "This function is not supported");
    EXPECT_EQ(alerts.shownAlerts()[0].alert.style, appkit::AlertStyle::Critical);
    // Each request for a transfer window writes an empty line to the log: one at launch, one from
    // the chooser refused while signed out, and four now.
    EXPECT_EQ(log.count(Level::Info, QString()), 6) << "the launch's line, the first chooser's and these four";

    classic_records::QRVEnterprise objectStorage;
    objectStorage.storageType = "OBJECT STORAGE";
    accountCache.setCurrentEnterprise(objectStorage);
    // The upload list is opened by a notification with the delegate as sender, and the port just
    // prepares it. The download list goes through its port alone. The test has to watch both ways.
    int uploadLists = 0;
    foundation::ObserverToken token = foundation::NotificationCenter::defaultCenter().addObserver(
        NotificationName::openUploadListWindow, [&](const foundation::Notification& notification) {
            EXPECT_EQ(notification.sender, delegate.get());
            ++uploadLists;
        });
    delegate->showUploadListWindow();
    delegate->showDownloadListWindow();
    EXPECT_EQ(uploadLists, 1);
    EXPECT_EQ(ports.calls, (QStringList { "prepareUploadListWindow", "showDownloadListWindow" }));
}

TEST_F(AppDelegateTest, FinderCommandsReachTheirWindows)
{
    launch();
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    classic_records::QRVEnterprise objectStorage;
    objectStorage.storageType = "OBJECT STORAGE";
    accountCache.setCurrentEnterprise(objectStorage);
    // Three paths, to tell commands that use the whole selection from those that take the first
    // entry.
    const QStringList three { "/v/a", "/v/b", "/v/c" };

    // The item windows' first lines (no signed-in user in the cache, so they stop there).
    struct Case {
        quint64 command;
        QStringList paths;
        QStringList calls;
        // Left empty where no particular log line is expected; the loop then compares the port
        // calls alone.
        QString line = {};
    };
    // The same command is tried with and without paths where that changes the outcome: 6 and 10 do
    // nothing for an empty selection, and otherwise work on "/v/a", the first of the three.
    // Numbers outside 1 to 10 are logged as unknown and reach no window.
    const std::vector<Case> cases {
        { 1, three, {} },
        { 2, {}, {}, "[AppDelegate] showItemMailWindow" },
        { 3, three, {}, "[AppDelegate] showShareLinkWindow" },
        { 4, three, {} },
        { 5, three, {}, "user is nil." },
        { 6, {}, {} },
        { 6, three, {}, "path: /v/a" },
        { 7, three, {}, "[AppDelegate] showDirectItemMailWindow" },
        { 8, three, {}, "[AppDelegate] showMetadataWindow" },
        { 9, three, { "showChooseItemWindow download" } },
        { 10, three, { "showChooseItemWindow upload /v/a" } },
        { 10, {}, {} },
        { 0, three, {}, "Unknown FinderExtensionCommand: 0" },
        { 11, three, {}, "Unknown FinderExtensionCommand: 11" },
        // 2^32 + 2: no item mail window for the low bits.
        { 4294967298u, three, {}, "Unknown FinderExtensionCommand: 4294967298" },
    };
    for (const Case& c : cases) {
        ports.calls.clear();
        // Cleared for each case, since several commands write similar lines and an earlier one
        // could satisfy the check.
        log.sink().clear();
        delegate->finderSyncServiceDidReceiveCommand(c.command, c.paths);
        EXPECT_EQ(ports.calls, c.calls) << "command " << c.command;
        if (!c.line.isEmpty()) {
            // The expected lines are written at different levels, some as information and some as
            // errors, so either is accepted.
            EXPECT_TRUE(log.texts(Level::Info).contains(c.line) || log.texts(Level::Error).contains(c.line))
                << "command " << c.command;
        }
    }
}


TEST_F(AppDelegateTest, AnUnauthorizedAnswerLeadsBackToTheSignInWindow)
{
    storeSignIn();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    ASSERT_FALSE(delegate->authWindowController());
    // Calls the handler directly with a notification as the backend library posts it. Without a
    // code the dictionary has no error_code key at all, which is a different case from a code of
    // the wrong type.
    const auto unauthorized = [&](const std::optional<foundation::Value>& code) {
        ports.calls.clear();
        log.sink().clear();
        foundation::Dictionary info;
        if (code) {
            info = info.inserting("error_code", *code);
        }
        delegate->receivedUnauthorizedError({ NotificationName::sdkReceivedUnauthorizedError, nullptr, info });
    };

    unauthorized(foundation::Value("no_device_has_been_registered"));
    // The volumes are unmounted on the way to the sign-in window. The credential stays, so the
    // refusal of a device does not sign the user out.
    EXPECT_EQ(ports.calls, QStringList({ "stopAppInfoReport", "unmountVolumes" }));
    EXPECT_EQ(dismissals(), 1);
    EXPECT_EQ(log.count(Level::Error, "errorCode: no_device_has_been_registered"), 1);
    EXPECT_EQ(delegate->deviceAuthorizationError(), classic_auth::DeviceAuthorizationError::noDeviceHasBeenRegistered);
    ASSERT_TRUE(delegate->authWindowController()) << "the sign-in window for the current host";
    EXPECT_TRUE(client.isAuthenticated()) << "no logout";

    unauthorized(foundation::Value("not_set_device_restriction")); // the sign-in window is visible now
    // With the sign-in window already on screen the handler stops the report and updates the
    // reason, but does not unmount again.
    EXPECT_EQ(ports.calls, QStringList { "stopAppInfoReport" });
    EXPECT_EQ(delegate->deviceAuthorizationError(), classic_auth::DeviceAuthorizationError::notSetDeviceRestriction);

    // A text that matches no known code is stored as "unknown", which gives the next loop a value
    // to find unchanged.
    unauthorized(foundation::Value("something_new"));
    EXPECT_EQ(log.count(Level::Info, "deviceAuthorizationError is unknown."), 1);
    EXPECT_EQ(delegate->deviceAuthorizationError(), classic_auth::DeviceAuthorizationError::unknown);

    // A missing code and a numeric one are both unreadable: each leaves one empty error line and
    // does not touch the stored reason.
    for (const std::optional<foundation::Value>& bad :
        { std::optional<foundation::Value>(), std::optional(foundation::Value(foundation::Number::integer(3))) }) {
        unauthorized(bad);
        EXPECT_EQ(log.texts(Level::Error), QStringList { QString() });
        EXPECT_EQ(delegate->deviceAuthorizationError(), classic_auth::DeviceAuthorizationError::unknown)
            << "the field keeps its value";
    }

    // A refused token (the service forgot it, say) leads back to the sign-in window too, with or without a code.
    for (const std::optional<foundation::Value>& refusal :
        { std::optional(foundation::Value("invalid_token")), std::optional<foundation::Value>() }) {
        delegate->authWindowController()->close();
        // The controller is released some time after its window closes. Waiting for that puts the
        // delegate back in the state without a sign-in window, so the handler takes its full path
        // with the unmount.
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !delegate->authWindowController(); }));
        unauthorized(refusal);
        EXPECT_EQ(ports.calls, QStringList({ "stopAppInfoReport", "unmountVolumes" }));
        ASSERT_TRUE(delegate->authWindowController());
        EXPECT_TRUE(delegate->authWindowController()->isWindowVisible());
    }
}

namespace {

// Posts another refusal while its alert is up, as a burst of answers would.
class ReentrantPresenter final : public appkit::AlertPresenter {
public:
    // Runs inside runModal(), while the alert counts as shown. Left empty, the presenter just
    // notes the alert and answers with the first button.
    std::function<void()> whileShown;
    int shown = 0;
    appkit::AlertResult runModal(const appkit::Alert& alert) override
    {
        ++shown;
        lastMessage = alert.messageText;
        lastStyle = alert.style;
        if (whileShown) {
            whileShown();
        }
        // Returns at once, so the modal alert does not block the test.
        return { true, appkit::ModalResponse::FirstButton, false };
    }
    QString lastMessage;
    appkit::AlertStyle lastStyle = appkit::AlertStyle::Warning;

protected:
    void presentSheet(const appkit::Alert&, QWidget&, appkit::AlertCompletion completion) override
    {
        // Completes the sheet straight away with the same answer as runModal(), so a caller
        // waiting for it is not left hanging.
        completion({ true, appkit::ModalResponse::FirstButton, false });
    }
};

} // namespace

TEST_F(AppDelegateTest, AForbiddenAnswerShowsOneAlertAtATime)
{
    launch();
    ReentrantPresenter presenter;
    appkit::ScopedAlertPresenter scoped(presenter);
    const foundation::Notification forbidden { NotificationName::sdkReceivedForbiddenError, nullptr, {} };
    // Calls the handler from within its own alert. Without a guard in the handler each alert would
    // raise the next and the test would recurse without end.
    presenter.whileShown = [&] { delegate->receivedForbiddenError(forbidden); };
    delegate->receivedForbiddenError(forbidden);
    EXPECT_EQ(presenter.shown, 1) << "the second refusal came while the alert was up";
    EXPECT_EQ(presenter.lastMessage,
        "You do not have permissions to connect to TESSRA. Please contact your system administrator.");
    EXPECT_EQ(presenter.lastStyle, appkit::AlertStyle::Critical);
    // Taken away so that the next refusal is a plain one. Its alert shows that the guard is lifted
    // again once the first alert has closed.
    presenter.whileShown = nullptr;
    delegate->receivedForbiddenError(forbidden);
    EXPECT_EQ(presenter.shown, 2);
    // Two refusals in the first round and one in the second: the line is written even when no
    // alert follows.
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] receivedForbiddenErrorNotification"), 3);
}

TEST_F(AppDelegateTest, AStoredLoginTheServiceRefusesAtLaunchEndsAtTheSignInWindow)
{
    // The service no longer knows the stored token (it was restarted, say).
    storeSignIn();
    // A 401 for the user request itself, so the stored password does not rescue this sign-in.
    service.faults().add("GET", "/api/v1/users/me",
        ::tessra::testing::Fault::errorAnswer(401, "invalid_token", "The access token is not known."));
    launch();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !alerts.shownAlerts().empty(); }));
    // The alert comes up before the sign-in window is certain to be visible, so each has its own
    // wait.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return delegate->authWindowController() && delegate->authWindowController()->isWindowVisible(); }));
    EXPECT_FALSE(classic_auth::UserSecretStore(*defaults, *keychain, cipher).get()) << "signed out";
    EXPECT_EQ(ports.count("showProjectsWindow"), 0);
}

TEST_F(AppDelegateTest, AStoredLoginWhoseTokensTheServiceForgotSignsInAgainWithItsPassword)
{
    storeSignIn();
    // Makes the stored token useless but leaves the account and its password valid, which is the
    // difference from the test above. The delegate must get a new token with the password, without
    // an alert.
    service.revokeAccessTokens();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    EXPECT_TRUE(alerts.shownAlerts().empty()) << "nothing to tell the user";
    EXPECT_FALSE(delegate->authWindowController() && delegate->authWindowController()->isWindowVisible());
    EXPECT_TRUE(classic_auth::UserSecretStore(*defaults, *keychain, cipher).get()) << "still signed in";
}

TEST_F(AppDelegateTest, TheBackendLibrarysRefusalReachesTheHandler)
{
    storeSignIn();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    // Added once the automatic sign-in is over, so that it meets the request below and not the
    // launch's own.
    service.faults().add("GET", "/api/v1/users/me",
        ::tessra::testing::Fault::errorAnswer(401, "this_device_does_not_be_permitted_by_admin", "refused"));
    // Both callbacks are empty: the delegate has to learn of the refusal through the library's
    // notification, not through the caller of the request.
    client.currentUserWithSuccess([](const foundation::Dictionary&) {}, [](const foundation::Error&) {});
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return dismissals() > 0; }));
    EXPECT_EQ(delegate->deviceAuthorizationError(),
        classic_auth::DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin);
}

TEST_F(AppDelegateTest, TerminationRunsItsStepsOnceAsTheSettingsSay)
{
    struct Case {
        bool logoutAtShutdown;
        bool reachable;
        QStringList calls;
        QStringList posted;
    };
    // The first two cases differ in the network alone: unreachable, the volumes are not unmounted,
    // but the relay still ends. In the third the logout comes first and posts its notice twice
    // before the notice of termination.
    const std::vector<Case> cases {
        { false, true, { "unmountVolumes", "terminateRelay" }, { suite::DistributedName::classicWillTerminate } },
        { false, false, { "terminateRelay" }, { suite::DistributedName::classicWillTerminate } },
        // The logout stops the monitoring, so the volumes are left to the system.
        { true, true, { "unsubscribePusher", "clearVolumeHistory", "resetFinderSyncSettings", "terminateRelay" },
            { suite::DistributedName::classicDidLogout, suite::DistributedName::classicDidLogout,
                suite::DistributedName::classicWillTerminate } },
    };
    for (const Case& c : cases) {
        // Each round stores the sign-in anew and launches a new delegate, because terminate() runs
        // its steps once per delegate.
        storeSignIn();
        delegate.reset();
        launch();
        ASSERT_TRUE(waitFor("showProjectsWindow"));
        ports.calls.clear();
        // Must precede start(): the fake notifier copies the value when it is made, and a later
        // change of the field would not reach it.
        notifiers.reachable = c.reachable;
        reachability.start(QStringLiteral("www.tessra.example"));
        defaults->setBool("QRVLogoutAtShutdownKey", c.logoutAtShutdown);

        ipc::DistributedNotificationCenter observer;
        QObject context;
        QStringList posted;
        for (const QString& name : { suite::DistributedName::classicDidLogout, suite::DistributedName::classicWillTerminate }) {
            observer.addObserver(name, &context,
                [&](const ipc::DistributedNotification& notification) {
                if (postedHere(notification)) {
                    posted.append(notification.name);
                }
            });
        }
        delegate->terminate();
        // The call list and the posted notices below have to come out as if there had been one
        // call.
        delegate->terminate(); // Quit after SIGTERM, say
        EXPECT_EQ(ports.calls, c.calls) << c.logoutAtShutdown << c.reachable;
        // Notices from one connection arrive in order: once a marker posted
        // after the termination is back, every notice of it is in.
        bool markerBack = false;
        observer.addObserver(QStringLiteral("test.terminationMarker"), &context,
            [&](const ipc::DistributedNotification&) { markerBack = true; });
        // Posted last and through the same connection. The unposted case matters as much as the
        // posted one, and waiting for a marker proves that no further notice is on its way.
        observer.post(QStringLiteral("test.terminationMarker"));
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return markerBack; }));
        EXPECT_EQ(posted, c.posted) << c.logoutAtShutdown << c.reachable;
        // The stored login survives termination unless the setting asks for a logout.
        EXPECT_EQ(classic_auth::UserSecretStore(*defaults, *keychain, cipher).get().has_value(), !c.logoutAtShutdown);
    }
}


TEST_F(AppDelegateTest, TerminationEndsTheLoopEvenWhenAWindowRefusesToClose)
{
    // The projects and search windows answer a close from outside by closing themselves a turn later.
    class Refusing final : public QWidget {
    protected:
        // Ignoring the event keeps the window open, which is enough to stop an ending that depends
        // on the windows agreeing to close.
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    launch();
    Refusing window;
    window.show();
    // Runs on the first turn of the loop started below. An exit requested before exec() would have
    // no effect in Qt.
    QTimer::singleShot(0, delegate.get(), [this] { delegate->terminate(); });
    // Only a fault reaches this one: the loop would otherwise run on.
    QTimer::singleShot(30s, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(window.isVisible()) << "no window was asked";

    // A second request (SIGTERM after Quit) while the first waits in a nested loop ends that loop too.
    QEventLoop alert;
    QTimer::singleShot(0, delegate.get(), [this] { delegate->terminate(); });
    QTimer::singleShot(30s, &alert, [&alert] { alert.exit(2); });
    EXPECT_EQ(alert.exec(), 0);
}


TEST_F(AppDelegateTest, LogoutLeavesTheLoginNameHostAndDeviceSecrets)
{
    storeSignIn();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    // The data is set up in pairs, some to stay and some to go: the device secret and the sent
    // version must survive the logout, while "enablesync" must be reset.
    ASSERT_TRUE(keychain->set({ "Tessra Device Restriction", "DeviceSecret", {} }, "secrets"));
    defaults->setString("SentAppInfoBundleVersion", "3.2.1");
    defaults->setBool("enablesync", true);
    // Started so that the logout has something to stop; afterwards both the host name and the
    // state are empty.
    reachability.start(QStringLiteral("www.tessra.example"));
    ports.calls.clear();

    delegate->logout();
    EXPECT_FALSE(reachability.hostname());
    EXPECT_FALSE(reachability.reachability());
    EXPECT_EQ(ports.calls,
        QStringList({ "unsubscribePusher", "clearVolumeHistory", "resetFinderSyncSettings" }));
    EXPECT_FALSE(client.isAuthenticated());
    EXPECT_FALSE(accountCache.me());
    EXPECT_FALSE(accountCache.currentEnterprise());
    // The store yields no login once the password is gone, even though the name below is still in
    // the defaults.
    EXPECT_FALSE(classic_auth::UserSecretStore(*defaults, *keychain, cipher).get());
    EXPECT_TRUE(defaults->data("QRVUsername")) << "the login name stays";
    EXPECT_EQ(defaults->string("LastHostname"), QString("localhost"));
    EXPECT_EQ(defaults->string("SentAppInfoBundleVersion"), QString("3.2.1"));
    EXPECT_FALSE(defaults->boolValue("enablesync"));
    EXPECT_TRUE(keychain->get({ "Tessra Device Restriction", "DeviceSecret", {} }).ok());
}

TEST_F(AppDelegateTest, AnotherAccountSignsInOnlyAfterACleanUnmount)
{
    launch();
    delegate->authWindowController()->close();
    // The window from the launch has to be gone, or the later check for a sign-in window would
    // find the old one.
    tessra::testing::processEventsUntil([&] { return !delegate->authWindowController(); }, 1s);
    ports.calls.clear();
    // Two passes are made over the volumes. The failure of the second is enough to keep the
    // sign-in window away, although the logout has been done and the relay ended.
    ports.unmountResults = { true, false }; // the second pass fails
    delegate->loginByAnotherAccount();
    EXPECT_EQ(ports.count("unmountVolumes"), 2);
    EXPECT_EQ(ports.count("terminateRelay"), 1);
    EXPECT_EQ(dismissals(), 1) << "one logout without the shutdown setting";
    EXPECT_FALSE(delegate->authWindowController());

    defaults->setBool("QRVLogoutAtShutdownKey", true);
    ports.calls.clear();
    // Starts the count of logouts from zero for the second round. The queue of unmount results is
    // used up by now, so both passes succeed and the sign-in window opens.
    log.sink().clear();
    delegate->loginByAnotherAccount();
    EXPECT_EQ(dismissals(), 2) << "the session's disposal logs out once more";
    EXPECT_TRUE(delegate->authWindowController());
}
