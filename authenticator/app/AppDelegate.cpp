/*
 * Runs the program's shell from launch to quit: it fills the status menu, turns an incoming URL
 * into the environment of one host, and opens the sign-in window for that host. A URL that arrives
 * before launching has finished is stored and handled at the end of the launch, once the device
 * secrets are restored. The first URL whose host can be prepared sets the environment for the rest
 * of the run, and the menu and the window read that same environment. Device secrets are saved
 * when the program ends.
 */
#include "AppDelegate.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/authenticator/LocalizedStrings.h>
#include <tessra/authenticator/Logger.h>
#include <tessra/logging/LogText.h>

#include <QCoreApplication>
#include <QIcon>
#include <QStringList>

namespace tessra::authenticator {

namespace texts = LocalizedStrings;

namespace {

logging::Logger delegateLogger()
{
    return componentLogger(QStringLiteral("AppDelegate"));
}

} // namespace

// services_ is declared before schemes_, so schemes_ can refer to the bundle held in the member.
// It must not refer to the parameter, which has been moved from and ends with the constructor.
AppDelegate::AppDelegate(AppDelegateServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , schemes_(services_.bundle, services_.schemeHandlers)
{
    // The window asks for the environment through this callback at the time of need, so it sees
    // null before the first good URL and the current sign-in afterwards.
    services_.window.environment = [this] { return appEnvironment(); };
    setUpStatusMenu();
}

AppDelegate::~AppDelegate()
{
    // The slot is destroyed only after this body. Clearing the delegate first keeps a closing
    // window from calling back into an object that is already being torn down.
    if (AuthenticateWindowController* controller = authWindowController_.get()) {
        controller->setDelegate(nullptr);
    }
}

QString AppDelegate::versionTitle() const
{
    const std::optional<QString> shortVersion = services_.bundle.shortVersion();
    const std::optional<QString> version = services_.bundle.version();
    // Both values are needed: with 1.2 and 34 the title ends in "1.2 (34)", and with either one
    // missing it ends in a dash.
    if (!shortVersion || !version) {
        TESSRA_LOG_ERROR(componentLogger(QStringLiteral("StatusMenu")), "versionTitle",
            QStringLiteral("[StatusMenu] Could not get bundle version."));
        return QStringLiteral("TESSRA Authenticator -");
    }
    return QStringLiteral("TESSRA Authenticator %1 (%2)").arg(*shortVersion, *version);
}

void AppDelegate::setUpStatusMenu()
{
    // Titles stay empty here and are filled in by tag in applicationDidFinishLaunching, so a new
    // item needs its own tag and a case there.
    statusMenu_.addItem({ versionTag, QString(), {} });
    statusMenu_.addSeparator();
    statusMenu_.addItem({ openMainWindowTag, QString(), [this] { openMainWindow(); } });
    statusMenu_.addItem({ openLogTag, QString(), [this] { openLogFolderAction(); } });
    statusMenu_.addItem({ clearDeviceSecretTag, QString(), [this] { clearDeviceSecretAction(); } });
    statusMenu_.addSeparator();
    statusMenu_.addItem({ aboutTag, QString(), [this] { showAbout(); } });
    statusMenu_.addItem({ quitTag, QString(), [] { QCoreApplication::quit(); } });
    statusMenu_.setValidator([this](const appkit::MenuItem& item) { return validateMenuItem(item); });
}

QIcon AppDelegate::statusItemIcon()
{
    QIcon icon(QStringLiteral(":/icons/statusitem.png"));
    // The highlighted look, while the item is pressed or its menu is open.
    for (const QIcon::Mode mode : { QIcon::Active, QIcon::Selected }) {
        icon.addFile(QStringLiteral(":/icons/statusitem_alternate.png"), {}, mode);
    }
    return icon;
}

bool AppDelegate::applicationDidFinishLaunching()
{
    const logging::Logger logger = delegateLogger();
    TESSRA_LOG_INFO(logger, "applicationDidFinishLaunching(_:)",
        QStringLiteral("[AppDelegate.applicationDidFinishLaunching(_:)]"));
    TESSRA_LOG_INFO(logger, "applicationDidFinishLaunching(_:)",
        QStringLiteral("notification: applicationDidFinishLaunching"));

    // Items are matched by tag, not by position, so they can be reordered freely; anything without
    // one of these tags, such as a separator, keeps its title.
    for (appkit::MenuItem& item : statusMenu_.items()) {
        switch (item.tag) {
        case versionTag:
            item.title = versionTitle();
            break;
        case openMainWindowTag:
            item.title = texts::statusMenuOpenMainWindow();
            break;
        case openLogTag:
            item.title = texts::statusMenuOpenLog();
            break;
        case clearDeviceSecretTag:
            item.title = texts::statusMenuClearDeviceSecret();
            break;
        case aboutTag:
            item.title = texts::statusMenuAbout();
            break;
        case quitTag:
            item.title = texts::statusMenuQuit();
            break;
        default:
            break;
        }
    }
    // Without a status area the launch goes on with no icon, so statusItem() may return null.
    if (appkit::StatusItem::isAvailable()) {
        statusItem_ = std::make_unique<appkit::StatusItem>(statusMenu_, statusItemIcon());
    }

    // Only a missing list stops the launch. An empty one passes, and the loop below then registers
    // nothing.
    const std::optional<QStringList> schemes = schemes_.bundleURLSchemes();
    if (!schemes) {
        return false;
    }
    // Checked before the loop because registerURLScheme builds the desktop file id from the
    // identifier.
    if (!services_.bundle.identifier()) {
        TESSRA_LOG_ERROR(componentLogger(QStringLiteral("URLSchemeService")), "register(withURLScheme:)",
            QStringLiteral("[URLSchemeService] Bundle.main.bundleIdentifier is nil."));
        return false;
    }
    for (const QString& scheme : *schemes) {
        schemes_.registerURLScheme(scheme);
    }
    TESSRA_LOG_INFO(logger, "applicationDidFinishLaunching(_:)",
        QStringLiteral("Skip setUpCustomURLSchemeHandler(). No need to register to NSAppleEventManager on macOS 10.13+"));

    // Secrets come back before the stored URL is handled, because handling it can open the sign-in
    // window, which works with them.
    services_.window.deviceSecrets.restore();
    launched_ = true;
    // The exchange empties willHandleURL_ as it takes the value, so a stored URL is handled once.
    if (const std::optional<QUrl> stored = std::exchange(willHandleURL_, std::nullopt)) {
        handleURL(*stored);
    }
    return true;
}

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls)
{
    QStringList shown;
    for (const QUrl& url : urls) {
        // The query may carry what the web page put there; it is not logged.
        shown << logging::clippedForLog(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    }
    TESSRA_LOG_INFO(delegateLogger(), "application(_:open:)",
        QStringLiteral("[AppDelegate.application(_:open:), urls: [%1]]").arg(shown.join(QStringLiteral(", "))));
    if (urls.isEmpty()) {
        return;
    }
    // A URL handed over by a later launch always arrives while this program
    // is inactive: once launched it is handled at once, or the click is lost.
    if (!launched_) {
        // Before launching, each call replaces the stored URL: of two calls with A and then B,
        // only B is handled.
        willHandleURL_ = urls.front();
        return;
    }
    handleURL(urls.front());
}

void AppDelegate::handleURL(const QUrl& url)
{
    const logging::Logger logger = delegateLogger();
    const QString shown
        = logging::clippedForLog(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    TESSRA_LOG_DEBUG(logger, "handleURL(_:)", QStringLiteral("[AppDelegate][handleURL(_:)] url: ") + shown);
    const QString host = url.host();
    // An argument that is a bare word, or a URL without an authority part, has no host and ends
    // here with a warning.
    if (host.isEmpty()) {
        TESSRA_LOG_WARNING(
            logger, "handleURL(_:)", QStringLiteral("[AppDelegate][handleURL(_:)] url.host is nil: %1.").arg(shown));
        return;
    }
    TESSRA_LOG_DEBUG(logger, "handleURL(_:)",
        QStringLiteral("[AppDelegate][handleURL(_:)] url.host: ") + logging::clippedForLog(host));
    // Once an environment exists, the host of a later URL is not looked at; the URL only brings up
    // the window of the first host.
    if (appEnvironment_) {
        showAuthenticateWindow();
        return;
    }
    // Resolving comes first because prepareAppEnvironment does not follow aliases and needs the
    // configured name.
    const std::optional<QString> resolved = services_.configuration.resolveHostname(host);
    if (!resolved) {
        TESSRA_LOG_ERROR(
            logger, "handleURL(_:)", QStringLiteral("[AppDelegate][handleURL(_:)] Invalid hostname: ") + logging::clippedForLog(host));
        return;
    }
    std::optional<AppEnvironment> environment = prepareAppEnvironment(services_.configuration, *resolved);
    if (!environment) {
        TESSRA_LOG_ERROR(logger, "handleURL(_:)",
            QStringLiteral("[AppDelegate][handleURL(_:)] Could not prepare app confing for ") + logging::clippedForLog(host));
        return;
    }
    // Stored only after every check has passed, so a failed URL leaves no environment and a later
    // one can try again. It must be set before the window is shown, since showAuthenticateWindow
    // returns early without it.
    appEnvironment_ = std::move(environment);
    appEnvironment_->configureRestClient(services_.window.client);
    showAuthenticateWindow();
}

void AppDelegate::showAuthenticateWindow()
{
    if (!appEnvironment_) {
        return;
    }
    AuthenticateWindowController* controller = authWindowController_.get();
    if (!controller) {
        authWindowController_.reset(
            AuthenticateWindowController::instantiate(services_.window, appEnvironment_->apiSettings()->host()));
        // Set before the window is shown, so that closing it is reported and the slot can be
        // emptied.
        authWindowController_.get()->setDelegate(this);
        authWindowController_.get()->showWindow();
        return;
    }
    // With a sign-in on record an open window goes to the URL screen, which fetches a fresh URL on
    // appearing. Otherwise the window is shown without choosing another screen, so a sign-in in
    // progress is not restarted from here.
    if (appEnvironment_->authContext) {
        controller->showAuthURLVC(*appEnvironment_->authContext);
        return;
    }
    controller->showWindow();
}

bool AppDelegate::validateMenuItem(const appkit::MenuItem& item) const
{
    switch (item.tag) {
    case versionTag:
    case clearDeviceSecretTag:
        return false;
    case openMainWindowTag:
        // Stays disabled until a URL has named a usable host, as there is no window to open before
        // that.
        return appEnvironment_.has_value();
    default:
        return true;
    }
}

void AppDelegate::openMainWindow()
{
    showAuthenticateWindow();
}

void AppDelegate::openLogFolderAction()
{
    services_.folders.open(QUrl::fromLocalFile(services_.logDirectory));
}

void AppDelegate::clearDeviceSecretAction()
{
    services_.window.deviceSecrets.removeAll();
}

void AppDelegate::showAbout()
{
    appkit::Alert about;
    about.messageText = versionTitle();
    about.style = appkit::AlertStyle::Informational;
    appkit::alertPresenter().runModal(about);
}

void AppDelegate::applicationWillTerminate()
{
    TESSRA_LOG_INFO(delegateLogger(), "applicationWillTerminate(_:)",
        QStringLiteral("[AppDelegate.applicationWillTerminate(_:)]"));
    // A failed save is only logged; the program is already ending and does not stop for it.
    const foundation::Result<void> saved = services_.window.deviceSecrets.save();
    if (!saved) {
        TESSRA_LOG_ERROR(delegateLogger(), "applicationWillTerminate(_:)",
            QStringLiteral("failed to save device secret to keychain: ") + saved.error().localizedDescription());
    }
}

void AppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController& controller)
{
    // Runs inside the controller's own closing, so the controller must not be deleted on the spot.
    // Once the slot is empty, the next showAuthenticateWindow builds a new window.
    authWindowController_.releaseIfCurrent(controller);
}

} // namespace tessra::authenticator
