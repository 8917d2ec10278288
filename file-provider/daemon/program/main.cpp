// TessraFileProvider: the file-provider program. The session bus starts it
// on demand under the extension's bundle identifier; it runs one extension
// and one replica per registered domain and answers the host's manager calls.
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/WebConnection.h>
#include <tessra/file_provider/EntryPoint.h>
#include <tessra/file_provider/Extension.h>
#include <tessra/file_provider/TessraItemCache.h>
#include <tessra/file_provider/TessraVolumeStore.h>
#include <tessra/file_provider_daemon/ManagerService.h>
#include <tessra/file_provider_daemon/ProviderDaemon.h>
#include <tessra/file_provider_daemon/SearchProviderService.h>
#include <tessra/file_provider_daemon/SignInPrompter.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/suite/SuitePrograms.h>
#include <tessra/logging/DailyRollingFileSink.h>
#include <tessra/logging/LogPaths.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/Logger.h>
#include <tessra/logging/SpdlogSink.h>
#include <tessra/system/UserNotificationSender.h>

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QUrl>
#include <QGuiApplication>
#include <tessra/system/CommandLineUsage.h>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace tessra;

namespace {

int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The stop cancelled what was in flight, the service's requests included, so
// that a service that does not answer holds nothing up; a cancelled transfer
// still ends its requests (an upload aborts its parts). That work ends
// before the process does, so that nothing outlives what it uses; false when
// it still ran at the deadline, the last resort.
bool waitForRunningWork(const file_provider_daemon::ProviderDaemon& daemon)
{
    const auto busy = [&daemon] {
        // Folders listed ahead are no entry point's work, but their requests
        // read what the exit tears down too.
        return file_provider::runningEntryPointWorks() > 0 || daemon.isSynchronising()
            || common::WebConnection::hasCallsOnTheirWay();
    };
    if (!busy())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &busy] {
        if (!busy())
            loop.quit();
    });
    poll.start(std::chrono::milliseconds(20));
    QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
    loop.exec();
    return !busy();
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraFileProvider"),
                .summary = QStringLiteral("serves the signed-in account's files at ~/Tessra; "
                                          "the session bus starts it for Tessra"),
                .usage = { QString() }, .options = {} })) {
        return *answered;
    }
    // Started by the bus, possibly before (or without) a display: the
    // clipboard then works in-process only, everything else as usual.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TessraFileProvider"));
    logging::LogSystem::shared().addSink(logging::makeSystemLogSink(QStringLiteral("TessraFileProvider")));
    logging::LogSystem::shared().addSink(std::make_shared<logging::DailyRollingFileSink>(
        logging::programLogDirectory(QStringLiteral("TessraFileProvider")), QStringLiteral("TessraFileProvider")));

    const auto container = foundation::AppGroupContainer::path(common::appGroupIdentifier());
    if (!container.ok()) {
        QTextStream(stderr) << "TessraFileProvider: the app group's folder cannot be used: "
                            << container.error().description() << '\n';
        return 1;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTextStream(stderr) << "TessraFileProvider: the session bus cannot be used\n";
        return 1;
    }
    // Who may change domains, and whose notifications count: the suite's
    // programs by executable. TESSRA_HOST_PROGRAM names one more host (a
    // test's own process); it trusts no more than whoever sets this
    // program's environment already has.
    ipc::TrustedPrograms domainChangers = suite::suitePrograms();
    if (const QString host = qEnvironmentVariable("TESSRA_HOST_PROGRAM"); !host.isEmpty()) {
        domainChangers.add(host);
    }
    ipc::DistributedNotificationCenter notifications(bus);
    notifications.trustOnlyPrograms(domainChangers);
    std::unique_ptr<file_provider_daemon::ProviderDaemon> daemon;
    bool ending = false;
    // The orderly end: every domain flushed and stopped, then the event loop.
    const auto finish = [&daemon, &ending](int status) {
        foundation::mainQueue().async([&daemon, &ending, status] {
            if (ending)
                return;
            ending = true;
            if (daemon)
                daemon->shutdown();
            QCoreApplication::exit(status);
        });
    };

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&finish] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) > 0) { }
            finish(0);
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : { SIGTERM, SIGINT, SIGHUP })
            ::sigaction(signal, &action, nullptr);
    }

    // A domain whose service no longer knows the user shows the action
    // program's sign-in view; once the user signed in there the credential
    // is read again and the waiting changes go on. A sign-in given up is
    // asked again when the changes are tried again, a few minutes later.
    file_provider_daemon::SignInPrompter signIn(file_provider_daemon::SignInPrompter::defaultProgram(),
        [&daemon](const QString& domainIdentifier, bool signedIn) {
            if (signedIn) {
                common::OAuthManager::shared().reloadCredential();
                if (daemon)
                    daemon->resumeAfterSignIn(domainIdentifier);
                return;
            }
            foundation::mainQueue().asyncAfter(std::chrono::minutes(5), [&daemon, domainIdentifier] {
                if (daemon)
                    daemon->resumeAfterSignIn(domainIdentifier);
            });
        });

    file_provider_daemon::ProviderDaemon::Options options;
    options.signInNeeded = [&signIn](const fileprovider::Domain& domain, const foundation::Error& error) {
        foundation::mainQueue().async([&signIn, identifier = domain.identifier(), error] { signIn.request(identifier, error); });
    };
    options.replicaRoot = container.value() + QStringLiteral("/FileProvider");
    options.preservedRoot = container.value() + QStringLiteral("/Preserved");
    // The mount root: the shared defaults' "fileProviderMountRoot", else the home folder.
    const QString mountRoot = common::sharedContainerDefaults().defaults().string(QStringLiteral("fileProviderMountRoot")).value_or(QString());
    options.visibleRoot = mountRoot.isEmpty() ? QDir::homePath() : mountRoot;
    options.mount = true;
    options.defaults = &common::sharedContainerDefaults().defaults();
    options.notify = [](const QString& title, const QString& text) {
        foundation::mainQueue().async([title, text] { system::UserNotificationSender::shared().post(title, text); });
    };
    // The replica and the caches belong to the account signed in; a sign-in
    // (each adds the domain) may have brought another account or a new
    // credential.
    options.account = [] {
        const auto& shared = common::sharedContainerDefaults();
        const QString login = shared.account().value_or(QString());
        if (login.isEmpty())
            return QString(); // signed out: not known
        const auto user = shared.currentUser();
        const foundation::Value* id = user ? user->find(QStringLiteral("id")) : nullptr;
        const QString number = id && id->asNumber() ? QString::number(id->asNumber()->toInt64()) : QString();
        return login + u'#' + number + u'@' + shared.domain();
    };
    // The program ends: nothing waits for the service any more.
    options.stopping = [] { common::WebConnection::stopAllCalls(); };
    options.domainAdded = [](const fileprovider::Domain& domain) {
        common::OAuthManager::shared().reloadCredential();
        file_provider::TessraItemCache::forDomain(domain.identifier()).removeAll();
        file_provider::TessraVolumeStore::shared().removeAll();
    };
    options.extensionFactory = [&notifications, &finish, &daemon](const fileprovider::Domain& domain) {
        file_provider::ExtensionEnvironment environment;
        environment.notifications = &notifications;
        environment.terminate = finish;
        environment.managerForDomain = [&daemon](const fileprovider::Domain& forDomain) {
            return std::make_shared<fileprovider::Manager>(forDomain, *daemon);
        };
        return file_provider::Extension::make(domain, std::move(environment));
    };
    daemon = std::make_unique<file_provider_daemon::ProviderDaemon>(std::move(options));
    fileprovider::ScopedSystem installed(*daemon);

    file_provider_daemon::ManagerService manager(*daemon, bus, domainChangers);
    const ipc::IpcStatus published = manager.publish(common::extensionBusName);
    if (!published) {
        QTextStream(stderr) << "TessraFileProvider: another instance already runs ("
                            << common::extensionBusName << " is taken): " << published.error().description() << '\n';
        return 1;
    }
    file_provider_daemon::SearchProviderService search(*daemon, bus,
        { .openPath = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); },
            .launchSearch = [](const QString&) {
                // The host's search window.
                QProcess::startDetached(QStringLiteral("Tessra"), { QStringLiteral("--action=search") });
            } });
    if (const auto exported = search.publish(); !exported)
        QTextStream(stderr) << "TessraFileProvider: no desktop search: " << exported.error().description() << '\n';
    daemon->restoreDomains();
    const int status = app.exec();
    daemon->shutdown();
    const logging::Logger logger(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("main"));
    if (!waitForRunningWork(*daemon)) {
        // What still runs would use what the exit tears down: the process
        // ends here, its logs written out.
        TESSRA_LOG_INFO(logger, "main", QStringLiteral("work still running; ending at once"));
        logging::LogSystem::shared().flush();
        std::_Exit(status);
    }
    TESSRA_LOG_INFO(logger, "main", QStringLiteral("ending"));
    return status;
}
