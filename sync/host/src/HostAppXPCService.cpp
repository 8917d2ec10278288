#include "tessra/sync_host/HostAppXPCService.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Log.h>
#include <tessra/ipc/BusPeers.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFileInfo>

namespace tessra::sync_host {

namespace {

// The executable the calling connection's process runs, as the kernel tells it.
QString callerExecutable(const QDBusConnection& connection, const QString& caller)
{
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus) {
        return {};
    }
    const QDBusReply<uint> pid = bus->servicePid(caller);
    if (!pid.isValid()) {
        return {};
    }
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).canonicalFilePath();
}

} // namespace

HostAppXPCService::HostAppXPCService(QDBusConnection connection, Presenter presenter, SignIn signIn, QString actionProgram)
    : logger_(common::commonLogger(QStringLiteral("HostAppXPCService")))
    , connection_(std::move(connection))
    , presenter_(std::move(presenter))
    , signIn_(std::move(signIn))
    , actionProgram_(actionProgram.isEmpty()
              ? QCoreApplication::applicationDirPath() + QStringLiteral("/TessraFileProviderAction")
              : std::move(actionProgram))
{
    startXPCService();
}

HostAppXPCService::~HostAppXPCService() = default;

void HostAppXPCService::startXPCService()
{
    listener_.reset();
    auto listener = std::make_unique<ipc::BusService>(
        connection_, common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName);
    QObject* context = listener.get();
    listener->addMethod(common::HostAppXPCServiceBus::requestSharedLinkMethod,
        common::HostAppXPCServiceBus::requestSharedLinkInSignature, QString(),
        [this, context](const ipc::BusRequest& request) {
            // Only the file-provider program's connection may open windows here.
            ipc::BusPeers::queryNameOwner(connection_, common::extensionBusName, context,
                [this, request](const ipc::IpcResult<QString>& owner) {
                    if (!owner.ok() || owner.value() != request.caller()) {
                        TESSRA_LOG_ERROR(logger_, "listener(_:shouldAcceptNewConnection:)",
                            QStringLiteral("Refused a caller that is not the file provider: ") + request.caller());
                        request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied),
                            QStringLiteral("Only the Tessra file provider may ask for shared links."));
                        return;
                    }
                    requestSharedLinkFromItemIDs(request.arguments().value(0).toStringList(),
                        [request](const std::optional<foundation::Error>& failure) {
                            if (failure) {
                                request.replyError(QStringLiteral("com.harrowfield.tessra.Error.Failed"),
                                    failure->localizedDescription());
                            } else {
                                request.reply();
                            }
                        });
                });
        },
        { QStringLiteral("itemIDs") });
    if (signIn_) {
        listener->addMethod(common::HostAppXPCServiceBus::signInMethod, common::HostAppXPCServiceBus::signInInSignature,
            QString(),
            [this](const ipc::BusRequest& request) {
                // A password for the account goes only to our own sign-in view.
                const QString executable = callerExecutable(connection_, request.caller());
                if (executable.isEmpty() || executable != QFileInfo(actionProgram_).canonicalFilePath()) {
                    TESSRA_LOG_ERROR(logger_, "signIn", QStringLiteral("Refused a sign-in from ") + request.caller());
                    request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied),
                        QStringLiteral("Only the Tessra file provider's sign-in may sign in here."));
                    return;
                }
                const QVariantList arguments = request.arguments();
                signIn_(arguments.value(0).toString(), arguments.value(1).toString(), arguments.value(2).toString(),
                    [request](const std::optional<QString>& failure) {
                        if (failure) {
                            request.replyError(QStringLiteral("com.harrowfield.tessra.Error.Failed"), *failure);
                        } else {
                            request.reply();
                        }
                    });
            },
            { QStringLiteral("domain"), QStringLiteral("user"), QStringLiteral("password") });
    }
    // The connection already owns the host's name (the single instance's): export the object only.
    const ipc::IpcStatus published = listener->publish(QString());
    if (!published) {
        TESSRA_LOG_ERROR(logger_, "startXPCService()", published.error().description());
        return;
    }
    listener_ = std::move(listener);
    TESSRA_LOG_INFO(logger_, "startXPCService()", QStringLiteral("HostAppXPCService started."));
}

void HostAppXPCService::requestSharedLinkFromItemIDs(const QStringList& itemIDs, Reply reply)
{
    std::vector<fileprovider::ItemIdentifier> identifiers;
    identifiers.reserve(static_cast<std::size_t>(itemIDs.size()));
    for (const QString& itemID : itemIDs) {
        identifiers.emplace_back(itemID);
    }
    presenter_(identifiers);
    reply(std::nullopt);
}

} // namespace tessra::sync_host
