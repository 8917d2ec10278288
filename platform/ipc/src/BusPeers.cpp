/*
 * Asks the bus daemon who owns a name and as which user, and turns D-Bus errors into IpcError
 * values. The asynchronous queries share askBus() and differ in the daemon's method and the reply
 * type; isNameOwnedByUser() blocks its thread instead and folds failures into false. No answers
 * are kept between calls, so a result tells only how things stood when the daemon replied.
 */
#include "tessra/ipc/BusPeers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <unistd.h>

namespace tessra::ipc::BusPeers {

namespace {

// The daemon's bus name and its interface name are the same string, so this constant is passed for
// both.
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

template <typename T>
void askBus(const QDBusConnection& connection, const QString& method, const QString& name, QObject* context,
    std::function<void(const IpcResult<T>&)> done, std::chrono::milliseconds timeout)
{
    // Moves `done` out of the parameter, so a return must follow each use. Queuing also keeps the
    // callback from running inside the caller's own function, such as PendingBusCall::start().
    const auto failLater = [&](IpcError error) {
        // Callers get their answer from the event loop, as for a bus reply.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), error = std::move(error)] { done(error); }, Qt::QueuedConnection);
    };
    if (!connection.isConnected()) {
        failLater(IpcError { IpcErrorKind::NotConnected, method, {}, {} });
        return;
    }
    if (name.isEmpty()) {
        failLater(IpcError { IpcErrorKind::InvalidArgument, method, QStringLiteral("empty bus name"), {} });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    call << name;
    // As a child of `context` the watcher is destroyed with it, and a late answer then reaches
    // nobody.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, static_cast<int>(timeout.count())), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, method, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<T> reply = *watcher;
        // A reply whose signature does not fit T counts as an error too: a string where uint is
        // expected gives InvalidSignature, which errorFromBus() turns into MalformedMessage.
        if (reply.isError()) {
            done(errorFromBus(method, reply.error()));
        } else {
            done(reply.value());
        }
    });
}

} // namespace

void queryNameOwner(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<QString>&)> done, std::chrono::milliseconds timeout)
{
    askBus<QString>(connection, QStringLiteral("GetNameOwner"), name, context, std::move(done), timeout);
}

void queryUnixUser(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<uint>&)> done, std::chrono::milliseconds timeout)
{
    askBus<uint>(connection, QStringLiteral("GetConnectionUnixUser"), name, context, std::move(done), timeout);
}

uint currentUid()
{
    return static_cast<uint>(::getuid());
}

bool isNameOwnedByUser(
    const QDBusConnection& connection, const QString& name, uint uid, std::chrono::milliseconds timeout)
{
    if (!connection.isConnected() || name.isEmpty()) {
        return false;
    }
    // The daemon answers for the name's current owner, or with an error when there is none.
    QDBusMessage call
        = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetConnectionUnixUser"));
    call << name;
    // Block waits without running the event loop, so no other handler of this thread runs in
    // between. A timeout comes back as an error message and yields false below.
    const QDBusMessage reply = connection.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return false;
    }
    bool ok = false;
    const uint owner = reply.arguments().constFirst().toUInt(&ok);
    return ok && owner == uid;
}

IpcError errorFromBus(const QString& operation, const QDBusError& error)
{
    IpcErrorKind kind = IpcErrorKind::RemoteError;
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        kind = IpcErrorKind::NoSuchService;
        break;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        kind = IpcErrorKind::Timeout;
        break;
    case QDBusError::AccessDenied:
        kind = IpcErrorKind::AccessDenied;
        break;
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        kind = IpcErrorKind::NotConnected;
        break;
    case QDBusError::InvalidSignature:
    case QDBusError::InvalidArgs:
        kind = IpcErrorKind::MalformedMessage;
        break;
    default:
        // Qt has no enum value for this error, so only its name tells it apart. Other names that
        // land here stay RemoteError, including kErrorNoReply from BusService.h, which is not the
        // standard NoReply handled above.
        if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            kind = IpcErrorKind::NoSuchService;
        }
        break;
    }
    return IpcError { kind, operation, error.message(), error.name() };
}

} // namespace tessra::ipc::BusPeers
