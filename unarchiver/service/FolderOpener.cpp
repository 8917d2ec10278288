/*
 * Asks the desktop's file manager over D-Bus to show a folder, without waiting for the reply.
 */
#include "FolderOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace tessra::unarchiver {

FileManagerFolderOpener::FileManagerFolderOpener(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void FileManagerFolderOpener::open(const QUrl& folder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowFolders");
    // The method expects URIs, and toString() keeps the URL's scheme where a local path would lose
    // it.
    call << QStringList { folder.toString() } << QString();
    m_connection.asyncCall(call);
}

} // namespace tessra::unarchiver
