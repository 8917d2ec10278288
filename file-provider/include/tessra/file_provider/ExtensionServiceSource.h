#pragma once

#include "tessra/file_provider/TransferList.h"

#include <tessra/common/ExtensionService.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/ipc/BusService.h>
#include <tessra/logging/Logger.h>

#include <QDBusConnection>

#include <memory>

namespace tessra::file_provider {

// Where the extension's own daily log files are.
QString extensionLogDirectory();

// One listener of the extension's service: a fresh object on the bus. Its
// first caller that owns the host's bus name binds it; everyone else is
// refused. A peer connecting in process must be the host's bundle.
class ExtensionServiceEndpoint final : public fileprovider::ServiceEndpoint,
                                       public fileprovider::ServiceObject,
                                       public common::ExtensionService,
                                       public std::enable_shared_from_this<ExtensionServiceEndpoint> {
public:
    // `transfers` may go before the endpoint: it is then answered as empty.
    ExtensionServiceEndpoint(std::weak_ptr<const TransferList> transfers, QDBusConnection bus, QString objectPath,
        QString logDirectory);
    ~ExtensionServiceEndpoint() override;

    // The object's address: the extension's unique bus name and the path.
    QString busName() const;
    const QString& objectPath() const { return m_objectPath; }
    std::optional<fileprovider::ServiceAddress> busAddress() const override
    {
        return fileprovider::ServiceAddress { busName(), m_objectPath };
    }

    foundation::Result<std::shared_ptr<fileprovider::ServiceObject>> acceptConnection(
        const fileprovider::ServicePeer& peer) override;
    void currentTransfers(const QString& type, const QString& action,
        std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply) override;
    void exportLog(std::function<void(foundation::Result<QString>)> reply) override;
    // Exports the object on the bus (then moved to the main thread, which answers it).
    void publish();

private:
    void serve(const ipc::BusRequest& request);

    logging::Logger m_logger;
    std::weak_ptr<const TransferList> m_transfers;
    QDBusConnection m_bus;
    QString m_objectPath;
    QString m_logDirectory;
    std::unique_ptr<ipc::BusService, void (*)(ipc::BusService*)> m_service;
    QString m_boundCaller; // main thread only
};

// The extension's service source: every endpoint is a new object.
class ExtensionServiceSource final : public fileprovider::ServiceSource {
public:
    ExtensionServiceSource(std::weak_ptr<const TransferList> transfers, QDBusConnection bus, QString logDirectory);

    QString serviceName() const override;
    std::shared_ptr<fileprovider::ServiceEndpoint> makeListenerEndpoint() override;

private:
    std::weak_ptr<const TransferList> m_transfers;
    QDBusConnection m_bus;
    QString m_logDirectory;
};

} // namespace tessra::file_provider
