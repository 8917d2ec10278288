#pragma once

#include "tessra/ipc/DistributedNotificationCenter.h"
#include "tessra/ipc/TrustedPrograms.h"

#include <tessra/foundation/Error.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace tessra::ipc {

// The notification a pass posts; its user info names the group, the folder
// and the message identifier ("group", "directory", "identifier").
inline constexpr char kWormholeNotification[] = "com.harrowfield.tessra.wormhole.message";

// A message channel between two programs of one app group. A message is a
// keyed archive stored as "<identifier>.archive" (0600) in the folder
// `AppGroupContainer::path(group)/<directory>` (0700), replaced atomically,
// then announced by a distributed notification. The last message of each
// identifier stays stored, so a program that starts later can read it.
// Listeners act only on notifications from a connection owning one of
// `senderNames`, and read the file afresh; handlers run on the main thread.
class Wormhole : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const std::optional<QByteArray>& archive)>;

    // Messages larger than this are neither written nor read.
    static constexpr qsizetype maxMessageBytes = 4 * 1024 * 1024;

    Wormhole(QString groupIdentifier, QString directory, QStringList senderNames,
        QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~Wormhole() override;

    // Identifiers are names, never paths: letters, digits, '.', '-', '_'.
    static bool isValidIdentifier(const QString& identifier);

    foundation::Result<void> passMessage(const QString& identifier, const QByteArray& archive);
    // The last stored message, or none (never passed, cleared, unreadable).
    std::optional<QByteArray> messageWithIdentifier(const QString& identifier) const;
    void clearMessage(const QString& identifier);

    // One listener per identifier; listening again replaces it.
    void listenForMessage(const QString& identifier, Listener listener);
    void stopListening(const QString& identifier);

    // From now on a notification counts only when the connection that posted
    // it runs one of `programs`: a bus name can be taken by any process while
    // its program is not running.
    void trustOnlyPrograms(TrustedPrograms programs) { programs_ = std::move(programs); }

Q_SIGNALS:
    // A notification of `identifier` that was not acted on, and why.
    void refused(const QString& identifier, const QString& reason);

private:
    void deliver(const QString& identifier);

    foundation::Result<QString> folder() const;
    foundation::Result<QString> filePath(const QString& identifier) const;
    void notified(const DistributedNotification& notification);

    QString groupIdentifier_;
    QString directory_;
    QStringList senderNames_;
    DistributedNotificationCenter center_;
    std::map<QString, Listener> listeners_;
    std::optional<TrustedPrograms> programs_;
};

} // namespace tessra::ipc
