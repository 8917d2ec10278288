/*
 * Sends the host application a request for a shared link over D-Bus and reports the outcome to a
 * callback: no value for success, an error otherwise. The call is posted to a context object on
 * the application's thread, so the requesting thread does not wait, and destroying the client ends
 * the calls bound to that context.
 */
#include "tessra/file_provider/HostAppXPCClient.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Utilities.h>

#include <QCoreApplication>
#include <QThread>

namespace tessra::file_provider {

namespace {

const QString source = QStringLiteral("HostAppXPCClient");

foundation::Error errorOf(const ipc::IpcError& error)
{
    // The kind is moved up by one, which leaves code 0 to the call that could not be posted: kind
    // 0 becomes code 1, kind 3 becomes code 4.
    return foundation::Error::withDescription(hostAppXPCErrorDomain, static_cast<qint64>(error.kind) + 1, error.description());
}

} // namespace

HostAppXPCClient::HostAppXPCClient(QDBusConnection connection, std::chrono::milliseconds timeout)
    : m_logger(common::commonLogger(QStringLiteral("XPCClient")))
    , m_client(std::move(connection), common::hostAppServiceName, common::HostAppXPCServiceBus::objectPath,
          common::HostAppXPCServiceBus::interfaceName)
    , m_timeout(timeout)
    , m_context(new QObject)
{
    // Without an application the context stays on the thread that built the client.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        m_context->moveToThread(application->thread());
    }
}

HostAppXPCClient::~HostAppXPCClient()
{
    // Calls still under way end with it; their replies are not awaited.
    m_context->deleteLater();
}

void HostAppXPCClient::requestSharedLink(const QStringList& itemIDs, Reply reply) const
{
    // The posted work captures copies and this pointer instead of `this`, because the client may
    // be gone by the time it runs; Qt drops the work if the context is destroyed first.
    QObject* context = m_context;
    const bool queued = QMetaObject::invokeMethod(
        context,
        [client = m_client, timeout = m_timeout, logger = m_logger, itemIDs, reply, context] {
            client.call(common::HostAppXPCServiceBus::requestSharedLinkMethod, { QVariant(itemIDs) }, timeout, context,
                [logger, reply](const ipc::IpcResult<QVariantList>& answer) {
                    if (answer.ok()) {
                        reply(std::nullopt);
                        return;
                    }
                    const foundation::Error error = errorOf(answer.error());
                    common::error(logger,
                        QStringLiteral("Failed to communicate with remote object: ") + error.localizedDescription(),
                        source, QStringLiteral("requestSharedLink(fromItemIDs:reply:)"), __LINE__);
                    reply(error);
                });
        },
        Qt::QueuedConnection);
    // In this case the callback runs at once on the calling thread.
    if (!queued) {
        reply(foundation::Error::withDescription(
            hostAppXPCErrorDomain, 0, QStringLiteral("The connection to the File Provider client is gone.")));
    }
}

} // namespace tessra::file_provider
