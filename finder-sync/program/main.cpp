// The file-manager extension of the classic client: started by the session bus
// when the file manager's menu provider first asks, or from the command line:
//   TessraFinderSync                      run the service
//   TessraFinderSync --menu PATH...       print the menu for a selection
//   TessraFinderSync --perform ACTION PATH...
#include "FinderSyncLog.h"

#include <tessra/classic_presence/ClassicClientPresence.h>
#include <tessra/classic_volumes/PluginElection.h>
#include <tessra/finder_sync/FinderSync.h>
#include <tessra/finder_sync/FinderSyncBusService.h>
#include <tessra/suite/AppGroupIdentifier.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/suite/SuitePrograms.h>

#include <tessra/system/CommandLineUsage.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

using tessra::finder_sync::FinderSyncBusService;
using tessra::finder_sync::FinderSyncMenuItem;

// Turns the arguments from index `from` on into the bytes the file system uses, the form in which
// the bus carries paths. If `from` equals the size of the list, the result is empty.
QList<QByteArray> encodedPaths(const QStringList& arguments, qsizetype from)
{
    QList<QByteArray> paths;
    for (qsizetype i = from; i < arguments.size(); ++i) {
        paths.append(QFile::encodeName(arguments.at(i)));
    }
    return paths;
}

// Calls the service and turns the answer into an exit status: 0 for a reply, 1 for anything else,
// a timeout included, with the error text on stderr.
int callService(const QString& method, const QVariantList& arguments)
{
    FinderSyncBusService::registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(FinderSyncBusService::busName, FinderSyncBusService::objectPath,
        FinderSyncBusService::interfaceName, method);
    call.setArguments(arguments);
    // Waits at most 10000 ms. That is less than the 60 s a launch of the client may take, because
    // FinderSync::perform leaves that wait to a worker.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "TessraFinderSync: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    // Prints one line per item with four fields separated by tabs. A reply without arguments casts
    // to an empty list and prints nothing.
    if (method == QLatin1String("GetMenu")) {
        for (const FinderSyncMenuItem& item : qdbus_cast<QList<FinderSyncMenuItem>>(reply.arguments().value(0))) {
            std::printf("%s\t%s\t%s\t%s\n", qPrintable(item.action), qPrintable(item.title), qPrintable(item.toolTip),
                qPrintable(item.icon));
        }
    }
    return 0;
}

// Who may run commands: the suite's programs (this one's command line
// among them) and the file manager, whose menu provider calls us.
// TESSRA_FILE_MANAGER names another file manager's executable; it trusts no
// more than the command line already does.
tessra::ipc::TrustedPrograms performers()
{
    tessra::ipc::TrustedPrograms programs = tessra::suite::suitePrograms();
    const QString nautilus = QStandardPaths::findExecutable(QStringLiteral("nautilus"));
    // findExecutable gives an empty string when PATH holds no such program; the check keeps an
    // empty entry out of the list.
    if (!nautilus.isEmpty()) {
        programs.add(nautilus);
    }
    const QString other = qEnvironmentVariable("TESSRA_FILE_MANAGER");
    if (!other.isEmpty()) {
        programs.add(other);
    }
    return programs;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs on the raw arguments before QApplication exists, so an answered option ends the program
    // without needing a display. No value means the arguments are not a standard option.
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraFinderSync"),
                .summary = QStringLiteral("the file manager's Tessra commands, carried out by the classic client"),
                .usage = { QString(), QStringLiteral("--menu PATH..."), QStringLiteral("--perform ACTION PATH...") },
                .options = { QStringLiteral("--menu PATH..."), QStringLiteral("prints the commands offered for the paths"),
                    QStringLiteral("--perform ACTION PATH..."), QStringLiteral("carries out one command on the paths") } })) {
        return *answered;
    }
    QApplication app(argc, argv);
    // The process has no lasting window. Without this, closing the alert, its last window, would
    // end the event loop and the service with it.
    app.setQuitOnLastWindowClosed(false);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 2 && arguments.at(1) == QLatin1String("--menu")) {
        return callService(QStringLiteral("GetMenu"), { QVariant::fromValue(encodedPaths(arguments, 2)) });
    }
    // The action is argument 2 and the paths start at 3. "--perform" without an action fails the
    // size check and ends in the usage error below.
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("--perform")) {
        return callService(
            QStringLiteral("Perform"), { arguments.at(2), QVariant::fromValue(encodedPaths(arguments, 3)) });
    }
    if (arguments.size() > 1) {
        std::fprintf(stderr, "usage: TessraFinderSync [--menu PATH... | --perform ACTION PATH...]\n");
        return 64;
    }

    // Only the service run gets this far, so --menu and --perform leave before logging is set up.
    tessra::finder_sync::setUpFinderSyncLogging();
    const tessra::logging::Logger logger = tessra::finder_sync::finderSyncLogger(QStringLiteral("FinderSync"));
    TESSRA_LOG_INFO(logger, "init",
        QStringLiteral("Launched from %1 (Compiled at %2)").arg(QCoreApplication::applicationFilePath(), QLatin1String(__TIME__)));
    // Switched off, the extension shows no menus: it does not serve at all.
    if (tessra::classic_volumes::storedPluginElection(FinderSyncBusService::busName)
        == tessra::classic_volumes::PluginElection::ignore) {
        TESSRA_LOG_INFO(logger, "init", QStringLiteral("The integration is switched off"));
        return 0;
    }

    // Declared before `service`, which keeps a reference to it: destruction runs in reverse order,
    // so the service goes first.
    tessra::finder_sync::FinderSync finderSync(tessra::suite::AppGroupIdentifier::oldAppGroupIdentifier(),
        { tessra::suite::classicBusName }, tessra::finder_sync::FinderSyncDesktop::system());
    finderSync.trustOnlyPrograms(tessra::classic_presence::classicClientPrograms());
    FinderSyncBusService service(finderSync, [] { QCoreApplication::quit(); }, performers());
    // The process ends right after a failed publish, so the log is flushed before the return.
    if (const tessra::ipc::IpcStatus published = service.publish(); !published) {
        TESSRA_LOG_INFO(logger, "init", published.error().description());
        tessra::logging::LogSystem::shared().flush();
        return 1;
    }
    // Runs until the quit callback given to the service calls QCoreApplication::quit().
    const int status = app.exec();
    tessra::logging::LogSystem::shared().flush();
    return status;
}
