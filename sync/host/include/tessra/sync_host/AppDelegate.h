#pragma once

#include "tessra/sync_host/Authenticator.h"
#include "tessra/sync_host/DeviceRestrictionManager.h"
#include "tessra/sync_host/DeviceSecretManager.h"
#include "tessra/sync_host/HostPorts.h"
#include "tessra/sync_host/HostWindows.h"
#include "tessra/sync_host/LaunchMode.h"
#include "tessra/sync_host/StatusMenu.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/appkit/MenuWindow.h>
#include <tessra/appkit/StatusItem.h>
#include <tessra/common/ExtensionService.h>
#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/Records.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/logging/Logger.h>
#include <tessra/system/AutostartEntries.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/FolderOpener.h>
#include <tessra/system/GlobalHotKey.h>
#include <tessra/system/SoftwareUpdater.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::sync_windows {
class CreateSharedLinkViewController;
}

namespace tessra::sync_host {

// What the delegate works with. The references must outlive it.
struct AppDelegateDependencies {
    HostPorts& ports;
    system::CrashReporter& crashReporter;
    system::SoftwareUpdater& updater;
    // The program's own defaults (the initial domain) and the app group's.
    foundation::UserDefaults& defaults;
    common::SharedContainerDefaults& sharedDefaults;
    Authenticator& authenticator;
    common::OAuthManager& oauth;
    common::KeychainManager& keychain;
    DeviceRestrictionManager& deviceRestriction;
    DeviceSecretManager& deviceSecrets;
    const common::SystemInfo& systemInfo;
    // On the connection that owns the program's bus name.
    ipc::DistributedNotificationCenter& distributedCenter;
    foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter();
    appkit::LayoutRegistry& layouts = appkit::LayoutRegistry::shared();
    foundation::BundleInfo bundle = foundation::BundleInfo::main();
    foundation::Clock& clock = foundation::defaultClock();
    system::AutostartEntries autostart = system::AutostartEntries();
    // The launch's command line, program name first.
    QStringList arguments = {};
    // Set (to any value) under a test harness: the launch stops early.
    bool underTestHarness = false;
    QString crashReporterEndpoint = {};
    // Ends the process with a status; the launch and URL handling return
    // after calling it. The program's quits the event loop.
    std::function<void(int)> exit = {};
    // Shows the domain's root in the file manager.
    system::FolderOpener* folders = nullptr; // none: nothing is shown
    // Tells the user something outside any window (a desktop notification).
    std::function<void(const QString& title, const QString& text)> notifyUser = {};
    // The updater's fixed feed host (a build setting): "https://<host>" + updateFeedPath.
    QString updateFeedHost = {};
    // Developer builds: the status menu offers the fixed-folder share.
    bool developerCommands = false;
    // The global hot key of the search window (Ctrl+Alt+J), registered before
    // the delegate is made; its handler is installed with the status item.
    system::HotKey* hotKey = nullptr; // none: no hot key
    // Removes the program's log files: a sign-out takes what they say of the account.
    std::function<void()> removeLogs = {};
};

// The File Provider client's application delegate: the status menu, the
// domain and its manager, the few windows the host shows, the launch mode and
// the services it starts. Main thread only.
class AppDelegate final : public QObject,
                          public AuthenticationWindowControllerDelegate,
                          public system::SoftwareUpdaterDelegate {
    Q_OBJECT
public:
    static inline const QString willTerminateName = QStringLiteral("com.harrowfield.tessra.macos.will.terminate");
    static inline const QString updateFeedPath = QStringLiteral("/download/applications/macos/appcast.xml");
    // The program's desktop entry, also its autostart entry's name.
    static inline const QString autostartDesktopId = QStringLiteral("com.harrowfield.tessra.macos.desktop");

    // Construction: fields, the seven observers.
    explicit AppDelegate(AppDelegateDependencies dependencies);
    ~AppDelegate() override;

    // The launch sequence, once.
    void applicationDidFinishLaunching();

    // URLs handed to the program; only the first is looked at.
    void applicationOpenURLs(const QStringList& urls);
    void handleURL(const QString& url);
    // Writes the environment's domain, synchronises and ends the process with 0.
    void setupInitialSettings(const QString& environmentID);

    // Termination: every regular end (Quit, SIGTERM/SIGINT, the session's
    // end) asks here. The take-down runs, then `reply` lets the event loop
    // end; applicationWillTerminate follows before it does.
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };
    TerminateReply applicationShouldTerminate(std::function<void()> reply);
    // Quit, a signal, the session's end: asks, takes down, posts, exits 0.
    void terminate() override { quit(); }
    void applicationWillTerminate();
    static bool applicationSupportsSecureRestorableState() { return true; }

    // Windows.
    void showAuthenticationWindow(AuthenticationWindowPage page);
    void showSearchWindow();
    void showCreateSharedLinkWindow(const std::vector<fileprovider::ItemIdentifier>& identifiers);
    void showCreateSharedLinkWindow(const std::vector<QUrl>& fileURLs);
    void updateAccountMenuItems(
        const std::optional<common::ZVWEnterprise>& enterprise, const std::optional<foundation::Dictionary>& user);

    // The status item.
    void setupStatusItem();
    void menuWillOpen(appkit::Menu& menu);
    void windowWillClose(QWidget* window);
    // The status menu's commands as the desktop entry's actions, for sessions
    // without a tray; "menu" opens the status window.
    static inline const QString searchAction = QStringLiteral("search");
    static inline const QString createSharedLinkAction = QStringLiteral("create-shared-link");
    static inline const QString createFolderSharedLinkAction = QStringLiteral("create-folder-shared-link");
    static inline const QString disconnectAction = QStringLiteral("disconnect");
    static inline const QString reimportAction = QStringLiteral("reimport");
    static inline const QString exportLogAction = QStringLiteral("export-log");
    static inline const QString launchAtLoginAction = QStringLiteral("launch-at-login");
    static inline const QString logoutAction = QStringLiteral("logout");
    static inline const QString aboutAction = QStringLiteral("about");
    static inline const QString quitAction = QStringLiteral("quit");
    static inline const QString menuAction = QStringLiteral("menu");
    // The desktop entry's actions, handed over the bus name: the menu item's
    // command, as the menu would run it; false for an unknown action or an
    // item the menu does not offer now (hidden, or refused).
    bool performDesktopAction(const QString& action);
    // The program was started again without anything to open: without a
    // tray, the status window comes up.
    void applicationActivated();
    // The status menu in a small window of its own, with its transfer list.
    void showStatusWindow();
    const appkit::MenuWindow* statusWindow() const { return statusWindow_.get(); }

    // The updater's delegate.
    std::optional<QString> feedURLString(system::SoftwareUpdater& updater) override;
    void willScheduleUpdateCheck(system::SoftwareUpdater& updater, std::chrono::seconds delay) override;
    foundation::Result<void> mayPerformUpdateCheck(
        system::SoftwareUpdater& updater, system::UpdateCheckKind kind) override;
    static foundation::Error updaterDisabledError(const foundation::BundleInfo& bundle);

    static QString crashReporterRelease(const foundation::BundleInfo& bundle);
    static std::optional<system::CrashEvent> filterCrashEvent(system::CrashEvent event);

    // The domain: registered for the signed-in account, taken down when the
    // host stops serving it. Launch, take-down and sign-in completion run one
    // at a time, in the order they were asked for.
    void launchFileProviderExtension(
        const QString& identifier, std::function<void(foundation::Result<fileprovider::Domain>)> done);
    void terminateFileProviderExtension(fileprovider::DomainRemovalMode mode, std::function<void()> done = {});
    // Ends the process with status 0: with RemoveAll (a sign-out) after the
    // domain is taken down, whatever the outcome; with PreserveDirtyUserData
    // (a quit) the domain stays registered for the next start.
    void terminateAndExit(fileprovider::DomainRemovalMode mode);
    // Completes a sign-in with the signed-in user's enterprise.
    void didFinishAuthentication(common::ZVWEnterprise enterprise) override;
    // Takes over the classic client's account.
    void launchByClassicTessra();
    // A stand-alone launch with a stored account: renews an expired
    // credential, asks for this machine's device status and completes the
    // sign-in, or says why not. One alert per run.
    void checkDeviceRestrictionAtLaunch();
    // The network came back: a check that could not reach the service runs again.
    void networkDidReturn();
    bool isDeviceCheckWaitingForNetwork() const { return deviceCheckWaitsForNetwork_; }
    // Transport failures: the service could not be reached (no answer about the account).
    static bool isTransportFailure(const foundation::Error& error);

    // The extension's service of the registered domain, a new connection
    // each call; answered on the main queue. Without a domain: the common
    // error for an unreachable service; no such service: -2001; an object
    // that is no ExtensionService: -1004; the system's errors unchanged.
    using ExtensionServiceDone = std::function<void(foundation::Result<std::shared_ptr<common::ExtensionService>>)>;
    void withExtensionService(ExtensionServiceDone done);

    // The file provider's sign-in view: the signed-in account's password is
    // checked again and a new credential stored. `done` gets nothing on
    // success, else the text for the user; another account or domain is refused.
    void signInAgain(const QString& domain, const QString& user, const QString& password,
        std::function<void(std::optional<QString>)> done);

    // An account with a credential this process holds: what the account's
    // commands (search, shared links) need.
    bool isSignedIn() const;
    // The account's commands ask first: without one, the user is told that
    // nobody is signed in and false comes back.
    bool requireSignedIn(const char* operation);

    // Signs the user out: the domain goes with its local copies (unsent
    // changes kept), the account's secrets and records are cleared, and the
    // sign-in page opens when asked. Returns at once; runs after earlier jobs.
    void logout(bool showSignIn) override;
    static std::pair<QString, QString> dependentLaunchAlertTexts(const foundation::Error& error);

    // State.
    LaunchMode launchMode() const override { return launchMode_; }
    void setLaunchMode(LaunchMode mode) { launchMode_ = mode; }
    bool isUnarchiving() const { return isUnarchiving_; }
    void setIsUnarchiving(bool unarchiving) { isUnarchiving_ = unarchiving; }
    const std::optional<fileprovider::Domain>& domain() const { return domain_; }
    const std::shared_ptr<fileprovider::Manager>& manager() const { return manager_; }
    // Also titles the disconnect command after the domain's state.
    void setDomain(std::optional<fileprovider::Domain> domain, std::shared_ptr<fileprovider::Manager> manager);
    // A desktop notification (the log only, where none can be sent).
    void tellUser(const QString& title, const QString& text);
    const std::optional<common::ZVWEnterprise>& enterprise() const { return enterprise_; }
    void setEnterprise(std::optional<common::ZVWEnterprise> enterprise) { enterprise_ = std::move(enterprise); }
    foundation::Observable<bool>& isLogin() { return isLogin_; }

    StatusMenu& statusMenu() { return statusMenu_; }
    const appkit::StatusItem* statusItem() const { return statusItem_.get(); }
    bool isStatusItemSetUp() const { return statusItemSetUp_; }
    AuthenticationWindowController* authenticationWindowController() const
    {
        return authenticationWindowController_.get();
    }
    appkit::WindowController* searchWindowController() const { return searchWindowController_.get(); }
    appkit::WindowController* createSharedLinkWindowController() const
    {
        return createSharedLinkWindowController_.get();
    }
    appkit::WindowController* unarchiveWindowController() const { return unarchiveWindowController_.get(); }
    // Ends the process with `status` once the event loop is left (no take-down).
    void exitWithStatus(int status) { exitProcess(status); }
    // Closing the authentication window clears its field; without a
    // signed-in account the domain goes and the process ends with 0.
    void authenticationWindowDidClose();
    // The notifications observed, in the order they were registered.
    const QStringList& observedNames() const { return observedNames_; }

private:
    void registerObservers();
    // One job at a time on the main thread; a job calls its argument when done.
    using Job = std::function<void(std::function<void()> finished)>;
    void enqueue(Job job);
    void runNextJob();
    void launchDomainNow(const QString& identifier, std::function<void(foundation::Result<fileprovider::Domain>)> done);
    // Removes the registered domains other than `kept`, keeping their unsent changes aside.
    void removeOtherDomains(const QString& kept, std::function<void(foundation::Result<void>)> done);
    void takeDownNow(fileprovider::DomainRemovalMode mode, std::function<void()> done);
    void completeSignInNow(common::ZVWEnterprise enterprise, std::function<void()> finished);
    void showCriticalAlert(const QString& message, const QString& informative = {});
    void exceededErrorLimit();
    void startTerminateAndExit(fileprovider::DomainRemovalMode mode);
    void quit();
    void exitProcess(int status);
    std::function<void(const ipc::DistributedNotification&)> classicReaction(std::function<void()> reaction);
    void info(const char* operation, const QString& detail = {}) const;
    void error(const char* operation, const QString& detail) const;
    void handleArchiveURL(const QUrl& url);
    // A new create-shared-link window whose content prepares links; none when the layout has none.
    std::unique_ptr<appkit::WindowController> makeCreateSharedLinkWindow(
        sync_windows::CreateSharedLinkViewController*& content);
    void presentCreateSharedLinkWindow(std::unique_ptr<appkit::WindowController> controller);
    // A window the layouts do not give: an error line and an alert.
    void windowCannotBeMade(const char* operation, const QString& identifier);
    // The windows that show or act on the signed-in account.
    void closeAccountWindows();
    void step(int number, const char* name) const;

    AppDelegateDependencies deps_;
    logging::Logger logger_;
    StatusMenu statusMenu_;
    std::unique_ptr<appkit::StatusItem> statusItem_;
    std::unique_ptr<appkit::MenuWindow> statusWindow_;
    bool statusItemSetUp_ = false;

    std::optional<fileprovider::Domain> domain_;
    std::shared_ptr<fileprovider::Manager> manager_;
    std::optional<common::ZVWEnterprise> enterprise_;
    std::unique_ptr<AuthenticationWindowController> authenticationWindowController_;
    bool closingAuthenticationWindowForCompletion_ = false;
    std::unique_ptr<appkit::WindowController> searchWindowController_;
    std::unique_ptr<appkit::WindowController> createSharedLinkWindowController_;
    std::unique_ptr<appkit::WindowController> unarchiveWindowController_;
    bool isUnarchiving_ = false;
    LaunchMode launchMode_ = LaunchMode::undefined;
    foundation::Observable<bool> isLogin_ { false };
    bool launched_ = false;
    bool terminating_ = false;
    bool exiting_ = false;

    std::vector<foundation::ObserverToken> observers_;
    QStringList observedNames_;
    std::deque<Job> jobs_;
    bool jobRunning_ = false;
    bool deviceCheckWaitsForNetwork_ = false;
    void deviceCheckFailed(const foundation::Error& error);
    quint64 domainNumber_ = 0; // tells the registered domain objects apart in the log
    // Cleared when the delegate goes: queued work then does nothing.
    std::shared_ptr<AppDelegate*> self_ = std::make_shared<AppDelegate*>(this);
};

} // namespace tessra::sync_host
