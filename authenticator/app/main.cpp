// TessraAuthenticator: started by a URL of its scheme whose host names the
// service host; later launches hand their URL to the running one and end.
#include "AppDelegate.h"

#include <tessra/authenticator/AppEnvironment.h>
#include <tessra/authenticator/Logger.h>
#include <tessra/classic_auth/AppConfigFile.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth_views/RestClientSignInBackend.h>
#include <tessra/foundation/Clock.h>
#include <tessra/suite/SuitePrograms.h>
#include <tessra/system/SingleInstance.h>

#include <tessra/system/CommandLineUsage.h>

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to the first socket and the event loop watches the second. Both are -1
// until socketpair succeeds, and the handler is installed only after that.
int signalSockets[2] = { -1, -1 };

// Only wakes the event loop; the normal quit path saves.
void onTerminate(int)
{
    // A signal handler may call only async-signal-safe functions; write is one, while Qt's quit is
    // not.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace tessra;
    // Comes before QApplication is built, so a standard option can be answered without a desktop
    // session.
    if (const std::optional<int> answered = system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraAuthenticator"),
                .summary = QStringLiteral("signs in, registers this computer as a device and opens its authentication page"),
                .usage = { QStringLiteral("[URL...]") }, .options = {} })) {
        return *answered;
    }
    QApplication application(argc, argv);
    // The program lives on in the status menu, so closing the sign-in window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const foundation::BundleInfo bundle = foundation::BundleInfo::main();
    authenticator::Logger::startUp(bundle);
    const logging::Logger logger = authenticator::componentLogger(QStringLiteral("main"));

    QList<QUrl> urls;
    QStringList texts;
    // The first argument is the program's own name and is skipped. The rest are kept twice: as
    // URLs for this process, and as plain text for handing over to a running one.
    for (const QString& argument : QApplication::arguments().mid(1)) {
        urls << QUrl(argument);
        texts << argument;
    }

    system::SingleInstance instance(bundle.identifier().value_or(QStringLiteral("com.harrowfield.TessraAuthenticator")));
    // The objects from here to the folder opener are held by reference in the delegate. Declared
    // before it, they are destroyed after it.
    classic_auth_views::RestClientSignInBackend backend;
    authenticator::RestDeviceAuthenticationURLClient urlClient;
    const device::SystemInfo systemInfo;
    system::GioURLSchemeHandlers schemeHandlers;
    system::FileManagerFolderOpener folders(QDBusConnection::sessionBus());
    // The empty braces stand for the environment callback, which the AppDelegate constructor fills
    // in.
    authenticator::AppDelegate delegate({ bundle, authenticator::appConfigFile(), schemeHandlers, folders,
        authenticator::logDirectory(),
        { backend, urlClient, classic_auth::classicDeviceSecrets(), systemInfo,
            foundation::SystemClock::shared(), system::UserNotificationSender::shared(), {},
            classic_auth::defaultHostname() } });

    // Connected before the name is claimed, so a request that comes in right after the claim
    // already has a receiver.
    QObject::connect(&instance, &system::SingleInstance::openRequested, &instance,
        [&delegate](const QStringList& forwarded) {
            QList<QUrl> received;
            for (const QString& text : forwarded) {
                received << QUrl(text);
            }
            delegate.applicationOpenURLs(received);
        });
    // A URL opens the sign-in window: from later launches of the suite's programs only, not any process on the bus.
    instance.restrictToPrograms(suite::suitePrograms());
    // Three outcomes: an error ends with 1, false means another instance holds the name, and true
    // lets this one carry on as the running program.
    const ipc::IpcResult<bool> claimed = instance.claim();
    if (!claimed) {
        TESSRA_LOG_ERROR(logger, "main", QStringLiteral("[main] ") + claimed.error().description());
        return 1;
    }
    if (!claimed.value()) {
        // A later launch without arguments has nothing to forward and ends with 0.
        if (!texts.isEmpty()) {
            const ipc::IpcStatus forwarded = system::SingleInstance::forwardOpen(instance.name(), texts);
            if (!forwarded) {
                TESSRA_LOG_ERROR(logger, "main", QStringLiteral("[main] ") + forwarded.error().description());
                return 1;
            }
        }
        TESSRA_LOG_INFO(logger, "main", QStringLiteral("[main] handed over to the running instance"));
        return 0;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0) {
        TESSRA_LOG_ERROR(logger, "main", QStringLiteral("[main] no signal channel; SIGTERM ends without saving"));
    } else {
        // Brings the signal into the event loop, where quitting is allowed; the application owns
        // the notifier.
        auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
            char byte = 0;
            // The byte must be read, or the socket stays readable and the notifier keeps firing.
            [[maybe_unused]] const ssize_t read = ::read(signalSockets[1], &byte, 1);
            QApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by the signal are resumed where possible instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    // The menu's Quit and both signals end in aboutToQuit, so this one connection saves for them
    // all.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        delegate.applicationWillTerminate();
    });

    // The delegate has not launched yet, so this only stores the first URL; the call below handles
    // it after restoring the secrets.
    delegate.applicationOpenURLs(urls);
    if (!delegate.applicationDidFinishLaunching()) {
        return 1;
    }
    return QApplication::exec();
}
