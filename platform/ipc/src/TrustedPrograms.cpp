/*
 * Finds out which executable file stands behind a process or a bus name, and keeps the set of
 * executables that count as trusted. Trusted paths are stored with links resolved and compared as
 * plain text with what /proc reports. The two bus queries take the same steps, one through
 * callbacks and one blocking: ask the daemon for the process id, read that process's executable,
 * then ask whether the connection still exists. That last step must stay last, because only then
 * is the id known to have belonged to the connection when it was read.
 */
#include "tessra/ipc/TrustedPrograms.h"

#include "tessra/ipc/BusPeers.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace tessra::ipc {

namespace {

QString readLink(const QByteArray& link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // readlink neither terminates the text nor reports that it was cut, so a result that fills the
    // buffer counts as failure: with 4096 bytes, a length of 4095 is accepted and 4096 gives an
    // empty string.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return {};
    }
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

} // namespace

TrustedPrograms TrustedPrograms::besideThisProgram(const QStringList& names)
{
    TrustedPrograms programs;
    const QString folder = QFileInfo(ownExecutable()).path();
    if (folder.isEmpty()) {
        return programs;
    }
    for (const QString& name : names) {
        // A name with a slash, such as "../tool", could point outside the folder and is skipped. A
        // name like ".." has no slash but resolves to a folder, which add() ignores.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
            programs.add(QDir(folder).filePath(name));
        }
    }
    return programs;
}

TrustedPrograms& TrustedPrograms::add(const QString& path)
{
    // The canonical path is empty when the file does not exist. Links must be resolved here
    // because contains() compares exact text and the kernel reports the real file, not the link it
    // was started through.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (!resolved.isEmpty() && QFileInfo(resolved).isFile()) {
        executables_.insert(resolved);
    }
    return *this;
}

bool TrustedPrograms::contains(const QString& executable) const
{
    // An empty string is what a failed reading yields, so it is refused outright whatever the set
    // holds.
    return !executable.isEmpty() && executables_.contains(executable);
}

QString TrustedPrograms::ownExecutable()
{
    return readLink(QByteArrayLiteral("/proc/self/exe"));
}

QString TrustedPrograms::executableOfProcess(uint pid)
{
    // Zero names no process. Otherwise, for 4242, the link read is /proc/4242/exe. If that file
    // has been deleted since the start, the kernel adds " (deleted)" to the target, which then
    // matches no stored path.
    if (pid == 0) {
        return {};
    }
    return readLink(QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe"));
}

void queryExecutable(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<QString>&)> done, std::chrono::milliseconds timeout)
{
    const QString operation = QStringLiteral("GetConnectionUnixProcessID");
    if (!connection.isConnected() || name.isEmpty()) {
        // Queued even though the error is already known, so the callback does not run before this
        // function has returned.
        QMetaObject::invokeMethod(
            context,
            [done = std::move(done), operation] {
                done(IpcError { IpcErrorKind::InvalidArgument, operation, QStringLiteral("no caller to ask about"), {} });
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), operation);
    call << name;
    // The watcher is a child of the context and the handler is bound to it as well: if the context
    // is destroyed before the answer, the callback is not run.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, static_cast<int>(timeout.count())), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, connection, name, context, operation, done = std::move(done), timeout]() mutable {
            // Deleted later because this code runs inside the watcher's own signal.
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
                done(BusPeers::errorFromBus(operation, reply.error()));
                return;
            }
            const QString executable = TrustedPrograms::executableOfProcess(reply.value());
            if (executable.isEmpty()) {
                done(IpcError { IpcErrorKind::AccessDenied, operation,
                    QStringLiteral("cannot read the executable of process %1").arg(reply.value()), {} });
                return;
            }
            // Still connected: the process we read is the caller, not a later one with its id.
            BusPeers::queryNameOwner(connection, name, context,
                [executable, done = std::move(done)](const IpcResult<QString>& owner) {
                    // An error here means the connection has gone, so the path already read is
                    // thrown away. The timeout applies to each of the two questions, so the whole
                    // can take twice as long.
                    if (!owner) {
                        done(owner.error());
                    } else {
                        done(executable);
                    }
                },
                timeout);
        });
}

IpcResult<QString> executableOwningName(
    const QDBusConnection& connection, const QString& name, std::chrono::milliseconds timeout)
{
    const QString operation = QStringLiteral("GetConnectionUnixProcessID");
    if (!connection.isConnected() || name.isEmpty()) {
        return IpcError { IpcErrorKind::InvalidArgument, operation, QStringLiteral("no connection to ask about"), {} };
    }
    // Blocks for up to the timeout at each use. With three questions and the default of 2 s, the
    // caller can wait about 6 s.
    const auto ask = [&](const QString& method, const QString& about) -> IpcResult<QVariant> {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
        call << about;
        const QDBusMessage reply = connection.call(call, QDBus::Block, static_cast<int>(timeout.count()));
        // A reply without exactly one argument is treated as a failure too, so the first argument
        // can be taken below without a check.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            return BusPeers::errorFromBus(method, QDBusError(reply));
        }
        return reply.arguments().constFirst();
    };
    const IpcResult<QVariant> owner = ask(QStringLiteral("GetNameOwner"), name);
    if (!owner) {
        return owner.error();
    }
    // From here on the unique name is asked about, since the well-known name could pass to another
    // connection between two questions.
    const QString unique = owner.value().toString();
    const IpcResult<QVariant> pid = ask(operation, unique);
    if (!pid) {
        return pid.error();
    }
    const QString executable = TrustedPrograms::executableOfProcess(pid.value().toUInt());
    if (executable.isEmpty()) {
        return IpcError { IpcErrorKind::AccessDenied, operation,
            QStringLiteral("cannot read the executable of process %1").arg(pid.value().toUInt()), {} };
    }
    // Still connected: the process read is the owner, not a later one with its id.
    if (const IpcResult<QVariant> still = ask(QStringLiteral("GetNameOwner"), unique); !still) {
        return still.error();
    }
    return executable;
}

} // namespace tessra::ipc
