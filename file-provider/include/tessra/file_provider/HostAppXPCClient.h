#pragma once

#include <tessra/common/HostAppXPCServiceProtocol.h>
#include <tessra/ipc/BusClient.h>
#include <tessra/logging/Logger.h>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tessra::file_provider {

// Errors of the host's service as the extension passes them on.
inline const QString hostAppXPCErrorDomain = QStringLiteral("TessraFileProvider.HostAppXPCError");

// The extension's end of the File Provider client's service on the session
// bus. Every call looks the name's owner up afresh, so a host started after
// the extension is reached; it checks the owner runs as our user. Usable from
// any thread; the bus work runs on the main thread.
class HostAppXPCClient final : public common::HostAppXPCServiceProtocol {
public:
    explicit HostAppXPCClient(QDBusConnection connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(25));
    ~HostAppXPCClient() override;
    HostAppXPCClient(const HostAppXPCClient&) = delete;
    HostAppXPCClient& operator=(const HostAppXPCClient&) = delete;

    // Sends the identifiers in the order given; `reply` gets the service's
    // answer, or the bus error (no owner, a timeout) after the
    // "Failed to communicate with remote object: " line. Called exactly once.
    void requestSharedLink(const QStringList& itemIDs, Reply reply) const;
    void requestSharedLinkFromItemIDs(const QStringList& itemIDs, Reply reply) override { requestSharedLink(itemIDs, std::move(reply)); }

private:
    logging::Logger m_logger;
    ipc::BusClient m_client;
    std::chrono::milliseconds m_timeout;
    // The thread the bus calls are made and answered on; removed there.
    QObject* m_context;
};

} // namespace tessra::file_provider
