// tessra-fp-action ACTION PATH...: runs one of the file provider's custom
// actions on files in its folder; file-manager action files call it.
#include <tessra/common/CommonNotifications.h>
#include <tessra/fileprovider_bus/ManagerBus.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QTextStream>

using namespace tessra;

// Sends one blocking PerformAction call over the session bus and turns the reply into an exit
// status: 0 for success, 1 for a bus or action error, 64 for too few arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: tessra-fp-action ACTION PATH...\n";
        return 64;
    }
    QStringList paths;
    // Made absolute here, because the process that answers the call has its own working directory.
    for (const QString& path : arguments.mid(1))
        paths.append(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(common::extensionBusName, fileprovider::manager_bus::objectPath,
        fileprovider::manager_bus::interfaceName, QStringLiteral("PerformAction"));
    call << arguments.first() << paths;
    // Waits up to 120,000 ms, two minutes. A timeout or an absent service also comes back as an
    // error message, handled below.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 120'000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const auto error = fileprovider::manager_bus::decodeError(reply.errorName(), reply.errorMessage());
        QTextStream(stderr) << "tessra-fp-action: " << error.localizedDescription() << '\n';
        return 1;
    }
    return 0;
}
