#include "ServiceDelegate.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace tessra::unarchiver {

ServiceDelegate::ServiceDelegate(
    QDBusConnection connection, NotificationPoster& notifications, FolderOpener& folders, uint acceptedUid)
    : m_connection(std::move(connection))
    , m_notifications(notifications)
    , m_folders(folders)
    , m_acceptedUid(acceptedUid)
{
    m_watcher.setConnection(m_connection);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        m_unarchivers.erase(name);
        m_watcher.removeWatchedService(name);
    });
}

bool ServiceDelegate::registerOnBus()
{
    return m_connection.registerVirtualObject(unarchiverObjectPath, this)
        && m_connection.registerService(unarchiverServiceName);
}

QString ServiceDelegate::introspect(const QString&) const
{
    return QStringLiteral("<interface name=\"%1\">"
                          "<method name=\"CancelUnarchive\"/>"
                          "<method name=\"UnarchiveAtPath\">"
                          "<arg name=\"path\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"folderUrl\" type=\"s\" direction=\"out\"/>"
                          "<arg name=\"code\" type=\"i\" direction=\"out\"/>"
                          "</method>"
                          "</interface>")
        .arg(unarchiverInterface);
}

bool ServiceDelegate::shouldAcceptNewConnection(const QString& sender)
{
    // The bus vouches for the caller's user; a caller of another user gets nothing.
    const QDBusReply<uint> uid = m_connection.interface()->serviceUid(sender);
    return uid.isValid() && uid.value() == m_acceptedUid;
}

std::shared_ptr<TessraUnarchiver> ServiceDelegate::unarchiverFor(const QString& sender)
{
    if (const auto found = m_unarchivers.find(sender); found != m_unarchivers.end()) {
        return found->second;
    }
    if (!shouldAcceptNewConnection(sender)) {
        return nullptr;
    }
    auto unarchiver = std::make_shared<TessraUnarchiver>(m_notifications, m_folders);
    m_unarchivers.emplace(sender, unarchiver);
    m_watcher.addWatchedService(sender);
    // The caller may have left between its call and now.
    if (!m_connection.interface()->isServiceRegistered(sender).value()) {
        m_unarchivers.erase(sender);
        m_watcher.removeWatchedService(sender);
    }
    return unarchiver;
}

bool ServiceDelegate::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != unarchiverInterface) {
        return false;
    }
    const std::shared_ptr<TessraUnarchiver> unarchiver = unarchiverFor(message.service());
    if (!unarchiver) {
        connection.send(message.createErrorReply(QDBusError::AccessDenied, "The caller belongs to another user"));
        return true;
    }
    if (message.member() == "CancelUnarchive" && message.signature().isEmpty()) {
        unarchiver->cancelUnarchive();
        connection.send(message.createReply());
        return true;
    }
    if (message.member() == "UnarchiveAtPath" && message.signature() == "s") {
        message.setDelayedReply(true);
        unarchiver->unarchive(
            message.arguments().at(0).toString(), [connection, message](const QUrl& folder, int32_t code) {
                connection.send(message.createReply({ folder.toString(), code }));
            });
        return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, "No such method: " + message.member()));
    return true;
}

} // namespace tessra::unarchiver
