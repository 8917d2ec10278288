/*
 * Runs the sync host's launch, its reactions to other programs' notifications, and its updater and
 * crash-report policy. The constructor wires the status menu and the observers, so notifications
 * can arrive before applicationDidFinishLaunching() has run its numbered steps. Reactions that end
 * the program go through startTerminateAndExit(), which posts to the main queue. Queued work
 * reaches the delegate through self_, a shared cell that the destructor sets to null, so late work
 * finds null and does nothing. setDomain() supplies domain_ and manager_, which decide whether an
 * exceeded error limit first disconnects a domain.
 */
#include "tessra/sync_host/AppDelegate.h"

#include "tessra/sync_host/HostTexts.h"

#include "tessra/sync_host/DomainTakeDown.h"
#include "tessra/sync_host/HostLaunch.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/Utilities.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QCoreApplication>
#include <QUrlQuery>

namespace tessra::sync_host {

using fileprovider::DomainRemovalMode;

// The menu initialiser reads deps_.developerCommands, so deps_ must be declared before statusMenu_
// in the class. Without developer commands createSharedLink is an empty function, not one that
// does nothing, so it has to be tested before it is called. The observers come last because their
// reactions may use the finished members.
AppDelegate::AppDelegate(AppDelegateDependencies dependencies)
    : deps_(std::move(dependencies))
    , logger_(common::commonLogger(QStringLiteral("AppDelegate")))
    , statusMenu_(StatusMenuCommands {
          .showAboutPanel = [this] { deps_.ports.showAboutPanel(); },
          .disconnect = [this] { deps_.ports.disconnect(); },
          .reimport = [this] { deps_.ports.reimport(); },
          .createDirectSharedLink = [this] { deps_.ports.createDirectSharedLink(); },
          .createSharedLink = deps_.developerCommands ? std::function<void()>([this] { deps_.ports.createSharedLink(); })
                                                             : std::function<void()>(),
          .searchInTessra = [this] { showSearchWindow(); },
          .exportLog = [this] { deps_.ports.exportLog(); },
          .logout = [this] { logout(true); },
          .toggleLaunchAtLogin = [this] { deps_.ports.toggleLaunchAtLogin(); },
          .quit = [this] { quit(); },
      })
{
    statusMenu_.settingsMenu().setWillOpen([this](appkit::Menu& menu) { menuWillOpen(menu); });
    registerObservers();
}

// Clearing the cell matters even though others hold it weakly: a callback that has locked it keeps
// the cell alive, and only the null inside tells it that the delegate is gone. Users therefore
// test both the lock and the pointer.
AppDelegate::~AppDelegate()
{
    *self_ = nullptr;
}

// Builds the line from the operation and an optional detail: info("tellUser", "Saved") logs
// "AppDelegate.tellUser Saved", and an empty detail leaves no trailing space. The operation is
// read as Latin-1, so it should stay plain ASCII.
void AppDelegate::info(const char* operation, const QString& detail) const
{
    QString text = QStringLiteral("AppDelegate.") + QString::fromLatin1(operation);
    if (!detail.isEmpty()) {
        text += QLatin1Char(' ') + detail;
    }
    TESSRA_LOG_INFO(logger_, operation, text);
}

void AppDelegate::error(const char* operation, const QString& detail) const
{
    TESSRA_LOG_ERROR(logger_, operation,
        QStringLiteral("AppDelegate.") + QString::fromLatin1(operation) + QLatin1Char(' ') + detail);
}

// Debug trace of the launch: the last number logged shows how far applicationDidFinishLaunching()
// came before it returned or stopped. Keep numbers and names in the order of the code.
void AppDelegate::step(int number, const char* name) const
{
    TESSRA_LOG_DEBUG(logger_, "applicationDidFinishLaunching(_:)",
        QStringLiteral("👺 applicationDidFinishLaunching(_:) step %1: %2").arg(number).arg(QLatin1String(name)));
}

// Adapts a reaction without parameters to the observer signature. The notification is dropped, so
// a reaction that needs its content cannot go through here.
std::function<void(const ipc::DistributedNotification&)> AppDelegate::classicReaction(std::function<void()> reaction)
{
    return [reaction = std::move(reaction)](const ipc::DistributedNotification&) { reaction(); };
}

void AppDelegate::registerObservers()
{
    // Registers one reaction for one name from one sender and notes the name in observedNames_.
    // Registering past this helper means appending the name by hand, as the shared-link request
    // below does.
    const auto observe = [this](const QString& name, const QString& senderName, std::function<void()> reaction) {
        deps_.distributedCenter.addObserver(name, senderName, this, classicReaction(std::move(reaction)));
        observedNames_.append(name);
    };
    // The classic client's announcements count only from the connection that
    // owns its bus name and runs the suite's program (the centre's trust, set
    // by the program): anyone else's did-logout would delete the local copies.
    connect(&deps_.distributedCenter, &ipc::DistributedNotificationCenter::rejected, this,
        [this](const ipc::IpcError& refusal) {
            // Only refused senders are logged here; other kinds of rejection pass through this
            // handler without a line.
            if (refusal.kind == ipc::IpcErrorKind::AccessDenied) {
                TESSRA_LOG_WARNING(logger_, "registerObservers()",
                    QStringLiteral("Ignored the notification ") + refusal.detail);
            }
        });
    const QString& classic = suite::classicBusName;
    observe(common::TessraClassicDidLogin, classic, [this] { launchByClassicTessra(); });
    // A sign-out in the classic client removes everything, while its termination and its software
    // update use the mode that preserves unsent user data. Swapping the modes would either lose
    // local changes or leave a signed-out user's files behind.
    observe(common::TessraClassicDidLogout, classic, [this] { startTerminateAndExit(DomainRemovalMode::RemoveAll); });
    observe(common::TessraClassicWillTerminate, classic,
        [this] { startTerminateAndExit(DomainRemovalMode::PreserveDirtyUserData); });
    observe(common::TessraClassicDidUpdateCredential, classic, [this] { deps_.oauth.reloadCredential(); });
    observe(common::TessraClassicWillUpdateSoftware, classic,
        [this] { startTerminateAndExit(DomainRemovalMode::PreserveDirtyUserData); });
    // This announcement is expected from the extension's bus name, not from the classic client
    // like the ones above.
    observe(common::TessraExceededErrorLimit, common::extensionBusName, [this] { exceededErrorLimit(); });

    // This observer holds the cell weakly instead of capturing this, so a notification delivered
    // after the destructor ran ends at the null test.
    const std::weak_ptr<AppDelegate*> weak = self_;
    observers_.push_back(deps_.center.addObserver(
        common::RequestDirectSharedLink,
        [weak](const foundation::Notification& notification) {
            AppDelegate* const* self = weak.lock().get();
            if (!self || !*self) {
                return;
            }
            // The payload is untyped, so a missing "urls" entry and an entry that is not an array
            // both end the request without a window.
            const foundation::Value* urls = notification.userInfo.find(QStringLiteral("urls"));
            const foundation::Array* list = urls ? urls->asArray() : nullptr;
            if (!list) {
                return;
            }
            std::vector<QUrl> fileURLs;
            for (const foundation::Value& element : *list) {
                const QString* text = element.asString();
                const QUrl url = text ? QUrl(*text, QUrl::StrictMode) : QUrl();
                if (!url.isValid() || url.isRelative()) {
                    return; // not a list of URLs
                }
                fileURLs.push_back(url);
            }
            (*self)->showCreateSharedLinkWindow(fileURLs);
        },
        nullptr, &foundation::mainQueue()));
    observedNames_.append(common::RequestDirectSharedLink);
}

// Defers termination to a later turn of the main queue, so the notification handler or alert that
// asked for it can return first. If the delegate is destroyed before that turn, nothing happens.
void AppDelegate::startTerminateAndExit(DomainRemovalMode mode)
{
    const std::weak_ptr<AppDelegate*> weak = self_;
    foundation::mainQueue().post([weak, mode] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->terminateAndExit(mode);
        }
    });
}

// Tells the user that syncing stopped and then ends the program. With a domain and a manager the
// domain is disconnected first, and the alert waits for that step to succeed; without either one
// the alert is simply queued.
void AppDelegate::exceededErrorLimit()
{
    const std::weak_ptr<AppDelegate*> weak = self_;
    const auto alertThenExit = [weak] {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        appkit::Alert alert;
        alert.messageText = hostText(QStringLiteral("Disconnected from Tessra due to exceeding error limit."));
        alert.informativeText = hostText(QStringLiteral("Please re-launch the application."));
        alert.style = appkit::AlertStyle::Critical;
        // The modal call returns when the alert is dismissed, so termination is requested only
        // after the user has seen the message.
        appkit::alertPresenter().runModal(alert);
        (*self)->startTerminateAndExit(DomainRemovalMode::PreserveDirtyUserData);
    };
    if (!domain_ || !manager_) {
        foundation::mainQueue().post(alertThenExit);
        return;
    }
    // Disconnected, not removed: the replica and its unsent changes stay for
    // the next start, which reconnects the domain. Only a sign-out removes it.
    DomainTakeDown::run(
        *domain_, *manager_, DomainRemovalMode::PreserveDirtyUserData,
        [alertThenExit](foundation::Result<std::optional<QString>> result) {
            // A failed step ends the reaction quietly; the program goes on.
            if (result) {
                alertThenExit();
            }
        },
        deps_.clock, DomainTakeDown::defaultPatience,
        DomainTakeDown::Steps { .reason = DomainTakeDown::terminateReason, .removeDomain = false });
}

// Joins the short version and the build number with "@" and "+": short version 2.1 and version 345
// give a release ending in "@2.1+345". With both missing it ends in "@unknown+0", so the string
// keeps its shape.
QString AppDelegate::crashReporterRelease(const foundation::BundleInfo& bundle)
{
    return QStringLiteral("com.harrowfield.tessra.macos@") + bundle.shortVersion().value_or(QStringLiteral("unknown"))
        + QLatin1Char('+') + bundle.version().value_or(QStringLiteral("0"));
}

// Trims events below error level by dropping breadcrumbs and threads; higher levels pass
// unchanged. It returns an event in each case, so nothing is discarded here. The "App Launched"
// event has level Info and thus belongs to the trimmed group.
std::optional<system::CrashEvent> AppDelegate::filterCrashEvent(system::CrashEvent event)
{
    if (event.level == system::CrashLevel::Debug || event.level == system::CrashLevel::Info
        || event.level == system::CrashLevel::Warning) {
        event.breadcrumbs.clear();
        event.threads.reset();
    }
    return event;
}

// Several steps end the launch early, so the order decides what each kind of launch gets. Anything
// needed by a test-harness or environment launch has to stand before the matching return.
void AppDelegate::applicationDidFinishLaunching()
{
    // A second call does nothing; otherwise the crash reporter, the host service and the migration
    // would start twice.
    if (launched_) {
        return;
    }
    launched_ = true;
    constexpr const char* operation = "applicationDidFinishLaunching(_:)";
    step(1, "log");
    info(operation);
    step(2, "release name");
    const QString release = crashReporterRelease(deps_.bundle);
    step(3, "crash reporter");
    // The reporter starts before the launch event is captured and before the steps that can fail,
    // so it is running when they do.
    deps_.crashReporter.start({ .endpoint = deps_.crashReporterEndpoint,
        .release = release,
        .debug = false,
        .appHangTracking = false,
        .beforeSend = &AppDelegate::filterCrashEvent });
    step(4, "launch event");
    deps_.crashReporter.capture({ .level = system::CrashLevel::Info,
        .message = QStringLiteral("App Launched"),
        .fingerprint = { QStringLiteral("app_launch") },
        .tags = { { QStringLiteral("action"), QStringLiteral("app_launch") } } });
    // Step 5 falls away here: the settings item is never gated by a system version.
    step(5, "settings item");
    statusMenu_.settingsMenuItem().hidden = false;
    step(6, "leftover password");
    // The password is removed from the shared defaults, a different store from the one that
    // receives the initial domain below. It stands before the harness return, so that launch
    // clears it too.
    deps_.sharedDefaults.defaults().remove(common::defaultsPasswordKey);
    step(7, "test harness");
    // Under the harness the launch ends here: no host service, no stored domain, no migration, no
    // status item and no window.
    if (deps_.underTestHarness) {
        TESSRA_LOG_DEBUG(logger_, operation, QStringLiteral("👺 applicationDidFinishLaunching(_:) Test"));
        return;
    }
    step(8, "host service");
    deps_.ports.startHostService();
    step(9, "environment argument");
    // An environment given as an argument goes to setupInitialSettings() and ends the launch, so
    // the production domain written below cannot replace it.
    if (const std::optional<QString> identifier = HostLaunch::environmentIdentifier(deps_.arguments)) {
        setupInitialSettings(*identifier);
        return;
    }
    step(10, "initial domain");
    const QString production = common::domain(common::TessraBackend::production);
    deps_.defaults.setString(common::defaultsInitialDomainKey, production);
    info(operation, QStringLiteral("Initial domain: ") + production);
    step(11, "special launch modes");
    // Nothing above assigns launchMode_, so these two modes must be set before the launch begins.
    // They skip the migration and the status item.
    if (launchMode_ == LaunchMode::authenticator || launchMode_ == LaunchMode::unarchiving) {
        return;
    }
    step(12, "normal launch");
    info(operation, QStringLiteral("Normal launch"));
    step(13, "migration");
    // A failed migration is only logged; the launch goes on with whatever data is present.
    if (const foundation::Result<void> migrated = deps_.ports.loadDataFromClassicTessra(); !migrated) {
        error(operation, migrated.error().localizedDescription());
    }
    step(14, "status item");
    setupStatusItem();
    step(15, "launch mode");
    // A launch by the classic client hands over to launchByClassicTessra(), the same reaction as
    // to its did-login notification, and skips the sign-in check below.
    if (HostLaunch::parse(deps_.arguments).dependent) {
        launchMode_ = LaunchMode::fromClassicTessra;
        info(operation, QStringLiteral("Dependent launch (Contains \"-TESSRA\" argument)"));
        launchByClassicTessra();
        return;
    }
    info(operation, QStringLiteral("Standalone launch"));
    launchMode_ = LaunchMode::normal;
    if (deps_.authenticator.isAuthenticated()) {
        const std::weak_ptr<AppDelegate*> weak = self_;
        // Posted so that the check runs after this method has returned to the event loop.
        foundation::mainQueue().post([weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->checkDeviceRestrictionAtLaunch();
            }
        });
    } else if (authenticationWindowController_) {
        error(operation, QStringLiteral("AuthenticationWindowController is already loaded."));
    } else {
        showAuthenticationWindow(AuthenticationWindowPage::signIn);
    }
}

// Marks the program as exiting before calling out, so code run by the exit function already sees
// the flag. QCoreApplication::exit() only asks the event loop to end and returns, so statements
// after this call still run.
void AppDelegate::exitProcess(int status)
{
    exiting_ = true;
    if (deps_.exit) {
        deps_.exit(status);
    } else {
        QCoreApplication::exit(status);
    }
}

// Replaces domain and manager together and derives the menu title from the new domain. With no
// domain the title is "Disconnect". Since the title is computed here, a change in the domain's
// connection state needs another call.
void AppDelegate::setDomain(std::optional<fileprovider::Domain> domain, std::shared_ptr<fileprovider::Manager> manager)
{
    domain_ = std::move(domain);
    manager_ = std::move(manager);
    // The command says what it will do: a disconnected domain is reconnected.
    statusMenu_.disconnectMenuItem().title
        = domain_ && domain_->isDisconnected() ? hostText(QStringLiteral("Reconnect")) : hostText(QStringLiteral("Disconnect"));
}

// The title is logged even when no notifier is set; the text goes only to the notifier.
void AppDelegate::tellUser(const QString& title, const QString& text)
{
    info("tellUser", title);
    if (deps_.notifyUser) {
        deps_.notifyUser(title, text);
    }
}

// The updater.

std::optional<QString> AppDelegate::feedURLString(system::SoftwareUpdater& updater)
{
    // Clears the feed address stored in the user defaults on each request, so an earlier override
    // does not outlive it. The result is always set, built from the configured host and the fixed
    // path.
    updater.clearFeedURLFromUserDefaults();
    return QStringLiteral("https://") + deps_.updateFeedHost + updateFeedPath;
}

// Switches automatic checks off as soon as one is about to be scheduled; the delay is ignored.
void AppDelegate::willScheduleUpdateCheck(system::SoftwareUpdater& updater, std::chrono::seconds)
{
    updater.setAutomaticallyChecksForUpdates(false);
}

foundation::Error AppDelegate::updaterDisabledError(const foundation::BundleInfo& bundle)
{
    return foundation::Error(bundle.identifier().value_or(common::bundleIdentifier()), 0,
        foundation::Dictionary { { foundation::Error::localizedDescriptionKey,
                                     foundation::Value(QStringLiteral("アップデーターは無効化されています。")) },
            { QStringLiteral("NSLocalizedRecoverySuggestion"),
                foundation::Value(QStringLiteral("Try restarting the app.")) } });
}

// Refuses each kind of check by returning an error, which converts to a failed Result. An ordinary
// Result<void>() here would let the updater proceed.
foundation::Result<void> AppDelegate::mayPerformUpdateCheck(system::SoftwareUpdater&, system::UpdateCheckKind)
{
    common::info(logger_, QStringLiteral("Disable updater"), QStringLiteral("AppDelegate"),
        QString::fromLatin1(__func__), __LINE__);
    return updaterDisabledError(deps_.bundle);
}

} // namespace tessra::sync_host
