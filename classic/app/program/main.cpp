// TessraOSX, the classic client. The first launch in a session becomes the
// single instance; later launches hand their URLs or action to it and exit.
#include <tessra/appkit/GuardedApplication.h>
#include <tessra/classic_app/AppDelegate.h>
#include <tessra/classic_app/ClassicShellPorts.h>
#include <tessra/classic_app/SendAppInfoService.h>
#include <tessra/classic_app/UnfinishedTransfers.h>
#include <tessra/classic_app/UserNotificationSender.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/Logger.h>
#include <tessra/suite/AppGroupIdentifier.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/suite/SuitePrograms.h>
#include <tessra/system/CommandLineUsage.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/SingleInstance.h>

#include <QCommandLineParser>
#include <QTextStream>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace tessra;

namespace {

// Signals only write a byte here; the event loop reads it and terminates.
int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before the application starts, so that no display is needed.
    if (const std::optional<int> answered = system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraOSX"),
                .summary = QStringLiteral("the classic Tessra client: volumes, transfers and the service's windows"),
                .usage = { QStringLiteral("[tessra:URL...]"), QStringLiteral("--action=ACTION") },
                .options = { QStringLiteral("--action=ACTION"),
                    QStringLiteral("one of the desktop entry's actions: preferences, search, download, login, logout, quit") } })) {
        return *answered;
    }
    appkit::GuardedApplication::installTerminateHandler();
    appkit::GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TessraOSX"));
    // The client lives in its menus and the tray; closing its last window must not end it.
    app.setQuitOnLastWindowClosed(false);

    // Installed first, so that a signal never meets the default action (which skips the termination steps).
    std::shared_ptr<classic_app::AppDelegate> delegate;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&delegate] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) > 0) {
            }
            if (delegate) {
                delegate->terminate();
            } else {
                QCoreApplication::quit();
            }
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
            ::sigaction(signal, &action, nullptr);
        }
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The classic Tessra client."));
    parser.addHelpOption();
    const QCommandLineOption action(
        QStringLiteral("action"), QStringLiteral("An action of the desktop entry."), QStringLiteral("name"));
    parser.addOption(action);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tessra: addresses to open."), QStringLiteral("[url...]"));
    parser.process(app);
    const QStringList urls = parser.positionalArguments();

    system::SingleInstance instance(suite::classicBusName);
    // Quit, sign-out and the URLs act on the user's session: later launches
    // of the suite's programs only, not any process on the bus.
    instance.restrictToPrograms(suite::suitePrograms());
    const ipc::IpcResult<bool> claimed = instance.claim();
    if (!claimed) {
        QTextStream(stderr) << "TessraOSX: the session bus cannot be used: " << claimed.error().description() << '\n';
        return 1;
    }
    if (!claimed.value()) {
        const ipc::IpcStatus forwarded = parser.isSet(action)
            ? system::SingleInstance::forwardAction(instance.name(), parser.value(action))
            : urls.isEmpty() ? system::SingleInstance::forwardActivate(instance.name())
                             : system::SingleInstance::forwardOpen(instance.name(), urls);
        if (!forwarded) {
            QTextStream(stderr) << "TessraOSX: the running instance did not answer: "
                                << forwarded.error().description() << '\n';
            return 1;
        }
        return 0;
    }

    const classic_auth::LocalStringCipher cipher;
    classic_app::ClassicShellPorts ports({
        .defaults = foundation::UserDefaults::standard(),
        .keychain = classic_auth::classicKeychain(),
        .cipher = cipher,
        .bus = instance.connection(),
        .oldAppGroupIdentifier = suite::AppGroupIdentifier::oldAppGroupIdentifier(),
    });
    system::LoggingCrashReporter crashReporter;
    classic_auth::AppConfigFile configuration(QStringLiteral(":/bundle/hosts.dat"), cipher);
    ipc::DistributedNotificationCenter distributedCenter(instance.connection());
    // A bus name proves nothing while its program is not running.
    distributedCenter.trustOnlyPrograms(suite::suitePrograms());
    delegate = classic_app::AppDelegate::create({
        .ports = ports,
        .crashReporter = crashReporter,
        .defaults = foundation::UserDefaults::standard(),
        .restClient = zvwsdk::ZVWRestClient::sharedClient(),
        .keychain = classic_auth::classicKeychain(),
        .configuration = configuration,
        .distributedCenter = distributedCenter,
        .crashReporterEndpoint = QStringLiteral(TESSRA_CRASH_REPORTER_ENDPOINT),
    });
    ports.setApplicationDelegate(delegate);
    ports.setCommandHandler([&delegate](quint64 command, const QStringList& paths) {
        if (delegate) {
            delegate->finderSyncServiceDidReceiveCommand(command, paths);
        }
    });
    // A first launch's URL only says how the program was started.
    if (!urls.isEmpty()) {
        delegate->applicationOpenURLs(urls);
    }
    QObject::connect(&instance, &system::SingleInstance::openRequested, delegate.get(),
        [&delegate](const QStringList& requested) { delegate->handleOpenRequest(requested); });
    QObject::connect(&instance, &system::SingleInstance::activateRequested, delegate.get(),
        [&delegate] { delegate->applicationShouldHandleReopen(); });
    QObject::connect(&instance, &system::SingleInstance::actionRequested, delegate.get(),
        [&delegate](const QString& name) { delegate->performDesktopAction(name); });
    const QString firstAction = parser.isSet(action) ? parser.value(action) : QString();
    QTimer::singleShot(0, delegate.get(), [&delegate, firstAction] {
        delegate->applicationDidFinishLaunching();
        classic_app::reportUnfinishedTransfers(QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
            [](const QString& title, const QString& text) { classic_app::UserNotificationSender::shared().post(title, text); });
        // A desktop action that started the program is done once it has launched.
        if (!firstAction.isEmpty()) {
            delegate->performDesktopAction(firstAction);
        }
    });

    const int status = QApplication::exec();
    // Before the services it holds references to.
    delegate.reset();
    logging::LogSystem::shared().flush();
    return status;
}
