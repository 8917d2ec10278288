/*
 * Sends two kinds of D-Bus message, a notification signal and a request to show a folder, neither
 * of which waits for an answer.
 */
#include "BusAdapters.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace tessra::unarchiver {

BusNotificationPoster::BusNotificationPoster(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void BusNotificationPoster::post(const QString& name, const QVariantMap& userInfo)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal << name << userInfo;
    m_connection.send(signal);
}

FileManagerFolderOpener::FileManagerFolderOpener(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void FileManagerFolderOpener::open(const QUrl& folder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowFolders");
    // ShowFolders takes a list of URIs and a startup ID, so even a single folder travels in a
    // QStringList.
    call << QStringList { folder.toString() } << QString();
    // The pending reply is dropped, so the calling thread does not wait for the file manager.
    m_connection.asyncCall(call);
}

} // namespace tessra::unarchiver
