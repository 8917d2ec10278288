#pragma once

#include "tessra/classic_app/AboutPanel.h"
#include "tessra/classic_app/AppDataMigrator.h"
#include "tessra/classic_app/AppMain.h"
#include "tessra/classic_app/DevMenu.h"
#include "tessra/classic_app/EnterpriseFeaturePolicy.h"
#include "tessra/classic_app/ItemWindows.h"
#include "tessra/classic_app/LoginItem.h"
#include "tessra/classic_app/MainMenu.h"
#include "tessra/classic_app/MenuControllers.h"
#include "tessra/classic_app/Preferences.h"
#include "tessra/classic_app/ProcessUtility.h"
#include "tessra/classic_app/ReachabilityService.h"
#include "tessra/classic_app/ShellPorts.h"
#include "tessra/classic_app/SignedInNotice.h"
#include "tessra/classic_app/SoftwareUpdaterController.h"
#include "tessra/classic_app/SyncAppLauncher.h"
#include "tessra/classic_app/UpgradePlanProposal.h"
#include "tessra/classic_app/URLEventHandler.h"
#include "tessra/classic_app/URLSchemeService.h"
#include "tessra/classic_app/UserPage.h"
#include "tessra/classic_app/WindowGeometries.h"
#include "tessra/classic_app/WindowMenuBars.h"
#include "tessra/classic_app/WorkspaceEventObserver.h"

#include <tessra/classic_auth/AppConfigFile.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/CredentialTimer.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>
#include <tessra/classic_auth/SignInFlow.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_auth_views/AuthenticateWindowController.h>
#include <tessra/classic_auth_views/RestClientSignInBackend.h>
#include <tessra/classic_auth_views/SignInServices.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/device/SystemInfo.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/security/Keychain.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/URLOpener.h>
#include <tessra/system/URLSchemeHandlers.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QObject>

#include <memory>
#include <optional>

namespace tessra::classic_app {

// The commands of the file-manager extension's "selection" messages.
enum class FinderExtensionCommand {
    QuerySettings = 1,
    ItemMail = 2,
    ShareLink = 3,
    CopyToCloud = 4,
    ViewOnWeb = 5,
    Comment = 6,
    DirectItemMail = 7,
    Metadata = 8,
    Download = 9,
    Upload = 10,
};

// What the delegate works with. The references must outlive it.
struct AppDelegateDependencies {
    ShellPorts& ports;
    system::CrashReporter& crashReporter;
    foundation::UserDefaults& defaults;
    zvwsdk::ZVWRestClient& restClient;
    // The classic client's keychain (its default group; the shared group is addressed explicitly).
    security::Keychain& keychain;
    classic_auth::AppConfigFile& configuration;
    // On the connection that owns the single-instance name.
    ipc::DistributedNotificationCenter& distributedCenter;
    ReachabilityService& reachability = ReachabilityService::shared();
    foundation::Clock& clock = foundation::defaultClock();
    foundation::BundleInfo bundle = foundation::BundleInfo::main();
    classic_records::QRVUsersManager& accountCache = classic_records::QRVUsersManager::sharedManager();
    system::URLOpener* urlOpener = nullptr; // none: system::urlOpener()
    QString crashReporterEndpoint = {};
    // Programs start logging with the delegate; tests bring their own sinks.
    bool startLogging = true;
    // The bus the File Provider client's presence is asked on.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // logind's bus.
    QDBusConnection systemBus = QDBusConnection::systemBus();
    system::URLSchemeHandlers* urlSchemeHandlers = nullptr; // none: GIO's
    system::AutostartEntries autostart = system::AutostartEntries();
    QString launcherProgram = {}; // empty: beside this program
    // The File Provider client's program (empty: "Tessra" beside this one).
    QString syncAppProgram = {};
    // The file-manager extension's program the update waits for (empty: beside this one).
    QString finderSyncProgram = {};
    system::SoftwareUpdater* softwareUpdater = nullptr; // none: one of its own that logs
    ItemWindowFactory* itemWindowFactory = nullptr; // none: the modules' windows
    // The help centre's page about payments.
    QString paymentPageAddress = {};
};

// The classic client's application delegate: owns its long-lived services and
// the sign-in window, runs the launch sequence, makes a host current, routes
// the file-manager commands and presents what follows a sign-in. Main thread.
// Made through create(): the sign-in fetch holds it weakly.
class AppDelegate final : public QObject,
                          public classic_auth_views::SignInShell,
                          public classic_auth_views::AuthenticateWindowControllerDelegate,
                          public PreferencesWindowControllerDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
    Q_OBJECT
public:
    static inline const QString bundleIdentifier = QStringLiteral("com.harrowfield.TessraOSX");

    // Construction: fields, logging, registered defaults.
    static std::shared_ptr<AppDelegate> create(AppDelegateDependencies dependencies);
    ~AppDelegate() override;

    // The launch sequence, once.
    void applicationDidFinishLaunching();
    // The one way the program ends (Quit, the File Provider client's notice,
    // SIGTERM/SIGINT/SIGHUP): the will-terminate steps, alerts included, then
    // the event loops end, whatever the windows say. The steps run once; a
    // later call ends the loops at once (an alert of the first stops waiting).
    void terminate();

    static QString crashReporterRelease(const foundation::BundleInfo& bundle);
    static std::optional<system::CrashEvent> filterCrashEvent(system::CrashEvent event);

    // Host environment and mounting.
    bool refreshAppEnvironment(const QString& hostname) override;
    void mountVolume(const classic_records::QRVVolume& volume);
    const std::optional<classic_auth::AppEnvironment>& appEnvironment() const { return appEnvironment_; }

    void autoLogin();

    // Windows.
    void showProjectsWindow();
    void showSearchWindow();
    void showAuthWindow(); // for the current environment's host; nothing without one
    void showAuthWindow(const QString& hostname);
    void showDeliveringDirectFileWindow();
    void showChooseDownloadItemWindow();
    void showChooseUploadFolderWindow(const QStringList& paths);
    void showDownloadListWindow();
    void showUploadListWindow();
    classic_auth_views::AuthenticateWindowController* authWindowController() const { return authWindow_.get(); }

    // Item windows for local paths on the mounted volumes.
    void showCommentWindow(const QString& path) { itemWindows_->showCommentWindow(path); }
    void showMetadataWindow(const QString& path) { itemWindows_->showMetadataWindow(path); }
    void showItemMailWindow(const QStringList& paths) { itemWindows_->showItemMailWindow(paths); }
    void showDirectItemMailWindow(const QStringList& paths) { itemWindows_->showDirectItemMailWindow(paths); }
    void showShareLinkWindow(const QStringList& paths) { itemWindows_->showShareLinkWindow(paths); }
    void showVideoStreamingWindow(const classic_records::QRVItem& item) { itemWindows_->showVideoStreamingWindow(item); }
    void viewOnWeb(const QString& path) { itemWindows_->viewOnWeb(path); }
    ItemWindows& itemWindows() { return *itemWindows_; }

    // Sync, the plan proposal, updates and preferences.
    const EnterpriseFeaturePolicyUseCase& enterpriseFeaturePolicyUseCase() const { return enterpriseFeaturePolicyUseCase_; }
    void launchSyncApp() { syncAppLauncher_.launchSyncApp(); }
    // The sign-in's end on storage with no projects window: Sync, then the notice where no tray shows.
    void signedInWithoutProjectsWindow();
    void checkEnterprisePlanAndShowProposalWindow() { upgradePlanProposal_.checkEnterprisePlanAndShowProposalWindow(); }
    void showSuggestingUpgradePlanWindow() { upgradePlanProposal_.showSuggestingUpgradePlanWindow(); }
    const UpgradePlanProposal& upgradePlanProposal() const { return upgradePlanProposal_; }
    SoftwareUpdaterController* softwareUpdaterController() const { return softwareUpdaterController_.get(); }
    void checkForUpdates();
    void showPreferencesWindow();
    PreferencesWindowController* preferencesWindowController() const { return preferencesWindowController_.get(); }
    void preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController& controller) override;

    // Routing.
    // The whole number as the extension sent it: one past the commands is unknown, however large.
    void finderSyncServiceDidReceiveCommand(quint64 command, const QStringList& paths);
    // URLs handed to the program: a first launch's only mark it as launched by URL.
    void setLaunchedByURL(bool launched) { launchedByURL_ = launched; }
    void applicationOpenURLs(const QStringList& urls);
    bool launchedByURL() const { return launchedByURL_; }
    void handleOpenRequest(const QStringList& urls);
    URLEventHandler& urlEvents() { return urlEvents_; }
    WorkspaceEventObserver& workspaceEvents() { return workspaceEvents_; }
    const QRVLoginItemStatus& loginItemStatus() const { return loginItemStatus_; }
    const LoginItemProxy& loginItemProxy() const { return loginItemProxy_; }

    // The backend library's refusals.
    void receivedUnauthorizedError(const foundation::Notification& notification);
    void receivedForbiddenError(const foundation::Notification& notification);

    const std::optional<classic_auth::DeviceAuthorizationError>& deviceAuthorizationError() const
    {
        return deviceAuthorizationError_;
    }
    void setDeviceAuthorizationError(std::optional<classic_auth::DeviceAuthorizationError> error)
    {
        deviceAuthorizationError_ = std::move(error);
    }

    // The menu the tray mirrors; each window has a copy of its own (windowMenuBars()).
    MainMenu& mainMenu() { return mainMenu_; }
    const WindowMenuBars& windowMenuBars() const { return *windowMenuBars_; }
    AppMenu& appMenu() { return *appMenu_; }
    WindowMenu& windowMenu() { return *windowMenu_; }
    ProjectMenu& projectMenu() { return *projectMenu_; }
    DockMenuController& dockMenuController() { return *dockMenuController_; }
    HelpMenu& helpMenu() { return *helpMenu_; }
    // For the projects window's toolbar button, which keeps it with the menu.
    std::unique_ptr<ToolbarAccountMenu> makeToolbarAccountMenu(QMenu& menu);
    // The tray icon's menu as it is now: the dock menu's items, then the main
    // menu's menus as submenus (all but Edit), so that a client without
    // windows still reaches Preferences, Log-Out and Quit.
    appkit::Menu trayMenu();
    // The desktop entry's actions: "preferences", "search", "download" (the
    // dock menu's entries), "login", "logout" and "quit" (the application
    // menu's), for desktops without a tray. False for other names.
    bool performDesktopAction(const QString& name);
    // None when the build leaves the developer menu out.
    DevMenu* devMenu() const { return devMenu_.get(); }
    const AboutPanel& aboutPanel() const { return aboutPanel_; }
    AppMain& appMain() { return appMain_; }
    appkit::StatusItem* statusItem() const { return statusItem_.get(); }
    // Shown after a sign-in that opens no window while no tray shows the program.
    SignedInNoticeWindowController* signedInNotice() const { return signedInNotice_.get(); }
    // A tray click or a later launch's activation; always false.
    bool applicationShouldHandleReopen();
    const UserPage& userPage() const { return userPage_; }
    classic_auth::UserSecretStore& userSecrets() { return userSecrets_; }
    device::DeviceSecretRepogitory& deviceSecrets() { return deviceSecrets_; }
    const AppDataMigrator& migrator() const { return migrator_; }

    // Sleep, power-off, a switched session: logout only with
    // "QRVLogoutAtShutdownKey", then unmount and stop the relay.
    void disposeLoginSession();
    void loginByAnotherAccount();

    // The sign-in window's shell.
    void logout() override;
    // Closes the window of every controller that can dismiss itself, but the sign-in window's.
    void dismissAllWindows();
    void saveMigrationFile() override { migrator_.save(); }
    void handleCurrentEnterprise(const foundation::Value& enterprise) override;
    void showModalAlert(const foundation::Error& error) override;
    void showServiceUnreachable(const foundation::Error& error, std::function<void()> retry) override;
    void showSignInWindow() override;
    std::optional<classic_auth::AuthenticateContext> authenticateContext() const override { return authContext_; }
    void setAuthenticateContext(std::optional<classic_auth::AuthenticateContext> context) override
    {
        authContext_ = std::move(context);
    }
    void removeMigrationFile() override { migrator_.remove(); }
    void configureRestClientForCurrentEnvironment() override;
    void openURL(const QUrl& url) override;
    void openSignInPage() override { userPage_.openSignIn(); }

    // The sign-in window's delegate.
    void authenticateWindowControllerDidAuthorize(classic_auth_views::AuthenticateWindowController& controller) override;
    bool authenticateWindowControllerWillAuthenticate(
        classic_auth_views::AuthenticateWindowController& controller, const QString& hostname) override;
    void authenticateWindowControllerWillClose(classic_auth_views::AuthenticateWindowController& controller) override;

private:
    struct PrivateTag { };

public:
    AppDelegate(PrivateTag, AppDelegateDependencies dependencies);

private:
    void registerUserDefaults();
    void registerNotificationObservers();
    void registerLoginItemIfFirstLaunch();
    void observeAccountCache();
    void accountCacheChanged();
    bool isSignedIn(bool strict) const;
    bool requireSignIn(bool strict);
    bool requireObjectStorage();
    // Logs the launch step about to run, in the launch's own order.
    void step(const char* what);
    // Once the service refused the session: unless the sign-in window is up,
    // unmount, close the windows and show it (the stored login stays).
    void leadBackToSignIn();
    // The controllers of a window's own menu bar, children of the bar.
    void fillWindowMenuBar(MainMenu& bar, QWidget& window);
    // The Project menu in the tray's menu and in every window's bar.
    void setProjectMenuVisible(bool visible);

    AppDelegateDependencies deps_;
    classic_auth::LocalStringCipher cipher_;
    classic_auth_views::RestClientSignInBackend backend_;
    classic_auth::UserSecretStore userSecrets_;
    device::DeviceSecretRepogitory deviceSecrets_;
    device::SystemInfo systemInfo_;
    classic_auth::CredentialTimer credentialTimer_;
    classic_auth::Authenticator authenticator_;
    AppDataMigrator migrator_;
    UserPage userPage_;
    std::unique_ptr<classic_auth::PostSignInFetch> postSignInFetch_;
    std::unique_ptr<classic_auth_views::SignInServices> signInServices_;
    classic_auth_views::AuthWindowSlot authWindow_;
    MainMenu mainMenu_;
    class Menus;
    std::unique_ptr<MenuShell> menuShell_;
    std::unique_ptr<AppMenu> appMenu_;
    std::unique_ptr<WindowMenu> windowMenu_;
    std::unique_ptr<ProjectMenu> projectMenu_;
    std::unique_ptr<DockMenuController> dockMenuController_;
    std::unique_ptr<HelpMenu> helpMenu_;
    class DevShell;
    std::unique_ptr<DevMenuShell> devShell_;
    std::unique_ptr<DevMenu> devMenu_;
    std::unique_ptr<WindowMenuBars> windowMenuBars_;
    WindowGeometries windowGeometries_ { deps_.defaults };
    appkit::Menu trayMenu_;
    std::unique_ptr<appkit::StatusItem> statusItem_;
    std::unique_ptr<SignedInNoticeWindowController> signedInNotice_;
    std::unique_ptr<system::GioURLSchemeHandlers> gioSchemeHandlers_;
    URLSchemeService urlSchemes_;
    URLEventHandler urlEvents_;
    WorkspaceEventObserver workspaceEvents_;
    LoginItem loginItem_;
    LoginItemProxy loginItemProxy_;
    QRVLoginItemStatus loginItemStatus_;
    EnterpriseFeaturePolicyUseCase enterpriseFeaturePolicyUseCase_;
    SyncAppLauncher syncAppLauncher_;
    UpgradePlanProposal upgradePlanProposal_;
    ProcessUtility processUtility_;
    std::unique_ptr<system::LoggingSoftwareUpdater> ownUpdater_;
    std::unique_ptr<SoftwareUpdaterController> softwareUpdaterController_;
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    std::unique_ptr<DefaultItemWindowFactory> defaultItemWindowFactory_;
    std::unique_ptr<ItemWindows> itemWindows_;
    AboutPanel aboutPanel_;
    AppMain appMain_;

    std::optional<classic_auth::AppEnvironment> appEnvironment_;
    // The server as the user typed it (a name of the hosts table), which the
    // sign-in window shows again; the environment holds only its API host.
    QString appEnvironmentHostname_;
    QString signInHostname() const;
    std::optional<classic_auth::AuthenticateContext> authContext_;
    std::optional<classic_auth::DeviceAuthorizationError> deviceAuthorizationError_;
    bool launchedByURL_ = false;
    bool launched_ = false;
    bool forbiddenAlertShown_ = false;
    bool terminating_ = false;

    std::vector<foundation::ObserverToken> observers_;
    std::vector<foundation::ObservationToken> accountObservers_;
};

} // namespace tessra::classic_app
