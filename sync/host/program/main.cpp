// Tessra, the File Provider client's host. The first launch in a session owns
// the bus name "com.harrowfield.tessra.macos"; later launches hand their URL
// or desktop action to it and exit.
#include <tessra/appkit/GuardedApplication.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/KeychainManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/fileprovider_bus/BusSystem.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/suite/SuitePrograms.h>
#include <tessra/logging/DailyRollingFileSink.h>
#include <tessra/logging/LogPaths.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/SpdlogSink.h>
#include <tessra/sync_host/ActivityLogMonitor.h>
#include <tessra/sync_host/AppDelegate.h>
#include <tessra/sync_host/ExtensionServiceProxy.h>
#include <tessra/sync_host/HostAppXPCService.h>
#include <tessra/sync_host/HostLaunch.h>
#include <tessra/sync_host/HostTexts.h>
#include <tessra/sync_host/ServicesProvider.h>
#include <tessra/sync_host/StatusMenuActions.h>
#include <tessra/sync_host/Migrator.h>
#include <tessra/sync_host/TransferStatusTracking.h>
#include <tessra/sync_host/WindowsHost.h>
#include <tessra/sync_host_auth/AuthenticationWindowController.h>
#include <tessra/sync_windows/MainLayout.h>
#include <tessra/sync_windows/SharedLinkLayout.h>
#include <tessra/system/CommandLineUsage.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/FolderOpener.h>
#include <tessra/system/GlobalHotKey.h>
#include <tessra/system/SingleInstance.h>
#include <tessra/system/SoftwareUpdater.h>
#include <tessra/system/UserNotificationSender.h>

#include <QDBusServiceWatcher>
#include <QNetworkInformation>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace tessra;

namespace {

// Signals only write a byte here; the event loop reads it and terminates.
int signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls such as write() are allowed: no Qt
// call, logging or allocation may be added here.
void onTerminationSignal(int)
{
    const char byte = 1;
    // The pipe does not block, so a write to a full pipe just fails. That loses nothing, since
    // bytes already waiting there will wake the event loop; hence the ignored result.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The account import is the migrator's, the transfer poll the tracking's,
// the host service its own; the rest still logs what it is asked.
class ProgramHostPorts final : public sync_host::LoggingHostPorts {
public:
    void startHostService() override
    {
        // A second request keeps the running service. The factory is empty until main() fills it,
        // and a request before that does nothing.
        if (!hostService && startService) {
            hostService = startService();
        }
    }
    foundation::Result<void> loadDataFromClassicTessra() override
    {
        return sync_host::Migrator::shared().loadDataFromClassicTessra();
    }
    void startTransferStatusTracking() override
    {
        // The delegate is built with these ports before the tracking exists, and main() drops the
        // tracking before the delegate, so both tracking calls must accept a null pointer.
        if (tracking) {
            tracking->resume();
        }
    }
    void stopTransferStatusTracking() override
    {
        if (tracking) {
            tracking->stop();
        }
    }

    // The menu commands use `actions` without a check. It must be set before a command can arrive,
    // which main() ensures by filling it before the event loop runs.
    void showAboutPanel() override { actions->showAboutPanel(); }
    void disconnect() override { actions->disconnect(); }
    void reimport() override { actions->reimport(); }
    void createDirectSharedLink() override { actions->createDirectSharedLink(); }
    void createSharedLink() override { actions->createSharedLink(); }
    void exportLog() override { actions->exportLog(); }
    void toggleLaunchAtLogin() override { actions->toggleLaunchAtLogin(); }

    void startActivityLogMonitor(const fileprovider::Domain& domain) override { monitor.start(domain); }
    void stopActivityLogMonitor() override { monitor.stop(); }

    // Made once the delegate exists.
    std::unique_ptr<sync_host::TransferStatusTracking> tracking;
    // Kept as a factory because the service needs the delegate, while the delegate decides when
    // the service starts: at step 8 of its launch sequence.
    std::function<std::unique_ptr<sync_host::HostAppXPCService>()> startService;
    std::unique_ptr<sync_host::HostAppXPCService> hostService;
    std::unique_ptr<sync_host::StatusMenuActions> actions;
    // Needs only the shared OAuth manager, so unlike the members above it can be built together
    // with the ports.
    sync_host::ActivityLogMonitor monitor { common::OAuthManager::shared() };
};

} // namespace

int main(int argc, char** argv)
{
    // Before the application: --help and a refused command line need no display.
    if (const std::optional<int> answered = system::answerStandardOption(argc, argv, sync_host::HostLaunch::usage())) {
        return *answered;
    }
    {
        QStringList rawArguments;
        for (int index = 0; index < argc; ++index) {
            rawArguments.append(QString::fromLocal8Bit(argv[index]));
        }
        if (const std::optional<QString> refused = sync_host::HostLaunch::parse(rawArguments).refusal()) {
            QTextStream(stderr) << *refused << '\n';
            return 2;
        }
    }
    appkit::GuardedApplication::installTerminateHandler();
    appkit::GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessra"));
    // A tray program: closing its last window must not end it.
    app.setQuitOnLastWindowClosed(false);
    logging::LogSystem::shared().addSink(logging::makeSystemLogSink(QStringLiteral("Tessra")));
    const auto logFiles = std::make_shared<logging::DailyRollingFileSink>(
        logging::programLogDirectory(QStringLiteral("Tessra")), QStringLiteral("Tessra"));
    logging::LogSystem::shared().addSink(logFiles);

    // Installed first, so that a signal never meets the default action (which skips the take-down).
    std::unique_ptr<sync_host::AppDelegate> delegate;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&delegate] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) > 0) { }
            if (delegate) {
                delegate->terminate();
            } else {
                QCoreApplication::quit();
            }
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // SIGHUP: the session ends.
        for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
            ::sigaction(signal, &action, nullptr);
        }
    }

    const sync_host::HostLaunch launch = sync_host::HostLaunch::parse(QCoreApplication::arguments());
    foundation::UserDefaults& defaults = foundation::UserDefaults::standard();

    system::SingleInstance instance(common::hostAppServiceName);
    const ipc::IpcResult<bool> claimed = instance.claim();
    if (!claimed) {
        QTextStream(stderr) << "Tessra: the session bus cannot be used: " << claimed.error().description() << '\n';
        return 1;
    }
    if (!claimed.value()) {
        if (launch.environmentID) {
            sync_host::HostLaunch::writeInitialDomain(defaults, *launch.environmentID);
            return 0;
        }
        const ipc::IpcStatus forwarded = launch.publishFileLink
            ? system::SingleInstance::forwardCall(instance.name(), sync_host::ServicesProvider::objectPath,
                  sync_host::ServicesProvider::interfaceName, sync_host::ServicesProvider::publishFileLinkMethod,
                  { launch.urls })
            : launch.action
            ? system::SingleInstance::forwardAction(instance.name(), *launch.action)
            : launch.urls.isEmpty() ? system::SingleInstance::forwardActivate(instance.name())
                                    : system::SingleInstance::forwardOpen(instance.name(), launch.urls.mid(0, 1));
        if (!forwarded) {
            QTextStream(stderr) << "Tessra: the running instance did not answer: " << forwarded.error().description()
                                << '\n';
            return 1;
        }
        return 0;
    }

    ProgramHostPorts ports;
    const common::SystemInfo systemInfo;
    system::LoggingCrashReporter crashReporter;
    system::LoggingSoftwareUpdater updater;
    ipc::DistributedNotificationCenter distributedCenter(instance.connection());
    // A bus name proves nothing while its program is not running.
    distributedCenter.trustOnlyPrograms(suite::suitePrograms());
    system::FileManagerFolderOpener folders(instance.connection());
    // The domains live in the file-provider program; the bus starts it on the first call.
    fileprovider::BusSystem fileProviderSystem(instance.connection(), common::extensionBusName);
    fileprovider::ScopedSystem installedFileProviderSystem(fileProviderSystem);
    // The extension's service is called over the bus, through a new proxy per connection.
    fileProviderSystem.setServiceObjectMaker(&sync_host::ExtensionServiceProxy::make);
    // Ctrl+Alt+J opens the search window from any application.
    system::GlobalHotKey hotKey({ .identifier = QStringLiteral("search"),
                                    .description = sync_host::hostText(QStringLiteral("Search in Tessra")),
                                    .key = 'j' },
        instance.connection());
    delegate = std::make_unique<sync_host::AppDelegate>(sync_host::AppDelegateDependencies {
        .ports = ports,
        .crashReporter = crashReporter,
        .updater = updater,
        .defaults = defaults,
        .sharedDefaults = common::sharedContainerDefaults(),
        .authenticator = sync_host::Authenticator::shared(),
        .oauth = common::OAuthManager::shared(),
        .keychain = common::KeychainManager::shared(),
        .deviceRestriction = sync_host::DeviceRestrictionManager::shared(),
        .deviceSecrets = sync_host::DeviceSecretManager::shared(),
        .systemInfo = systemInfo,
        .distributedCenter = distributedCenter,
        .arguments = QCoreApplication::arguments(),
        .underTestHarness = qEnvironmentVariableIsSet(sync_host::HostLaunch::testHarnessVariable),
        .crashReporterEndpoint = QStringLiteral(TESSRA_CRASH_REPORTER_ENDPOINT),
        .folders = &folders,
        .notifyUser
        = [](const QString& title, const QString& text) { system::UserNotificationSender::shared().post(title, text); },
        .updateFeedHost = QStringLiteral(TESSRA_UPDATE_FEED_HOST),
        .developerCommands = TESSRA_HOST_DEVELOPER_COMMANDS != 0,
        .hotKey = &hotKey,
        .removeLogs =
            [logFiles] {
                // What is on its way to the files first, so that nothing of the account follows.
                logging::LogSystem::shared().flush();
                logFiles->removeFiles();
            },
    });
    ports.tracking = std::make_unique<sync_host::TransferStatusTracking>(
        [&delegate](sync_host::AppDelegate::ExtensionServiceDone done) {
            delegate->withExtensionService(std::move(done));
        },
        delegate->statusMenu());
    ports.tracking->setReachabilityHandler([&delegate](bool reachable) {
        if (reachable) {
            delegate->tellUser(sync_host::hostText(QStringLiteral("Tessra reaches its files again")),
                sync_host::hostText(QStringLiteral("The files in ~/Tessra are served again.")));
        } else {
            delegate->tellUser(sync_host::hostText(QStringLiteral("Tessra cannot reach its files")),
                sync_host::hostText(QStringLiteral("TessraFileProvider, which serves ~/Tessra, does not answer.")));
        }
    });
    // TessraFileProvider gone from the bus (killed, crashed, stopped): the
    // user hears of it now and the tracking asks again, which has the bus
    // start it again; on start it clears the dead mount and mounts anew.
    QDBusServiceWatcher providerWatcher(common::extensionBusName, instance.connection(),
        QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&providerWatcher, &QDBusServiceWatcher::serviceUnregistered, &providerWatcher,
        [&ports] {
            if (ports.tracking) {
                ports.tracking->serviceGone();
            }
        });
    sync_host::DialogHostPanels panels;
    ports.actions = std::make_unique<sync_host::StatusMenuActions>(sync_host::StatusMenuActionsDependencies {
        .delegate = *delegate,
        .panels = panels,
        .defaults = defaults,
        .program = QCoreApplication::applicationFilePath(),
        .logDirectory = logging::programLogDirectory(QStringLiteral("Tessra")),
        .sharedDefaults = &common::sharedContainerDefaults(),
        .oauth = &common::OAuthManager::shared(),
    });
    ports.startService = [&delegate, &instance] {
        return std::make_unique<sync_host::HostAppXPCService>(instance.connection(),
            [&delegate](const std::vector<fileprovider::ItemIdentifier>& identifiers) {
                delegate->showCreateSharedLinkWindow(identifiers);
            },
            [&delegate](const QString& domain, const QString& user, const QString& password,
                std::function<void(std::optional<QString>)> done) {
                delegate->signInAgain(domain, user, password, std::move(done));
            });
    };
    // Local files handed over by the file manager's Open With entry.
    QTextStream standardOutput(stdout);
    sync_host::ServicesProvider servicesProvider(foundation::NotificationCenter::defaultCenter(), standardOutput);
    if (const ipc::IpcStatus served = servicesProvider.publish(instance.connection()); !served) {
        QTextStream(stderr) << "Tessra: the file-link service cannot be offered: " << served.error().description() << '\n';
    }
    // The search, extraction and create-shared-link windows, and what they read of the delegate.
    sync_windows::registerMainLayout();
    sync_windows::registerSharedLinkLayout();
    sync_host_auth::registerAuthenticationLayout(appkit::LayoutRegistry::shared(),
        sync_host_auth::AuthenticationServices {
            .authenticator = sync_host::Authenticator::shared(),
            .sharedDefaults = common::sharedContainerDefaults(),
            .defaults = defaults,
            .deviceRestriction = sync_host::DeviceRestrictionManager::shared(),
            .deviceSecrets = sync_host::DeviceSecretManager::shared(),
            .systemInfo = systemInfo,
            .notifications = system::UserNotificationSender::shared(),
        });
    sync_host::WindowsHost windowsHost(*delegate);
    const sync_windows::ScopedHostDelegate scopedWindowsHost(windowsHost);
    updater.setDelegate(delegate.get());
    updater.start();
    // URLs that opened the program arrive before the launch sequence.
    if (!launch.publishFileLink) {
        delegate->applicationOpenURLs(launch.urls);
    }
    QObject::connect(&instance, &system::SingleInstance::openRequested, delegate.get(),
        [&delegate](const QStringList& urls) { delegate->applicationOpenURLs(urls); });
    QObject::connect(&instance, &system::SingleInstance::actionRequested, delegate.get(),
        [&delegate](const QString& action) { delegate->performDesktopAction(action); });
    QObject::connect(&instance, &system::SingleInstance::activateRequested, delegate.get(),
        [&delegate] { delegate->applicationActivated(); });
    // A launch check that could not reach the service runs again once the network is back.
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, delegate.get(),
            [&delegate](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online) {
                    delegate->networkDidReturn();
                }
            });
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, delegate.get(), [&delegate] { delegate->terminate(); });
    QTimer::singleShot(0, delegate.get(), [&delegate, &servicesProvider, &launch] {
        delegate->applicationDidFinishLaunching();
        if (launch.action) {
            delegate->performDesktopAction(*launch.action);
        }
        if (launch.publishFileLink) {
            servicesProvider.publishFileLink(launch.urls);
        }
    });

    const int status = QApplication::exec();
    updater.setDelegate(nullptr);
    ports.tracking.reset();
    ports.hostService.reset();
    ports.actions.reset();
    delegate.reset();
    logging::LogSystem::shared().flush();
    return status;
}
