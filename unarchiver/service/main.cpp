// TessraUnarchiveService: extracts archives for the suite's clients over the
// session bus; started on demand by the bus.
#include <tessra/system/FolderOpener.h>
#include "ServiceDelegate.h"

#include "tessra/ipc/DistributedNotificationCenter.h"
#include "tessra/logging/LogSystem.h"
#include "tessra/logging/SpdlogSink.h"

#include <QCoreApplication>
#include <tessra/system/CommandLineUsage.h>

// Sets up logging, the bus objects and the event loop in that order, then serves calls until the
// bus connection is lost.
int main(int argc, char** argv)
{
    // Answered before the application object and the bus connection exist, so a standard option
    // starts no service.
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraUnarchiveService"),
                .summary = QStringLiteral("extracts archives for the suite's programs over the session bus, "
                                          "which starts it on demand"),
                .usage = { QString() }, .options = {} })) {
        return *answered;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TessraUnarchiveService"));
    tessra::logging::LogSystem::shared().addSink(
        tessra::logging::makeSystemLogSink(QString::fromLatin1(tessra::unarchiver::unarchiverServiceName)));

    QDBusConnection bus = QDBusConnection::sessionBus();
    tessra::ipc::DistributedNotificationCenter notifications(bus);
    tessra::system::FileManagerFolderOpener folders(bus);
    // The delegate stores references to notifications and folders, so both are declared before it
    // and destroyed after it.
    tessra::unarchiver::ServiceDelegate delegate(bus, notifications, folders);
    // Publishing can fail, for instance when another connection already holds the name; the
    // process then exits with 1 instead of waiting for calls it cannot receive.
    if (!delegate.publish()) {
        return 1;
    }
    // A bus service without its bus serves nobody: it ends with it.
    QObject::connect(&delegate.busService(), &tessra::ipc::BusService::connectionLost, &app,
        [] { QCoreApplication::exit(0); });
    const int status = QCoreApplication::exec();
    // Flushed once the loop has ended, so that lines logged while serving are written before the
    // process exits.
    tessra::logging::LogSystem::shared().flush();
    return status;
}
