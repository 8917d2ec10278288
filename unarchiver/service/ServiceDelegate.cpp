/*
 * Offers extraction on the bus as two methods and keeps an unarchiver for each caller, so a cancel
 * reaches only that caller's own runs. The constructor registers the handlers before publish makes
 * them reachable.
 */
#include "ServiceDelegate.h"

namespace tessra::unarchiver {

ServiceDelegate::ServiceDelegate(QDBusConnection connection, ipc::DistributedNotificationCenter& notifications,
    system::FolderOpener& folders, uint acceptedUid)
    : m_notifications(notifications)
    , m_folders(folders)
    , m_service(
          std::move(connection), QString::fromLatin1(unarchiverObjectPath), QString::fromLatin1(unarchiverInterface))
{
    // The bus service refuses callers of another user before any handler runs.
    m_service.setAllowedUid(acceptedUid);
    m_service.addMethod(
        QStringLiteral("CancelUnarchive"), QString(), QString(), [this](const ipc::BusRequest& request) {
            unarchiverFor(request.caller())->cancelUnarchive();
            request.reply();
        });
    m_service.addMethod(QStringLiteral("UnarchiveAtPath"), QStringLiteral("s"), QStringLiteral("si"),
        [this](const ipc::BusRequest& request) {
            // The request is captured by value because the reply goes out later, from the
            // extraction thread, when this handler has already returned.
            unarchiverFor(request.caller())
                ->unarchive(request.arguments().at(0).toString(), [request](const QUrl& folder, int32_t code) {
                    request.reply({ folder.toString(), code });
                });
        },
        { QStringLiteral("path"), QStringLiteral("folderUrl"), QStringLiteral("code") });
    // Erasing drops only the map's reference: a run already extracting holds its own and finishes,
    // while one still queued finds its weak pointer expired and does nothing.
    QObject::connect(&m_service, &ipc::BusService::callerDisconnected, &m_service,
        [this](const QString& caller) { m_unarchivers.erase(caller); });
}

ipc::IpcStatus ServiceDelegate::publish(const QString& serviceName)
{
    return m_service.publish(serviceName);
}

std::shared_ptr<TessraUnarchiver> ServiceDelegate::unarchiverFor(const QString& caller)
{
    // For a new caller operator[] inserts a null pointer, which the reference then fills in place.
    auto& unarchiver = m_unarchivers[caller];
    if (!unarchiver) {
        unarchiver = std::make_shared<TessraUnarchiver>(m_notifications, m_folders);
    }
    return unarchiver;
}

} // namespace tessra::unarchiver
