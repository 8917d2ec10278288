// tessra-pluginkit: the switch of the classic client's file-manager
// extension, in place of the other platform's plug-in tool.
//
//   tessra-pluginkit -e use|ignore -i <extension identifier>
//
// Records the election where the extension reads it; "ignore" also asks a
// running extension (the owner of its identifier as a bus name) to quit.
// Exit status 0 once recorded, 1 when it could not be, 2 for bad arguments.
#include <tessra/classic_volumes/PluginElection.h>
#include <tessra/ipc/BusPeers.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QTextStream>

using namespace tessra;

namespace {

// It becomes a bus name and a settings key: a reverse-domain name only.
bool isExtensionIdentifier(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$"));
    return text.size() <= 255 && form.match(text).hasMatch();
}

void askToQuit(const QString& identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ipc::BusPeers::isNameOwnedByUser(bus, identifier)) {
        return; // not running (or not ours): nothing to end
    }
    QDBusMessage call = QDBusMessage::createMethodCall(identifier, classic_volumes::kExtensionObjectPath,
        classic_volumes::kExtensionInterface, classic_volumes::kExtensionQuitMethod);
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        QTextStream(stderr) << "tessra-pluginkit: " << identifier << " did not quit: " << reply.errorMessage() << '\n';
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const std::optional<classic_volumes::PluginElection> election = arguments.size() == 4
        ? classic_volumes::pluginElectionFromRawValue(arguments.at(1))
        : std::nullopt;
    if (!election || arguments.at(0) != QLatin1String("-e") || arguments.at(2) != QLatin1String("-i")
        || !isExtensionIdentifier(arguments.at(3))) {
        QTextStream(stderr) << "usage: tessra-pluginkit -e use|ignore -i <extension identifier>\n";
        return 2;
    }
    const QString& identifier = arguments.at(3);
    const foundation::Result<void> stored = classic_volumes::storePluginElection(identifier, *election);
    if (!stored) {
        QTextStream(stderr) << "tessra-pluginkit: cannot record the election: " << stored.error().description() << '\n';
        return 1;
    }
    if (*election == classic_volumes::PluginElection::ignore) {
        askToQuit(identifier);
    }
    return 0;
}
