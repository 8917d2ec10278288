/*
 * Runs the signed-in life of the classic client, from the launch steps to sign-in, window opening,
 * sign-out and an orderly end. Two small adapters, Menus and DevShell, turn menu choices into
 * calls on the delegate, which checks the sign-in state and hands the work to the ports. The
 * service host's environment, the account cache and the last device refusal are shared state:
 * sign-in fills the cache, logout() empties it, and the window methods test it before they open
 * anything. A delegate must come from create() and be held by a shared_ptr. The constructor only
 * wires objects together; applicationDidFinishLaunching() starts the work and terminate() ends it.
 */
#include "tessra/classic_app/AppDelegate.h"

#include "ClassicLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/StatusItem.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_app_shared/LogStartUp.h>
#include <tessra/classic_auth/CredentialNotifications.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/classic_records/QRVEvent.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/LogPaths.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/suite/AppGroupIdentifier.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QTextStream>

#include <cstdlib>

namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
using classic_auth_views::AuthenticateWindowController;
using classic_records::QRVEnterprise;
using classic_records::QRVUser;

namespace {

logging::Logger delegateLogger()
{
    return classicLogger(QStringLiteral("AppDelegate"));
}

// Compared as a whole and with case in requireObjectStorage(): an enterprise whose storage type
// reads "Object Storage" would be refused the transfer windows.
const QString objectStorageType = QStringLiteral("OBJECT STORAGE");

// A build with the developer menu leaves it out under TESSRA_DEVELOPER_MENU=0,
// so that it can be tried with the menus its users get.
bool developerMenuShown()
{
    // Both halves must hold. A build with the macro at 0 has no developer menu whatever the
    // environment says. In a build that has it, an unset variable reads as an empty string, which
    // differs from "0", so the menu is shown.
    return TESSRA_DEVELOPER_MENU && qEnvironmentVariable("TESSRA_DEVELOPER_MENU") != QLatin1String("0");
}

} // namespace

// What the menus reach of the delegate.
class AppDelegate::Menus final : public MenuShell {
public:
    // Keeps a bare reference, so the object must not outlive the delegate, which owns it through
    // menuShell_. Being nested in AppDelegate is what lets it reach the private members below.
    explicit Menus(AppDelegate& delegate)
        : d(delegate)
    {
    }

    // Asks the authenticator alone. A recorded device refusal does not count here, so the menus
    // can show a signed-in state while requireSignIn(true) still leads to the sign-in window.
    bool isSignedIn() override { return d.authenticator_.isAuthenticated(); }
    const classic_records::QRVUsersManager& accountCache() const override { return d.deps_.accountCache; }
    void showAbout() override { d.aboutPanel_.show(); }
    void checkForUpdates() override { d.checkForUpdates(); }
    void showPreferencesWindow() override { d.showPreferencesWindow(); }
    void openLogFolder() override { d.deps_.ports.openFile(logging::programLogDirectory(QStringLiteral("TessraOSX"))); }
    std::optional<QString> currentHost() const override
    {
        // No host is reported until refreshAppEnvironment() has accepted one. The text then comes
        // from signInHostname(), so the menus name the same host that showAuthWindow() opens with.
        if (!d.appEnvironment_ || !d.appEnvironment_->apiSettings) {
            return std::nullopt;
        }
        return d.signInHostname();
    }
    void showAuthWindow(const QString& hostname) override { d.showAuthWindow(hostname); }
    void logout() override
    {
        d.logout();
        // Without a tray the windows' bars are the only menus: the sign-in window keeps one on screen.
        if (!d.statusItem_) {
            d.showAuthWindow();
        }
    }
    void openUserPage(const QString& redirectPath) override { d.userPage_.openWithRedirectPath(redirectPath); }
    void quit() override { d.terminate(); }
    void showProjectsWindow() override { d.showProjectsWindow(); }
    void showSearchWindow() override { d.showSearchWindow(); }
    void showDeliveringDirectFileWindow() override { d.showDeliveringDirectFileWindow(); }
    void showDownloadListWindow() override { d.showDownloadListWindow(); }
    void showUploadListWindow() override { d.showUploadListWindow(); }
    void showChooseDownloadItemWindow() override { d.showChooseDownloadItemWindow(); }
    std::vector<classic_records::QRVVolume> recentVolumes() override { return d.deps_.ports.recentVolumes(); }
    void clearRecentVolumes() override { d.deps_.ports.clearVolumeHistory(); }
    void mountVolume(const classic_records::QRVVolume& volume) override { d.mountVolume(volume); }
    bool hasConnectedVolumes() override
    {
        // An empty optional, meaning no answer about the volumes, counts the same as an empty
        // list: there is nothing to unmount.
        const std::optional<QStringList> urls = d.deps_.ports.connectedVolumeURLs();
        return urls && !urls->isEmpty();
    }
    void unmountVolumes() override { d.deps_.ports.unmountVolumes(); }
    void loginByAnotherAccount() override { d.loginByAnotherAccount(); }
    void openHelp() override { d.userPage_.openHelp(); }
    void crash() override
    {
        // What was logged before reaches the files, then the crash reporter sees an abort.
        logging::LogSystem::shared().flush();
        std::abort();
    }

private:
    AppDelegate& d;
};

// What the developer menu reaches of the delegate.
class AppDelegate::DevShell final : public DevMenuShell {
public:
    explicit DevShell(AppDelegate& delegate)
        : d(delegate)
    {
    }

    void showMetadataWindow(const QString& path) override { d.showMetadataWindow(path); }
    void showShareLinkWindow(const QStringList& paths) override { d.showShareLinkWindow(paths); }
    void showCommentWindow(const QString& path) override { d.showCommentWindow(path); }
    void showItemMailWindow(const QStringList& paths) override { d.showItemMailWindow(paths); }
    void showDirectItemMailWindow(const QStringList& paths) override { d.showDirectItemMailWindow(paths); }
    void showSearchWindow() override { d.showSearchWindow(); }
    // Goes through the menu shell rather than aborting here, so that the log is flushed first on
    // this path too. It relies on menuShell_ being built before devShell_.
    void crash() override { d.menuShell_->crash(); }
    void dumpEvents() override
    {
        // Prints to standard output, not to the log. The method returns at once and the text
        // follows when the answer is delivered on the main queue. An answer that cannot be read as
        // an event page prints "(no events)", while a failed request prints the error.
        d.deps_.restClient.eventsWithSuccess(
            [](const foundation::Dictionary& answer) {
                const std::optional<classic_records::QRVEventResponse> page
                    = classic_records::QRVEventResponse::fromDictionary(answer);
                QTextStream(stdout) << (page ? page->description() : QStringLiteral("(no events)")) << '\n';
            },
            [](const foundation::Error& error) { QTextStream(stdout) << error.description() << '\n'; },
            &foundation::mainQueue());
    }
    void showChooseUploadFolderWindow(const QStringList& paths) override { d.showChooseUploadFolderWindow(paths); }
    void showChooseDownloadItemWindow() override { d.showChooseDownloadItemWindow(); }
    void chooseFile(std::function<void(const QString& path)> chosen) override
    {
        // Not blocking: the answer comes with the dialog's signal.
        auto* dialog = new QFileDialog();
        // The dialog has no parent and the local pointer is lost when this method returns, so
        // closing must delete it or it would leak.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::ReadOnly);
        // A cancelled dialog emits no fileSelected, so the callback is then never called and a
        // caller must not wait for it. With the dialog as the context object, the connection and
        // the copied callback go away together with it.
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) { chosen(path); });
        dialog->open();
    }

private:
    AppDelegate& d;
};

std::shared_ptr<AppDelegate> AppDelegate::create(AppDelegateDependencies dependencies)
{
    // Made in two stages. The fetch after sign-in needs a weak pointer to the delegate, and none
    // can be had inside the constructor because no shared_ptr owns the object yet. A delegate made
    // any other way would lack postSignInFetch_, which autoLogin() uses without a check, and the
    // calls to shared_from_this() would throw.
    auto delegate = std::make_shared<AppDelegate>(PrivateTag {}, std::move(dependencies));
    delegate->postSignInFetch_ = std::make_unique<classic_auth::PostSignInFetch>(delegate->backend_,
        delegate->userSecrets_, std::weak_ptr<classic_auth::AppShell>(delegate), delegate->deps_.accountCache);
    return delegate;
}

// Wires the parts together and opens no window. deps_ has to be in place first, since nearly every
// other member is initialised from it. The lambdas capture this and read members such as
// appEnvironment_ when they are called, not now, so they see the host of that moment; a part that
// called one during its own construction could meet a member that does not exist yet.
AppDelegate::AppDelegate(PrivateTag, AppDelegateDependencies dependencies)
    : deps_(std::move(dependencies))
    , backend_(deps_.restClient)
    , userSecrets_(deps_.defaults, deps_.keychain, cipher_)
    , deviceSecrets_(deps_.keychain)
    , credentialTimer_(backend_, foundation::mainQueue(), classic_auth::didUpdateCredentialPoster(deps_.distributedCenter),
          deps_.clock)
    , authenticator_(backend_, credentialTimer_, userSecrets_, deviceSecrets_, systemInfo_)
    , migrator_({ [] { return zvwsdk::ZVWRestClient::currentCredential(); }, deps_.defaults, userSecrets_,
          deviceSecrets_, deps_.keychain, deps_.bundle.appIdentifierPrefix(),
          suite::AppGroupIdentifier::newAppGroupIdentifier(deps_.bundle) })
    , userPage_(UserPage::Sources {
          [client = &deps_.restClient]() -> std::optional<QString> {
              // Read from the client at each call instead of being stored, so a renewed token is
              // picked up and a signed-out client yields nothing.
              const std::optional<zvwsdk::ZVWOAuthCredential> credential = client->credential();
              return credential ? std::optional<QString>(credential->accessToken()) : std::nullopt;
          },
          [client = &deps_.restClient]() -> std::optional<QUrl> {
              const std::optional<zvwsdk::ZVWRestClientSettings> settings = client->settings();
              return settings ? settings->baseURL() : std::nullopt;
          },
          deps_.urlOpener, QStringLiteral(TESSRA_HELP_PAGE_URL) })
    , gioSchemeHandlers_(deps_.urlSchemeHandlers ? nullptr : std::make_unique<system::GioURLSchemeHandlers>())
    , urlSchemes_(deps_.bundle, deps_.urlSchemeHandlers ? *deps_.urlSchemeHandlers : *gioSchemeHandlers_)
    , urlEvents_(urlSchemes_, deps_.ports,
          { .appEnvironment = [this]() -> const std::optional<classic_auth::AppEnvironment>& { return appEnvironment_; },
              .storedLogin = [this]() -> std::optional<QString> {
                  // The login is looked up again for each question, so after a change of account
                  // the URL events compare with the new one. Without a stored secret there is no
                  // login to compare with.
                  const std::optional<classic_auth::UserSecretInfo> stored = userSecrets_.get();
                  return stored ? std::optional<QString>(stored->login) : std::nullopt;
              },
              .showProjectsWindow = [this] { showProjectsWindow(); },
              .showAuthWindow = [this](const QString& hostname) { showAuthWindow(hostname); } })
    , workspaceEvents_(deps_.ports,
          { .appEnvironment = [this]() -> const std::optional<classic_auth::AppEnvironment>& { return appEnvironment_; },
              .takeFolderToOpen = [this] { return urlEvents_.takeFolderToOpen(); },
              .disposeLoginSession = [this] { disposeLoginSession(); },
              .stopReachability = [this] { deps_.reachability.stop(); },
              .startReachability = [this](const QString& hostname) { deps_.reachability.start(hostname); } },
          deps_.clock, deps_.systemBus)
    , loginItem_(deps_.autostart, deps_.launcherProgram)
    , loginItemProxy_(loginItem_)
    , loginItemStatus_(loginItemProxy_)
    , syncAppLauncher_({ .defaults = deps_.defaults,
          .accountCache = deps_.accountCache,
          .policy = enterpriseFeaturePolicyUseCase_,
          .distributedCenter = deps_.distributedCenter,
          .saveMigrationFile = [this] { migrator_.save(); },
          .bus = deps_.bus,
          .program = deps_.syncAppProgram })
    , upgradePlanProposal_(deps_.accountCache, enterpriseFeaturePolicyUseCase_,
          { .defaults = deps_.defaults,
              .paymentPageAddress
              = deps_.paymentPageAddress.isEmpty() ? QStringLiteral(TESSRA_PAYMENT_PAGE_URL) : deps_.paymentPageAddress,
              .appEnvironment = [this]() -> const std::optional<classic_auth::AppEnvironment>& { return appEnvironment_; },
              .openURL = [this](const QUrl& url) { openURL(url); } })
    , processUtility_(deps_.clock)
    , aboutPanel_(deps_.bundle)
{
    // The default factory is built only when none was handed in, and before ItemWindows, which is
    // given a reference to whichever of the two applies.
    if (!deps_.itemWindowFactory) {
        defaultItemWindowFactory_ = std::make_unique<DefaultItemWindowFactory>(deps_.restClient, deps_.accountCache);
    }
    // The signed-in test for item windows asks for a stored secret and an authenticated REST
    // client together. It is a different test from isSignedIn(), which asks the authenticator and
    // may also look at the device refusal.
    itemWindows_ = std::make_unique<ItemWindows>(ItemWindowServices {
        .factory = deps_.itemWindowFactory ? *deps_.itemWindowFactory : *defaultItemWindowFactory_,
        .accountCache = deps_.accountCache,
        .restClient = deps_.restClient,
        .clock = deps_.clock,
        .isSignedIn = [this] { return userSecrets_.get().has_value() && deps_.restClient.isAuthenticated(); },
        .showAuthWindow = [this] { showAuthWindow(); },
        .openUserPage = [this](const QString& path) { userPage_.openWithRedirectPath(path); } });
    // The values are matched by position, so a change in the order of the fields of SignInServices
    // has to be repeated here. The delegate passes itself as one of them, and showAuthWindow()
    // lends the whole set to each sign-in window.
    signInServices_ = std::make_unique<classic_auth_views::SignInServices>(classic_auth_views::SignInServices {
        authenticator_, backend_, credentialTimer_, userSecrets_, deviceSecrets_, systemInfo_, deps_.configuration,
        *this, deps_.accountCache, deps_.clock, deps_.bundle, classic_auth::defaultHostname() });
    if (deps_.startLogging) {
        Logger::startUp({ .bundle = deps_.bundle });
    }
    registerUserDefaults();
    // The shell comes before the menus because their controllers are constructed with a reference
    // to it.
    menuShell_ = std::make_unique<Menus>(*this);
    appMenu_ = std::make_unique<AppMenu>(*mainMenu_.applicationMenu(), *menuShell_);
    windowMenu_ = std::make_unique<WindowMenu>(*mainMenu_.windowMenu()->menu(), *menuShell_);
    projectMenu_ = std::make_unique<ProjectMenu>(*mainMenu_.projectMenu()->menu(), *menuShell_);
    dockMenuController_ = std::make_unique<DockMenuController>(*menuShell_);
    helpMenu_ = std::make_unique<HelpMenu>(*mainMenu_.item(MainMenuTag::help)->menu(), *menuShell_);
    // devShell_ and devMenu_ are either both set or both null. The visibility set below and
    // fillWindowMenuBar() take that as the one answer to whether the developer menu exists, so the
    // environment is read once per delegate.
    if (developerMenuShown()) {
        devShell_ = std::make_unique<DevShell>(*this);
        devMenu_ = std::make_unique<DevMenu>(*mainMenu_.developmentMenu()->menu(), *devShell_);
    }
    mainMenu_.developmentMenu()->setVisible(static_cast<bool>(devMenu_));
    // The callback fills the menu bar of a window and needs menuShell_ and, where there is one,
    // devShell_. That is why it is set up after them and why the destructor drops it before the
    // menus.
    windowMenuBars_ = std::make_unique<WindowMenuBars>(
        [this](MainMenu& bar, QWidget& window) { fillWindowMenuBar(bar, window); });
}

// Gives a window's own bar the same menus as the main one, driven by the same shells. The
// controllers are not kept here; they are handed the bar as their last argument. The window and
// project menus are also told which window they belong to.
void AppDelegate::fillWindowMenuBar(MainMenu& bar, QWidget& window)
{
    configureMainMenuTitles(&bar);
    new AppMenu(*bar.applicationMenu(), *menuShell_, &bar);
    (new WindowMenu(*bar.windowMenu()->menu(), *menuShell_, &bar))->setWindow(&window);
    (new ProjectMenu(*bar.projectMenu()->menu(), *menuShell_, &bar))->setWindow(&window);
    new HelpMenu(*bar.item(MainMenuTag::help)->menu(), *menuShell_, {}, &bar);
    if (devShell_) {
        new DevMenu(*bar.developmentMenu()->menu(), *devShell_, {}, &bar);
    }
    bar.developmentMenu()->setVisible(static_cast<bool>(devShell_));
    // Copies the present state, so a window opened after the project menu was revealed shows it at
    // once. Bars that exist already are changed by setProjectMenuVisible() instead; the two
    // together keep the bars alike.
    bar.projectMenu()->setVisible(mainMenu_.projectMenu()->isVisible());
}

// The main menu is changed as well as the open windows' bars because fillWindowMenuBar() and
// trayMenu() read the main menu's state as the reference.
void AppDelegate::setProjectMenuVisible(bool visible)
{
    mainMenu_.projectMenu()->setVisible(visible);
    for (MainMenu* bar : windowMenuBars_->menuBars()) {
        bar->projectMenu()->setVisible(visible);
    }
}

std::unique_ptr<ToolbarAccountMenu> AppDelegate::makeToolbarAccountMenu(QMenu& menu)
{
    return std::make_unique<ToolbarAccountMenu>(menu, *menuShell_);
}

// Builds the tray's menu anew from two sources: the dock menu's items, then a separator, then a
// mirror of each visible top-level menu. If the dock menu is absent or empty there is no
// separator, so the menu does not start with a line.
appkit::Menu AppDelegate::trayMenu()
{
    TESSRA_LOG_INFO(delegateLogger(), "applicationDockMenu(_:)", QStringLiteral("[AppDelegate] applicationDockMenu"));
    appkit::Menu menu = dockMenuController_->dockMenu().value_or(appkit::Menu {});
    if (!menu.items().empty()) {
        menu.addSeparator();
    }
    for (QAction* top : mainMenu_.menuBar()->actions()) {
        // An action's data holds its MainMenuTag. Left out are entries without a submenu, hidden
        // ones and the edit menu. With application, edit and window menus visible and the project
        // menu still hidden, the tray gets application and window only.
        if (!top->menu() || !top->isVisible() || top->data().toInt() == static_cast<int>(MainMenuTag::edit)) {
            continue;
        }
        appkit::MenuItem item;
        item.tag = top->data().toInt();
        item.title = top->menu()->title();
        item.submenu = mirrorMenu(*top->menu());
        menu.addItem(std::move(item));
    }
    // The dock menu's header has no action: shown disabled.
    menu.setValidator([](const appkit::MenuItem& item) { return item.submenu || static_cast<bool>(item.action); });
    return menu;
}

// Carries out an action named on the command line, whether it started this process or was
// forwarded by a later launch. Names must match exactly, including case. Search, download, login
// and logout go through the menu controllers, so they behave like the menu items. An unknown name
// is logged, opens nothing and returns false.
bool AppDelegate::performDesktopAction(const QString& name)
{
    TESSRA_LOG_INFO(delegateLogger(), "performDesktopAction", QStringLiteral("[AppDelegate] desktop action: ") + name);
    if (name == QStringLiteral("preferences")) {
        showPreferencesWindow();
    } else if (name == QStringLiteral("search")) {
        dockMenuController_->searchAction();
    } else if (name == QStringLiteral("download")) {
        dockMenuController_->downloadAction();
    } else if (name == QStringLiteral("login")) {
        // The application menu offers Log-In only while signed out; signed in, the launcher's entry reopens.
        if (menuShell_->isSignedIn()) {
            applicationShouldHandleReopen();
        } else {
            appMenu_->loginAction();
        }
    } else if (name == QStringLiteral("logout")) {
        appMenu_->logoutAction();
    } else if (name == QStringLiteral("quit")) {
        terminate();
    } else {
        TESSRA_LOG_ERROR(delegateLogger(), "performDesktopAction", QStringLiteral("[AppDelegate] unknown desktop action: ") + name);
        return false;
    }
    return true;
}

bool AppDelegate::applicationShouldHandleReopen()
{
    // The namespace is needed: an unqualified call would find this member, which takes no
    // argument, and not compile.
    return classic_app::applicationShouldHandleReopen(*menuShell_);
}

AppDelegate::~AppDelegate()
{
    // The default reporter is a pointer shared by the download jobs. It is cleared only if it
    // still points to this delegate's reporter, so one installed by someone else in the meantime
    // stays.
    if (classic_download::defaultCrashReporter() == &deps_.crashReporter) {
        classic_download::setDefaultCrashReporter(nullptr);
    }
    // The windows' bars reach the menu shell.
    windowMenuBars_.reset();
    // The sign-in controller was given references to signInServices_ and has this object as its
    // delegate, so it goes while both still exist.
    authWindow_.reset();
    // The controllers before the menus they fill.
    projectMenu_.reset();
    windowMenu_.reset();
    appMenu_.reset();
}

// Joins identifier, short version and build as id@short+build. A short version 4.2 with build 310
// ends in "@4.2+310"; a bundle with neither ends in "@unknown+0", so the result has the same shape
// either way.
QString AppDelegate::crashReporterRelease(const foundation::BundleInfo& bundle)
{
    return bundleIdentifier + QLatin1Char('@') + bundle.shortVersion().value_or(QStringLiteral("unknown"))
        + QLatin1Char('+') + bundle.version().value_or(QStringLiteral("0"));
}

// Trims an event and passes it on; nothing is dropped here, since an event is returned in every
// case. The "App Launched" event has level Info and so comes out without breadcrumbs and threads,
// while an error keeps both.
std::optional<system::CrashEvent> AppDelegate::filterCrashEvent(system::CrashEvent event)
{
    // Below error, breadcrumbs and threads would only carry what the user did.
    if (event.level == system::CrashLevel::Debug || event.level == system::CrashLevel::Info
        || event.level == system::CrashLevel::Warning) {
        event.breadcrumbs.clear();
        event.threads.reset();
    }
    return event;
}

// Runs in the constructor, before the code that reads these keys. False for QRVFirstLaunched makes
// registerLoginItemIfFirstLaunch() do its work, and false for QRVLogoutAtShutdownKey makes
// terminate() and disposeLoginSession() leave the user signed in.
void AppDelegate::registerUserDefaults()
{
    deps_.defaults.registerDefaults(foundation::Dictionary { { QStringLiteral("QRVFirstLaunched"), foundation::Value::boolean(false) },
        { QStringLiteral("QRVProxySelectedTypeKey"), foundation::Value::integer(0) },
        { QStringLiteral("QRVProxyPACURLStringKey"), foundation::Value(QString()) },
        { QStringLiteral("QRVLogoutAtShutdownKey"), foundation::Value::boolean(false) } });
}

// Called before the work it names, so if a launch hangs or dies, the last of these debug lines
// tells which step was running.
void AppDelegate::step(const char* what)
{
    TESSRA_LOG_DEBUG(delegateLogger(), "applicationDidFinishLaunching(_:)",
        QStringLiteral("[AppDelegate] launch step: %1").arg(QLatin1String(what)));
}

// Takes the launch steps in a fixed order, once; a repeated call returns at the launched_ test.
// The environment has to be read before the sign-in, because showAuthWindow() without a host opens
// nothing until there is one. The observers also come before the sign-in, so that refusals and
// account changes caused by its first requests are already heard.
void AppDelegate::applicationDidFinishLaunching()
{
    if (launched_) {
        return;
    }
    launched_ = true;
    TESSRA_LOG_INFO(delegateLogger(), "applicationDidFinishLaunching(_:)", QString());

    step("start the crash reporter");
    deps_.crashReporter.start({ .endpoint = deps_.crashReporterEndpoint,
        .release = crashReporterRelease(deps_.bundle),
        .debug = false,
        .appHangTracking = false,
        .beforeSend = &AppDelegate::filterCrashEvent });
    // Download jobs report their completions to the program's reporter.
    classic_download::setDefaultCrashReporter(&deps_.crashReporter);
    step("report the launch");
    deps_.crashReporter.capture({ .level = system::CrashLevel::Info,
        .message = QStringLiteral("App Launched"),
        .fingerprint = { QStringLiteral("app_launch") },
        .tags = { { QStringLiteral("action"), QStringLiteral("app_launch") } } });
    // Windows read backend errors through these; none is shown before this point.
    classic_controls::installBackendErrorTraits({ &zvwsdk::isDeviceAuthorizationError,
        &zvwsdk::tessra_alertMessageWithDefaultMessage, &zvwsdk::isAccountForbiddenError });

    step("title the main menu and show the tray icon");
    configureMainMenuTitles(mainMenu_.menuBar());
    // Without a tray statusItem_ stays null. Menus::logout() and signedInWithoutProjectsWindow()
    // test it for that reason, and put a window on screen so that the user still has a menu to
    // reach.
    if (appkit::StatusItem::isAvailable()) {
        // The items only: the menu object (and this hook) stays the one the tray shows.
        trayMenu_.setWillOpen([this](appkit::Menu& menu) {
            // Rebuilt every time the menu opens, so menus shown or hidden since then are reflected
            // without anyone having to update the tray.
            appkit::Menu fresh = trayMenu();
            menu.items() = std::move(fresh.items());
            // Only the items are moved out of the fresh menu, and the validator that trayMenu()
            // set on it is lost with it. The same rule is therefore set again on the menu that
            // stays: an entry is enabled if it has a submenu or an action.
            menu.setValidator([](const appkit::MenuItem& item) { return item.submenu || static_cast<bool>(item.action); });
        });
        statusItem_ = std::make_unique<appkit::StatusItem>(trayMenu_, QIcon(QStringLiteral(":/bundle/statusitem.png")));
        connect(statusItem_.get(), &appkit::StatusItem::activated, this, [this] { applicationShouldHandleReopen(); });
    }
    step("hide the project menu");
    setProjectMenuVisible(false);
    step("start the software updater");
    // The fallback has to exist before the controller below, which takes a reference to the
    // injected updater or to this one.
    if (!deps_.softwareUpdater) {
        ownUpdater_ = std::make_unique<system::LoggingSoftwareUpdater>();
    }
    softwareUpdaterController_ = std::make_unique<SoftwareUpdaterController>(
        deps_.softwareUpdater ? *deps_.softwareUpdater : *ownUpdater_,
        SoftwareUpdaterController::Dependencies { .distributedCenter = deps_.distributedCenter,
            .disableFinderSync = [this] { deps_.ports.runFinderSyncPluginkitCommand(QStringLiteral("ignore")); },
            .processUtility = processUtility_,
            .finderSyncProgram = deps_.finderSyncProgram });
    step("restore the device secrets");
    // Comes ahead of the environment step, which passes authenticator_, built over these secrets,
    // on to the REST client.
    deviceSecrets_.restore();
    step("read the service host's environment");
    refreshAppEnvironment(classic_auth::currentHostname(deps_.defaults, deps_.bundle));
    step("register the URL schemes");
    for (const QString& scheme : urlSchemes_.bundleURLSchemes()) {
        urlSchemes_.registerURLScheme(scheme);
    }
    step("check the file manager's mounted-servers preference");
    deps_.ports.checkShowMountedServersOnDesktop();
    step("register the login item on the first launch");
    registerLoginItemIfFirstLaunch();
    step("enable the file-manager extension");
    deps_.ports.runFinderSyncPluginkitCommand(QStringLiteral("use"));
    step("open the file-manager extension's channel");
    deps_.ports.setupFinderSyncWormhole();
    step("observe the workspace's events");
    workspaceEvents_.registerWorkspaceEventObserver();
    step("observe the notifications");
    registerNotificationObservers();
    step("observe the account cache");
    observeAccountCache();
    // URLs need no step here: they reach handleOpenRequest() through the single instance's Open.
    step("start the app-information report");
    deps_.ports.startAppInfoReport();
    step("sign in with the stored login");
    autoLogin();
    step("tell the file-manager extension a URL started the client");
    // The flag is set by applicationOpenURLs(), which main() calls before this method is run from
    // the event loop.
    if (launchedByURL_) {
        deps_.ports.scheduleFinderSyncAppLaunched();
    }
}

// Takes leave of everything in order and then ends the event loops. Volumes are unmounted while
// the relay still runs, the settings are written after a possible logout has changed them, and the
// other programs are told last. The delegate itself is destroyed later, once exec() has returned
// in main().
void AppDelegate::terminate()
{
    if (terminating_) {
        // Asked again while an alert of the first request waits: end the loops now, the steps go on from there.
        QCoreApplication::exit(0);
        return;
    }
    terminating_ = true;
    TESSRA_LOG_INFO(delegateLogger(), "applicationWillTerminate(_:)", QStringLiteral("[AppDelegate] applicationWillTerminate"));
    // Dropped first, so that a logout below, which empties the account cache, no longer queues
    // calls to accountCacheChanged() for a program that is ending.
    accountObservers_.clear();
    if (deps_.defaults.boolValue(QStringLiteral("QRVLogoutAtShutdownKey"))) {
        deps_.distributedCenter.post(suite::DistributedName::classicDidLogout);
        logout();
    }
    // The windows stay open as the loops end: where they are now is where they come back.
    windowGeometries_.saveAll();
    deps_.defaults.synchronize();
    if (deps_.reachability.isReachable()) {
        deps_.ports.unmountVolumes();
    }
    deps_.ports.terminateRelay();
    deps_.distributedCenter.post(suite::DistributedName::classicWillTerminate);
    // Posting only queues the signal; the process may end before the queue is written.
    deps_.distributedCenter.flush();
    // Not quit(): that asks each window to close, and one that refuses (the projects and search
    // windows close themselves later) would cancel it after every step above has run.
    QCoreApplication::exit(0);
}

// Despite its name, the stored flag is true once the first launch has been dealt with. Because
// later launches return at once, a user who switches the login item off does not find it switched
// on again. The flag is written out immediately rather than at the program's end.
void AppDelegate::registerLoginItemIfFirstLaunch()
{
    if (deps_.defaults.boolValue(QStringLiteral("QRVFirstLaunched"))) {
        return;
    }
    loginItemStatus_.setRegistered(1);
    deps_.defaults.setBool(QStringLiteral("QRVFirstLaunched"), true);
    deps_.defaults.synchronize();
}

// Backend refusals may be posted from any thread, so their handlers are sent to the main queue,
// where windows and alerts can be used. The reachability observer names no queue and runs on the
// posting thread, so it must not touch windows. The weak pointers let a notification that arrives
// after the delegate is gone do nothing.
void AppDelegate::registerNotificationObservers()
{
    foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter();
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    observers_.push_back(center.addObserver(
        NotificationName::sdkReceivedForbiddenError,
        [weak](const foundation::Notification& notification) {
            if (const std::shared_ptr<AppDelegate> self = weak.lock()) {
                self->receivedForbiddenError(notification);
            }
        },
        nullptr, &foundation::mainQueue()));
    observers_.push_back(center.addObserver(
        NotificationName::sdkReceivedUnauthorizedError,
        [weak](const foundation::Notification& notification) {
            if (const std::shared_ptr<AppDelegate> self = weak.lock()) {
                self->receivedUnauthorizedError(notification);
            }
        },
        nullptr, &foundation::mainQueue()));
    // The volumes stay mounted without a relay behind them; the next mount or wake-up starts it again.
    observers_.push_back(center.addObserver(NotificationName::reachabilityChangedUnreachable,
        [weak](const foundation::Notification&) {
            if (const std::shared_ptr<AppDelegate> self = weak.lock()) {
                TESSRA_LOG_INFO(delegateLogger(), "reachabilityChangedUnreachable(_:)",
                    QStringLiteral("[AppDelegate] reachabilityChangedUnreachable"));
                self->deps_.ports.terminateRelay();
            }
        }));
    // Listens for the sync application's farewell under that program's bus name. Should it arrive
    // while terminate() is already waiting on an alert, the second call ends the loops there
    // instead of repeating the steps.
    deps_.distributedCenter.addObserver(
        suite::DistributedName::syncAppWillTerminate, suite::syncAppBusName, this, [this](const ipc::DistributedNotification&) {
            TESSRA_LOG_INFO(delegateLogger(), "receivedTerminatingFromModernApp(_:)",
                QStringLiteral("[AppDelegate] receivedTerminatingFromModernApp"));
            terminate();
        });
}

void AppDelegate::observeAccountCache()
{
    // The cache tells its observers on the writer's thread; the forwarding runs on the main queue.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The changed values are ignored on purpose: accountCacheChanged() reads the cache when it
    // runs. If the user and the enterprise are set in quick succession, two calls are queued, and
    // both may see the final pair.
    const auto changed = [weak](const auto&, const auto&) {
        foundation::mainQueue().post([weak] {
            if (const std::shared_ptr<AppDelegate> self = weak.lock()) {
                self->accountCacheChanged();
            }
        });
    };
    accountObservers_.push_back(deps_.accountCache.observeMe(changed));
    accountObservers_.push_back(deps_.accountCache.observeCurrentEnterprise(changed));
}

// Forwards the account to the file-manager extension and the push client once both user and
// enterprise settings are known. During sign-in the user is set first, so a call made then may
// find no enterprise and return; the enterprise's own change brings the next. An emptied cache
// forwards nothing, and logout() resets the two receivers itself.
void AppDelegate::accountCacheChanged()
{
    const auto me = deps_.accountCache.me();
    if (!me) {
        return;
    }
    const auto enterprise = deps_.accountCache.currentEnterprise();
    if (!enterprise || !enterprise->settings) {
        return;
    }
    deps_.ports.updateFinderSyncSettings(*enterprise->settings, *me);
    // Before a host has been accepted there is no push server to name, so default settings are
    // passed instead.
    const classic_auth::PushServerSettings server
        = appEnvironment_ ? appEnvironment_->apiSettings->pushServer() : classic_auth::PushServerSettings {};
    deps_.ports.setUpPusher(*me, server, appMain_.store());
}

// Switches the client to another service host, or leaves it as it was. If host B is refused while
// A is in use, the method returns false and environment, host name, REST client, relay and stored
// setting all remain those of A.
bool AppDelegate::refreshAppEnvironment(const QString& hostname)
{
    TESSRA_LOG_INFO(delegateLogger(), "refreshAppEnvironment(withHostname:)",
        QStringLiteral("[AppDelegate][refreshAppEnvironment(withHostname:)]"));
    std::optional<classic_auth::AppEnvironment> environment = deps_.configuration.prepareAppEnvironment(hostname);
    if (!environment) {
        TESSRA_LOG_ERROR(delegateLogger(), "refreshAppEnvironment(withHostname:)",
            QStringLiteral("Invalid hostname: ") + hostname);
        return false;
    }
    // Stored before the calls below: configureRestClientForCurrentEnvironment() takes no argument
    // and reads the environment from this member.
    appEnvironment_ = std::move(environment);
    appEnvironmentHostname_ = hostname;
    configureRestClientForCurrentEnvironment();
    deps_.ports.setLocalVolumeAFPSettings(*appEnvironment_->afpSettings);
    deps_.ports.restartRelay(*appEnvironment_->afpSettings);
    // Written only for a host that was accepted, so a mistyped name does not replace the last one
    // that worked.
    deps_.defaults.setString(QStringLiteral("LastHostname"), hostname);
    deps_.defaults.synchronize();
    return true;
}

void AppDelegate::configureRestClientForCurrentEnvironment()
{
    if (appEnvironment_) {
        appEnvironment_->apiSettings->configureRestClient(backend_, userSecrets_, authenticator_);
    }
}

// Stops quietly at the first thing that is lacking: an environment to give the port, a successful
// launchStone(), then an address that can be built. The volume enters the history after the
// request to open it, whatever comes of that request.
void AppDelegate::mountVolume(const classic_records::QRVVolume& volume)
{
    if (!appEnvironment_) {
        TESSRA_LOG_ERROR(delegateLogger(), "mountVolume(_:)", QStringLiteral("securePost is nil"));
        return;
    }
    const qint64 securePort = appEnvironment_->afpSettings->securePort();
    if (!deps_.ports.launchStone()) {
        return;
    }
    const std::optional<QUrl> address = deps_.ports.constructAFPURL(volume, securePort);
    if (!address) {
        return;
    }
    deps_.ports.openVolumeURL(volume, *address);
    deps_.ports.appendToVolumeHistory(volume);
}

void AppDelegate::autoLogin()
{
    // Both are required. A stored account with a client that is not authenticated, or the reverse,
    // leads to the sign-in window instead of requests that would be refused.
    if (userSecrets_.get() && backend_.isAuthenticated()) {
        if (const std::optional<classic_auth::UserSecretInfo> account = userSecrets_.get()) {
            credentialTimer_.update();
            postSignInFetch_->retrieveUserInfoAndShowProjectWindow(*account);
        }
        return;
    }
    showAuthWindow();
}

// Takes over an enterprise record and picks what to show for it. An answer that is no dictionary
// or has no storage type is ignored, leaving the cache and the sign-in window untouched. The cache
// is set before a window opens, so that checks made by that window already see this enterprise.
void AppDelegate::handleCurrentEnterprise(const foundation::Value& enterprise)
{
    if (!enterprise.isDictionary()) {
        return;
    }
    const QRVEnterprise record = QRVEnterprise::fromDictionary(*enterprise.asDictionary());
    if (!record.storageType) {
        return;
    }
    const QString storageType = *record.storageType;
    deps_.accountCache.setCurrentEnterprise(record);
    if (AuthenticateWindowController* window = authWindow_.get();
        window && window->isWindowLoaded() && window->window()->isVisible()) {
        window->dismiss();
    }
    TESSRA_LOG_INFO(delegateLogger(), "retrieveUserInfoAndShowProjectWindow(with:)",
        QStringLiteral("AppDelegate.retrieveUserInfoAndShowProjectWindow(with:) storageType: ") + storageType);
    if (storageType == classic_records::blockStorageType) {
        showProjectsWindow();
        // receivedUnauthorizedError() stops this report, so it is started again here even though
        // the launch has done so once.
        deps_.ports.startAppInfoReport();
    } else {
        signedInWithoutProjectsWindow();
    }
}

void AppDelegate::signedInWithoutProjectsWindow()
{
    launchSyncApp();
    // A tray's icon tells that the program runs and holds its menus; without one nothing would be on screen.
    if (statusItem_) {
        return;
    }
    // Made on first need and kept, so signing in again presents the same notice rather than a
    // second one.
    if (!signedInNotice_) {
        signedInNotice_ = std::make_unique<SignedInNoticeWindowController>();
    }
    signedInNotice_->present();
}

// Finishes a sign-in made in the window: the user is fetched first, then the enterprise, whose
// storage type decides what opens. The callbacks hold a shared pointer, which keeps the delegate
// alive until the answers are in.
void AppDelegate::authenticateWindowControllerDidAuthorize(AuthenticateWindowController& controller)
{
    controller.dismiss();
    // Cleared before anything is shown, since a refusal left over from the former session would
    // make showProjectsWindow() ask for a sign-in again.
    deviceAuthorizationError_.reset();
    // This lets go of the controller that the parameter refers to, so the parameter must not be
    // used from here on.
    authWindow_.reset();
    checkEnterprisePlanAndShowProposalWindow();

    const std::shared_ptr<AppDelegate> self = shared_from_this();
    // A half-finished sign-in is undone completely: any failed request or unusable enterprise
    // signs the user out, so no session stays without an enterprise in the cache.
    const auto fail = [self](const QString& detail) {
        TESSRA_LOG_ERROR(delegateLogger(), "authenticateWindowControllerDidAuthorize(_:)",
            QStringLiteral("authenticateWindowControllerDidAuthorize(_:) ") + detail);
        self->logout();
    };
    backend_.currentUser(
        [self, fail](const foundation::Value& user) {
            // A user answer that is not a dictionary is not treated as a failure; the record is
            // then built from nothing. The enterprise below is stricter, because the choice of
            // window depends on it.
            self->deps_.accountCache.setMe(
                QRVUser::fromDictionary(user.isDictionary() ? std::optional(*user.asDictionary()) : std::nullopt));
            self->backend_.currentEnterprise(
                [self, fail](const foundation::Value& answer) {
                    if (!answer.isDictionary()) {
                        fail(QStringLiteral("Could not get enterprise"));
                        return;
                    }
                    const QRVEnterprise enterprise = QRVEnterprise::fromDictionary(*answer.asDictionary());
                    if (!enterprise.storageType) {
                        fail(QStringLiteral("Could not get enterprise"));
                        return;
                    }
                    const QString storageType = *enterprise.storageType;
                    self->deps_.accountCache.setCurrentEnterprise(enterprise);
                    TESSRA_LOG_INFO(delegateLogger(), "authenticateWindowControllerDidAuthorize(_:)",
                        QStringLiteral("authenticateWindowControllerDidAuthorize(_:) storageType: ") + storageType);
                    if (storageType == classic_records::blockStorageType) {
                        // Never cancelled: the window's own sign-in check decides then.
                        foundation::after(
                            std::chrono::seconds(1), foundation::mainQueue(), [self] { self->showProjectsWindow(); },
                            self->deps_.clock);
                    } else {
                        self->signedInWithoutProjectsWindow();
                    }
                },
                [fail](const foundation::Error& error) { fail(error.localizedDescription()); });
        },
        [fail](const foundation::Error& error) { fail(error.localizedDescription()); });
}

bool AppDelegate::authenticateWindowControllerWillAuthenticate(AuthenticateWindowController&, const QString& hostname)
{
    return classic_auth::switchToResolvedHost(hostname, deps_.configuration, *this);
}

void AppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController& controller)
{
    // The controller is passed along so that the closing of a replaced window is not taken for the
    // closing of its successor.
    authWindow_.releaseIfCurrent(controller);
}

// The strict form also counts a recorded device refusal. While the authenticator still holds a
// session but deviceAuthorizationError_ is set, isSignedIn(false) is true and isSignedIn(true) is
// false. A new sign-in or logout() clears the refusal.
bool AppDelegate::isSignedIn(bool strict) const
{
    return authenticator_.isAuthenticated() && (!strict || !deviceAuthorizationError_);
}

// When this returns false the caller must give up its action. The sign-in window has been opened,
// but nothing remembers the request or resumes it after the sign-in.
bool AppDelegate::requireSignIn(bool strict)
{
    if (isSignedIn(strict)) {
        return true;
    }
    showAuthWindow();
    return false;
}

// An enterprise that is not in the cache yet is refused just like one with another storage type.
// The alert is modal, so the call does not return until the user has closed it.
bool AppDelegate::requireObjectStorage()
{
    const auto enterprise = deps_.accountCache.currentEnterprise();
    if (enterprise && enterprise->storageType == objectStorageType) {
        return true;
    }
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Critical;
    alert.messageText = texts::downloadNotSupportedMessageText();
    alert.informativeText = texts::downloadNotSupportedInformativeText();
    appkit::alertPresenter().runModal(alert);
    return false;
}

void AppDelegate::showProjectsWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showProjectsWindow()", QStringLiteral("[AppDelegate] showProjectsWindow"));
    if (!requireSignIn(true)) {
        return;
    }
    setProjectMenuVisible(true);
    deps_.ports.showProjectsWindow();
}

void AppDelegate::showSearchWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showSearchWindow()", QStringLiteral("[AppDelegate] showSearchWindow"));
    // The lenient check: a device refusal alone does not keep the user from searching, unlike the
    // projects window.
    if (requireSignIn(false)) {
        deps_.ports.showSearchWindow();
    }
}

void AppDelegate::showAuthWindow()
{
    // There is no host to sign in to without an environment, so the call then does nothing. Code
    // that needs a window for certain has to name a host.
    if (appEnvironment_) {
        showAuthWindow(signInHostname());
    }
}

// Prefers the name that refreshAppEnvironment() was given over the one in the API settings.
// Without either the result is an empty string, not an error.
QString AppDelegate::signInHostname() const
{
    if (!appEnvironmentHostname_.isEmpty()) {
        return appEnvironmentHostname_;
    }
    return appEnvironment_ && appEnvironment_->apiSettings ? appEnvironment_->apiSettings->host() : QString();
}

void AppDelegate::showAuthWindow(const QString& hostname)
{
    TESSRA_LOG_INFO(delegateLogger(), "showAuthWindow(hostname:)", QStringLiteral("[AppDelegate] showAuthWindow"));
    // A replaced window would stay on screen with nobody holding it.
    if (AuthenticateWindowController* previous = authWindow_.get()) {
        // Closing may call back into authenticateWindowControllerWillClose(), which can release
        // this controller. The pointer is therefore not used again after this line.
        previous->close();
    }
    std::unique_ptr<AuthenticateWindowController> controller
        = AuthenticateWindowController::instantiate(*signInServices_, hostname);
    // Set before the window is shown, so that nothing the user does in it can go unheard.
    controller->setDelegate(this);
    authWindow_.reset(std::move(controller));
    authWindow_.get()->showWindow();
}

void AppDelegate::showDeliveringDirectFileWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showDeliveringDirectFileWindow()",
        QStringLiteral("[AppDelegate] showDeliveringDirectFileWindow"));
    if (requireSignIn(true)) {
        deps_.ports.showDeliveringDirectFileWindow();
    }
}

void AppDelegate::showChooseDownloadItemWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showChooseDownloadItemWindow()", QString());
    // The order matters: a signed-out user gets the sign-in window, and the storage alert is left
    // for those whose enterprise is known to be tested. The other transfer windows check in the
    // same order.
    if (requireSignIn(false) && requireObjectStorage()) {
        deps_.ports.showChooseItemWindow(TransferBehavior::download, {});
    }
}

void AppDelegate::showChooseUploadFolderWindow(const QStringList& paths)
{
    TESSRA_LOG_INFO(delegateLogger(), "showChooseUploadFolderWindow(withPaths:)", QString());
    if (requireSignIn(false) && requireObjectStorage()) {
        deps_.ports.showChooseItemWindow(TransferBehavior::upload, paths);
    }
}

void AppDelegate::showDownloadListWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showDownloadListWindow()", QString());
    if (requireSignIn(false) && requireObjectStorage()) {
        deps_.ports.showDownloadListWindow();
    }
}

void AppDelegate::showUploadListWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showUploadListWindow()", QString());
    if (requireSignIn(false) && requireObjectStorage()) {
        // Without an upload of this run no list would answer: the menu item opens one all the same.
        deps_.ports.prepareUploadListWindow();
        // Observers are called synchronously within this post, so whatever is to answer it must be
        // ready beforehand.
        foundation::NotificationCenter::defaultCenter().post(NotificationName::openUploadListWindow, this);
    }
}

// Acts on a command from the file-manager extension. Mail and link commands take the whole
// selection, the others at most its first path: with two files selected, Upload passes on just the
// first. Each window method does its own sign-in check, so none is made here.
void AppDelegate::finderSyncServiceDidReceiveCommand(quint64 command, const QStringList& paths)
{
    // An empty selection gives an empty string here instead of a failure, which is why the
    // commands for a single path test the list and not this value.
    const QString first = paths.value(0);
    // Checked before the cast, which would keep only the low bits of a large number.
    const bool known = command >= static_cast<quint64>(FinderExtensionCommand::QuerySettings)
        && command <= static_cast<quint64>(FinderExtensionCommand::Upload);
    // An unknown number is replaced by the enumeration's zero value. It reaches the error log
    // below as long as no case has that value, so a new command must not be numbered 0.
    switch (known ? static_cast<FinderExtensionCommand>(command) : FinderExtensionCommand {}) {
    case FinderExtensionCommand::QuerySettings:
    // Known commands with nothing to do in this method. They return here so that they are not
    // logged as unknown.
    case FinderExtensionCommand::CopyToCloud:
        return;
    case FinderExtensionCommand::ItemMail:
        showItemMailWindow(paths);
        return;
    case FinderExtensionCommand::ShareLink:
        showShareLinkWindow(paths);
        return;
    case FinderExtensionCommand::DirectItemMail:
        showDirectItemMailWindow(paths);
        return;
    case FinderExtensionCommand::ViewOnWeb:
        if (!paths.isEmpty()) {
            viewOnWeb(first);
        }
        return;
    case FinderExtensionCommand::Comment:
        if (!paths.isEmpty()) {
            showCommentWindow(first);
        }
        return;
    case FinderExtensionCommand::Metadata:
        if (!paths.isEmpty()) {
            showMetadataWindow(first);
        }
        return;
    // The selected paths are not used: what to download is chosen in the window, among the items
    // of the service.
    case FinderExtensionCommand::Download:
        showChooseDownloadItemWindow();
        return;
    case FinderExtensionCommand::Upload:
        if (!paths.isEmpty()) {
            showChooseUploadFolderWindow({ first });
        }
        return;
    }
    TESSRA_LOG_ERROR(delegateLogger(), "finderSyncService(_:didReceiveCommand:paths:)",
        QStringLiteral("Unknown FinderExtensionCommand: ") + QString::number(command));
}

void AppDelegate::handleOpenRequest(const QStringList& urls)
{
    // Serves addresses that later launches hand over, in the order given. Those of the launch that
    // started the program go to applicationOpenURLs(), which does not open them.
    for (const QString& url : urls) {
        urlEvents_.handleURLEvent(url);
    }
}

void AppDelegate::applicationOpenURLs(const QStringList& /*urls*/)
{
    // Whatever a launching address names, it only says how the program started.
    TESSRA_LOG_INFO(delegateLogger(), "application(_:open:)", QString());
    launchedByURL_ = true;
}

// Decides what a refused request means. While the automatic sign-in is still deciding,
// "invalid_token" is left to it and nothing changes here. The same code at another time is
// recorded and leads back to the sign-in, as does a different code or none.
void AppDelegate::receivedUnauthorizedError(const foundation::Notification& notification)
{
    const char* function = "receivedUnauthorizedError(_:)";
    TESSRA_LOG_INFO(delegateLogger(), function, QStringLiteral("[AppDelegate] receivedUnauthorizedErrorNotification"));
    const foundation::Value* code = notification.userInfo.find(NotificationKey::errorCode);
    // A refused token of the automatic sign-in is that fetch's to answer: it renews the
    // credential, or leads back to the sign-in itself. A device's refusal is answered here.
    if (postSignInFetch_ && postSignInFetch_->isDeciding() && code && code->isString()
        && *code->asString() == QLatin1String("invalid_token")) {
        return;
    }
    deps_.ports.stopAppInfoReport();
    if (!code || !code->isString()) {
        TESSRA_LOG_ERROR(delegateLogger(), function, QString());
        // A refused token without a code: the session is gone all the same.
        leadBackToSignIn();
        return;
    }
    TESSRA_LOG_ERROR(delegateLogger(), function, QStringLiteral("errorCode: ") + *code->asString());
    const classic_auth::DeviceAuthorizationError error = classic_auth::deviceAuthorizationErrorFromCode(*code->asString());
    // Recorded even if the code is unknown, so strict sign-in checks fail until the next sign-in
    // or logout. A refusal that carried no code has returned earlier and leaves the former value
    // in place.
    deviceAuthorizationError_ = error;
    if (error == classic_auth::DeviceAuthorizationError::unknown) {
        TESSRA_LOG_INFO(delegateLogger(), function, QStringLiteral("deviceAuthorizationError is unknown."));
    } else {
        TESSRA_LOG_ERROR(delegateLogger(), function, classic_auth::description(error));
    }
    // A refused token ("invalid_token") leaves nothing to work with either: every later request fails.
    leadBackToSignIn();
}

// Does nothing while a sign-in window is visible. Several requests tend to be refused together,
// and since showAuthWindow() replaces the window, each further refusal would throw away what the
// user is typing.
void AppDelegate::leadBackToSignIn()
{
    if (AuthenticateWindowController* window = authWindow_.get();
        window && window->isWindowLoaded() && window->window()->isVisible()) {
        return;
    }
    deps_.ports.unmountVolumes();
    // Before the sign-in window opens, so that it is not among the windows being dismissed.
    dismissAllWindows();
    showAuthWindow();
}

void AppDelegate::showSignInWindow()
{
    showAuthWindow();
}

void AppDelegate::receivedForbiddenError(const foundation::Notification&)
{
    TESSRA_LOG_INFO(delegateLogger(), "receivedForbiddenError(_:)",
        QStringLiteral("[AppDelegate] receivedForbiddenErrorNotification"));
    // A burst of refusals would stack one modal loop in another: one alert at a time.
    if (forbiddenAlertShown_) {
        // Dropped, not queued. Three refusals while the alert is open give one alert, and a
        // refusal after it has been closed gives a new one.
        return;
    }
    forbiddenAlertShown_ = true;
    appkit::alertPresenter().runModal(
        appkit::Alert::standard(texts::errorDoNotHavePermissionsToConnectToTessra(), appkit::AlertStyle::Critical));
    forbiddenAlertShown_ = false;
}

// Ends the session on this machine and tells the other programs. Windows go first, before the
// account they display is emptied. No sign-in window is opened here, because some callers are
// about to quit; those who want one open it themselves.
void AppDelegate::logout()
{
    TESSRA_LOG_INFO(delegateLogger(), "logout()", QString());
    dismissAllWindows();
    authContext_.reset();
    backend_.logout();
    credentialTimer_.cancel();
    // The account observers fire on this, but accountCacheChanged() returns when there is no user.
    // That is why the push subscription and the extension's settings are undone explicitly below.
    deps_.accountCache.setMe(std::nullopt);
    deps_.accountCache.setCurrentEnterprise(std::nullopt);
    deviceAuthorizationError_.reset();
    classic_auth::KeychainItem::deleteAll(deps_.keychain, deps_.bundle);
    deps_.ports.unsubscribePusher();
    deps_.reachability.stop();
    deps_.ports.clearVolumeHistory();
    migrator_.remove();
    deps_.ports.resetFinderSyncSettings();
    for (const char* key : { "enablesync", "IsSyncAlertDisabled", "IsSuggestingUpgradePlanWindowDisabled" }) {
        deps_.defaults.setBool(QString::fromLatin1(key), false);
    }
    deps_.defaults.synchronize();
    // A failure to tell the others is only logged, as the local sign-out is complete by now.
    if (const ipc::IpcStatus posted = deps_.distributedCenter.post(suite::DistributedName::classicDidLogout); !posted) {
        TESSRA_LOG_ERROR(delegateLogger(), "logout()",
            QStringLiteral("[AppDelegate] Could not post did.logout: ") + posted.error().description());
    }
}

// Takes down volumes and relay, and signs out as well if the user chose to be logged out at
// shutdown. The volumes go before the relay that serves them.
void AppDelegate::disposeLoginSession()
{
    TESSRA_LOG_INFO(delegateLogger(), "disposeLoginSession()", QStringLiteral("[AppDelegate][disposeLoginSession()]"));
    if (deps_.defaults.boolValue(QStringLiteral("QRVLogoutAtShutdownKey"))) {
        logout();
    }
    deps_.ports.unmountVolumes();
    deps_.ports.terminateRelay();
}

void AppDelegate::loginByAnotherAccount()
{
    TESSRA_LOG_INFO(delegateLogger(), "loginByAnotherAccount()", QStringLiteral("[AppDelegate] loginByAnotherAccount"));
    logout();
    disposeLoginSession();
    // The sign-in window only once no volume of the old account is left mounted.
    if (deps_.ports.unmountVolumes()) {
        showAuthWindow();
    }
}

void AppDelegate::showModalAlert(const foundation::Error& error)
{
    // The wording comes from the backend error functions that the launch installs, with the
    // error's own description as the fallback. The call blocks until the alert is closed.
    appkit::alertPresenter().runModal(appkit::Alert::standard(
        classic_controls::alertMessageWithDefaultMessage(error, error.localizedDescription()),
        appkit::AlertStyle::Warning));
}

void AppDelegate::showServiceUnreachable(const foundation::Error& error, std::function<void()> /*retry*/)
{
    // The fetch tries again by itself once the network comes back, so the
    // alert only tells the user; the stored sign-in stays.
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Warning;
    alert.messageText = classic_controls::alertMessageWithDefaultMessage(error, error.localizedDescription());
    alert.informativeText = texts::itemTreeRetryAfterConnecting();
    appkit::alertPresenter().runModal(alert);
}

void AppDelegate::checkForUpdates()
{
    // The controller is made during the launch, so a request that comes earlier is ignored.
    if (!softwareUpdaterController_) {
        return;
    }
    softwareUpdaterController_->checkForUpdates();
    // Nothing would follow the command: the user is told where updates come from.
    if (!softwareUpdaterController_->updater().installsUpdates()) {
        appkit::Alert alert;
        alert.style = appkit::AlertStyle::Informational;
        alert.messageText = texts::softwareUpdateAlertPackageManagerMessage();
        alert.informativeText = texts::softwareUpdateAlertPackageManagerInformative();
        appkit::alertPresenter().runModal(alert);
    }
}

void AppDelegate::showPreferencesWindow()
{
    TESSRA_LOG_INFO(delegateLogger(), "showPreferencesWindow()", QStringLiteral("[AppDelegate] showPreferencesWindow"));
    if (!preferencesWindowController_) {
        system::SoftwareUpdater& updater = softwareUpdaterController_ ? softwareUpdaterController_->updater()
            : deps_.softwareUpdater                                   ? *deps_.softwareUpdater
                                                                      : *(ownUpdater_ = std::make_unique<system::LoggingSoftwareUpdater>());
        // Built on first use and kept, so later calls bring back the same window instead of
        // opening another.
        preferencesWindowController_ = std::make_unique<PreferencesWindowController>(GeneralPreferencesServices {
            .defaults = deps_.defaults,
            .updater = updater,
            .loginItem = loginItem_,
            .accountCache = deps_.accountCache,
            .distributedCenter = deps_.distributedCenter,
            .bundle = deps_.bundle,
            .launchSyncApp = [this] { launchSyncApp(); } });
        preferencesWindowController_->setDelegate(this);
    }
    preferencesWindowController_->showWindow();
}

void AppDelegate::preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController&)
{
    checkForUpdates();
}

// An opener handed in with the dependencies takes the place of the system's. The upgrade proposal
// opens its addresses through this method, so it follows the same choice.
void AppDelegate::openURL(const QUrl& url)
{
    (deps_.urlOpener ? *deps_.urlOpener : system::urlOpener()).open(url);
}

} // namespace tessra::classic_app
