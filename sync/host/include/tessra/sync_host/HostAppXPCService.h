#pragma once

#include <tessra/common/HostAppXPCServiceProtocol.h>
#include <tessra/fileprovider/Identifiers.h>
#include <tessra/ipc/BusService.h>
#include <tessra/logging/Logger.h>

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <vector>

namespace tessra::sync_host {

// The host's service for its extension: the extension hands over the items
// of its create-link action and the host opens its create-shared-link window
// for them. Exported on the connection that owns the host's bus name; only
// the connection that owns the file-provider program's bus name is served,
// others get AccessDenied. Main thread.
class HostAppXPCService final : public common::HostAppXPCServiceProtocol {
public:
    // Queues the window for the items (the delegate's presenter returns at once).
    using Presenter = std::function<void(const std::vector<fileprovider::ItemIdentifier>&)>;

    // Starts the service.
    HostAppXPCService(QDBusConnection connection, Presenter presenter);
    ~HostAppXPCService() override;

    // Exports the object again (an earlier export goes) and logs the start.
    void startXPCService();
    bool isListening() const { return listener_ != nullptr; }

    // Never answers an error: whether the window could be shown is not told.
    void requestSharedLinkFromItemIDs(const QStringList& itemIDs, Reply reply) override;

private:
    logging::Logger logger_;
    QDBusConnection connection_;
    Presenter presenter_;
    std::unique_ptr<ipc::BusService> listener_;
};

} // namespace tessra::sync_host
