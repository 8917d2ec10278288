/*
 * Asks the desktop's file manager over D-Bus to show the given URLs, sending all of them
 * percent-encoded in one ShowItems call.
 */
#include "tessra/system/ItemRevealer.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

namespace tessra::system {

FileManagerItemRevealer::FileManagerItemRevealer(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void FileManagerItemRevealer::reveal(const QList<QUrl>& items)
{
    QStringList uris;
    for (const QUrl& item : items) {
        uris.append(item.toString(QUrl::FullyEncoded));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // Sent without waiting: the pending reply is discarded, so reveal() returns at once and
    // reports no outcome.
    m_connection.asyncCall(call);
}

} // namespace tessra::system
