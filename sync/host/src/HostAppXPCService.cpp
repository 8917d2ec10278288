/*
 * Publishes a D-Bus object through which the file provider asks the host to present shared links.
 * For a request, the current owner of the extension's bus name is looked up and compared with the
 * caller; a match leads to the presenter, anything else to an access-denied reply. The listener
 * owns the published object, and listener_ is set only once publishing has succeeded.
 */
#include "tessra/sync_host/HostAppXPCService.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Log.h>
#include <tessra/ipc/BusPeers.h>

namespace tessra::sync_host {

// The service starts in the constructor body, when the logger, connection and presenter its
// handlers use are already initialised.
HostAppXPCService::HostAppXPCService(QDBusConnection connection, Presenter presenter)
    : logger_(common::commonLogger(QStringLiteral("HostAppXPCService")))
    , connection_(std::move(connection))
    , presenter_(std::move(presenter))
{
    startXPCService();
}

HostAppXPCService::~HostAppXPCService() = default;

void HostAppXPCService::startXPCService()
{
    // Drops an earlier listener before a new one is created for the same object path.
    listener_.reset();
    auto listener = std::make_unique<ipc::BusService>(
        connection_, common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName);
    // The raw pointer is taken before the unique_ptr is moved into listener_; the move leaves the
    // object's address unchanged. It serves as the context of the owner lookup.
    QObject* context = listener.get();
    listener->addMethod(common::HostAppXPCServiceBus::requestSharedLinkMethod,
        common::HostAppXPCServiceBus::requestSharedLinkInSignature, QString(),
        [this, context](const ipc::BusRequest& request) {
            // Only the file-provider program's connection may open windows here.
            ipc::BusPeers::queryNameOwner(connection_, common::extensionBusName, context,
                [this, request](const ipc::IpcResult<QString>& owner) {
                    // A failed lookup, such as when nobody owns the name, is refused like a
                    // mismatch. If the owner is ":1.42" and the caller ":1.57", the request ends
                    // here.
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
    // The connection already owns the host's name (the single instance's): export the object only.
    const ipc::IpcStatus published = listener->publish(QString());
    // On failure the local listener is destroyed on return and listener_ stays null, so the host
    // goes on without this service.
    if (!published) {
        TESSRA_LOG_ERROR(logger_, "startXPCService()", published.error().description());
        return;
    }
    listener_ = std::move(listener);
    TESSRA_LOG_INFO(logger_, "startXPCService()", QStringLiteral("HostAppXPCService started."));
}

// Success means that the presenter was called, not that a link has been made. An empty or missing
// list of IDs still reaches the presenter, as an empty vector.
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
