/*
 * Asks the desktop's file manager over D-Bus to show a folder.
 */
#include "tessra/system/FolderOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace tessra::system {

FileManagerFolderOpener::FileManagerFolderOpener(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void FileManagerFolderOpener::open(const QUrl& folder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowFolders");
    call << QStringList { folder.toString() } << QString();
    // The pending call is dropped, so open() returns at once and a failure is not reported.
    m_connection.asyncCall(call);
}

} // namespace tessra::system
