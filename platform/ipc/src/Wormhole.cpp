/*
 * Passes byte messages between processes through files in a shared group folder, with a bus
 * notification that says which message changed. A sender writes the file first and then posts only
 * group, directory and identifier. A receiver matches these against its own channel, looks up the
 * listener and, when a program list is set, asks which executable the sender runs before it reads
 * the file. The read happens at delivery, so a listener gets what the file holds then, which may
 * be newer than what was announced.
 */
#include "tessra/ipc/Wormhole.h"

#include <tessra/foundation/AppGroup.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <sys/stat.h>

namespace tessra::ipc {

using foundation::Error;
using foundation::Result;

namespace {
const QString wormholeErrorDomain = QStringLiteral("tessra.ipc.wormhole");

Error wormholeError(qint64 code, const QString& text)
{
    return Error::withDescription(wormholeErrorDomain, code, text);
}
} // namespace

Wormhole::Wormhole(
    QString groupIdentifier, QString directory, QStringList senderNames, QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , groupIdentifier_(std::move(groupIdentifier))
    , directory_(std::move(directory))
    , senderNames_(std::move(senderNames))
    , center_(std::move(connection))
{
    // One observer per sender name, all on the same notification name, so channels are told apart
    // only in notified(). With an empty list this object can pass messages but hears none.
    for (const QString& sender : senderNames_) {
        center_.addObserver(QString::fromLatin1(kWormholeNotification), sender, this,
            [this](const DistributedNotification& notification) { notified(notification); });
    }
}

Wormhole::~Wormhole() = default;

bool Wormhole::isValidIdentifier(const QString& identifier)
{
    return foundation::AppGroupContainer::isValidIdentifier(identifier);
}

Result<QString> Wormhole::folder() const
{
    if (!isValidIdentifier(directory_)) {
        return wormholeError(1, QStringLiteral("Invalid channel folder name \"%1\"").arg(directory_));
    }
    Result<QString> container = foundation::AppGroupContainer::path(groupIdentifier_);
    if (!container) {
        return container.error();
    }
    const QString path = QDir(container.value()).filePath(directory_);
    // mkdir makes only the last level, so the container must exist already. EEXIST is accepted
    // because this runs again for later messages, and another process may have created the folder
    // first.
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return wormholeError(2, QStringLiteral("Cannot create the channel folder %1").arg(path));
    }
    const QFileInfo info(path);
    // EEXIST also covers a plain file or a link at that path. isDir() follows links, so a link to
    // a folder passes it and needs the second test.
    if (!info.isDir() || info.isSymLink()) {
        return wormholeError(2, QStringLiteral("The channel path %1 is not a folder").arg(path));
    }
    return path;
}

// Identifier "status" becomes status.archive in the channel folder. Reading and clearing come
// through here too, so they also create the folder when it is absent.
Result<QString> Wormhole::filePath(const QString& identifier) const
{
    if (!isValidIdentifier(identifier)) {
        return wormholeError(3, QStringLiteral("Invalid message identifier \"%1\"").arg(identifier));
    }
    Result<QString> base = folder();
    if (!base) {
        return base.error();
    }
    return QDir(base.value()).filePath(identifier + QStringLiteral(".archive"));
}

// After error 6 the new file is already in place and can be read; only the announcement failed.
Result<void> Wormhole::passMessage(const QString& identifier, const QByteArray& archive)
{
    if (archive.size() > maxMessageBytes) {
        return wormholeError(4, QStringLiteral("The message \"%1\" is too large").arg(identifier));
    }
    Result<QString> path = filePath(identifier);
    if (!path) {
        return path.error();
    }
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader sees either the
    // old message or the new one whole. Permissions are narrowed before the first byte is written.
    QSaveFile file(path.value());
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(archive) != archive.size() || !file.commit()) {
        return wormholeError(5, QStringLiteral("Cannot write the message \"%1\": %2").arg(identifier, file.errorString()));
    }
    const IpcStatus posted = center_.post(QString::fromLatin1(kWormholeNotification),
        { { QStringLiteral("group"), groupIdentifier_ }, { QStringLiteral("directory"), directory_ },
            { QStringLiteral("identifier"), identifier } });
    if (!posted) {
        return wormholeError(6, QStringLiteral("Cannot announce the message \"%1\"").arg(identifier));
    }
    return {};
}

std::optional<QByteArray> Wormhole::messageWithIdentifier(const QString& identifier) const
{
    const Result<QString> path = filePath(identifier);
    if (!path) {
        return std::nullopt;
    }
    QFile file(path.value());
    const QFileInfo info(file);
    if (!info.isFile() || info.isSymLink() || info.size() > maxMessageBytes || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The file can grow after the size check, so one byte over the limit is requested: getting
    // maxMessageBytes + 1 bytes shows that it is too large. An empty file yields an empty array,
    // not nullopt.
    QByteArray data = file.read(maxMessageBytes + 1);
    if (data.size() > maxMessageBytes) {
        return std::nullopt;
    }
    return data;
}

void Wormhole::clearMessage(const QString& identifier)
{
    if (const Result<QString> path = filePath(identifier)) {
        QFile::remove(path.value());
    }
}

// One listener per identifier: a second call replaces the first. A message already stored is not
// delivered here; the listener waits for the next notification.
void Wormhole::listenForMessage(const QString& identifier, Listener listener)
{
    listeners_.insert_or_assign(identifier, std::move(listener));
}

void Wormhole::stopListening(const QString& identifier)
{
    listeners_.erase(identifier);
}

void Wormhole::notified(const DistributedNotification& notification)
{
    if (notification.userInfo.value(QStringLiteral("group")).toString() != groupIdentifier_
        || notification.userInfo.value(QStringLiteral("directory")).toString() != directory_) {
        return;
    }
    const QString identifier = notification.userInfo.value(QStringLiteral("identifier")).toString();
    if (listeners_.count(identifier) == 0) {
        return;
    }
    if (!programs_) {
        deliver(identifier);
        return;
    }
    QPointer<Wormhole> self(this);
    queryExecutable(center_.connection(), notification.sender, this,
        [self, identifier, sender = notification.sender](const IpcResult<QString>& executable) {
            if (!self) {
                return;
            }
            // A failed lookup counts as a refusal, so the listener does not run for a sender that
            // could not be identified.
            if (!executable) {
                Q_EMIT self->refused(identifier,
                    QStringLiteral("cannot tell which program %1 runs: %2").arg(sender, executable.error().description()));
                return;
            }
            if (!self->programs_->contains(executable.value())) {
                Q_EMIT self->refused(identifier, QStringLiteral("posted by %1, not one of the suite's programs").arg(executable.value()));
                return;
            }
            self->deliver(identifier);
        });
}

void Wormhole::deliver(const QString& identifier)
{
    // Looked up again because stopListening() may have run while the executable query was pending.
    const auto found = listeners_.find(identifier);
    if (found == listeners_.end()) {
        return;
    }
    // The listener may replace itself while it runs.
    const Listener listener = found->second;
    listener(messageWithIdentifier(identifier));
}

} // namespace tessra::ipc
